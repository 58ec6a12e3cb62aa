// Asking the user again: the password question of password credentials with its app-password link,
// and the countdown of the terms-of-service check.
#include "common/timings.h"
#include "config/configfile.h"
#include "configfolders.h"
#include "creds/httpcredentialsgui.h"
#include "guitestmain.h"
#include "inmemorykeychain.h"
#include "logintesthelpers.h"
#include "modelserver.h"
#include "networkjobtesthelpers.h"
#include "platformfakes.h"
#include "wizard/termsofservicecheckwidget.h"

#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace std::chrono_literals;

namespace {

// Runs the event loop until a visible QInputDialog appears among the top-level windows, because
// the question may open only after askFromUser() has returned. Gives null when the wait times out,
// so the caller has to check the result before using it.
QInputDialog *openPasswordQuestion()
{
    QInputDialog *found = nullptr;
    QTest::qWaitFor([&found] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (const auto dialog = qobject_cast<QInputDialog *>(widget); dialog && dialog->isVisible())
                found = dialog;
        }
        return found != nullptr;
    });
    return found;
}

} // namespace

// The cases call the credentials and the widget directly and read back labels, signals and stored
// values. The countdown is driven by calling the timer slot by hand, so its numbers do not depend
// on real time.
class TestCredentialsDialogs : public QObject
{
    Q_OBJECT

private:
    // Created in initTestCase() instead of with the object, so that a failed set-up is reported as
    // a test failure and the test functions are skipped. It then lives as long as the test object.
    std::unique_ptr<LoginTestEnvironment> _environment;

private Q_SLOTS:
    void initTestCase()
    {
        _environment = std::make_unique<LoginTestEnvironment>();
        QVERIFY(_environment->isValid());
    }

    // The link depends on the major version: 12 leads to the personal page, 11 and 13 to the
    // security page, with a fragment only for 11. The addresses come with and without a trailing
    // slash, and exactly one slash must precede index.php. A sub-path such as /sub is kept.
    void appPasswordLink_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("link");
        QTest::newRow("13") << "13.0.0"
                            << "https://cloud.example/"
                            << "https://cloud.example/index.php/settings/user/security";
        QTest::newRow("12, trailing slash") << "12.0.3"
                                            << "https://cloud.example/sub/"
                                            << "https://cloud.example/sub/index.php/settings/personal#security";
        QTest::newRow("11") << "11.0.2"
                            << "https://cloud.example"
                            << "https://cloud.example/index.php/settings/user/security#security";
        // An empty link stands for "no text at all", which is expected for version 10 and for a
        // version that is not known.
        QTest::newRow("10") << "10.0.0"
                            << "https://cloud.example/" << QString();
        QTest::newRow("unknown") << ""
                                 << "https://cloud.example/" << QString();
    }

    void appPasswordLink()
    {
        QFETCH(QString, version);
        QFETCH(QString, url);
        QFETCH(QString, link);
        const AccountPtr account = TestHelpers::makeAccount(QUrl(url), nullptr);
        account->setServerVersion(version);
        const QString text = HttpCredentialsGui::requestAppPasswordText(account.data());
        // Without a link the whole sentence has to be missing, not just its address.
        if (link.isEmpty())
            QVERIFY(text.isEmpty());
        else
            QCOMPARE(text,
                QStringLiteral("<a href=\"%1\">Click here</a> to request an app password from the web interface.")
                    .arg(link));
    }

    void passwordQuestion_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("cancelled") << false;
        QTest::newRow("answered") << true;
    }

    // The question names the user escaped; a cancel still reports asked() and changes nothing.
    void passwordQuestion()
    {
        QFETCH(bool, accept);
        ModelServer server;
        QVERIFY(server.listening);
        // The user name contains "<" so that escaping shows in the label, and the old password
        // differs from the one typed later, so that a change can be told from a cancel.
        const AccountPtr account = TestHelpers::makeAccount(
            server.url(), new HttpCredentialsGui(QStringLiteral("a<b"), QStringLiteral("old")), QStringLiteral("a<b"));
        auto credentials = qobject_cast<HttpCredentialsGui *>(account->credentials());
        // The spy has to exist before the question is asked, or an early signal would be missed.
        QSignalSpy asked(credentials, &AbstractCredentials::asked);

        credentials->askFromUser();
        QInputDialog *dialog = openPasswordQuestion();
        QVERIFY(dialog);
        QVERIFY(dialog->labelText().contains(QStringLiteral("Username: a&lt;b")));
        QCOMPARE(dialog->textEchoMode(), QLineEdit::Password);
        if (accept) {
            dialog->setTextValue(QStringLiteral("new"));
            dialog->accept();
        } else {
            dialog->reject();
        }
        // Both branches must report exactly once; the retrying compare also accepts a signal that
        // arrives later through the event loop.
        QTRY_COMPARE(asked.size(), 1);
        QCOMPARE(credentials->password(), accept ? QStringLiteral("new") : QStringLiteral("old"));
    }

    // The terms check counts down whole seconds of the poll interval, asks once at zero and waits
    // for the answer; after a copy the confirmation stays three ticks.
    void termsCountdown()
    {
        // 7.5 seconds is no whole number on purpose: the countdown starts at 7, the fraction being
        // dropped. It is stored before the widget starts.
        ConfigFile().setRemotePollInterval(7500ms);
        // Records addresses that would otherwise open in a browser, so that the list can be
        // compared.
        GuiTest::RecordingUrlOpener browser;
        TermsOfServiceCheckWidget widget;
        QSignalSpy polls(&widget, &TermsOfServiceCheckWidget::pollNow);
        widget.setUrl(QUrl(QStringLiteral("https://cloud.example/")));
        widget.start();
        QCOMPARE(browser.opened, QList<QUrl> {QUrl(QStringLiteral("https://cloud.example/"))});

        // Six ticks take the count from 7 to 1 without asking; the seventh reaches zero and emits
        // pollNow.
        for (int tick = 0; tick < 6; ++tick)
            widget.slotPollTimerTimeout();
        QCOMPARE(widget.statusLabel()->text(), QStringLiteral("Waiting for terms to be accepted… (1)"));
        QVERIFY(polls.isEmpty());
        widget.slotPollTimerTimeout();
        QCOMPARE(polls.size(), 1);
        QCOMPARE(widget.statusLabel()->text(), QStringLiteral("Polling…"));
        // Busy until the answer: further ticks ask nothing.
        widget.slotPollTimerTimeout();
        QCOMPARE(polls.size(), 1);
        // The negative answer ends the busy state and starts again from the full 7 seconds.
        widget.termsNotAcceptedYet();
        QCOMPARE(widget.statusLabel()->text(), QStringLiteral("Waiting for terms to be accepted… (7)"));

        widget.copyLinkButton()->click();
        for (int tick = 0; tick < 3; ++tick) {
            widget.slotPollTimerTimeout();
            QCOMPARE(widget.statusLabel()->text(), QStringLiteral("Link copied to clipboard."));
            QVERIFY(!widget.openLinkButton()->isEnabled());
        }
        // The countdown goes on beneath the confirmation: the three ticks took it from 7 to 4
        // unseen, and this fourth one shows 3 and enables the link button again.
        widget.slotPollTimerTimeout();
        QCOMPARE(widget.statusLabel()->text(), QStringLiteral("Waiting for terms to be accepted… (3)"));
        QVERIFY(widget.openLinkButton()->isEnabled());
        // The interval lives in the configuration, not in the widget, so it would outlast this
        // test.
        ConfigFile().setRemotePollInterval(30s);
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestCredentialsDialogs)
#include "testcredentialsdialogs.moc"
