/*
 * Answers the end-to-end encryption requests of a test server from state held in memory: each
 * user's public and private key, and per folder the metadata, its signature, a lock and an
 * encrypted flag. A request enters through answer(), which recognises the API version by its path
 * and hands it to answerFolder() or answerKeys(); both reply with a JSON envelope. Certificates
 * come from OpenSSL helpers, and those the server signs all use one authority shared by the whole
 * process. Changing a folder's metadata takes a fixed order of calls: lock the folder, send the
 * metadata with the token received, then unlock, where an abort brings back what the folder held
 * when it was locked.
 */
#include "e2eemodel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <cctype>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace Qiv::Testing {

namespace {

// Puts the release function into the type, so a handle stays as small as a plain pointer and is
// released on every return path. The function must return void, which is why streams use
// BIO_free_all: BIO_free returns an int and would not fit. unique_ptr does not call the deleter
// for a null handle.
template<typename T, void (*release)(T *)>
struct Releaser
{
    void operator()(T *handle) const { release(handle); }
};
using Key = std::unique_ptr<EVP_PKEY, Releaser<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Releaser<X509, X509_free>>;
using Request = std::unique_ptr<X509_REQ, Releaser<X509_REQ, X509_REQ_free>>;
using Stream = std::unique_ptr<BIO, Releaser<BIO, BIO_free_all>>;

/// A stream over the bytes, which must outlive it.
Stream readStream(const QByteArray &bytes)
{
    // OpenSSL reads straight from this buffer without copying it, so callers keep the bytes in a
    // named variable and never pass a temporary.
    return Stream(BIO_new_mem_buf(bytes.constData(), static_cast<int>(bytes.size())));
}

QByteArray streamBytes(BIO *stream)
{
    // The pointer received here leads into the stream's own memory. The returned array is a deep
    // copy and stays valid after the stream is released.
    char *data = nullptr;
    const long length = BIO_get_mem_data(stream, &data);
    return QByteArray(data, static_cast<qsizetype>(length));
}

// Runs a PEM writer on a memory stream and returns the text. The writer must return 1 for success,
// as the PEM_write_bio functions do; any other result, or a stream that could not be made, gives
// an empty array, which callers treat as failure.
template<typename Writer>
QByteArray toPem(Writer write)
{
    const Stream stream(BIO_new(BIO_s_mem()));
    return stream && write(stream.get()) == 1 ? streamBytes(stream.get()) : QByteArray();
}

QByteArray certificatePem(X509 *certificate)
{
    return toPem([certificate](BIO *stream) { return PEM_write_bio_X509(stream, certificate); });
}

Key newKey()
{
    // Null when key generation fails.
    return Key(EVP_RSA_gen(2048));
}

QString commonName(const X509_NAME *name)
{
    // The -1 starts the search before the first entry, so the first common name counts when there
    // are several. A name without one gives a null string.
    const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (index < 0)
        return {};
    const ASN1_STRING *value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    return QString::fromUtf8(reinterpret_cast<const char *>(ASN1_STRING_get0_data(value)), ASN1_STRING_length(value));
}

// Builds an extension from its text form and appends it. For a self-signed certificate, issuer and
// certificate are the same object.
bool addExtension(X509 *certificate, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX context;
    // No configuration database is attached, so the value must be complete in itself and cannot
    // refer to sections of a configuration file.
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    const bool added = extension && X509_add_ext(certificate, extension, -1) == 1;
    // X509_add_ext stores a copy, so the extension is released here whether or not it was added;
    // releasing null does nothing.
    X509_EXTENSION_free(extension);
    return added;
}

/// A certificate for the public key with the subject name, signed with the issuer key; a null issuer
/// certificate makes it self-signed. Authorities get the CA constraint, the others the e-mail usage.
Certificate issue(const X509_NAME *subject, EVP_PKEY *publicKey, X509 *issuer, EVP_PKEY *issuerKey,
    const QDateTime &validFrom, const QDateTime &validUntil, bool authority)
{
    Certificate certificate(X509_new());
    // The steps form one chain that stops at the first failure, and the result is then null.
    // Version 2 means X.509 v3, because the field counts from zero, and extensions need v3. The
    // validity dates are passed as seconds relative to now: a start one minute ago becomes -60.
    // Signing must stay last, since the signature covers all fields set before it.
    const bool ok = certificate && X509_set_version(certificate.get(), 2) == 1
        && ASN1_INTEGER_set_int64(X509_get_serialNumber(certificate.get()),
               static_cast<int64_t>(QRandomGenerator::global()->bounded(1, 1 << 30)))
            == 1
        && X509_set_subject_name(certificate.get(), subject) == 1
        && X509_set_issuer_name(certificate.get(), issuer ? X509_get_subject_name(issuer) : subject) == 1
        && X509_time_adj_ex(X509_getm_notBefore(certificate.get()), 0,
            static_cast<long>(QDateTime::currentDateTimeUtc().secsTo(validFrom)), nullptr)
        && X509_time_adj_ex(X509_getm_notAfter(certificate.get()), 0,
            static_cast<long>(QDateTime::currentDateTimeUtc().secsTo(validUntil)), nullptr)
        && X509_set_pubkey(certificate.get(), publicKey) == 1
        && addExtension(certificate.get(), issuer ? issuer : certificate.get(), NID_basic_constraints,
            authority ? "critical,CA:TRUE" : "critical,CA:FALSE")
        && (authority
            || addExtension(
                certificate.get(), issuer ? issuer : certificate.get(), NID_ext_key_usage, "emailProtection"))
        && X509_sign(certificate.get(), issuerKey, EVP_sha256()) > 0;
    return ok ? std::move(certificate) : nullptr;
}

// Wraps the text into a subject with a single common name and leaves the rest to issue(). OpenSSL
// refuses a common name that is empty or longer than 64 characters, so such a name gives a null
// certificate.
Certificate issueTo(const QString &name, EVP_PKEY *publicKey, X509 *issuer, EVP_PKEY *issuerKey,
    const QDateTime &validFrom, const QDateTime &validUntil, bool authority)
{
    using Name = std::unique_ptr<X509_NAME, Releaser<X509_NAME, X509_NAME_free>>;
    const Name subject(X509_NAME_new());
    const QByteArray utf8 = name.toUtf8();
    if (!subject
        || X509_NAME_add_entry_by_NID(subject.get(), NID_commonName, MBSTRING_UTF8,
               reinterpret_cast<const unsigned char *>(utf8.constData()), static_cast<int>(utf8.size()), -1, 0)
            != 1)
        return nullptr;
    // The certificate takes a copy of the subject, so the local name may be released on return.
    return issue(subject.get(), publicKey, issuer, issuerKey, validFrom, validUntil, authority);
}

QString statusWord(int status)
{
    return status == 200 ? QStringLiteral("ok") : QStringLiteral("failure");
}

ServerResponse envelope(int status, const QJsonValue &data = QJsonArray(), const QString &message = {})
{
    // The HTTP status is repeated inside the body. The text "OK" is filled in only for a 200
    // without a message; other statuses keep the message as given, even when it is empty.
    const QJsonObject meta {
        {QStringLiteral("status"), statusWord(status)},
        {QStringLiteral("statuscode"), status},
        {QStringLiteral("message"), message.isEmpty() && status == 200 ? QStringLiteral("OK") : message},
    };
    const QJsonObject ocs {
        {QStringLiteral("ocs"), QJsonObject {{QStringLiteral("meta"), meta}, {QStringLiteral("data"), data}}}};
    return ServerResponse(status, QJsonDocument(ocs).toJson(QJsonDocument::Compact), "application/json; charset=utf-8");
}

/// The value of the first field of that name in a form body, decoded; read in bytes, as the
/// metadata sent there is large.
QByteArray formValue(const QByteArray &body, const QByteArray &field)
{
    // Splits before decoding, so an encoded & or = inside a value does no harm: "csr=a%3Db&x=1"
    // gives "a=b" for csr. Only the first = separates name and value. A plus sign stays a plus
    // sign instead of becoming a space, which matters for base64 text. A missing field and an
    // empty one both give an empty result.
    for (const QByteArray &pair : body.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        if (QByteArray::fromPercentEncoding(equals < 0 ? pair : pair.left(equals)) == field)
            return equals < 0 ? QByteArray() : QByteArray::fromPercentEncoding(pair.mid(equals + 1));
    }
    return {};
}

/// The server's certificate authority, made once: certificates made for one model verify on every other.
struct Authority
{
    Authority()
        : key(newKey())
    {
        // Validity starts a day in the past, so the authority is already valid for certificates
        // whose own start lies slightly before now.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        certificate = issueTo(QStringLiteral("merrixdesk test server"), key.get(), nullptr, key.get(), now.addDays(-1),
            now.addYears(10), true);
        Q_ASSERT(certificate);
    }

