// The tray user's notice that the account's end-to-end certificate needs to be migrated: it follows
// the certificate of the account's hardware token (SoftHSM2), with a real folder and the test server.
#include "activity/activitylistmodel.h"
#include "e2ee/certificateinformation.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/pkcs11context.h"
#include "e2eetesthelpers.h"
#include "folderfixture.h"
#include "guitestmain.h"
#include "softhsmtesthelpers.h"
#include "tray/systray.h"
#include "tray/user.h"

#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

using namespace Qiv;
using namespace FolderTest;
using SoftHsm::toQt;

class TestCertificateMigration : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    Pkcs11Context _context {Pkcs11Context::State::CreateContext};
    PKCS11_SLOT *_slots = nullptr;
    unsigned int _slotCount = 0;
    QHash<QString, PKCS11_CERT *> _tokenCertificates;
    SoftHsm::Tokens _tokens {_dir.path()};

    CertificateInformation tokenCertificate(const QString &stem) const
    {
        PKCS11_CERT *certificate = _tokenCertificates.value(stem);
        return certificate ? CertificateInformation(certificate, toQt(*certificate)) : CertificateInformation();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        QVERIFY_REFERENCE(TestHelpers::runReference({QStringLiteral("certificates"), _dir.path()}));
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificate(
            QSslCertificate(TestHelpers::readFile(_dir.filePath(QStringLiteral("ca.pem"))), QSsl::Pem));
        QSslConfiguration::setDefaultConfiguration(configuration);
        QVERIFY(_tokens.clear());
        QVERIFY(_tokens.configure());
        QVERIFY(_tokens.makeToken(QStringLiteral("T")));
        QVERIFY(_tokens.store(QStringLiteral("T"), QStringLiteral("valid"), QStringLiteral("01")));
        QVERIFY(_tokens.store(QStringLiteral("T"), QStringLiteral("expired"), QStringLiteral("02")));
        QVERIFY(_context);
        QVERIFY(_context.load(SoftHsm::module.toLatin1()));
        QCOMPARE(PKCS11_enumerate_slots(_context, &_slots, &_slotCount), 0);
        PKCS11_SLOT *slot = PKCS11_find_token(_context, _slots, _slotCount);
        QVERIFY(slot);
        QCOMPARE(PKCS11_open_session(slot, 0), 0);
        QCOMPARE(PKCS11_login(slot, 0, qPrintable(SoftHsm::pin)), 0);
        PKCS11_CERT *certificates = nullptr;
        unsigned int count = 0;
        QCOMPARE(PKCS11_enumerate_certs(slot->token, &certificates, &count), 0);
        for (unsigned int i = 0; i < count; ++i)
            _tokenCertificates.insert(QString::fromUtf8(certificates[i].label), &certificates[i]);
        QCOMPARE(_tokenCertificates.size(), 2);
    }

    void cleanupTestCase()
    {
        if (_slots)
            PKCS11_release_all_slots(_context, _slots, _slotCount);
    }

    void noticeFollowsTheCertificate()
    {
        FolderFixture fixture;
        GuiLogRecorder desktop;
        User user(fixture.accountState, true);
        const ActivityList &rows = user.getActivityModel()->activityList();
        ClientSideEncryption *e2e = fixture.accountState->account()->e2e();

        e2e->setEncryptionCertificate(tokenCertificate(QStringLiteral("valid")));
        QVERIFY(rows.isEmpty());

        // An expired certificate on the token: one notice, in the list and on the desktop.
        e2e->setEncryptionCertificate(tokenCertificate(QStringLiteral("expired")));
        QCOMPARE(rows.size(), 1);
        const Activity notice = rows.first();
        QCOMPARE(notice._type, Activity::OpenSettingsNotificationType);
        QCOMPARE(notice._subject, User::tr("End-to-end certificate needs to be migrated to a new one"));
        QCOMPARE(notice._message, User::tr("Trigger the migration"));
        QCOMPARE(desktop.titles, QStringList {notice._subject});

        // Choosing it opens the settings.
        QSignalSpy settings(Systray::instance(), &Systray::openSettings);
        user.getActivityModel()->slotTriggerDefaultAction(0);
        QCOMPARE(settings.size(), 1);

        // A valid certificate again: the notice goes.
        e2e->setEncryptionCertificate(tokenCertificate(QStringLiteral("valid")));
        QVERIFY(rows.isEmpty());
        QCOMPARE(desktop.titles.size(), 1);
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestCertificateMigration)
#include "testcertificatemigration.moc"
