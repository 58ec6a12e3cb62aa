// The connection security button: its icon and tooltip per scheme, and the menu built from what the
// account recorded at its last server check: the server version, the TLS parameters and the
// certificate chain from the root down, each certificate with its details.
#include "accountstatetesthelpers.h"
#include "common/utility.h"
#include "dialogs/sslbutton.h"
#include "folders/folderman.h"
#include "guitestmain.h"
#include "settings/accountsettings.h"
#include "testcertificate.h"
#include "tray/systray.h"

#include <QLabel>
#include <QMenu>
#include <QWidgetAction>

using namespace Qiv;
using namespace Qiv::Testing;

namespace {

// Returns the texts of the menu's own entries in display order. A submenu counts only by its
// title, so comparing the whole list checks order and completeness but not what the submenus hold.
QStringList titles(const QMenu *menu)
{
    QStringList list;
    for (const QAction *action : menu->actions())
        list.append(action->text());
    return list;
}

/// The details shown in the certificate submenu of that title.
QString details(const QMenu *menu, const QString &title)
{
    // The title has to match in full, including any indentation and arrow, and entries without a
    // submenu are passed over.
    for (const QAction *action : menu->actions()) {
        if (action->text() != title || !action->menu())
            continue;
        // value(0) is null for an empty submenu and the cast passes null on, so that case ends in
        // an empty string.
        const auto widgetAction = qobject_cast<QWidgetAction *>(action->menu()->actions().value(0));
        return widgetAction ? qobject_cast<QLabel *>(widgetAction->defaultWidget())->text() : QString();
    }
    // An empty string also means that no submenu has this title. Checks that a text is absent
    // would pass on it, so they need a check beside them that something was found.
    return {};
}

} // namespace