    Key key;
    Certificate certificate;
};

const Authority &authority()
{
    // Made on the first call and kept until the process ends, so the key is generated only once,
    // and only if something needs the authority. Another process gets a different authority.
    static const Authority instance;
    return instance;
}

} // namespace

E2eeModel::E2eeModel(const QString &serverPath, const QString &user)
    : _serverPath(serverPath)
    , _user(user)
{
}

QString E2eeModel::apiPath(int version) const
{
    // The server path must end with a slash, as none is added here. The slash at the end keeps
    // "v1/" from matching a longer version number such as "v10/".
    return _serverPath + QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/v%1/").arg(version);
}

ServerResponse E2eeModel::failure(int status)
{
    return envelope(status, QJsonArray(), QStringLiteral("failure of the test"));
}

void E2eeModel::setPublicKey(const QString &user, const QByteArray &certificatePem)
{
    // Replaces a key that is already there and does not examine the text, unlike the public-key
    // request, which answers 409 for an existing key. Tests can therefore store broken or foreign
    // certificates.
    _publicKeys.insert(user, certificatePem);
}

void E2eeModel::setPrivateKey(const QString &user, const QByteArray &text)
{
    _privateKeys.insert(user, text);
}

QByteArray E2eeModel::serverPublicKey()
{
    // Writes the bare public key of the authority, not its certificate; authorityCertificate()
    // gives the latter.
    return toPem([](BIO *stream) { return PEM_write_bio_PUBKEY(stream, authority().key.get()); });
}

