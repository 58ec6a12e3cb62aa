/*
 * Creates short-lived certificates and keys for TLS tests with OpenSSL and hands them out as Qt
 * objects. make() does the work for both ordinary and authority certificates, and toOpenSsl()
 * converts a finished one back when it has to sign another or be exported. PEM text is the bridge
 * in both directions. Failures in these steps give an empty result instead of an exception. The
 * two loopback certificates are generated once per process on first use, and the trusted one also
 * changes Qt's default TLS configuration.
 */
#include "testcertificate.h"

#include <QRandomGenerator>
#include <QSslConfiguration>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <utility>

namespace Qiv::Testing {

namespace {
// The release function is part of the type, so the pointer needs no stored deleter and each object
// is freed on every early return. Free must return void, which is why the BIOs use BIO_free_all.
template<typename T, void (*Free)(T *)>
using OpenSslPtr = std::unique_ptr<T, decltype([](T *p) { Free(p); })>;

// Copies the bytes, because the memory behind the pointer belongs to the BIO and goes away with
// it.
QByteArray bioContents(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, size);
}
} // namespace

namespace {
using X509Ptr = OpenSslPtr<X509, X509_free>;
using KeyPtr = OpenSslPtr<EVP_PKEY, EVP_PKEY_free>;

// The value uses OpenSSL's configuration syntax, such as "critical,CA:TRUE"; text it cannot parse
// gives false. X509_add_ext() adds a copy at the end, so the local extension is still freed here.
bool addExtension(X509 *subject, X509 *issuer, int nid, const QByteArray &value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, subject, nullptr, nullptr, 0);
    OpenSslPtr<X509_EXTENSION, X509_EXTENSION_free> extension(
        X509V3_EXT_conf_nid(nullptr, &context, nid, value.constData()));
    return extension && X509_add_ext(subject, extension.get(), -1);
}

/// The certificate and key of a TestCertificate as OpenSSL objects; null pointers when unreadable.
std::pair<X509Ptr, KeyPtr> toOpenSsl(const TestCertificate &certificate)
{
    // BIO_new_mem_buf() does not copy its input. The two byte arrays are named variables declared
    // before the BIOs so that they outlive them.
    const QByteArray certificatePem = certificate.certificate.toPem();
    const QByteArray keyPem = certificate.key.toPem();
    OpenSslPtr<BIO, BIO_free_all> certificateBio(
        BIO_new_mem_buf(certificatePem.constData(), int(certificatePem.size())));
    OpenSslPtr<BIO, BIO_free_all> keyBio(BIO_new_mem_buf(keyPem.constData(), int(keyPem.size())));
    return {X509Ptr(PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr)),
        KeyPtr(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr))};
}

