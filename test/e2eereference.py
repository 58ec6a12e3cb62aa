#!/usr/bin/python3
"""Independent reference for the end-to-end-encryption tests, built on Python's cryptography package
and hashlib: key derivation, AES-GCM, the encrypted text formats, RSA and test certificates.

Binary arguments and results are hexadecimal unless a command says otherwise."""
import base64
import datetime
import gzip
import hashlib
import os
import sys

from cryptography import x509
from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def split_parts(text):
    return text.split(b"|") if b"|" in text else text.split(b"fA==")


def pbkdf2(digest, iterations, password, salt_hex):
    return hashlib.pbkdf2_hmac(digest, password.encode(), bytes.fromhex(salt_hex), int(iterations), 32)


def rsa_padding(name):
    if name == "pkcs1":
        return padding.PKCS1v15()
    return padding.OAEP(mgf=padding.MGF1(hashes.SHA256()), algorithm=hashes.SHA256(), label=None)


def command_pbkdf2(digest, iterations, password, salt_hex):
    print(pbkdf2(digest, iterations, password, salt_hex).hex())


def command_gcm_encrypt(key_hex, iv_hex, source, target):
    write(target, AESGCM(bytes.fromhex(key_hex)).encrypt(bytes.fromhex(iv_hex), read(source), None))


def command_gcm_decrypt(key_hex, iv_hex, source, target):
    write(target, AESGCM(bytes.fromhex(key_hex)).decrypt(bytes.fromhex(iv_hex), read(source), None))


def command_gzip_gcm_encrypt(key_hex, iv_hex, source, target):
    compressed = gzip.compress(read(source))
    write(target, AESGCM(bytes.fromhex(key_hex)).encrypt(bytes.fromhex(iv_hex), compressed, None))


def command_gcm_decrypt_gunzip(key_hex, iv_hex, source, target):
    compressed = AESGCM(bytes.fromhex(key_hex)).decrypt(bytes.fromhex(iv_hex), read(source), None)
    if compressed[:2] != b"\x1f\x8b":
        sys.exit("not a gzip stream")
    write(target, gzip.decompress(compressed))


def encrypt_text(key, iv, data):
    sealed = AESGCM(key).encrypt(iv, base64.b64encode(data), None)
    return base64.b64encode(sealed) + b"|" + base64.b64encode(iv)


def decrypt_text(key, text):
    parts = split_parts(text)
    sealed, iv = base64.b64decode(parts[0]), base64.b64decode(parts[1])
    return base64.b64decode(AESGCM(key).decrypt(iv, sealed, None))


def command_string_encrypt(key_hex, data_hex):
    print(encrypt_text(bytes.fromhex(key_hex), os.urandom(16), bytes.fromhex(data_hex)).decode())


def command_string_decrypt(key_hex, text):
    print(decrypt_text(bytes.fromhex(key_hex), text.encode()).hex())


def command_private_key_encrypt(digest, iterations, password, salt_hex, pem_file):
    key = pbkdf2(digest, iterations, password, salt_hex)
    text = encrypt_text(key, os.urandom(12), read(pem_file)) + b"|" + base64.b64encode(bytes.fromhex(salt_hex))
    print(text.decode())


def command_private_key_decrypt(password, text):
    parts = split_parts(text.encode())
    salt = base64.b64decode(parts[2])
    key = hashlib.pbkdf2_hmac("sha256", password.encode(), salt, 600000, 32)
    sys.stdout.write(decrypt_text(key, text.encode()).decode())


def command_rsa_encrypt(padding_name, certificate_file, data_hex):
    public_key = x509.load_pem_x509_certificate(read(certificate_file)).public_key()
    print(base64.b64encode(public_key.encrypt(bytes.fromhex(data_hex), rsa_padding(padding_name))).decode())


def command_rsa_decrypt(padding_name, key_file, cipher_base64):
    private_key = serialization.load_pem_private_key(read(key_file), password=None)
    print(private_key.decrypt(base64.b64decode(cipher_base64), rsa_padding(padding_name)).hex())


