// The tray user's notice that the account's end-to-end certificate needs to be migrated: it follows
// the certificate of the account's hardware token (SoftHSM2), with a real folder and the test server.
#include "activity/activitylistmodel.h"
#include "e2ee/certificateinformation.h"
#include "e2ee/clientsideencryption.h"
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

class TestCertificateMigration : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    SoftHsm::CertificateToken _token {_dir.path()};

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        QVERIFY_REFERENCE(TestHelpers::runReference({QStringLiteral("certificates"), _dir.path()}));
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificate(
            QSslCertificate(TestHelpers::readFile(_dir.filePath(QStringLiteral("ca.pem"))), QSsl::Pem));
        QSslConfiguration::setDefaultConfiguration(configuration);
        _token.open();
    }

    void noticeFollowsTheCertificate()
    {
        FolderFixture fixture;
        GuiLogRecorder desktop;
        User user(fixture.accountState, true, fixture.trayContext());
        const ActivityList &rows = user.getActivityModel()->activityList();
        ClientSideEncryption *e2e = fixture.accountState->account()->e2e();

        e2e->setEncryptionCertificate(_token.certificate(QStringLiteral("valid")));
        QVERIFY(rows.isEmpty());

        // An expired certificate on the token: one notice, in the list and on the desktop.
        e2e->setEncryptionCertificate(_token.certificate(QStringLiteral("expired")));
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
        e2e->setEncryptionCertificate(_token.certificate(QStringLiteral("valid")));
        QVERIFY(rows.isEmpty());
        QCOMPARE(desktop.titles.size(), 1);
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestCertificateMigration)
#include "testcertificatemigration.moc"
