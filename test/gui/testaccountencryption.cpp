// The account page's end-to-end encryption: the message panel and the buttons that mirror its
// actions, the key set-up against the test server with the new mnemonic shown once, the mnemonic
// dialog, the busy dialog of a hardware token search, and the storage-upgrade link.
#include "app/brivelgui.h"
#include "e2ee/clientsideencryption.h"
#include "e2eefoldertesthelpers.h"
#include "folderfixture.h"
#include "guitestmain.h"
#include "inmemorykeychain.h"
#include "settings/accountsettings.h"
#include "styletesthelpers.h"
#include "syncjournaldb.h"
#include "tray/systray.h"
#include "urlrecorder.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QQuickWindow>
#include <QStyle>
#include <QTimer>
#include <QTranslator>

using namespace Qiv;
using namespace FolderTest;

namespace {

const QString setUpText = QStringLiteral("Set up encryption");
const QString mnemonicTitle = QStringLiteral("End-to-end encryption mnemonic");

/// The page of alice's account, shown.
struct Page
{
    explicit Page(FolderFixture &fixture)
        : page(fixture.accountState.data(), fixture.manager.get(), AccountManager::instance(), Systray::instance())
    {
        page.resize(720, 700);
        page.show();
    }

    [[nodiscard]] QWidget *panel() const { return page.findChild<QWidget *>(QStringLiteral("encryptionMessage")); }
    [[nodiscard]] QString text() const
    {
        return page.findChild<QLabel *>(QStringLiteral("encryptionMessageLabel"))->text();
    }
    /// The texts of the panel's buttons, in the order of the row.
    [[nodiscard]] QStringList buttons() const
    {
        QStringList texts;
        const auto layout = panel()->findChild<QLayout *>(QStringLiteral("encryptionMessageButtonsLayout"));
        for (int i = 0; i < layout->count(); ++i) {
            if (auto button = qobject_cast<QPushButton *>(layout->itemAt(i)->widget()))
                texts.append(button->text());
        }
        return texts;
    }
    [[nodiscard]] QPushButton *button(const QString &text) const
    {
        const auto all = panel()->findChildren<QPushButton *>();
        const auto found = std::find_if(
            all.cbegin(), all.cend(), [&text](const QPushButton *button) { return button->text() == text; });
        return found == all.cend() ? nullptr : *found;
    }

    AccountSettings page;
};

/// The mnemonic dialog that is open, or none.
QDialog *openMnemonicDialog()
{
    auto dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
    return dialog && dialog->isVisible() && dialog->windowTitle() == mnemonicTitle ? dialog : nullptr;
}

/// While it lives, answers every mnemonic dialog that opens with a click on its OK button, and
/// records what each showed. The page opens the dialog when its key set-up has finished, so the
/// answerer looks for it while the test waits.
struct MnemonicDialogAnswerer
{
    MnemonicDialogAnswerer()
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (QDialog *dialog = openMnemonicDialog())
                answer(dialog);
        });
        timer.start();
    }

    void answer(QDialog *dialog)
    {
        const auto edit = dialog->findChild<QLineEdit *>();
        mnemonics.append(edit->text());
        selected.append(edit->selectedText());
        readOnly.append(edit->isReadOnly());
        wholeTextShown.append(edit->width() > edit->fontMetrics().horizontalAdvance(edit->text()));
        labels.append(dialog->findChild<QLabel *>()->text());
        const auto buttons = dialog->findChild<QDialogButtonBox *>();
        okButtons.append(buttons->buttons().size());
        buttons->button(QDialogButtonBox::Ok)->click();
    }

    QTimer timer;
    QStringList mnemonics;
    QStringList selected;
    QList<bool> readOnly;
    QList<bool> wholeTextShown;
    QStringList labels;
    QList<qsizetype> okButtons;
};

/// A catalogue that translates one source text of one context.
class OneTextTranslator : public QTranslator
{
public:
    OneTextTranslator(QString context, QString source, QString translation)
        : _context(std::move(context))
        , _source(std::move(source))
        , _translation(std::move(translation))
    {
    }
    [[nodiscard]] bool isEmpty() const override { return false; }
    [[nodiscard]] QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        return QLatin1String(context) == _context && QLatin1String(sourceText) == _source ? _translation : QString();
    }