// Each test builds its own account state and button, so nothing carries over between them. The
// menu is never opened here: updateAccountState hands over the account, then slotUpdateMenu is
// called by hand to fill the menu.
class TestSslButton : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hiddenUnlessConnected()
    {
        const auto state = makeRecordingState(QUrl(QStringLiteral("https://cloud.example.org")));
        SslButton button;
        // A null state is valid input and leaves the button hidden.
        button.updateAccountState(nullptr);
        QVERIFY(button.isHidden());
        button.updateAccountState(state.data());
        QVERIFY(button.isHidden());
        // Nothing was remembered: the menu stays empty.
        button.slotUpdateMenu();
        QVERIFY(button.menu()->actions().isEmpty());

        state->setState(AccountState::Connected);
        button.updateAccountState(state.data());
        QVERIFY(!button.isHidden());
        // With InstantPopup a single click opens the menu; the button has no action of its own.
        QCOMPARE(button.popupMode(), QToolButton::InstantPopup);
        QVERIFY(button.autoRaise());
    }

    void plainHttp_data()
    {
        QTest::addColumn<bool>("http2");
        QTest::newRow("HTTP/1.1") << false;
        QTest::newRow("HTTP/2") << true;
    }

    void plainHttp()
    {
        QFETCH(bool, http2);
        const auto state = makeRecordingState(QUrl(QStringLiteral("http://cloud.example.org")));
        state->setState(AccountState::Connected);
        state->account()->setServerVersion(QStringLiteral("31.0.2"));
        // This is the only difference between the two rows: HTTP/2 adds an entry, HTTP/1.1 adds
        // none, so the menu has three entries or two.
        state->account()->setHttp2Supported(http2);

        SslButton button;
        button.updateAccountState(state.data());
        QCOMPARE(button.toolTip(), QStringLiteral("This connection is NOT secure as it is not encrypted.\n"));
        // QIcon has no equality operator, so both icons are rendered at 16 pixels and their images
        // compared.
        QCOMPARE(button.icon().pixmap(16).toImage(),
            QIcon(QStringLiteral(":/client/theme/lock-broken.svg")).pixmap(16).toImage());
        button.slotUpdateMenu();
        QStringList expected {QStringLiteral("Server version: 31.0.2")};
        if (http2)
            expected += QStringLiteral("HTTP/2");
        expected += QStringLiteral("The connection is not secure");
        QCOMPARE(titles(button.menu()), expected);
        // The entries only inform, so none of them can be chosen.
        for (const QAction *action : button.menu()->actions())
            QVERIFY(!action->isEnabled());
    }

    void certificateChainFromTheRootDown()
    {
        // Each certificate is signed by the one before it, so the signers have to be generated
        // first.
        const TestCertificate root = TestCertificate::generateAuthority(QStringLiteral("Test Root"));
        const TestCertificate intermediate = TestCertificate::generate(QStringLiteral("Test Intermediate"), {}, &root);
        const TestCertificate server = TestCertificate::generate(QStringLiteral("cloud.example.org"),
            {QStringLiteral("DNS:cloud.example.org"), QStringLiteral("DNS:www.example.org")}, &intermediate);

        const auto state = makeRecordingState(QUrl(QStringLiteral("https://cloud.example.org")));
        state->setState(AccountState::Connected);
        const AccountPtr account = state->account();
        account->setServerVersion(QStringLiteral("31.0.2"));
        const QSslCipher cipher(QStringLiteral("ECDHE-ECDSA-AES128-GCM-SHA256"));
        // Looking up a cipher by name gives a null one if the TLS backend lacks it. Stopping here
        // keeps that from showing up as a puzzling text mismatch further down.
        QVERIFY(!cipher.isNull());
        account->_sessionCipher = cipher;
        // The chain is stored with the server's certificate first; the menu is expected in the
        // reverse order.
        account->_peerCertificateChain = {server.certificate, intermediate.certificate, root.certificate};
        // Only the server's certificate is approved, so the root's details can show that the
        // approval note is not given to every certificate.
        account->setApprovedCerts({server.certificate});

        SslButton button;
        button.updateAccountState(state.data());
        QCOMPARE(button.icon().pixmap(16).toImage(),
            QIcon(QStringLiteral(":/client/theme/lock-https.svg")).pixmap(16).toImage());
        // For this cipher the text reads "using 128 bit ECDHE-ECDSA-AES128-GCM-SHA256".
        QCOMPARE(button.toolTip(),
            QStringLiteral("This connection is encrypted using %1 bit %2.\n")
                .arg(cipher.usedBits())
                .arg(cipher.name()));
        button.slotUpdateMenu();

        // Each level below the root is indented by two more spaces before the arrow: none and no
        // arrow for the root, two for the intermediate, four for the server.
        const QString arrow = QString(QChar(0x21AA)) + QLatin1Char(' ');
        // Seven entries are expected. No session ticket has been set yet, hence the entry about
        // missing support.
        QCOMPARE(titles(button.menu()),
            QStringList({QStringLiteral("Server version: 31.0.2"),
                QStringList {cipher.protocolString(), cipher.authenticationMethod(), cipher.keyExchangeMethod(),
                    cipher.encryptionMethod()}
                    .join(QStringLiteral(", ")),
                QStringLiteral("No support for SSL session tickets/identifiers"),
                QStringLiteral("Certificate information:"), QStringLiteral("Test Root (self-signed)"),
                QStringLiteral("  ") + arrow + QStringLiteral("Test Intermediate"),
                QStringLiteral("    ") + arrow + QStringLiteral("cloud.example.org")}));

        const QString serverDetails
            = details(button.menu(), QStringLiteral("    ") + arrow + QStringLiteral("cloud.example.org"));
        // The label is matched together with its value, because the host name alone also occurs
        // among the alternative names.
        QVERIFY(serverDetails.contains(QStringLiteral(
            "<b>Common Name (CN):</b></td><td style=\"vertical-align: bottom;\">cloud.example.org</td>")));
        // The two alternative names may come in either order.
        QVERIFY(serverDetails.contains(QStringLiteral("cloud.example.org<br/>www.example.org"))
            || serverDetails.contains(QStringLiteral("www.example.org<br/>cloud.example.org")));
        QVERIFY(serverDetails.contains(
            QStringLiteral("<b>Issuer:</b></td><td style=\"vertical-align: bottom;\">Test Intermediate</td>")));
        QVERIFY(serverDetails.contains(QStringLiteral("This certificate was manually approved")));
        // A certificate without an organisation has no such row.
        QVERIFY(!serverDetails.contains(QStringLiteral("Organization (O):")));
        // A SHA-256 digest is 32 bytes, so 64 hex digits, shown as two lines of 32 digits each.
        const QByteArray sha256 = server.certificate.digest(QCryptographicHash::Sha256).toHex();
        QVERIFY(serverDetails.contains(Utility::formatFingerprint(sha256.left(32), false) + QStringLiteral("<br/>")
            + Utility::formatFingerprint(sha256.mid(32), false)));

        const QString rootDetails = details(button.menu(), QStringLiteral("Test Root (self-signed)"));
        // Without this check the next one would also pass if the root's submenu were missing.
        QVERIFY(!rootDetails.isEmpty());
        QVERIFY(!rootDetails.contains(QStringLiteral("manually approved")));

        // The menu follows the account's data each time it opens.
        account->_peerCertificateChain.clear();
        account->_sessionTicket = "ticket";
        // The expected warning has to be announced before the call that logs it; the test fails if
        // it does not come.
        QTest::ignoreMessage(QtWarningMsg, "Empty certificate chain");
        button.slotUpdateMenu();
        // The count drops from seven to two, so the old entries are removed rather than added to.
        QCOMPARE(titles(button.menu()).size(), 2);
    }

    // The account page holds the button beside its connection label; it hands each connected state
    // to the button and hides it again.
    void onTheAccountPage()
    {
        // Declared before the page that gets a pointer to it, so it is destroyed after the page.
        FolderMan manager;
        const auto state = makeRecordingState(QUrl(QStringLiteral("https://cloud.example.org")));
        AccountSettings page(state.data(), &manager, nullptr, Systray::instance());
        auto button = page.findChild<SslButton *>(QStringLiteral("sslButton"));
        QVERIFY(button);
        state->account()->setServerVersion(QStringLiteral("31.0.2"));
        state->setState(AccountState::Connected);
        // isHidden reads the button's own flag; isVisible would be false in any case, as the page
        // is never shown.
        QVERIFY(button->isHidden());
        button->slotUpdateMenu();
        // The test never calls updateAccountState itself, so the version entry shows that the page
        // passed the state on. A button without an account would be hidden too.
        QCOMPARE(titles(button->menu()).value(0), QStringLiteral("Server version: 31.0.2"));
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestSslButton)
#include "testsslbutton.moc"
