// The merrixdesk program run as a process: exit statuses and hints, the second launch handing its
// request to the running instance, secrets kept out of the process list and the logs, overrides,
// logs in their folder, and the proxy forced off at start.
#include "desktopprogramrun.h"
#include "guitestmain.h"

#include <QDir>
#include <QLocalSocket>
#include <QSettings>
#include <QTest>
#include <zlib.h>

using GuiTest::DesktopProgramRun;

namespace {

const QString tryHelp = QStringLiteral("Try 'merrixdesk --help' for more information\n");
/// The last line the primary logs at start-up, once everything is set up.
const QRegularExpression startedUp(QStringLiteral("The tray is ready, with its window"));
const QRegularExpression listening(QStringLiteral("Primary instance listening on"));

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

/// The text of every log file in the folder, the compressed ones of earlier rotations included.
QByteArray readLogFolder(const QString &path)
{
    QByteArray all;
    for (const QFileInfo &file : QDir(path).entryInfoList(QDir::Files)) {
        if (file.suffix() != QLatin1String("gz")) {
            all += readFile(file.absoluteFilePath());
            continue;
        }
        const gzFile compressed = gzopen(QFile::encodeName(file.absoluteFilePath()).constData(), "rb");
        if (!compressed)
            continue;
        char buffer[4096];
        int read = 0;
        while ((read = gzread(compressed, buffer, sizeof buffer)) > 0)
            all.append(buffer, read);
        gzclose(compressed);
    }
    return all;
}

/// The rows of the exit-status table, run with a display or without one.
void addExitStatusRows(bool display)
{
    const auto row = [display](const char *name) -> QTestData & {
        return QTest::addRow("%s%s", name, display ? "" : ", no display") << display;
    };
    row("help") << QStringList {QStringLiteral("--help")} << 0
                << QStringLiteral(
                       "^Palvor Merrix version 33.0.7stable\nFile synchronisation desktop utility.\n\nOptions:\n")
                << QString();
    row("help before an unknown option") << QStringList {QStringLiteral("-h"), QStringLiteral("--bogus")} << 0
                                         << QStringLiteral("^Palvor Merrix version ") << QString();
    row("version") << QStringList {QStringLiteral("--version")} << 0
                   << QStringLiteral("^Palvor Merrix version 33.0.7stable\nGit revision ") << QString();
    row("unknown option") << QStringList {QStringLiteral("--bogus")} << 1 << QString()
                          << QStringLiteral("Unrecognized option '--bogus'\n") + tryHelp;
    row("unknown option before help") << QStringList {QStringLiteral("--bogus"), QStringLiteral("-h")} << 1 << QString()
                                      << QStringLiteral("Unrecognized option '--bogus'\n") + tryHelp;
    row("missing log folder") << QStringList {QStringLiteral("--logdir")} << 1 << QString()
                              << QStringLiteral("Log dir not specified\n") + tryHelp;
    row("missing account option value") << QStringList {QStringLiteral("--userid"), QStringLiteral("--background")} << 1
                                        << QString() << QStringLiteral("userid not specified\n") + tryHelp;
    row("bad server URL") << QStringList {QStringLiteral("--overrideserverurl"), QStringLiteral("ftp://cloud")} << 1
                          << QString() << QStringLiteral("Invalid URL passed to --overrideserverurl\n") + tryHelp;
    row("bad edit-locally URL") << QStringList {QStringLiteral("palvor://open[x")} << 1 << QString()
                                << QStringLiteral("The supplied url for local file editing 'palvor://open[x' is "
                                                  "invalid!\n")
            + tryHelp;
}

} // namespace