def name(common_name):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])


def new_key():
    return rsa.generate_private_key(public_exponent=65537, key_size=2048)


def save_key(folder, stem, key, traditional=False):
    key_format = serialization.PrivateFormat.TraditionalOpenSSL if traditional else serialization.PrivateFormat.PKCS8
    write(os.path.join(folder, stem + ".key"),
          key.private_bytes(serialization.Encoding.PEM, key_format, serialization.NoEncryption()))


def save_certificate(folder, stem, certificate):
    write(os.path.join(folder, stem + ".pem"), certificate.public_bytes(serialization.Encoding.PEM))


def certificate(subject, key, issuer, issuer_key, serial, not_before, not_after, usages, ca=False):
    builder = (x509.CertificateBuilder().subject_name(name(subject)).issuer_name(name(issuer))
               .public_key(key.public_key()).serial_number(serial)
               .not_valid_before(not_before).not_valid_after(not_after)
               .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if usages:
        builder = builder.add_extension(x509.ExtendedKeyUsage(usages), critical=False)
    return builder.sign(issuer_key, hashes.SHA256())


def command_certificates(folder):
    """A test CA and certificates it issued: valid with and without the e-mail-protection usage,
    expired, not yet valid; one issued by another CA (untrusted), a self-signed one, and a twin of
    the valid one (same issuer and serial number, another key)."""
    now = datetime.datetime.utcnow()
    day = datetime.timedelta(days=1)
    valid = (now - day, now + 30 * day)
    email = [ExtendedKeyUsageOID.EMAIL_PROTECTION]
    ca_key, other_ca_key = new_key(), new_key()
    save_certificate(folder, "ca", certificate("Test CA", ca_key, "Test CA", ca_key, 1, *valid, [], ca=True))
    save_certificate(folder, "other-ca",
                     certificate("Other CA", other_ca_key, "Other CA", other_ca_key, 1, *valid, [], ca=True))
    leaves = [
        ("valid", "Test CA", ca_key, 10, valid, email),
        ("no-usage", "Test CA", ca_key, 11, valid, []),
        ("server-usage", "Test CA", ca_key, 12, valid, [ExtendedKeyUsageOID.SERVER_AUTH]),
        ("expired", "Test CA", ca_key, 13, (now - 60 * day, now - 30 * day), email),
        ("not-yet-valid", "Test CA", ca_key, 14, (now + 30 * day, now + 60 * day), email),
        ("untrusted", "Other CA", other_ca_key, 15, valid, email),
        ("twin", "Test CA", ca_key, 10, valid, email),
    ]
    for stem, issuer, issuer_key, serial, (not_before, not_after), usages in leaves:
        key = new_key()
        save_key(folder, stem, key)
        save_certificate(folder, stem, certificate(stem, key, issuer, issuer_key, serial, not_before, not_after, usages))
    key = new_key()
    save_key(folder, "self-signed", key, traditional=True)
    save_certificate(folder, "self-signed", certificate("self-signed", key, "self-signed", key, 20, *valid, email))


COMMANDS = {
    "pbkdf2": command_pbkdf2,
    "gcm-encrypt": command_gcm_encrypt,
    "gcm-decrypt": command_gcm_decrypt,
    "gzip-gcm-encrypt": command_gzip_gcm_encrypt,
    "gcm-decrypt-gunzip": command_gcm_decrypt_gunzip,
    "string-encrypt": command_string_encrypt,
    "string-decrypt": command_string_decrypt,
    "private-key-encrypt": command_private_key_encrypt,
    "private-key-decrypt": command_private_key_decrypt,
    "rsa-encrypt": command_rsa_encrypt,
    "rsa-decrypt": command_rsa_decrypt,
    "certificates": command_certificates,
}

if __name__ == "__main__":
    try:
        COMMANDS[sys.argv[1]](*sys.argv[2:])
    except InvalidTag:
        sys.exit("authentication tag did not match")