QByteArray E2eeModel::authorityCertificate()
{
    return certificatePem(authority().certificate.get());
}

E2eeModel::UserKeys E2eeModel::makeUserKeys(
    const QString &commonName, const QDateTime &validFrom, const QDateTime &validUntil, bool signedByServer)
{
    // Without the server's signature, the new key signs its own certificate. The dates are used as
    // given, so a period that has expired or has not begun yet is possible.
    const Key key = newKey();
    const Certificate certificate = signedByServer
        ? issueTo(
            commonName, key.get(), authority().certificate.get(), authority().key.get(), validFrom, validUntil, false)
        : issueTo(commonName, key.get(), nullptr, key.get(), validFrom, validUntil, false);
    UserKeys keys;
    // No cipher and no passphrase are given, so the private key is written unencrypted.
    keys.privateKey = toPem([&key](BIO *stream) {
        return PEM_write_bio_PrivateKey(stream, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    keys.certificate = certificate ? certificatePem(certificate.get()) : QByteArray();
    return keys;
}

// Returns nothing when the path belongs to neither API version, which tells the caller that the
// request is not meant for this model. Once the path matches, there is always a response, 404 for
// unknown resources included.
std::optional<ServerResponse> E2eeModel::answer(const ServerRequest &request)
{
    int version = 0;
    for (const int candidate : {1, 2}) {
        if (request.path.startsWith(apiPath(candidate)))
            version = candidate;
    }
    if (version == 0)
        return std::nullopt;
    const QString resource = request.path.mid(apiPath(version).size());
    // Checked only after the path matched, so requests for other parts of the server are not
    // refused for lacking this header.
    if (request.header("OCS-APIREQUEST") != "true")
        return envelope(401, QJsonArray(), QStringLiteral("CSRF check failed"));
    if (resource.startsWith(u"meta-data/") || resource.startsWith(u"lock/") || resource.startsWith(u"encrypted/"))
        return answerFolder(request, resource, version);
    return answerKeys(request, resource);
}

ServerResponse E2eeModel::answerKeys(const ServerRequest &request, const QString &resource)
{
    // Key changes always concern the user the model was made for; only reading public keys can
    // name other users.
    const QString &user = _user;
    const QByteArray &method = request.method;

    if (resource == u"server-key" && method == "GET")
        return envelope(200, QJsonObject {{QStringLiteral("public-key"), QString::fromLatin1(serverPublicKey())}});

    if (resource == u"public-key" && method == "GET") {
        QStringList users {user};
        // The parameter holds a JSON array of names and replaces the default of asking for the own
        // key. Text that is not a JSON array gives an empty list and so ends in the 404 below.
        if (request.query.hasQueryItem(QStringLiteral("users"))) {
            users.clear();
            const QJsonArray requested = QJsonDocument::fromJson(
                request.query.queryItemValue(QStringLiteral("users"), QUrl::FullyDecoded).toUtf8())
                                             .array();
            for (const auto &value : requested)
                users.append(value.toString());
        }
        QJsonObject keys;
        // Users without a key are left out silently. Asking for ["ann","bob"] when only ann has a
        // key gives 200 with one entry; 404 comes only when none of them has one.
        for (const QString &name : std::as_const(users)) {
            if (_publicKeys.contains(name))
                keys.insert(name, QString::fromLatin1(_publicKeys.value(name)));
        }
        if (keys.isEmpty())
            return envelope(404, QJsonArray(), QStringLiteral("Could not find the public key belonging to the user"));
        return envelope(200, QJsonObject {{QStringLiteral("public-keys"), keys}});
    }

    if (resource == u"public-key" && (method == "POST" || method == "PUT")) {
        // An existing key is never overwritten by a request; it has to be deleted first.
        if (_publicKeys.contains(user))
            return envelope(409, QJsonArray(), QStringLiteral("A public key already exists for the user"));
        QByteArray certificate;
        if (method == "POST") {
            const QByteArray csrPem = formValue(request.body, "csr");
            const Stream stream = readStream(csrPem);
            const Request csr(PEM_read_bio_X509_REQ(stream.get(), nullptr, nullptr, nullptr));
            // The key is borrowed from the request and must not be released here; it stays valid
            // as long as csr does.
            EVP_PKEY *publicKey = csr ? X509_REQ_get0_pubkey(csr.get()) : nullptr;
            // Verifying the request with its own key shows that the sender holds the matching
            // private key. The common name must equal the user exactly. Text that cannot be parsed
            // leaves publicKey null and ends here as well.
            if (!publicKey || X509_REQ_verify(csr.get(), publicKey) != 1
                || commonName(X509_REQ_get_subject_name(csr.get())) != user)
                return envelope(400, QJsonArray(), QStringLiteral("Invalid certificate signing request"));
            // The start lies a minute back, so a client whose clock runs slightly behind does not
            // see a certificate that is not valid yet.
            const QDateTime now = QDateTime::currentDateTimeUtc();
            const Certificate signedCertificate = issue(X509_REQ_get_subject_name(csr.get()), publicKey,
                authority().certificate.get(), authority().key.get(), now.addSecs(-60), now.addYears(1), false);
            certificate = signedCertificate ? certificatePem(signedCertificate.get()) : QByteArray();
        } else {
            // A certificate of the user's own (on a hardware token) is stored as it is.
            certificate = formValue(request.body, "publicKey");
            const Stream stream = readStream(certificate);
            if (!Certificate(PEM_read_bio_X509(stream.get(), nullptr, nullptr, nullptr)))
                return envelope(400, QJsonArray(), QStringLiteral("Invalid certificate"));
        }
        // Reached with an empty certificate only after a POST whose signing or PEM output failed;
        // an empty PUT has already been answered with 400.
        if (certificate.isEmpty())
            return envelope(500, QJsonArray(), QStringLiteral("Could not sign the request"));
        _publicKeys.insert(user, certificate);
        return envelope(200, QJsonObject {{QStringLiteral("public-key"), QString::fromLatin1(certificate)}});
    }

    if (resource == u"private-key" && method == "GET") {
        if (!_privateKeys.contains(user))
            return envelope(404, QJsonArray(), QStringLiteral("Could not find the private key of the user"));
        return envelope(
            200, QJsonObject {{QStringLiteral("private-key"), QString::fromLatin1(_privateKeys.value(user))}});
    }

    if (resource == u"private-key" && method == "POST") {
        if (_privateKeys.contains(user))
            return envelope(409, QJsonArray(), QStringLiteral("A private key already exists for the user"));
        const QByteArray text = formValue(request.body, "privateKey");
        if (text.isEmpty())
            return envelope(400, QJsonArray(), QStringLiteral("No private key"));
        // The text is stored as received after form decoding and is never parsed, so its format is
        // up to the client.
        _privateKeys.insert(user, text);
        return envelope(200, QJsonObject {{QStringLiteral("private-key"), QString::fromLatin1(text)}});
    }

    if ((resource == u"public-key" || resource == u"private-key") && method == "DELETE") {
        // A reference, so that the removal acts on the member and not on a copy.
        auto &keys = resource == u"public-key" ? _publicKeys : _privateKeys;
        if (keys.remove(user) == 0)
            return envelope(404, QJsonArray(), QStringLiteral("No key to delete"));
        return envelope(200);
    }

    return envelope(404, QJsonArray(), QStringLiteral("Unknown end-to-end encryption request"));
}

// Reduces a file id to its leading number without padding, so that different spellings reach the
// same folder: "00000003abc" and "3" both give "3". An id that does not start with a digit is its
// own key.
QByteArray E2eeModel::folderKey(const QByteArray &fileId)
{
    qsizetype digits = 0;
    while (digits < fileId.size() && std::isdigit(static_cast<unsigned char>(fileId.at(digits))))
        ++digits;
    return digits == 0 ? fileId : QByteArray::number(fileId.left(digits).toLongLong());
}

ServerResponse E2eeModel::answerFolder(const ServerRequest &request, const QString &resource, int version)
{
    // There is always a slash, because answer() sends only resources with one of the three
    // prefixes here. "meta-data/00000003abc" splits into the kind "meta-data" and the folder key
    // "3".
    const qsizetype slash = resource.indexOf(QLatin1Char('/'));
    const QString kind = resource.left(slash);
    // The server reads the number at the start of an id: "00000003abc" names the folder 3.
    const QByteArray fileId = folderKey(resource.mid(slash + 1).toUtf8());
    const QByteArray &method = request.method;
    // Creates an unlocked entry without metadata for a folder not seen before, so folders need no
    // registration and the checks below treat unknown and untouched folders alike.
    Folder &folder = _folders[fileId];
    // Version 1 sends the token of a metadata change in the query, version 2 in a header.
    const QByteArray token = version == 1 && kind == u"meta-data" && method != "DELETE"
        ? request.query.queryItemValue(QStringLiteral("e2e-token"), QUrl::FullyDecoded).toUtf8()
        : request.header("e2e-token");
    // An empty lock token means unlocked. Without the first test, a request that sends no token
    // would match an unlocked folder and could change its metadata.
    const bool holdsLock = !folder.lockToken.isEmpty() && token == folder.lockToken;

    if (kind == u"encrypted" && (method == "PUT" || method == "DELETE")) {
        folder.encrypted = method == "PUT";
        return envelope(200);
    }

    if (kind == u"lock" && method == "POST") {
        // A second lock is refused even when the request carries the current token; locks are not
        // re-entrant.
        if (!folder.lockToken.isEmpty())
            return envelope(423, QJsonArray(), QStringLiteral("The folder is locked"));
        // Two random 64-bit numbers in hexadecimal, without padding, so the length varies up to 32
        // digits. The text is never empty, which keeps it distinct from the unlocked state.
        folder.lockToken = QByteArray::number(QRandomGenerator::global()->generate64(), 16)
            + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        // A missing or unreadable counter becomes 0.
        folder.counter = request.header("X-KUV-E2EE-COUNTER").toULongLong();
        // This snapshot is what an aborting unlock restores. It needs no reset on unlock, since
        // the next lock overwrites it.
        folder.metadataAtLock = folder.metadata;
        folder.signatureAtLock = folder.signature;
        return envelope(200, QJsonObject {{QStringLiteral("e2e-token"), QString::fromLatin1(folder.lockToken)}});
    }

    if (kind == u"lock" && method == "DELETE") {
        if (folder.lockToken.isEmpty())
            return envelope(404, QJsonArray(), QStringLiteral("The folder is not locked"));
        if (!holdsLock)
            return envelope(403, QJsonArray(), QStringLiteral("Wrong lock token"));
        // Undoes every metadata change made under this lock: metadata created since then
        // disappears, and deleted metadata returns. Signature and metadata go back together so
        // that they still belong to each other. The encrypted flag and the counter are not
        // restored.
        if (request.query.queryItemValue(QStringLiteral("abort")) == u"true") {
            folder.metadata = folder.metadataAtLock;
            folder.signature = folder.signatureAtLock;
        }
        folder.lockToken.clear();
        return envelope(200);
    }

    if (kind == u"meta-data" && method == "GET") {
        if (folder.metadata.isEmpty())
            return envelope(404, QJsonArray(), QStringLiteral("No metadata"));
        ServerResponse response
            = envelope(200, QJsonObject {{QStringLiteral("meta-data"), QString::fromUtf8(folder.metadata)}});
        // Clients of version 1 never get the signature header, even when a signature is stored.
        if (version >= 2 && !folder.signature.isEmpty())
            response.withHeader("X-KUV-E2EE-SIGNATURE", folder.signature);
        return response;
    }

    if (kind == u"meta-data" && (method == "POST" || method == "PUT" || method == "DELETE")) {
        // Covers all three changing methods. A folder that is not locked also ends here with 403,
        // before the answer can tell whether metadata exists.
        if (!holdsLock)
            return envelope(403, QJsonArray(), QStringLiteral("The folder is not locked with this token"));
        if (method == "DELETE") {
            if (folder.metadata.isEmpty())
                return envelope(404, QJsonArray(), QStringLiteral("No metadata"));
            folder.metadata.clear();
            folder.signature.clear();
            return envelope(200);
        }
        // POST only creates and PUT only replaces. Empty metadata counts as none, so after a
        // DELETE under the same lock, the next write must be a POST.
        if (method == "POST" && !folder.metadata.isEmpty())
            return envelope(409, QJsonArray(), QStringLiteral("Metadata already exists"));
        if (method == "PUT" && folder.metadata.isEmpty())
            return envelope(404, QJsonArray(), QStringLiteral("No metadata"));
        folder.metadata = formValue(request.body, "metaData");
        // Overwritten with each write, also by an empty value when the header is missing, so a
        // signature of earlier metadata never stays beside new metadata.
        folder.signature = request.header("X-KUV-E2EE-SIGNATURE");
        return envelope(200, QJsonObject {{QStringLiteral("meta-data"), QString::fromUtf8(folder.metadata)}});
    }

    return envelope(404, QJsonArray(), QStringLiteral("Unknown end-to-end encryption request"));
}

} // namespace Qiv::Testing