class TestDesktopProgram : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void exitStatuses_data()
    {
        QTest::addColumn<bool>("display");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("hint");
        // Help, version and usage errors need no display (over ssh, say): the same answers without one.
        for (const bool display : {true, false})
            addExitStatusRows(display);
        QTest::addRow("start without a display")
            << false << QStringList() << 1 << QString()
            << QStringLiteral("Palvor Merrix needs a graphical display, and none is available (neither DISPLAY nor "
                              "WAYLAND_DISPLAY is set).\n");
    }

    void exitStatuses()
    {
        QFETCH(bool, display);
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, output);
        QFETCH(QString, hint);
        DesktopProgramRun program;
        if (!display) {
            for (const char *variable : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
                program.environment().remove(QString::fromLatin1(variable));
        }
        QVERIFY(program.run(arguments));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), status);
        if (!output.isEmpty())
            QVERIFY2(QRegularExpression(output).match(QString::fromUtf8(program.standardOutput())).hasMatch(),
                program.standardOutput().constData());
        if (!hint.isEmpty()) {
            // The hint comes last, after what the program logged before it.
            QVERIFY2(program.standardError().endsWith(hint.toUtf8()), program.standardError().constData());
            QVERIFY(program.standardOutput().isEmpty());
        }
        // Nothing was set up: the program ended right after its options.
        QVERIFY(!QFileInfo::exists(program.configFolder()));
    }

    void secondLaunchHandsItsRequestToTheRunningInstance()
    {
        DesktopProgramRun primary;
        primary.start({QStringLiteral("--logfile"), QStringLiteral("-"), QStringLiteral("--logflush")});
        QVERIFY2(primary.waitForOutput(startedUp), primary.standardError().constData());

        DesktopProgramRun second(primary);
        const QString otherFolder = primary.home() + QStringLiteral("/other-configuration");
        QVERIFY(second.run({QStringLiteral("--background"), QStringLiteral("--confdir"), otherFolder}));
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(second.standardError().contains("Already running, exiting..."));
        QVERIFY2(primary.waitForOutput(
                     QRegularExpression(QStringLiteral("Options of a second launch: QList\\(\"[^\"]*merrixdesk\", "
                                                       "\"--background\", \"--confdir\", \"[^\"]*\"\\)"))),
            primary.standardOutput().constData());
        // The second launch made the folder for itself; the running instance keeps its own.
        QVERIFY(primary.standardOutput().contains("Ignoring --confdir"));

        // Only the program path: a request to show the window, which the running instance ignores
        // within its first ten seconds. How long it has run is its own reckoning, which it logs
        // before it decides: a slow machine may have passed the ten seconds by now.
        QVERIFY(second.run({}));
        QCOMPARE(second.exitCode(), 0);
        const QRegularExpression uptime(QStringLiteral("Running for (\\d+) sec"));
        QVERIFY(primary.waitForOutput(uptime));
        if (uptime.match(QString::fromUtf8(primary.standardOutput())).captured(1).toInt() < 10)
            QVERIFY(primary.waitForOutput(QRegularExpression(QStringLiteral("Ignoring MSG_SHOWMAINDIALOG"))));

        // What would arrive changed is not sent.
        const QByteArray before = primary.standardOutput();
        QVERIFY(second.run({QStringLiteral("--localdirpath"), QStringLiteral("/home/u/文档")}));
        QCOMPARE(second.exitCode(), 1);
        const QString refusal
            = QStringLiteral("The argument '/home/u/文档' contains characters that cannot be handed to the "
                             "running instance; quit it and start again with this argument\n")
            + tryHelp;
        QVERIFY2(second.standardError().endsWith(refusal.toUtf8()), second.standardError().constData());
        QVERIFY(second.run({QStringLiteral("--logfile"), QStringLiteral("a|b")}));
        QCOMPARE(second.exitCode(), 1);

        QVERIFY(second.run({QStringLiteral("-q")}));
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(primary.waitForFinished());
        QCOMPARE(primary.exitCode(), 0);
        // The refused launches reached the primary not at all.
        const QByteArray after = primary.standardOutput().mid(before.size());
        QVERIFY2(
            !after.contains("文档") && !after.contains("a|b") && !after.contains("localdirpath"), after.constData());
        QVERIFY(!QFileInfo::exists(primary.home() + QStringLiteral("/si")));
        QVERIFY(QDir(otherFolder).isEmpty());
        QVERIFY(QFileInfo::exists(primary.settingsFile()));
    }

    // Only a message written straight to the socket carries options the running program cannot
    // parse: it logs them and goes on, acting on none of them, and quits later as asked, saving its
    // settings.
    void forwardedUsageErrorIsIgnored()
    {
        DesktopProgramRun primary;
        primary.start({QStringLiteral("--logfile"), QStringLiteral("-"), QStringLiteral("--logflush")});
        QVERIFY2(primary.waitForOutput(startedUp), primary.standardError().constData());
        {
            QLocalSocket socket;
            socket.connectToServer(primary.home() + QStringLiteral("/si"));
            QVERIFY(socket.waitForConnected(5000));
            socket.write("MSG_PARSEOPTIONS:/usr/bin/merrixdesk|-q|--bogus");
            QVERIFY(socket.waitForBytesWritten(5000));
            socket.disconnectFromServer();
        }
        QVERIFY2(primary.waitForOutput(QRegularExpression(
                     QStringLiteral("Ignoring the options of a second launch: \"Unrecognized option '--bogus'\""))),
            primary.standardOutput().constData());

        // The "-q" of the refused message was not acted on: the primary still runs and takes this one.
        DesktopProgramRun quit(primary);
        QVERIFY(quit.run({QStringLiteral("-q")}));
        QVERIFY2(quit.standardError().contains("Already running, exiting..."), quit.standardError().constData());
        QVERIFY(primary.waitForFinished());
        QCOMPARE(primary.exitStatus(), QProcess::NormalExit);
        QCOMPARE(primary.exitCode(), 0);
        QVERIFY(QFileInfo::exists(primary.settingsFile()));
    }

    // The File Provider parts are made during start-up, before the settings look at them, so that
    // their domain manager follows the accounts from the start.
    void fileProviderIsMadeAtStartUp()
    {
        DesktopProgramRun program;
        program.start({QStringLiteral("--logfile"), QStringLiteral("-"), QStringLiteral("--logflush"),
            QStringLiteral("--logdebug")});
        const QByteArray made("FileProviderDomainManager::start ]:\tCompleted start.");
        const QByteArray settings("merrix.gui.mac.fileprovider.settingscontroller");
        QVERIFY2(program.waitForOutput(QRegularExpression(QRegularExpression::escape(QString::fromLatin1(settings)))),
            program.standardError().constData());
        const QByteArray output = program.standardOutput();
        QVERIFY2(output.indexOf(made) >= 0, output.constData());
        QVERIFY(output.indexOf(made) < output.indexOf(settings));
        DesktopProgramRun second(program);
        QVERIFY(second.run({QStringLiteral("-q")}));
        QVERIFY(program.waitForFinished());
        QCOMPARE(program.exitCode(), 0);
    }

    void secondLaunchAfterACrashBecomesThePrimary()
    {
        DesktopProgramRun crashed;
        crashed.start({QStringLiteral("--logfile"), QStringLiteral("-"), QStringLiteral("--logflush")});
        QVERIFY(crashed.waitForOutput(startedUp));
        crashed.kill();
        QVERIFY(QFileInfo::exists(crashed.home() + QStringLiteral("/si")));

        DesktopProgramRun next(crashed);
        next.start({QStringLiteral("--logfile"), QStringLiteral("-"), QStringLiteral("--logflush")});
        QVERIFY2(next.waitForOutput(startedUp), next.standardError().constData());
        QVERIFY(next.standardError().contains("Removed the stale socket"));
        DesktopProgramRun quit(crashed);
        QVERIFY(quit.run({QStringLiteral("--quit")}));
        QCOMPARE(quit.exitCode(), 0);
        QVERIFY(next.waitForFinished());
        QCOMPARE(next.exitCode(), 0);
    }

    // A file at the socket's path is no socket of a crashed instance: it stays, and the launch ends
    // with a hint that names it.
    void somethingElseAtTheSocketPath()
    {
        DesktopProgramRun program;
        const QString path = program.home() + QStringLiteral("/si");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("notes");
        }
        QVERIFY(program.run({QStringLiteral("--logfile"), QStringLiteral("-"), QStringLiteral("--logflush")}));
        QCOMPARE(program.exitCode(), 1);
        QVERIFY2(program.standardError().contains(
                     QString(path + QStringLiteral(" is in the way of the single-instance socket")).toUtf8()),
            program.standardError().constData());
        QVERIFY(program.standardError().endsWith(tryHelp.toUtf8()));
        QCOMPARE(readFile(path), QByteArray("notes"));
    }

    // The app password, also one that starts with "-", and the token of an edit-locally link reach
    // neither the process list (the password) nor the logs, on a first launch and forwarded.
    void secretStaysOutOfTheProcessListAndTheLogs()
    {
        const QByteArray secret = "-s3cret-app-password";
        const QByteArray token(128, 'T');
        const QString link
            = QStringLiteral("palvor://open/alice@127.0.0.1/Docs/a.txt?token=") + QString::fromLatin1(token);
        const QByteArray redactedLink = "palvor://open/alice@127.0.0.1/Docs/a.txt?token=[redacted]";
        DesktopProgramRun primary;
        primary.start({QStringLiteral("--logfile"), QStringLiteral("-"), QStringLiteral("--logflush"),
            QStringLiteral("--apppassword"), QString::fromLatin1(secret), link});
        QVERIFY(primary.waitForOutput(startedUp));
        const QByteArray commandLine = readFile(QStringLiteral("/proc/%1/cmdline").arg(primary.processId()));
        QVERIFY2(commandLine.contains("--apppassword"), commandLine.constData());
        QVERIFY2(!commandLine.contains(secret), commandLine.constData());
        QVERIFY(primary.standardOutput().contains("\"--apppassword\", \"[redacted]\""));
        QVERIFY2(primary.standardOutput().contains("Arguments:"), primary.standardOutput().constData());
        QVERIFY(primary.standardOutput().contains(redactedLink));

        // Forwarded by a second launch, they are redacted too.
        DesktopProgramRun second(primary);
        QVERIFY(second.run({QStringLiteral("--apppassword"), QString::fromLatin1(secret), link}));
        QVERIFY(primary.waitForOutput(
            QRegularExpression(QStringLiteral("Options of a second launch: .*\\[redacted\\].*token=\\[redacted\\]"))));
        DesktopProgramRun quit(primary);
        QVERIFY(quit.run({QStringLiteral("-q")}));
        QVERIFY(primary.waitForFinished());
        for (const QByteArray &hidden : {secret, token}) {
            QVERIFY2(!primary.standardOutput().contains(hidden), primary.standardOutput().constData());
            QVERIFY(!primary.standardError().contains(hidden));
            QVERIFY(!second.standardOutput().contains(hidden));
            QVERIFY(!second.standardError().contains(hidden));
        }
    }

    void logsGoToTheLogFolder()
    {
        const QByteArray secret = "s3cret-app-password";
        DesktopProgramRun primary;
        const QString logFolder = primary.home() + QStringLiteral("/logs here");
        primary.start(
            {QStringLiteral("--logdir"), logFolder, QStringLiteral("--apppassword"), QString::fromLatin1(secret)});
        QVERIFY(primary.waitForOutput(listening));
        // Handled once the primary's event loop runs, after its start-up.
        DesktopProgramRun quit(primary);
        QVERIFY(quit.run({QStringLiteral("-q")}));
        QVERIFY(primary.waitForFinished());
        QCOMPARE(primary.exitCode(), 0);

        // The forwarded options started the next files; the earlier ones are compressed.
        const QStringList files = QDir(logFolder).entryList(QDir::Files);
        QVERIFY2(
            files.filter(QRegularExpression(QStringLiteral("^\\d{8}_\\d{4}_merrix\\.log\\.\\d+(\\.gz)?$"))).size() == 2,
            qPrintable(files.join(u' ')));
        QVERIFY2(
            files.filter(QRegularExpression(QStringLiteral("^\\d{8}_\\d{4}_permanent_delete\\.log\\.\\d+(\\.gz)?$")))
                    .size()
                == 2,
            qPrintable(files.join(u' ')));
        const QByteArray logs = readLogFolder(logFolder);
        QVERIFY(logs.contains("################## Palvor Merrix"));
        QVERIFY(logs.contains("\"--apppassword\", \"[redacted]\""));
        QVERIFY(!logs.contains(secret));
        QVERIFY(!QFileInfo::exists(primary.configFolder() + QStringLiteral("/logs")));
    }

    void overridesAreStoredAndEndTheProgram()
    {
        DesktopProgramRun program;
        QVERIFY(program.run({QStringLiteral("--logfile"), QStringLiteral("-"), QStringLiteral("--overrideserverurl"),
            QStringLiteral("https://cloud.example.org"), QStringLiteral("--overridelocaldir"),
            QStringLiteral("/data/Cloud"), QStringLiteral("--set-language"), QStringLiteral("de")}));
        QCOMPARE(program.exitCode(), 0);
        // Before any account was restored.
        QVERIFY(!program.standardOutput().contains("Migration result:"));
        QVERIFY(!program.standardOutput().contains("Account(s) setup result:"));
        const QSettings settings(program.settingsFile(), QSettings::IniFormat);
        QCOMPARE(settings.value(QStringLiteral("overrideServerUrl")).toString(),
            QStringLiteral("https://cloud.example.org"));
        QCOMPARE(settings.value(QStringLiteral("overrideLocalDir")).toString(), QStringLiteral("/data/Cloud"));
        QCOMPARE(settings.value(QStringLiteral("language")).toString(), QStringLiteral("de"));
    }

    void configurationFolderMovesOnce_data()
    {
        QTest::addColumn<bool>("configured");
        QTest::addColumn<bool>("ownFolder");
        QTest::newRow("first start") << false << false;
        QTest::newRow("later start") << true << false;
        QTest::newRow("later start with its own configuration folder") << true << true;
    }

    // The configuration folder of an older version moves into place at the first start only, and
    // the files the program writes itself (the sync-run logs in its data folder) stay where they
    // are, also with another configuration folder.
    void configurationFolderMovesOnce()
    {
        QFETCH(bool, configured);
        QFETCH(bool, ownFolder);
        DesktopProgramRun program;
        const QString dataFolder
            = program.home() + QStringLiteral("/.local/share/") + QFileInfo(program.configFolder()).fileName();
        const QString runLog = dataFolder + QStringLiteral("/Sync_sync.log");
        const QByteArray runLogText("/home/u/Sync\n# timestamp | duration\n");
        QVERIFY(QDir().mkpath(dataFolder));
        QVERIFY(writeFile(runLog, runLogText));
        const QString olderFolder = program.home() + QStringLiteral("/.config/merrixdesk");
        const QByteArray olderSettings("[General]\nclientVersion=33.0.7stable\n");
        QVERIFY(QDir().mkpath(olderFolder));
        QVERIFY(writeFile(olderFolder + QStringLiteral("/merrixdesk.cfg"), olderSettings));
        const QString configFolder = ownFolder ? program.home() + QStringLiteral("/profile") : program.configFolder();
        if (configured) {
            QVERIFY(QDir().mkpath(configFolder));
            QVERIFY(
                writeFile(configFolder + QStringLiteral("/merrixdesk.cfg"), "[General]\nclientVersion=33.0.7stable\n"));
        }

        QStringList arguments {QStringLiteral("--logfile"), QStringLiteral("-"), QStringLiteral("--logflush")};
        if (ownFolder)
            arguments << QStringLiteral("--confdir") << configFolder;
        program.start(arguments);
        QVERIFY2(program.waitForOutput(startedUp), program.standardError().constData());
        DesktopProgramRun quit(program);
        QVERIFY(quit.run({QStringLiteral("-q")}));
        QVERIFY(program.waitForFinished());
        QCOMPARE(program.exitCode(), 0);

        QCOMPARE(readFile(runLog), runLogText);
        QVERIFY(!QFileInfo::exists(configFolder + QStringLiteral("/Sync_sync.log")));
        QVERIFY(!QFileInfo::exists(program.configFolder() + QStringLiteral("/Sync_sync.log")));
        QCOMPARE(QFileInfo(olderFolder).isSymLink(), !configured);
        if (configured)
            QCOMPARE(readFile(olderFolder + QStringLiteral("/merrixdesk.cfg")), olderSettings);
        else
            QCOMPARE(QFileInfo(olderFolder).canonicalFilePath(), QFileInfo(program.configFolder()).canonicalFilePath());
    }

    // A headless platform never gets a system tray: start-up goes on without waiting for one, and a
    // program with an account shows its window as on a desktop whose tray is late. Start-up does not
    // wait for the window either: it is made once the event loop runs, and shown then. The media
    // libraries are not loaded before a sound plays.
    void headlessStartDoesNotWaitForATray()
    {
        DesktopProgramRun program;
        QVERIFY(QDir().mkpath(program.configFolder()));
        {
            QSettings settings(program.settingsFile(), QSettings::IniFormat);
            settings.setValue(QStringLiteral("clientVersion"), QStringLiteral("33.0.7stable"));
            settings.setValue(QStringLiteral("Accounts/version"), 13);
            settings.setValue(QStringLiteral("Accounts/0/version"), 13);
            settings.setValue(QStringLiteral("Accounts/0/url"), QStringLiteral("https://cloud.example.org"));
            settings.setValue(QStringLiteral("Accounts/0/authType"), QStringLiteral("dummy"));
        }
        // Without the platform theme that other runs set to skip the wait altogether.
        program.environment().remove(QStringLiteral("QT_QPA_PLATFORMTHEME"));
        program.start({QStringLiteral("--logfile"), QStringLiteral("-"), QStringLiteral("--logflush")});
        QVERIFY2(program.waitForOutput(startedUp), program.standardError().constData());
        const QByteArray maps = readFile(QStringLiteral("/proc/%1/maps").arg(program.processId()));
        QVERIFY(maps.contains("libQt6Quick.so"));
        QVERIFY2(!maps.contains("libQt6Multimedia.so"), maps.constData());
        DesktopProgramRun quit(program);
        QVERIFY(quit.run({QStringLiteral("-q")}));
        QVERIFY(program.waitForFinished());
        const QByteArray output = program.standardOutput();
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(output.contains("System tray is not available on the platform \"offscreen\" - not waiting for one"));
        QVERIFY(!output.contains("waiting..."));
        const qsizetype shownOnceMade
            = output.indexOf("System tray still not available, showing window and trying again later");
        QVERIFY(shownOnceMade >= 0);
        QVERIFY(shownOnceMade < output.indexOf("The tray is ready, with its window"));
        // The window was shown (the platform has no raise()).
        QVERIFY(output.indexOf("The tray is ready, with its window")
            < output.indexOf("This plugin does not support raise()"));
    }

    // Every start forces the proxy off; each account keeps its proxy's host, port and user, so that
    // they can be restored.
    void proxyIsForcedOffKeepingTheAccountsProxy()
    {
        DesktopProgramRun program;
        QVERIFY(QDir().mkpath(program.configFolder()));
        {
            QSettings settings(program.settingsFile(), QSettings::IniFormat);
            settings.setValue(QStringLiteral("clientVersion"), QStringLiteral("33.0.7stable"));
            settings.setValue(QStringLiteral("Proxy/type"), 3);
            settings.setValue(QStringLiteral("Proxy/host"), QStringLiteral("global-proxy.example.org"));
            settings.setValue(QStringLiteral("Accounts/version"), 13);
            settings.setValue(QStringLiteral("Accounts/0/version"), 13);
            settings.setValue(QStringLiteral("Accounts/0/url"), QStringLiteral("https://cloud.example.org"));
            settings.setValue(QStringLiteral("Accounts/0/authType"), QStringLiteral("dummy"));
            settings.setValue(QStringLiteral("Accounts/0/networkProxyType"), 3);
            settings.setValue(QStringLiteral("Accounts/0/networkProxyHostName"), QStringLiteral("proxy.example.org"));
            settings.setValue(QStringLiteral("Accounts/0/networkProxyPort"), 3128);
            settings.setValue(QStringLiteral("Accounts/0/networkProxyUser"), QStringLiteral("alice"));
        }
        program.start({QStringLiteral("--logfile"), QStringLiteral("-"), QStringLiteral("--logflush")});
        QVERIFY(program.waitForOutput(startedUp));
        QVERIFY(program.standardOutput().contains("1 account(s) migrated:"));
        DesktopProgramRun quit(program);
        QVERIFY(quit.run({QStringLiteral("-q")}));
        QVERIFY(program.waitForFinished());
        QCOMPARE(program.exitCode(), 0);

        const QSettings settings(program.settingsFile(), QSettings::IniFormat);
        QCOMPARE(settings.value(QStringLiteral("Proxy/type")).toInt(), 2);
        QVERIFY(!settings.contains(QStringLiteral("Proxy/host")));
        QCOMPARE(settings.value(QStringLiteral("Accounts/0/networkProxyType")).toInt(), 2);
        QCOMPARE(settings.value(QStringLiteral("Accounts/0/networkProxyHostName")).toString(),
            QStringLiteral("proxy.example.org"));
        QCOMPARE(settings.value(QStringLiteral("Accounts/0/networkProxyPort")).toInt(), 3128);
        QCOMPARE(settings.value(QStringLiteral("Accounts/0/networkProxyUser")).toString(), QStringLiteral("alice"));
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestDesktopProgram)
#include "testdesktopprogram.moc"
