// The conflict dialog on real files: the OK button follows the ticked versions, confirming applies
// the solution and closes the dialog only when it succeeded, the times and links of both versions,
// and the socket API's conflict command opening the dialog.
#include "dialogs/conflictdialog.h"
#include "guitestmain.h"
#include "messageboxanswer.h"
#include "platformfakes.h"
#include "socketapi/socketapi.h"
#include "style/basetheme.h"
#include "style/vendorlook.h"
#include "styletesthelpers.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <sys/stat.h>
#include <utime.h>

using namespace Qiv;

namespace {

// The spaces and parentheses matter for the link test. In a listing sorted by name this file comes
// before report.txt, because a space sorts before a dot; the expected file lists rely on that.
const QString conflictName = QStringLiteral("report (conflicted copy 2024-05-01 101010).txt");

// Creates a file with a fixed modification time, so that which version is newer does not depend on
// when the test runs.
bool writeFile(const QString &path, const QByteArray &content, qint64 mtime = 1709296200)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    // Closed before the time is set: content still buffered would otherwise be written afterwards
    // and change the modification time again.
    file.close();
    const struct utimbuf times = {mtime, mtime};
    return ::utime(QFile::encodeName(path).constData(), &times) == 0;
}

// The marker text keeps a missing file apart from an empty one.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The two versions of a conflict in a temporary folder that is deleted with this object. Tests
// declare it before their dialog, so the files outlive the dialog that shows them.
struct Versions
{
    Versions(qint64 localMtime = 1709296200, qint64 remoteMtime = 1709296200)
    {
        local = dir.filePath(conflictName);
        remote = dir.filePath(QStringLiteral("report.txt"));
        // The contents differ so that a test can tell which version ended up under a name. Success
        // is kept in ok, which each test checks itself, since a failed check inside a constructor
        // would not stop the test.
        ok = writeFile(local, "local", localMtime) && writeFile(remote, "server", remoteMtime);
    }
    void setUp(ConflictDialog &dialog) const
    {
        dialog.setBaseFilename(QStringLiteral("report.txt"));
        dialog.setLocalVersionFilename(local);
        dialog.setRemoteVersionFilename(remote);
    }
    QTemporaryDir dir;
    QString local;
    QString remote;
    bool ok = false;
};

// Searches by object name at any depth and gives null if there is no such check box, so a renamed
// widget shows up in these tests first.
QCheckBox *box(const QDialog &dialog, const char *name)
{
    return dialog.findChild<QCheckBox *>(QLatin1String(name));
}

QPushButton *okButton(const QDialog &dialog)
{
    return dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok);
}

// Returns the label's raw text. For a link label that is the markup, which is what the link tests
// compare.
QString label(const QDialog &dialog, const char *name)
{
    return dialog.findChild<QLabel *>(QLatin1String(name))->text();
}

} // namespace

class TestConflictDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Done once before any dialog is built, because the tests check button styles, fonts and link
    // colours.
    void initTestCase() { installVendorLook(); }

    void okButtonFollowsTheTickedVersions_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("remote");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("text");
        // With nothing ticked there is no solution to apply, so the button is disabled and its
        // text names no version.
        QTest::newRow("neither") << false << false << false << QStringLiteral("Keep selected version");
        QTest::newRow("local") << true << false << true << QStringLiteral("Keep local version");
        QTest::newRow("server") << false << true << true << QStringLiteral("Keep server version");
        QTest::newRow("both") << true << true << true << QStringLiteral("Keep both versions");
    }

    void okButtonFollowsTheTickedVersions()
    {
        QFETCH(bool, local);
        QFETCH(bool, remote);
        QFETCH(bool, enabled);
        QFETCH(QString, text);
        ConflictDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Sync Conflict"));
        // A new dialog starts with neither version ticked, the same state as the "neither" row.
        QVERIFY(!okButton(dialog)->isEnabled());
        QCOMPARE(okButton(dialog)->text(), QStringLiteral("Keep selected version"));
        // Ticking and unticking again ends where the table says.
        box(dialog, "localVersionRadio")->setChecked(true);
        // Both boxes are now ticked, whatever the row says, so the two calls below have to lead
        // back from "both". For the "neither" row the button goes through enabled and ends
        // disabled again.
        box(dialog, "remoteVersionRadio")->setChecked(true);
        box(dialog, "localVersionRadio")->setChecked(local);
        box(dialog, "remoteVersionRadio")->setChecked(remote);
        QCOMPARE(okButton(dialog)->isEnabled(), enabled);
        QCOMPARE(okButton(dialog)->text(), text);
        // The button keeps its primary style in every row, also while it is disabled.
        QCOMPARE(okButton(dialog)->property("buttonStyle").value<ButtonStyleName>(), ButtonStyleName::Primary);
    }

    // NoButton as the answer means that no question may appear. The files are those left in the
    // folder, in name order, and remoteContent is what report.txt must then hold.
    void confirmingAppliesTheSolution_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("remote");
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QByteArray>("remoteContent");
        // The local version takes over the name report.txt, so a single file with the local
        // content is left, and no question is asked.
        QTest::newRow("local") << true << false << QMessageBox::NoButton << true
                               << QStringList {QStringLiteral("report.txt")} << QByteArray("local");
        QTest::newRow("server, deletion confirmed")
            << false << true << QMessageBox::Yes << true << QStringList {QStringLiteral("report.txt")}
            << QByteArray("server");
        // Refusing the deletion leaves both files as they were, and the dialog is not accepted.
        QTest::newRow("server, deletion refused")
            << false << true << QMessageBox::No << false << QStringList {conflictName, QStringLiteral("report.txt")}
            << QByteArray("server");
        // Both are kept: the server's version stays report.txt and the local one is renamed to
        // report_1.txt.
        QTest::newRow("both") << true << true << QMessageBox::NoButton << true
                              << QStringList {QStringLiteral("report.txt"), QStringLiteral("report_1.txt")}
                              << QByteArray("server");
    }

    void confirmingAppliesTheSolution()
    {
        QFETCH(bool, local);
        QFETCH(bool, remote);
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(bool, accepted);
        QFETCH(QStringList, files);
        QFETCH(QByteArray, remoteContent);
        Versions versions;
        QVERIFY(versions.ok);
        ConflictDialog dialog;
        versions.setUp(dialog);
        QSignalSpy acceptedSpy(&dialog, &QDialog::accepted);
        // open() returns at once, unlike exec(), so the test can go on working with the dialog.
        dialog.open();
        box(dialog, "localVersionRadio")->setChecked(local);
        box(dialog, "remoteVersionRadio")->setChecked(remote);
        okButton(dialog)->click();
        // Deleting asks first; the dialog waits for the answer, open.
        QCOMPARE(GuiTest::openMessageBox() != nullptr, answer != QMessageBox::NoButton);
        if (answer != QMessageBox::NoButton) {
            // While the question is open nothing may be decided yet: the solution counts only
            // after the answer.
            QVERIFY(acceptedSpy.isEmpty());
            QVERIFY(dialog.isVisible());
            QVERIFY(GuiTest::answerMessageBox(answer).answered);
        }
        QCOMPARE(acceptedSpy.size(), accepted ? 1 : 0);
        QCOMPARE(dialog.isVisible(), !accepted);
        // A refused choice leaves the dialog as it was, to choose again.
        QCOMPARE(box(dialog, "remoteVersionRadio")->isChecked(), remote);
        // The folder is listed by name, the order in which the data rows give their files.
        QCOMPARE(QDir(versions.dir.path()).entryList(QDir::Files, QDir::Name), files);
        QCOMPARE(readFile(versions.remote), remoteContent);
        if (files.contains(QStringLiteral("report_1.txt")))
            QCOMPARE(readFile(versions.dir.filePath(QStringLiteral("report_1.txt"))), QByteArray("local"));
    }

    // The two times are 100 seconds apart. The version with the later time has its time shown in
    // bold, weight 700, and the other in normal weight, 400; with equal times neither stands out.
    void showsBothVersions_data()
    {
        QTest::addColumn<qint64>("localMtime");
        QTest::addColumn<qint64>("remoteMtime");
        QTest::addColumn<int>("localWeight");
        QTest::addColumn<int>("remoteWeight");
        QTest::newRow("local newer") << qint64(1709296300) << qint64(1709296200) << 700 << 400;
        QTest::newRow("server newer") << qint64(1709296200) << qint64(1709296300) << 400 << 700;
        QTest::newRow("same time") << qint64(1709296200) << qint64(1709296200) << 400 << 400;
    }

    void showsBothVersions()
    {
        QFETCH(qint64, localMtime);
        QFETCH(qint64, remoteMtime);
        QFETCH(int, localWeight);
        QFETCH(int, remoteWeight);
        Versions versions(localMtime, remoteMtime);
        QVERIFY(versions.ok);
        ConflictDialog dialog;
        versions.setUp(dialog);
        QCOMPARE(dialog.localVersionFilename(), versions.local);
        QCOMPARE(dialog.remoteVersionFilename(), versions.remote);
        QCOMPARE(label(dialog, "localVersionMtime"), QDateTime::fromSecsSinceEpoch(localMtime).toString(Qt::TextDate));
        // The server's file holds "server", which is 6 bytes. The expected text is formatted with
        // the dialog's own locale, so the check does not depend on the system's language.
        QCOMPARE(
            label(dialog, "remoteVersionSize"), dialog.locale().formattedDataSize(6, 2, QLocale::DataSizeIecFormat));
        // The dialog is never shown in this test, so the style has to be applied by hand before
        // fonts are read; the lambda does the same for each label.
        dialog.ensurePolished();
        const auto weight = [&](const char *name) {
            const auto mtimeLabel = dialog.findChild<QLabel *>(QLatin1String(name));
            mtimeLabel->ensurePolished();
            return int(mtimeLabel->font().weight());
        };
        QCOMPARE(weight("localVersionMtime"), localWeight);
        QCOMPARE(weight("remoteVersionMtime"), remoteWeight);
        // The link's target is escaped: the conflict name's parentheses and spaces stay a URL.
        QCOMPARE(label(dialog, "localVersionLink"),
            QStringLiteral("\u00a0<a style='color:#02306a;' href=\"%1\">Open local version</a>\u00a0")
                .arg(QUrl::fromLocalFile(versions.local).toString().toHtmlEscaped()));
        QCOMPARE(label(dialog, "remoteVersionLink"),
            QStringLiteral("\u00a0<a style='color:#02306a;' href=\"%1\">Open server version</a>\u00a0")
                .arg(QUrl::fromLocalFile(versions.remote).toString().toHtmlEscaped()));

        // Has to exist before the clicks, since it records the addresses that would otherwise be
        // opened.
        GuiTest::RecordingUrlOpener opener;
        // The server's button is clicked first, so the order of the recorded addresses shows that
        // each button opens its own version.
        dialog.findChild<QToolButton *>(QStringLiteral("remoteVersionButton"))->click();
        dialog.findChild<QToolButton *>(QStringLiteral("localVersionButton"))->click();
        QCOMPARE(
            opener.opened, QList<QUrl>({QUrl::fromLocalFile(versions.remote), QUrl::fromLocalFile(versions.local)}));
    }

    // Tab goes through each version's check box, icon button and link, each named for what it does,
    // to the dialog's buttons; Escape closes the dialog without a solution.
    void byKeyboard()
    {
        Versions versions(1000, 2000);
        QVERIFY(versions.ok);
        ConflictDialog dialog;
        versions.setUp(dialog);
        dialog.show();
        // Without an active window there is no focus widget to send the keys to.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QStringList focused;
        QStringList names;
        // Seven presses: three stops for each version, then one for the button box. Nothing is
        // ticked, so the OK button is disabled and takes no focus; the seventh stop is Cancel,
        // which has no object name and gives the empty string below.
        for (int press = 0; press < 7; ++press) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            focused.append(QApplication::focusWidget()->objectName());
            // The accessible name is what a screen reader announces; the icon buttons must have
            // one too.
            names.append(QAccessible::queryAccessibleInterface(QApplication::focusWidget())->text(QAccessible::Name));
        }
        QCOMPARE(focused,
            QStringList({QStringLiteral("localVersionRadio"), QStringLiteral("localVersionButton"),
                QStringLiteral("localVersionLink"), QStringLiteral("remoteVersionRadio"),
                QStringLiteral("remoteVersionButton"), QStringLiteral("remoteVersionLink"), QString()}));
        QCOMPARE(names,
            QStringList({QStringLiteral("Local version"), QStringLiteral("Open local version"),
                QStringLiteral("Open local version"), QStringLiteral("Server version"),
                QStringLiteral("Open server version"), QStringLiteral("Open server version"),
                QStringLiteral("Cancel")}));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(!dialog.isVisible());
        // Closing with Escape applied nothing: the local version is still on disk.
        QVERIFY(QFile::exists(versions.local));
    }

    void linkOpensItsVersionByKeyboard_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("local");
        // Three keys for two links make six rows, with names such as "local, Return".
        for (const auto &[key, keyName] : {std::pair(Qt::Key_Return, "Return"), std::pair(Qt::Key_Enter, "Enter"),
                 std::pair(Qt::Key_Space, "Space")}) {
            QTest::addRow("local, %s", keyName) << QStringLiteral("localVersionLink") << int(key) << true;
            QTest::addRow("server, %s", keyName) << QStringLiteral("remoteVersionLink") << int(key) << false;
        }
    }

    // A link that Tab reached shows the focus and opens its own version, and only it, by the key;
    // the dialog stays open.
    void linkOpensItsVersionByKeyboard()
    {
        QFETCH(QString, link);
        QFETCH(int, key);
        QFETCH(bool, local);
        Versions versions;
        QVERIFY(versions.ok);
        ConflictDialog dialog;
        versions.setUp(dialog);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        auto *label = dialog.findChild<QLabel *>(link);
        // Taken before Tab reaches the label, as the picture without focus to compare with.
        const QImage unfocused = label->grab().toImage();
        // Stops as soon as the link has the focus: by the order checked in byKeyboard(), after
        // three presses for the local link and six for the server's. The limit of seven keeps the
        // loop from running on if the link cannot be reached.
        for (int press = 0; press < 7 && QApplication::focusWidget() != label; ++press)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), label);
        QVERIFY(label->grab().toImage() != unfocused);

        GuiTest::RecordingUrlOpener opener;
        QTest::keyClick(label, Qt::Key(key));
        // Comparing the whole list also rules out that one key press opens the version twice.
        QCOMPARE(opener.opened, QList<QUrl>({QUrl::fromLocalFile(local ? versions.local : versions.remote)}));
        QVERIFY(dialog.isVisible());
    }

    // The links take the theme's link colour of the palette in use, readable on a dark background.
    void linksFollowThePalette_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("colour");
        QTest::newRow("light") << false << "#02306a";
        QTest::newRow("dark") << true << "#5fa8e0";
    }

    void linksFollowThePalette()
    {
        QFETCH(bool, dark);
        QFETCH(QString, colour);
        // Set before the dialog is built, because the colour is part of the link's markup when the
        // text is made.
        StyleTest::setDarkMode(dark);
        Versions versions(1709296200, 1709296300);
        QVERIFY(versions.ok);
        ConflictDialog dialog;
        versions.setUp(dialog);
        // Switched back before the checks: a failing check leaves the function at once and would
        // otherwise leave the following tests in dark mode. The link texts must still carry the
        // colour they were made with.
        StyleTest::setDarkMode(false);
        for (const char *name : {"localVersionLink", "remoteVersionLink"})
            QVERIFY2(label(dialog, name).startsWith(QStringLiteral("\u00a0<a style='color:%1;' href=").arg(colour)),
                qPrintable(label(dialog, name)));
    }

    // The headline is shown half as large again as the labels below it.
    void headlineIsEnlarged()
    {
        ConflictDialog dialog;
        dialog.show();
        // Once the window is exposed the style has been applied, so the sizes read below are the
        // ones on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const auto headline = dialog.findChild<QLabel *>(QStringLiteral("conflictMessage"));
        const auto other = dialog.findChild<QLabel *>(QStringLiteral("localVersionMtime"));
        QVERIFY(headline && other);
        // QFontInfo gives the size of the font really used. With labels of 13 pixels, for example,
        // the headline must have qRound(19.5), which is 20.
        QCOMPARE(QFontInfo(headline->font()).pixelSize(), qRound(QFontInfo(other->font()).pixelSize() * 1.5));
    }

    // A file name may contain characters that look like markup. They have to appear literally in
    // the headline and come back unchanged from baseFilename().
    void headlineIsPlainText()
    {
        ConflictDialog dialog;
        dialog.setBaseFilename(QStringLiteral("<b>a</b> & b.txt"));
        QCOMPARE(dialog.baseFilename(), QStringLiteral("<b>a</b> & b.txt"));
        const auto headline = dialog.findChild<QLabel *>(QStringLiteral("conflictMessage"));
        QCOMPARE(headline->textFormat(), Qt::PlainText);
        QCOMPARE(headline->text(), QStringLiteral("Conflicting versions of <b>a</b> & b.txt."));
    }

    // The socket API's conflict window opens and returns at once; resolving it (here, after the
    // deletion question) runs the caller's continuation once, cancelling it never.
    void socketApiOpensTheDialog_data()
    {
        QTest::addColumn<bool>("resolve");
        QTest::newRow("resolved") << true;
        QTest::newRow("cancelled") << false;
    }

    void socketApiOpensTheDialog()
    {
        QFETCH(bool, resolve);
        Versions versions;
        QVERIFY(versions.ok);
        int resolved = 0;
        // Nothing is waited for here: the dialog must already be the active modal widget when the
        // call returns.
        SocketApi::defaultPrompts().resolveConflict(
            QStringLiteral("report.txt"), versions.local, versions.remote, [&resolved] { ++resolved; });
        // A QPointer, because the dialog is not owned by the test and becomes null here once it is
        // deleted.
        const QPointer<ConflictDialog> dialog = qobject_cast<ConflictDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->baseFilename(), QStringLiteral("report.txt"));
        QCOMPARE(dialog->localVersionFilename(), versions.local);
        if (resolve) {
            box(*dialog, "remoteVersionRadio")->setChecked(true);
            okButton(*dialog)->click();
            // The OK click alone runs nothing; the continuation has to wait until the deletion is
            // confirmed.
            QCOMPARE(resolved, 0);
            QVERIFY(GuiTest::answerMessageBox(QMessageBox::Yes).answered);
        } else {
            dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
        }
        QCOMPARE(resolved, resolve ? 1 : 0);
        // Keeping the server's version deletes the local file, while cancelling leaves it. The
        // server's file is unchanged in both cases.
        QCOMPARE(QFile::exists(versions.local), !resolve);
        QCOMPARE(readFile(versions.remote), QByteArray("server"));
        // The dialog is deleted when it closes.
        QTRY_VERIFY(dialog.isNull());
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestConflictDialog)
#include "testconflictdialog.moc"
