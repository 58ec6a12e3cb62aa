#!/usr/bin/python3
"""Independent reference for the end-to-end-encryption tests, built on Python's cryptography package
and hashlib: key derivation, AES-GCM, the encrypted text formats, RSA and test certificates.

Binary arguments and results are hexadecimal unless a command says otherwise."""
import base64
import datetime
import gzip
import hashlib
import json
import os
import subprocess
import sys

from cryptography import x509
from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.serialization import pkcs7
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


def command_string_encrypt(key_hex, data_hex, iv_hex=None):
    iv = bytes.fromhex(iv_hex) if iv_hex else os.urandom(16)
    print(encrypt_text(bytes.fromhex(key_hex), iv, bytes.fromhex(data_hex)).decode())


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


def command_users(folder, *user_ids):
    """A server authority and, for each user id, a key and a certificate whose common name is the
    user id, issued by the authority for e-mail protection; and as "forged-<id>" a key and a
    certificate of the same common name that the key signed itself, as a server could make them."""
    now = datetime.datetime.utcnow()
    day = datetime.timedelta(days=1)
    valid = (now - day, now + 30 * day)
    email = [ExtendedKeyUsageOID.EMAIL_PROTECTION]
    server_key = new_key()
    save_certificate(folder, "server", certificate("server", server_key, "server", server_key, 1, *valid, [], ca=True))
    for serial, user_id in enumerate(user_ids, start=10):
        key = new_key()
        save_key(folder, user_id, key)
        save_certificate(folder, user_id, certificate(user_id, key, "server", server_key, serial, *valid, email))
        forged_key = new_key()
        save_key(folder, "forged-" + user_id, forged_key)
        save_certificate(folder, "forged-" + user_id,
                         certificate(user_id, forged_key, user_id, forged_key, serial + 100, *valid, email))


def compact_json(value):
    """JSON as the client writes its compact form: members sorted by name, no white space."""
    return json.dumps(value, separators=(",", ":"), sort_keys=True, ensure_ascii=False).encode()


def ocs_reply(document_text):
    return json.dumps({"ocs": {"meta": {"status": "ok", "statuscode": 200},
                               "data": {"meta-data": document_text}}}).encode()


def document_of_reply(path):
    return json.loads(json.loads(read(path))["ocs"]["data"]["meta-data"])


def signature_input(document):
    document = dict(document)
    document.pop("filedrop", None)
    if "users" in document:
        document["users"] = [{k: v for k, v in user.items() if k != "encryptedFiledropKey"}
                             for user in document["users"]]
    return base64.b64encode(compact_json(document))


def certificate_of(path):
    return x509.load_pem_x509_certificate(read(path))


def rsa_oaep_encrypt(certificate_path, data):
    return base64.b64encode(certificate_of(certificate_path).public_key().encrypt(data, rsa_padding("oaep"))).decode()


def rsa_oaep_decrypt(key_path, text):
    private_key = serialization.load_pem_private_key(read(key_path), password=None)
    return private_key.decrypt(base64.b64decode(text), rsa_padding("oaep"))


def b64(hex_text):
    return base64.b64encode(bytes.fromhex(hex_text)).decode()


def file_object(entry):
    return {"key": b64(entry["key"]), "filename": entry["filename"], "mimetype": entry["mimetype"],
            "nonce": b64(entry["iv"]), "authenticationTag": b64(entry["tag"])}


def command_metadata_v2_write(spec_path, reply_path, signature_path):
    """A version-2 document as the JSON description says (see the metadata test), wrapped
    in an OCS reply, and its detached signature (base64 of DER) by the description's signer."""
    spec = json.loads(read(spec_path))
    key = bytes.fromhex(spec["key"])
    inner = {"counter": spec["counter"],
             "files": {name: file_object(entry) for name, entry in spec.get("files", {}).items()},
             "folders": spec.get("folders", {})}
    if "keyChecksums" in spec:
        inner["keyChecksums"] = spec["keyChecksums"]
    nonce = os.urandom(16)
    sealed = AESGCM(key).encrypt(nonce, gzip.compress(compact_json(inner)), None)
    document = {"metadata": {"ciphertext": base64.b64encode(sealed).decode() + "|" + base64.b64encode(nonce).decode(),
                             "nonce": base64.b64encode(nonce).decode(),
                             "authenticationTag": base64.b64encode(sealed[-16:]).decode()},
                "version": spec.get("version", "2.0")}
    if spec.get("users"):
        document["users"] = [{"userId": user["userId"], "certificate": read(user["certificate"]).decode(),
                              "encryptedMetadataKey": rsa_oaep_encrypt(user["certificate"], key)}
                             for user in spec["users"]]
    if spec.get("filedrop"):
        drops = {}
        for name, drop in spec["filedrop"].items():
            drop_key, drop_nonce = bytes.fromhex(drop["key"]), os.urandom(16)
            sealed_drop = AESGCM(drop_key).encrypt(drop_nonce, gzip.compress(compact_json(file_object(drop["file"]))),
                                                   None)
            drops[name] = {"ciphertext": base64.b64encode(sealed_drop).decode(),
                           "nonce": base64.b64encode(drop_nonce).decode(),
                           "authenticationTag": base64.b64encode(sealed_drop[-16:]).decode(),
                           "users": [{"userId": user["userId"],
                                      "encryptedFiledropKey": rsa_oaep_encrypt(user["certificate"], drop_key)}
                                     for user in drop["users"]]}
        document["filedrop"] = drops
    write(reply_path, ocs_reply(json.dumps(document, indent=4)))
    signer = spec.get("signer")
    if signer:
        signature = (pkcs7.PKCS7SignatureBuilder().set_data(signature_input(document))
                     .add_signer(certificate_of(signer["certificate"]),
                                 serialization.load_pem_private_key(read(signer["key"]), password=None),
                                 hashes.SHA256())
                     .sign(serialization.Encoding.DER, [pkcs7.PKCS7Options.DetachedSignature]))
        write(signature_path, base64.b64encode(signature))


