// The log browser (permanent logging into the private temporary log folder, opening that folder,
// its geometry) and the legal notice.
#include "config/configfile.h"
#include "config/logger.h"
#include "config/theme.h"
#include "configfolders.h"
#include "guitestmain.h"
#include "platformfakes.h"
#include "settings/legalnotice.h"
#include "settings/logbrowser.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qiv;

namespace {

/// An environment variable replaced for a while.
struct EnvironmentVariable
{
    // The members are initialised in the order they are declared, so the old value is read before
    // the body overwrites it.
    EnvironmentVariable(const char *name, const QString &value)
        : _name(name)
        , _old(qgetenv(name))
        , _wasSet(qEnvironmentVariableIsSet(name))
    {
        // The values given here are paths, so they are encoded as file names rather than as UTF-16
        // text.
        qputenv(name, QFile::encodeName(value));
    }
    // An unset variable and an empty one both read as an empty byte array. _wasSet tells them
    // apart, so a variable that was absent is removed again instead of being left behind empty.
    ~EnvironmentVariable()
    {
        if (_wasSet)
            qputenv(_name, _old);
        else
            qunsetenv(_name);
    }
    // A copy would restore the old value a second time, possibly over a newer one.
    EnvironmentVariable(const EnvironmentVariable &) = delete;
    EnvironmentVariable &operator=(const EnvironmentVariable &) = delete;

private:
    // The pointer is kept, not the text, so the name must outlive the object. A string literal
    // does.
    const char *_name;
    QByteArray _old;
    bool _wasSet;
};

} // namespace

class TestLogBrowser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(_config.isValid()); }

    // Qt Test runs this after each case and each data row, failed ones included. The logger is one
    // object for the whole process and the settings file lies on disk, so either would carry over
    // into the next case.
    void cleanup()
    {
        Logger::instance()->disableTemporaryFolderLogDir();
        Logger::instance()->setLogFile(QString());
        QFile::remove(ConfigFile().configFile());
    }

    void checkBoxFollowsSetting_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::newRow("absent") << false;
        QTest::newRow("on") << true;
    }

    void checkBoxFollowsSetting()
    {
        QFETCH(bool, stored);
        // The row "absent" writes nothing, so it checks the default for a missing setting and not
        // a stored false.
        if (stored)
            ConfigFile().setAutomaticLogDir(true);
        LogBrowser browser;
        QCOMPARE(browser.permanentLoggingCheckBox()->isChecked(), stored);
        // Building the window changes nothing.
        QCOMPARE(Logger::instance()->isLoggingToTemporaryFolder(), false);
        QVERIFY(browser.permanentLoggingCheckBox()->isEnabled());
    }

    void permanentLoggingOnAndOff()
    {
        const auto logger = Logger::instance();
        // The case depends on this start: with a log file already chosen, the click would leave
        // the logger alone, as logFileOfCommandLineKept() shows.
        QVERIFY(!logger->isLoggingToFile());
        LogBrowser browser;
        browser.permanentLoggingCheckBox()->click();
        QVERIFY(ConfigFile().automaticLogDir());
        QVERIFY(logger->isLoggingToTemporaryFolder());
        QCOMPARE(logger->logDir(), Logger::temporaryFolderLogDirPath());
        QVERIFY(logger->logFile().contains(QStringLiteral("merrix.log")));

        browser.permanentLoggingCheckBox()->click();
        QVERIFY(!ConfigFile().automaticLogDir());
        QVERIFY(!logger->isLoggingToTemporaryFolder());
        QVERIFY(!logger->isLoggingToFile());
    }

    void logFileOfCommandLineKept()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("chosen.log"));
        Logger::instance()->setLogFile(file);
        LogBrowser browser;
        // The choice is stored, but a log file that is already set wins for the running process.
        browser.permanentLoggingCheckBox()->click();
        QVERIFY(ConfigFile().automaticLogDir());
        QVERIFY(!Logger::instance()->isLoggingToTemporaryFolder());
        QCOMPARE(Logger::instance()->logFile(), file);
    }

    void openFolderCreatesPrivateFolder()
    {
        GuiTest::RecordingUrlOpener opener;
        const QString path = Logger::temporaryFolderLogDirPath();
        // Removed first, so that the folder found below must have been made by the click.
        QDir(path).removeRecursively();
        LogBrowser browser;
        browser.openFolderButton()->click();
        QCOMPARE(opener.opened, QList<QUrl>({QUrl::fromLocalFile(path)}));
        struct stat info = {};
        // lstat() does not follow a symbolic link, so a link to a directory would fail the next
        // check.
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &info), 0);
        QVERIFY(S_ISDIR(info.st_mode));
        // The mask drops the file type bits: a directory with mode 040700 gives 0700.
        QCOMPARE(info.st_mode & 0777, mode_t(0700));
    }

    // Without a private runtime folder there is no log folder to offer. The runtime folder named in
    // the environment, and the one in the temporary folder that Qt falls back to, belong to another
    // user (for root) or are open to all.
    void disabledWithoutPrivateFolder()
    {
        QTemporaryDir dir;
        const QString named = dir.filePath(QStringLiteral("runtime"));
        const QString fallback
            = dir.filePath(QStringLiteral("runtime-") + QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name));
        for (const QString &path : {named, fallback}) {
            QVERIFY(QDir().mkdir(path));
            // Root can give a folder to another user. Anyone else keeps ownership and opens the
            // folder to others instead, which makes mode 0707.
            if (::geteuid() == 0)
                QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
            else
                QVERIFY(QFile::setPermissions(path,
                    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::WriteOther
                        | QFile::ExeOther));
        }
        // Both variables are declared after the temporary directory, so they are restored before
        // it is deleted.
        EnvironmentVariable runtime("XDG_RUNTIME_DIR", named);
        EnvironmentVariable temporary("TMPDIR", dir.path());
        QCOMPARE(Logger::temporaryFolderLogDirPath(), QString());
        LogBrowser browser;
        QVERIFY(!browser.permanentLoggingCheckBox()->isEnabled());
        QVERIFY(!browser.openFolderButton()->isEnabled());
    }

    void closingKeepsGeometry()
    {
        {
            LogBrowser browser;
            browser.show();
            browser.resize(700, 420);
            QVERIFY(browser.close());
        }
        // The first window is destroyed by now, so the size can come only from what closing it
        // stored. It is compared before show(), which means the constructor restores it.
        LogBrowser again;
        QCOMPARE(again.size(), QSize(700, 420));
        again.show();
        const auto actions = again.actions();
        QCOMPARE(actions.size(), 1);
        QCOMPARE(actions.first()->shortcut(), QKeySequence(Qt::Key_F12));
        actions.first()->trigger();
        QVERIFY(!again.isVisible());
    }

    void legalNotice()
    {
        LegalNotice notice;
        QCOMPARE(notice.windowTitle(), QStringLiteral("Legal notice"));
        QVERIFY(notice.notice()->text().contains(QStringLiteral("<p>&nbsp;</p>")));
        QVERIFY(!notice.notice()->openExternalLinks());
        notice.open();
        // The click emits accepted() at once, so the spy has to be connected before it. open()
        // returns immediately, which lets the case go on and press the button.
        QSignalSpy accepted(&notice, &QDialog::accepted);
        notice.findChild<QPushButton *>(QStringLiteral("closeButton"))->click();
        QCOMPARE(accepted.count(), 1);
    }

private:
    // One set of folders serves all cases; cleanup() deletes the settings file between them.
    TemporaryConfigFolders _config;
};

MERRIXDESK_GUI_TEST_MAIN(TestLogBrowser)
#include "testlogbrowser.moc"