// Without an issuer the certificate signs itself with its own new key. Any failure that is checked
// returns a default-constructed TestCertificate, so callers can recognise it by its null
// certificate.
TestCertificate make(const QString &commonName, const QStringList &subjectAltNames, const TestCertificate *issuer,
    bool authority, const QDateTime &notBefore = {}, const QDateTime &notAfter = {})
{
    KeyPtr key(EVP_EC_gen("P-256"));
    X509Ptr x509(X509_new());
    if (!key || !x509)
        return TestCertificate();
    // These two own the issuer's objects until the function ends; signer and signingKey below are
    // plain pointers into them or into the new certificate.
    auto [issuerX509, issuerKey] = issuer ? toOpenSsl(*issuer) : std::pair<X509Ptr, KeyPtr>();
    if (issuer && (!issuerX509 || !issuerKey))
        return TestCertificate();
    X509 *signer = issuer ? issuerX509.get() : x509.get();
    EVP_PKEY *signingKey = issuer ? issuerKey.get() : key.get();

    // The field counts from zero, so 2 means X.509 version 3, the version that allows the
    // extensions added below.
    X509_set_version(x509.get(), 2);
    // A random serial from 1 up to, but not including, 2^30 makes it unlikely that two
    // certificates of one issuer share a number.
    ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), long(QRandomGenerator::global()->bounded(1, 1 << 30)));
    // An invalid date selects the default: valid from one hour ago, which tolerates slightly
    // differing clocks, until seven days from now. Passing dates allows expired or not yet valid
    // certificates.
    if (notBefore.isValid())
        ASN1_TIME_set(X509_getm_notBefore(x509.get()), time_t(notBefore.toSecsSinceEpoch()));
    else
        X509_gmtime_adj(X509_getm_notBefore(x509.get()), -3600);
    if (notAfter.isValid())
        ASN1_TIME_set(X509_getm_notAfter(x509.get()), time_t(notAfter.toSecsSinceEpoch()));
    else
        X509_gmtime_adj(X509_getm_notAfter(x509.get()), 7 * 24 * 3600);
    X509_set_pubkey(x509.get(), key.get());

    X509_NAME *name = X509_get_subject_name(x509.get());
    const QByteArray cn = commonName.toUtf8();
    X509_NAME_add_entry_by_txt(
        name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(cn.constData()), -1, -1, 0);
    // Has to follow the subject name: for a self-signed certificate the signer is this very
    // object, and its name would otherwise still be empty.
    X509_set_issuer_name(x509.get(), X509_get_subject_name(signer));

    if (!subjectAltNames.isEmpty()
        && !addExtension(x509.get(), signer, NID_subject_alt_name, subjectAltNames.join(QLatin1Char(',')).toUtf8()))
        return TestCertificate();
    // Marks the certificate as one that may sign others; without the CA flag, chains built on it
    // would be rejected.
    if (authority
        && (!addExtension(x509.get(), signer, NID_basic_constraints, "critical,CA:TRUE")
            || !addExtension(x509.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign")))
        return TestCertificate();
    // Signing comes last because the signature covers all fields and extensions set above; a later
    // change would make it invalid.
    if (!X509_sign(x509.get(), signingKey, EVP_sha256()))
        return TestCertificate();

    OpenSslPtr<BIO, BIO_free_all> certBio(BIO_new(BIO_s_mem()));
    OpenSslPtr<BIO, BIO_free_all> keyBio(BIO_new(BIO_s_mem()));
    // The key is written without encryption, since no cipher is passed, so Qt can read it back
    // without a passphrase.
    if (!PEM_write_bio_X509(certBio.get(), x509.get())
        || !PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr))
        return TestCertificate();

    TestCertificate result;
    result.certificate = QSslCertificate(bioContents(certBio.get()), QSsl::Pem);
    result.key = QSslKey(bioContents(keyBio.get()), QSsl::Ec, QSsl::Pem);
    return result;
}
} // namespace

TestCertificate TestCertificate::generate(const QString &commonName, const QStringList &subjectAltNames,
    const TestCertificate *issuer, const QDateTime &notBefore, const QDateTime &notAfter)
{
    return make(commonName, subjectAltNames, issuer, false, notBefore, notAfter);
}

// Packs the certificate and its key, without further chain certificates, into a binary PKCS #12
// bundle. The zeros leave algorithms and iteration counts to OpenSSL's defaults. The result is
// empty when either part is unreadable or the packing fails.
QByteArray TestCertificate::toPkcs12(const QString &password) const
{
    const auto [x509, key] = toOpenSsl(*this);
    if (!x509 || !key)
        return {};
    const QByteArray pass = password.toUtf8();
    OpenSslPtr<PKCS12, PKCS12_free> bundle(
        PKCS12_create(pass.constData(), nullptr, key.get(), x509.get(), nullptr, 0, 0, 0, 0, 0));
    OpenSslPtr<BIO, BIO_free_all> bio(BIO_new(BIO_s_mem()));
    if (!bundle || !i2d_PKCS12_bio(bio.get(), bundle.get()))
        return {};
    return bioContents(bio.get());
}

TestCertificate TestCertificate::generateAuthority(const QString &commonName)
{
    return make(commonName, {}, nullptr, true);
}

namespace {
const QStringList loopbackNames = {QStringLiteral("IP:127.0.0.1"), QStringLiteral("DNS:localhost")};
} // namespace

const TestCertificate &TestCertificate::loopback()
{
    // Self-signed, so a client accepts it only after an explicit exception. Every caller shares
    // this one instance.
    static const TestCertificate certificate = generate(QStringLiteral("127.0.0.1"), loopbackNames);
    return certificate;
}

const TestCertificate &TestCertificate::trustedLoopback()
{
    // The initialiser runs once, so the authority is added to the default configuration a single
    // time. Call this before creating the connections that should accept the certificate, as
    // existing sockets keep their configuration.
    static const TestCertificate certificate = [] {
        const TestCertificate authority = generateAuthority(QStringLiteral("merrixdesk test authority"));
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificate(authority.certificate);
        QSslConfiguration::setDefaultConfiguration(configuration);
        // The authority's key is needed only for this signature and is dropped afterwards; its
        // certificate lives on in the default configuration.
        return generate(QStringLiteral("127.0.0.1"), loopbackNames, &authority);
    }();
    return certificate;
}

} // namespace Qiv::Testing