def command_metadata_v2_read(reply_path, signature_path, user_id, key_path, folder):
    """Reads a version-2 document (an OCS reply) as the user with the key: prints the user whose
    certificate (from the folder, named after the user) verifies the signature with the openssl
    program, the metadata key and the decrypted inner document."""
    document = document_of_reply(reply_path)
    signer = None
    if os.path.getsize(signature_path):
        data_path, der_path = reply_path + ".signed", signature_path + ".der"
        write(data_path, signature_input(document))
        write(der_path, base64.b64decode(read(signature_path)))
        for user in document.get("users", []):
            certificate_path = os.path.join(folder, user["userId"] + ".pem")
            if not os.path.exists(certificate_path) or read(certificate_path).decode() != user["certificate"]:
                continue
            run = subprocess.run(["openssl", "cms", "-verify", "-inform", "DER", "-in", der_path, "-content",
                                  data_path, "-certfile", certificate_path, "-nointern", "-noverify",
                                  "-out", os.devnull], capture_output=True)
            if run.returncode == 0:
                signer = user["userId"]
                break
    own = [user for user in document.get("users", []) if user["userId"] == user_id]
    key = rsa_oaep_decrypt(key_path, own[0]["encryptedMetadataKey"])
    metadata = document["metadata"]
    sealed = base64.b64decode(metadata["ciphertext"].split("|")[0])
    inner = json.loads(gzip.decompress(AESGCM(key).decrypt(base64.b64decode(metadata["nonce"]), sealed, None)))
    print(json.dumps({"signer": signer, "key": key.hex(), "version": document["version"],
                      "users": sorted(user["userId"] for user in document.get("users", [])),
                      "hasFiledrop": "filedrop" in document, "inner": inner}, sort_keys=True))


def legacy_checksum(mnemonic, names, metadata_key_text):
    return hashlib.sha256(mnemonic.replace(" ", "").encode() + "".join(sorted(names)).encode()
                          + metadata_key_text.encode()).hexdigest()


def command_metadata_legacy_write(spec_path, reply_path):
    """A 1.x document as the JSON description says (see the metadata test), wrapped in an
    OCS reply."""
    spec = json.loads(read(spec_path))
    key = bytes.fromhex(spec["key"])
    files = {}
    for name, entry in spec.get("files", {}).items():
        private = {"key": b64(entry["key"]), "filename": entry["filename"], "mimetype": entry["mimetype"]}
        files[name] = {"encrypted": encrypt_text(key, os.urandom(16), compact_json(private)).decode(),
                       "initializationVector": b64(entry["iv"]), "authenticationTag": b64(entry["tag"])}
    metadata = {"version": spec["version"]}
    if spec.get("metadataKey", True):
        metadata["metadataKey"] = rsa_oaep_encrypt(spec["certificate"],
                                                   base64.b64encode(base64.b64encode(key)))
        metadata["checksum"] = legacy_checksum(spec["mnemonic"], files.keys(), metadata["metadataKey"])
    if "metadataKeys" in spec:
        metadata["metadataKeys"] = {index: rsa_oaep_encrypt(spec["certificate"], base64.b64encode(bytes.fromhex(old)))
                                    for index, old in spec["metadataKeys"].items()}
    document = {"metadata": metadata}
    if files:
        document["files"] = files
    write(reply_path, ocs_reply(json.dumps(document)))


def command_metadata_legacy_read(reply_path, key_path, mnemonic):
    """Reads a 1.x document (an OCS reply) with the user's key: prints the metadata key, whether the
    checksum matches and the decrypted entries."""
    document = document_of_reply(reply_path)
    metadata = document["metadata"]
    key = base64.b64decode(base64.b64decode(rsa_oaep_decrypt(key_path, metadata["metadataKey"])))
    files = {}
    for name, entry in document.get("files", {}).items():
        private = json.loads(decrypt_text(key, entry["encrypted"].encode()))
        files[name] = {"key": base64.b64decode(private["key"]).hex(), "filename": private["filename"],
                       "mimetype": private["mimetype"],
                       "iv": base64.b64decode(entry["initializationVector"]).hex(),
                       "tag": base64.b64decode(entry["authenticationTag"]).hex()}
    checksum_valid = legacy_checksum(mnemonic, document.get("files", {}).keys(),
                                     metadata["metadataKey"]) == metadata["checksum"]
    print(json.dumps({"key": key.hex(), "version": metadata["version"], "checksumValid": checksum_valid,
                      "files": files}, sort_keys=True))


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
    "users": command_users,
    "metadata-v2-write": command_metadata_v2_write,
    "metadata-v2-read": command_metadata_v2_read,
    "metadata-legacy-write": command_metadata_legacy_write,
    "metadata-legacy-read": command_metadata_legacy_read,
}

if __name__ == "__main__":
    try:
        COMMANDS[sys.argv[1]](*sys.argv[2:])
    except InvalidTag:
        sys.exit("authentication tag did not match")
