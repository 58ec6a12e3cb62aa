#pragma once

// PKCS#11 tokens of SoftHSM2 for the hardware-token tests: tokens kept in a folder of the test, and
// keys and certificates (made by the reference as "<stem>.key" and "<stem>.pem") stored on them with
// the command-line tools.

#include "e2ee/certificateinformation.h"
#include "e2ee/pkcs11context.h"
#include "e2eetesthelpers.h"

#include <QDir>
#include <QHash>
#include <QProcess>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QTest>
#include <libp11.h>
#include <openssl/x509.h>

namespace SoftHsm {

inline const QString module = QStringLiteral("/usr/lib/softhsm/libsofthsm2.so");
inline const QString pin = QStringLiteral("1234");

/// The certificate of a token as Qt's.
inline QSslCertificate toQt(const PKCS11_CERT &certificate)
{
    unsigned char *der = nullptr;
    const int length = i2d_X509(certificate.x509, &der);
    const QSslCertificate result(QByteArray(reinterpret_cast<const char *>(der), std::max(length, 0)), QSsl::Der);
    OPENSSL_free(der);
    return result;
}

/// Runs a tool with its output discarded; true when it exited with 0.
inline bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

/// The tokens of SoftHSM2 below "tokens" in the folder, which also holds the keys and certificates.
class Tokens
{
public:
    explicit Tokens(const QString &folder)
        : _folder(folder)
    {
    }

    [[nodiscard]] QString file(const QString &name) const { return QDir(_folder).filePath(name); }
    [[nodiscard]] QString tokenFolder() const { return file(QStringLiteral("tokens")); }

    /// Points SoftHSM2 of this process (and of the tools it runs) at the token folder.
    [[nodiscard]] bool configure() const
    {
        if (!TestHelpers::writeFile(file(QStringLiteral("softhsm2.conf")),
                "directories.tokendir = " + tokenFolder().toUtf8() + "\nobjectstore.backend = file\n"))
            return false;
        qputenv("SOFTHSM2_CONF", file(QStringLiteral("softhsm2.conf")).toUtf8());
        return true;
    }

    /// Removes every token.
    [[nodiscard]] bool clear() const { return QDir(tokenFolder()).removeRecursively() && QDir().mkpath(tokenFolder()); }

    /// Initialises a token with the label, the user PIN `pin` and a security officer's PIN.
    [[nodiscard]] bool makeToken(const QString &label) const
    {
        return run(QStringLiteral("softhsm2-util"),
            {QStringLiteral("--init-token"), QStringLiteral("--free"), QStringLiteral("--label"), label,
                QStringLiteral("--so-pin"), QStringLiteral("87654321"), QStringLiteral("--pin"), pin});
    }

    /// Stores the certificate of the stem, and its private key unless `withKey` is false, on the token
    /// under the id (two hex digits), both labelled with the stem.
    [[nodiscard]] bool store(const QString &token, const QString &stem, const QString &id, bool withKey = true) const
    {
        const auto write = [&](const QString &der, const QString &type) {
            return run(QStringLiteral("pkcs11-tool"),
                {QStringLiteral("--module"), module, QStringLiteral("--token-label"), token, QStringLiteral("--login"),
                    QStringLiteral("--pin"), pin, QStringLiteral("--write-object"), der, QStringLiteral("--type"), type,
                    QStringLiteral("--id"), id, QStringLiteral("--label"), stem});
        };
        const QString keyDer = file(stem + QStringLiteral("-key.der"));
        const QString certificateDer = file(stem + QStringLiteral("-certificate.der"));
        return run(QStringLiteral("openssl"),
                   {QStringLiteral("pkey"), QStringLiteral("-in"), file(stem + QStringLiteral(".key")),
                       QStringLiteral("-outform"), QStringLiteral("DER"), QStringLiteral("-out"), keyDer})
            && run(QStringLiteral("openssl"),
                {QStringLiteral("x509"), QStringLiteral("-in"), file(stem + QStringLiteral(".pem")),
                    QStringLiteral("-outform"), QStringLiteral("DER"), QStringLiteral("-out"), certificateDer})
            && (!withKey || write(keyDer, QStringLiteral("privkey"))) && write(certificateDer, QStringLiteral("cert"));
    }

private:
    QString _folder;
};

/// Token "T" holding the "valid" and "expired" certificates with their keys, opened through a
/// PKCS#11 context of its own and logged in with `pin`. The folder must hold the reference's
/// certificates already.
class CertificateToken
{
public:
    explicit CertificateToken(const QString &folder)
        : _tokens(folder)
    {
    }
    ~CertificateToken()
    {
        if (_slots)
            PKCS11_release_all_slots(_context, _slots, _slotCount);
    }
    CertificateToken(const CertificateToken &) = delete;
    CertificateToken &operator=(const CertificateToken &) = delete;

    /// Makes the token, stores both certificates and logs in; a failure fails the running test.
    void open()
    {
        QVERIFY(_tokens.clear());
        QVERIFY(_tokens.configure());
        QVERIFY(_tokens.makeToken(QStringLiteral("T")));
        QVERIFY(_tokens.store(QStringLiteral("T"), QStringLiteral("valid"), QStringLiteral("01")));
        QVERIFY(_tokens.store(QStringLiteral("T"), QStringLiteral("expired"), QStringLiteral("02")));
        QVERIFY(_context);
        QVERIFY(_context.load(module.toLatin1()));
        QCOMPARE(PKCS11_enumerate_slots(_context, &_slots, &_slotCount), 0);
        PKCS11_SLOT *slot = PKCS11_find_token(_context, _slots, _slotCount);
        QVERIFY(slot);
        QCOMPARE(PKCS11_open_session(slot, 0), 0);
        QCOMPARE(PKCS11_login(slot, 0, qPrintable(pin)), 0);
        PKCS11_CERT *certificates = nullptr;
        unsigned int count = 0;
        QCOMPARE(PKCS11_enumerate_certs(slot->token, &certificates, &count), 0);
        for (unsigned int i = 0; i < count; ++i)
            _certificates.insert(QString::fromUtf8(certificates[i].label), &certificates[i]);
        QCOMPARE(_certificates.size(), 2);
    }

    /// The token's certificate of that label; an empty one without it.
    [[nodiscard]] Qiv::CertificateInformation certificate(const QString &label) const
    {
        PKCS11_CERT *certificate = _certificates.value(label);
        return certificate ? Qiv::CertificateInformation(certificate, toQt(*certificate))
                           : Qiv::CertificateInformation();
    }

private:
    Tokens _tokens;
    Qiv::Pkcs11Context _context {Qiv::Pkcs11Context::State::CreateContext};
    PKCS11_SLOT *_slots = nullptr;
    unsigned int _slotCount = 0;
    QHash<QString, PKCS11_CERT *> _certificates;
};

} // namespace SoftHsm