private:
    QString _context;
    QString _source;
    QString _translation;
};

QQuickWindow *tokenDialog()
{
    const auto windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        if (window->objectName() == QLatin1String("encryptionTokenDiscoveryDialog"))
            return qobject_cast<QQuickWindow *>(window);
    }
    return nullptr;
}

} // namespace

class TestAccountEncryption : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The panel per state at construction: disconnected, it shows that encryption is not set up;
    // connected without keys, it is prepared with its set-up button and hidden; with keys already
    // loaded it is left as it is.
    void panelAtConstruction_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("keys");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("buttons");
        QTest::newRow("disconnected") << false << false << false
                                      << QStringLiteral(
                                             "End-to-end encryption has not been initialized on this account.")
                                      << QStringList();
        QTest::newRow("connected, no keys")
            << true << false << true
            << QStringLiteral("This account supports end-to-end encryption, but it needs to be set up first. The "
                              "virtual files integration does not support end-to-end encryption yet.")
            << QStringList {setUpText};
        QTest::newRow("connected, keys loaded") << true << true << false << QString() << QStringList();
    }

    void panelAtConstruction()
    {
        QFETCH(bool, connected);
        QFETCH(bool, keys);
        InMemoryKeychain keychain;
        FolderFixture fixture;
        TestHelpers::setEncryptionApiVersion(fixture.dav.account, QStringLiteral("2.0"));
        if (keys)
            TestHelpers::useUserKeys(
                fixture.dav.account, Qiv::Testing::E2eeModel::makeUserKeys(QStringLiteral("alice")));
        if (!connected)
            fixture.disconnect();
        Page p(fixture);
        QTEST(p.panel()->isHidden(), "hidden");
        QTEST(p.text(), "text");
        QTEST(p.buttons(), "buttons");
        // The icon goes with the constructor's empty icon.
        QVERIFY(p.page.findChild<QLabel *>(QStringLiteral("encryptionMessageIcon"))->isHidden());
        // Key generation is never allowed by the page on its own.
        QVERIFY(!fixture.dav.account->e2eEncryptionKeysGenerationAllowed());
    }

    // The buttons mirror the panel's actions in order, before the stretch; an id is added once.
    void panelActions()
    {
        InMemoryKeychain keychain;
        FolderFixture fixture;
        Page p(fixture);
        QAction *setUp
            = p.page.addActionToEncryptionMessage(QStringLiteral("Another text"), QStringLiteral("setup_encryption"));
        QCOMPARE(setUp->text(), setUpText);
        QCOMPARE(p.buttons(), QStringList {setUpText});

        QAction *other = p.page.addActionToEncryptionMessage(QStringLiteral("Other"), QStringLiteral("other"));
        QCOMPARE(p.buttons(), QStringList({setUpText, QStringLiteral("Other")}));
        const auto layout = p.panel()->findChild<QLayout *>(QStringLiteral("encryptionMessageButtonsLayout"));
        QVERIFY(layout->itemAt(layout->count() - 1)->spacerItem());

        // A changed action changes its button; a click on the button triggers the action.
        other->setText(QStringLiteral("Renamed"));
        other->setEnabled(false);
        QPushButton *renamed = p.button(QStringLiteral("Renamed"));
        QVERIFY(renamed);
        QVERIFY(!renamed->isEnabled());
        other->setEnabled(true);
        QSignalSpy triggered(other, &QAction::triggered);
        renamed->click();
        QCOMPARE(triggered.size(), 1);

        p.page.removeActionFromEncryptionMessage(QStringLiteral("other"));
        QCOMPARE(p.buttons(), QStringList {setUpText});
        p.page.removeActionFromEncryptionMessage(QStringLiteral("unknown"));
        QCOMPARE(p.buttons(), QStringList {setUpText});

        // The icon shows at the small-icon size, and goes with a null icon.
        const auto icon = p.page.findChild<QLabel *>(QStringLiteral("encryptionMessageIcon"));
        p.page.setEncryptionMessageIcon(QIcon(QStringLiteral(":/client/theme/info.svg")));
        QVERIFY(!QIcon(QStringLiteral(":/client/theme/info.svg")).isNull());
        QVERIFY(!icon->isHidden());
        const int size = p.page.style()->pixelMetric(QStyle::PM_SmallIconSize);
        QCOMPARE(icon->pixmap().deviceIndependentSize().toSize(), QSize(size, size));
        p.page.setEncryptionMessageIcon({});
        QVERIFY(icon->isHidden());
    }

    // "Set up encryption" makes new keys on the server, shows the new mnemonic once, asks the
    // account's folders to sync and removes the button; a later initialisation shows nothing more.
    void keySetUp()
    {
        InMemoryKeychain keychain;
        FolderFixture fixture;
        const AccountPtr account = fixture.dav.account;
        TestHelpers::setEncryptionApiVersion(account, QStringLiteral("2.0"));
        ClientSideEncryption *e2e = account->e2e();
        QSignalSpy finished(e2e, &ClientSideEncryption::initializationFinished);
        Page p(fixture);
        // The page's own run only loads keys, and there are none.
        QVERIFY(finished.wait(TestTimeouts::wait));
        QVERIFY(!e2e->isInitialized());
        QVERIFY(fixture.dav.model.e2ee().publicKey(QStringLiteral("alice")).isEmpty());

        QSignalSpy wantsSync(account.data(), &Account::wantsFoldersSynced);
        MnemonicDialogAnswerer answerer;
        QPushButton *setUp = p.button(setUpText);
        QVERIFY(setUp);
        finished.clear();
        setUp->click();
        QVERIFY(QTest::qWaitFor([&] { return !finished.isEmpty(); }, TestTimeouts::wait));
        QVERIFY(e2e->isInitialized());
        QCOMPARE(finished.first().first().toBool(), true);
        QCOMPARE(answerer.mnemonics, QStringList {e2e->getMnemonic()});
        QCOMPARE(answerer.mnemonics.first().split(QLatin1Char(' ')).size(), 12);
        QCOMPARE(wantsSync.size(), 1);
        QVERIFY(!account->askUserForMnemonic());
        QCOMPARE(fixture.dav.model.e2ee().publicKey(QStringLiteral("alice")), e2e->getCertificate().toPem());
        QVERIFY(QTest::qWaitFor([&] { return !p.button(setUpText); }));
        QCOMPARE(p.buttons(), QStringList());

        finished.clear();
        e2e->initialize(nullptr);
        QVERIFY(finished.wait(TestTimeouts::wait));
        QCOMPARE(answerer.mnemonics.size(), 1);
        QCOMPARE(wantsSync.size(), 1);
    }

    // A failed set-up keeps the button and switches the mnemonic question off.
    void keySetUpFails()
    {
        InMemoryKeychain keychain;
        FolderFixture fixture;
        const AccountPtr account = fixture.dav.account;
        TestHelpers::setEncryptionApiVersion(account, QStringLiteral("2.0"));
        QSignalSpy finished(account->e2e(), &ClientSideEncryption::initializationFinished);
        Page p(fixture);
        QVERIFY(finished.wait(TestTimeouts::wait));
        fixture.dav.model.addFault("POST", fixture.dav.model.e2ee().apiPath(2) + QStringLiteral("public-key"),
            Qiv::Testing::Fault::reply(Qiv::Testing::E2eeModel::failure(500)), 1);
        QSignalSpy wantsSync(account.data(), &Account::wantsFoldersSynced);
        MnemonicDialogAnswerer answerer;
        finished.clear();
        p.button(setUpText)->click();
        QVERIFY(QTest::qWaitFor([&] { return !finished.isEmpty(); }, TestTimeouts::wait));
        QCOMPARE(finished.first().first().toBool(), false);
        QTRY_VERIFY(!account->e2e()->isInitialized());
        QVERIFY(answerer.mnemonics.isEmpty());
        QCOMPARE(wantsSync.size(), 0);
        QVERIFY(!account->askUserForMnemonic());
        QCOMPARE(p.buttons(), QStringList {setUpText});
    }

    // Once the keys are available, encrypted folders waiting to be released leave the black list
    // and are looked at again on the server; a running sync is ended first, and the lists are
    // written only after it reported its end.
    void blackListRelease_data()
    {
        QTest::addColumn<bool>("syncing");
        QTest::newRow("folder idle") << false;
        QTest::newRow("folder syncing") << true;
    }

    void blackListRelease()
    {
        QFETCH(bool, syncing);
        InMemoryKeychain keychain;
        FolderFixture fixture;
        const AccountPtr account = fixture.dav.account;
        TestHelpers::setEncryptionApiVersion(account, QStringLiteral("2.0"));
        Folder *folder = fixture.addFolder(QStringLiteral("all"));
        QVERIFY(fixture.sync(folder) && fixture.settle(folder));
        SyncJournalDb &journal = folder->journalDb();
        const auto list = [&journal](SyncJournalDb::SelectiveSyncListType type) {
            bool ok = false;
            return journal.getSelectiveSyncList(type, &ok);
        };
        QVERIFY(journal.setSelectiveSyncList(
            SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("Other/"), QStringLiteral("Secret/")}));
        QVERIFY(journal.setSelectiveSyncList(
            SyncJournalDb::SelectiveSyncE2EeFoldersToRemoveFromBlackList, {QStringLiteral("Secret/")}));
        QSignalSpy finished(account->e2e(), &ClientSideEncryption::initializationFinished);
        Page p(fixture);
        QVERIFY(finished.wait(TestTimeouts::wait));
        // No keys yet: nothing is released.
        QCOMPARE(list(SyncJournalDb::SelectiveSyncBlackList).size(), 2);

        if (syncing)
            QVERIFY(fixture.startHangingSync(folder, QStringLiteral("hang.txt")));
        QStringList blackListAtSyncEnd;
        QObject context;
        connect(folder, &Folder::syncFinished, &context,
            [&] { blackListAtSyncEnd = list(SyncJournalDb::SelectiveSyncBlackList); });
        TestHelpers::useUserKeys(account, Qiv::Testing::E2eeModel::makeUserKeys(QStringLiteral("alice")));
        Q_EMIT account->e2e()->initializationFinished(false);
        QTRY_COMPARE(list(SyncJournalDb::SelectiveSyncBlackList), QStringList {QStringLiteral("Other/")});
        QCOMPARE(list(SyncJournalDb::SelectiveSyncE2EeFoldersToRemoveFromBlackList), QStringList());
        if (syncing)
            QCOMPARE(blackListAtSyncEnd.size(), 2);
        fixture.dav.model.clearFaults();
        QTRY_VERIFY(FolderFixture::settle(folder));

        // Released once: a later initialisation leaves new entries alone.
        QVERIFY(journal.setSelectiveSyncList(
            SyncJournalDb::SelectiveSyncE2EeFoldersToRemoveFromBlackList, {QStringLiteral("Other/")}));
        Q_EMIT account->e2e()->initializationFinished(false);
        QCoreApplication::processEvents();
        QCOMPARE(list(SyncJournalDb::SelectiveSyncBlackList), QStringList {QStringLiteral("Other/")});
    }

    // The mnemonic dialog: the words read-only and selected for copying, the explanation, one OK.
    void mnemonicDialog()
    {
        InMemoryKeychain keychain;
        FolderFixture fixture;
        fixture.disconnect();
        Page p(fixture);
        const QString words
            = QStringLiteral("alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima");
        MnemonicDialogAnswerer answerer;
        answerer.timer.stop();
        // Shown without waiting for the user: open when the call returns, gone after OK.
        p.page.displayMnemonic(words);
        const QPointer<QDialog> dialog = openMnemonicDialog();
        QVERIFY(dialog);
        answerer.answer(dialog);
        QVERIFY(!dialog->isVisible());
        QTRY_VERIFY(dialog.isNull());
        QCOMPARE(answerer.mnemonics, QStringList {words});
        QCOMPARE(answerer.selected, QStringList {words});
        QCOMPARE(answerer.readOnly, QList<bool> {true});
        // Every word shows, in the edit's own typewriter font.
        QCOMPARE(answerer.wholeTextShown, QList<bool> {true});
        QVERIFY(answerer.labels.value(0).startsWith(QStringLiteral(
            "To protect your Cryptographic Identity, we encrypt it with a mnemonic of 12 dictionary words.")));
        QCOMPARE(answerer.okButtons, QList<qsizetype> {1});
    }

    void mnemonicFieldFollowsTheMode_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    // The words' box is grey in the lightness of the mode, and its text stands out from it.
    void mnemonicFieldFollowsTheMode()
    {
        QFETCH(bool, dark);
        StyleTest::setDarkMode(dark);
        const auto restore = qScopeGuard([] { StyleTest::setDarkMode(false); });
        const std::unique_ptr<QDialog> dialog = AccountSettings::makeMnemonicDialog(QStringLiteral("alpha bravo"));
        auto edit = dialog->findChild<QLineEdit *>();
        QVERIFY(edit);
        edit->deselect();
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        const QImage image = edit->grab().toImage();
        const QColor background = image.pixelColor(image.width() / 2, 3);
        QCOMPARE(background.lightness() < 128, dark);
        double textContrast = 1;
        // Inside the frame, whose edges are shaded.
        for (int y = 4; y < image.height() - 4; ++y)
            for (int x = 4; x < image.width() - 4; ++x)
                textContrast = std::max(textContrast, StyleTest::contrastRatio(image.pixelColor(x, y), background));
        QVERIFY2(textContrast >= 4.5, qPrintable(QString::number(textContrast)));
    }

    // A hardware token search shows the tray's busy dialog once, until the search ends.
    void tokenDiscoveryDialog()
    {
        InMemoryKeychain keychain;
        FolderFixture fixture;
        fixture.disconnect();
        BrivelGui gui(FolderMan::instance(), AccountManager::instance(), nullptr);
        QVERIFY(Systray::instance()->trayEngine());
        Page p(fixture);
        ClientSideEncryption *e2e = fixture.dav.account->e2e();
        QVERIFY(!tokenDialog());
        Q_EMIT e2e->startingDiscoveryEncryptionUsbToken();
        QPointer<QQuickWindow> dialog = tokenDialog();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->modality(), Qt::ApplicationModal);
        const auto text = dialog->findChild<QObject *>(QStringLiteral("encryptionTokenDiscoveryText"));
        QVERIFY(text);
        QCOMPARE(
            text->property("text").toString(), QStringLiteral("Discovering the certificates stored on your USB token"));
        Q_EMIT e2e->startingDiscoveryEncryptionUsbToken();
        QCOMPARE(tokenDialog(), dialog.data());

        Q_EMIT e2e->finishedDiscoveryEncryptionUsbToken();
        QVERIFY(QTest::qWaitFor([&] { return !dialog; }));
        Q_EMIT e2e->finishedDiscoveryEncryptionUsbToken();
        QVERIFY(!tokenDialog());
    }

    // The storage-upgrade link comes from the translations and opens only as a web address.
    void expandMemoryLink_data()
    {
        QTest::addColumn<QString>("translation");
        QTest::addColumn<QList<QUrl>>("opened");
        QTest::newRow("web address") << QStringLiteral("https://example.com/more-space")
                                     << QList<QUrl> {QUrl(QStringLiteral("https://example.com/more-space"))};
        QTest::newRow("local file") << QStringLiteral("file:///bin/sh") << QList<QUrl>();
        QTest::newRow("untranslated") << QString() << QList<QUrl>();
    }

    void expandMemoryLink()
    {
        QFETCH(QString, translation);
        InMemoryKeychain keychain;
        FolderFixture fixture;
        fixture.disconnect();
        Page p(fixture);
        OneTextTranslator translator(QStringLiteral("Qiv::Theme"), QStringLiteral("ExpandMemory-Link"), translation);
        if (!translation.isEmpty())
            QCoreApplication::installTranslator(&translator);
        UrlRecorder recorder;
        p.page.slotExpandMemoryClicked();
        QCoreApplication::removeTranslator(&translator);
        QTEST(recorder.opened, "opened");
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestAccountEncryption)
#include "testaccountencryption.moc"
