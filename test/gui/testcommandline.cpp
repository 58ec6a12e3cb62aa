// The desktop program's command line, parsed in this process: what each option sets, the hint of
// each error, the help text, and what may go to the running instance.
#include "app/accountsetupcommandlinemanager.h"
#include "app/commandlineoptions.h"
#include "config/configfile.h"
#include "configfolders.h"
#include "guitestmain.h"
#include "helpers/guiutility.h"

#include <QGuiApplication>
#include <QTest>

using namespace Qiv;

namespace {

// Each test hands a list of arguments to parseCommandLineOptions, which fills a CommandLineOptions
// and returns a hint that is empty on success. Options that describe an account to set up go to
// the AccountSetupCommandLineManager singleton instead, and cleanup destroys it so that no test
// sees values from an earlier one. Some options act during parsing, such as the layout direction
// and the configuration folder, so their tests look at application state as well. The help text
// and the check on what can be forwarded to a running instance are separate functions, tested
// directly.
const QString program = QStringLiteral("/usr/bin/merrixdesk");

// As in argv, the program's path comes first and is not parsed as an argument. It still counts in
// positions: the first real argument has index 1.
QStringList withProgram(const QStringList &arguments)
{
    return QStringList {program} + arguments;
}

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after every test function and after every data row. Without it, account
    // values from one row would still be in the singleton for the next, and a check that no
    // account option was parsed would depend on the order of tests.
    void cleanup() { AccountSetupCommandLineManager::destroy(); }

    void optionsSetTheirFields()
    {
        CommandLineOptions options;
        // Values directly follow their option as separate arguments. Neither -v nor -q ends the
        // parsing: -q comes after -v here and must still be seen.
        const QString hint = parseCommandLineOptions(
            withProgram({QStringLiteral("-l"), QStringLiteral("--logfile"), QStringLiteral("/tmp/x.log"),
                QStringLiteral("--logdir"), QStringLiteral("logs"), QStringLiteral("--logexpire"), QStringLiteral("12"),
                QStringLiteral("--logflush"), QStringLiteral("--debug"), QStringLiteral("--background"),
                QStringLiteral("--set-language"), QStringLiteral("es_MX"), QStringLiteral("--overridelocaldir"),
                QStringLiteral("/data/sync"), QStringLiteral("--overrideserverurl"),
                QStringLiteral("https://cloud.example.org"), QStringLiteral("-v"), QStringLiteral("-q")}),
            options, OptionSource::OwnCommandLine);
        QCOMPARE(hint, QString());
        QVERIFY(options.logWindowRequested);
        QCOMPARE(options.logFile, QStringLiteral("/tmp/x.log"));
        // A relative name is kept as written, without being resolved against a directory.
        QCOMPARE(options.logDir, QStringLiteral("logs"));
        QCOMPARE(options.logExpire, 12);
        QVERIFY(options.logFlush);
        // The single --debug in the list sets both this flag and debugMode below.
        QVERIFY(options.logDebug);
        QVERIFY(options.debugMode);
        QVERIFY(options.backgroundMode);
        QCOMPARE(options.enforcedLanguage, QStringLiteral("es_MX"));
        QCOMPARE(options.overrideLocalDir, QStringLiteral("/data/sync"));
        QCOMPARE(options.overrideServerUrl, QStringLiteral("https://cloud.example.org"));
        QVERIFY(options.versionRequested);
        QVERIFY(options.quitRequested);
        QVERIFY(!options.helpRequested);
    }

    // An option that takes a value looks at the next argument. If that begins with "--", the value
    // counts as missing and the argument is left to be read as an option of its own.
    void valuesThatLookLikeOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<bool>("logFlush");
        QTest::addColumn<QString>("language");
        QTest::newRow("a value never begins with --")
            << QStringList {QStringLiteral("--logfile"), QStringLiteral("--logdebug")}
            << QStringLiteral("Log file not specified") << false << QString();
        // The language is the exception among options with values: when it is missing, parsing
        // goes on. --logflush is then read as an option, so its flag is set and the language stays
        // empty.
        QTest::newRow("a missing language is no error")
            << QStringList {QStringLiteral("--set-language"), QStringLiteral("--logflush")} << QString() << true
            << QString();
        QTest::newRow("a language at the end")
            << QStringList {QStringLiteral("--set-language")} << QString() << false << QString();
        // Only two dashes mark the next argument as an option, so "-de" is accepted as the
        // language.
        QTest::newRow("a value may begin with one dash") << QStringList {QStringLiteral("--set-language"),
            QStringLiteral("-de")} << QString() << false << QStringLiteral("-de");
    }

    void valuesThatLookLikeOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, hint);
        CommandLineOptions options;
        QCOMPARE(parseCommandLineOptions(withProgram(arguments), options, OptionSource::OwnCommandLine), hint);
        // Rows that expect a hint stop here; their last two columns only fill the table.
        if (!hint.isEmpty())
            return;
        QFETCH(bool, logFlush);
        QFETCH(QString, language);
        QCOMPARE(options.logFlush, logFlush);
        QCOMPARE(options.enforcedLanguage, language);
    }

    // Text that does not convert to an int gives 0 without an error hint, so a wrong value is not
    // reported to the user.
    void logExpiryIsANumberOrZero_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("hours");
        QTest::newRow("number") << QStringLiteral("48") << 48;
        QTest::newRow("no number") << QStringLiteral("soon") << 0;
        // 99999999999 is made of digits only but does not fit a 32-bit int, so the conversion
        // fails and gives 0 instead of a cut-off number.
        QTest::newRow("beyond int") << QStringLiteral("99999999999") << 0;
        // "-3" begins with one dash and so passes as a value; the sign is kept.
        QTest::newRow("negative") << QStringLiteral("-3") << -3;
    }

    void logExpiryIsANumberOrZero()
    {
        QFETCH(QString, value);
        QFETCH(int, hours);
        CommandLineOptions options;
        QCOMPARE(parseCommandLineOptions(
                     withProgram({QStringLiteral("--logexpire"), value}), options, OptionSource::OwnCommandLine),
            QString());
        QCOMPARE(options.logExpire, hours);
    }

    // Each row expects the exact text of the hint. Several hints use other words than the option
    // they belong to, such as "basedir" for --localdirpath, so changing a text means changing its
    // row.
    void errorsGiveTheirHint_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("hint");
        // The lambda fixes the argument types, so the rows can be written with plain braces.
        const auto row = [](const char *name, const QStringList &arguments, const QString &hint) {
            QTest::newRow(name) << arguments << hint;
        };
        row("unknown option", {QStringLiteral("--bogus")}, QStringLiteral("Unrecognized option '--bogus'"));
        // The first problem from left to right wins: --help does not hide an error that stands
        // before it.
        row("unknown option before help", {QStringLiteral("--bogus"), QStringLiteral("--help")},
            QStringLiteral("Unrecognized option '--bogus'"));
        row("log file", {QStringLiteral("--logfile")}, QStringLiteral("Log file not specified"));
        row("log dir", {QStringLiteral("--logdir")}, QStringLiteral("Log dir not specified"));
        // Here an argument does follow, but it begins with "--" and is therefore not taken as the
        // number of hours.
        row("log expiry", {QStringLiteral("--logexpire"), QStringLiteral("--logflush")},
            QStringLiteral("Log expiration not specified"));
        row("configuration folder", {QStringLiteral("--confdir")}, QStringLiteral("Path for confdir not specified"));
        row("local folder override", {QStringLiteral("--overridelocaldir")},
            QStringLiteral("Invalid URL passed to --overridelocaldir"));
        row("server override missing", {QStringLiteral("--overrideserverurl")},
            QStringLiteral("Invalid URL passed to --overrideserverurl"));
        // The override has to be written with its scheme, in small letters, as the next rows show.
        // This is stricter than --serverurl, which completes an address without a scheme and
        // accepts capitals.
        row("server override without scheme",
            {QStringLiteral("--overrideserverurl"), QStringLiteral("cloud.example.org")},
            QStringLiteral("Invalid URL passed to --overrideserverurl"));
        row("server override of another scheme", {QStringLiteral("--overrideserverurl"), QStringLiteral("ftp://cloud")},
            QStringLiteral("Invalid URL passed to --overrideserverurl"));
        row("server override in capitals", {QStringLiteral("--overrideserverurl"), QStringLiteral("HTTPS://cloud")},
            QStringLiteral("Invalid URL passed to --overrideserverurl"));
        row("user id", {QStringLiteral("--userid")}, QStringLiteral("userid not specified"));
        row("app password", {QStringLiteral("--apppassword")}, QStringLiteral("apppassword not specified"));
        // Without the rule on "--", the server would become "--userid" and "alice" would be left
        // over as an argument of its own.
        row("server followed by user",
            {QStringLiteral("--serverurl"), QStringLiteral("--userid"), QStringLiteral("alice")},
            QStringLiteral("serverurl not specified"));
        row("local folder", {QStringLiteral("--localdirpath")}, QStringLiteral("basedir not specified"));
        row("remote folder", {QStringLiteral("--remotedirpath")}, QStringLiteral("remotedir not specified"));
        row("virtual files", {QStringLiteral("--isvfsenabled")}, QStringLiteral("isvfsenabled not specified"));
        // The unclosed bracket makes the host invalid, so the argument is recognised by its scheme
        // but gives no usable URL.
        row("edit-locally URL", {QStringLiteral("palvor://open[bad")},
            QStringLiteral("The supplied url for local file editing 'palvor://open[bad' is invalid!"));
    }

    void errorsGiveTheirHint()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, hint);
        // Only this error is also logged. The extra quotes are there because QDebug prints a
        // QString in quotes. The message has to be announced before the parsing, and Qt Test fails
        // the row if it does not arrive.
        if (hint.startsWith(QLatin1String("The supplied url")))
            QTest::ignoreMessage(QtInfoMsg, qPrintable(QLatin1Char('"') + hint + QLatin1Char('"')));
        CommandLineOptions options;
        QCOMPARE(parseCommandLineOptions(withProgram(arguments), options, OptionSource::OwnCommandLine), hint);
        // Holds for every row, the one with the malformed edit-locally URL included: a rejected
        // URL is not left in the options.
        QVERIFY(!options.editLocallyUrl.isValid());
    }

    // Parsing stops at --help. What stands before it has taken effect, while the unknown option
    // and the --logfile without a value behind it bring no error.
    void helpEndsTheWalk()
    {
        CommandLineOptions options;
        QCOMPARE(parseCommandLineOptions(withProgram({QStringLiteral("--background"), QStringLiteral("--help"),
                                             QStringLiteral("--bogus"), QStringLiteral("--logfile")}),
                     options, OptionSource::OwnCommandLine),
            QString());
        QVERIFY(options.helpRequested);
        QVERIFY(options.backgroundMode);
    }

    // Both arguments come without an option in front and are told apart by their form: the
    // placeholder by the ending of its name, the URL by its scheme. The path is collected in a
    // list and the URL keeps its query.
    void placeholdersAndEditLocallyUrlsAreNoAccountOptions()
    {
        CommandLineOptions options;
        const QString placeholder = QStringLiteral("/home/u/Sync/report.pdf.PalvorMerrix_virtual");
        QCOMPARE(parseCommandLineOptions(
                     withProgram({placeholder, QStringLiteral("palvor://open/alice@cloud/file.txt?token=t")}), options,
                     OptionSource::OwnCommandLine),
            QString());
        QCOMPARE(options.virtualFiles, QStringList {placeholder});
        QCOMPARE(options.editLocallyUrl, QUrl(QStringLiteral("palvor://open/alice@cloud/file.txt?token=t")));
        // Neither argument may count as an account option, since this flag tells whether any were
        // given.
        QVERIFY(!AccountSetupCommandLineManager::instance()->isCommandLineParsed());
    }

    void accountOptionsGoToTheAccountSetUp()
    {
        CommandLineOptions options;
        // The order matters for the index checked below: program 0, --userid 1, alice 2,
        // --apppassword 3 and the password 4.
        const QStringList arguments = withProgram({QStringLiteral("--userid"), QStringLiteral("alice"),
            QStringLiteral("--apppassword"), QStringLiteral("s3cret"), QStringLiteral("--serverurl"),
            QStringLiteral("cloud.example.org"), QStringLiteral("--isvfsenabled"), QStringLiteral("2"),
            QStringLiteral("--localdirpath"), QStringLiteral("/home/alice/Cloud")});
        QCOMPARE(parseCommandLineOptions(arguments, options, OptionSource::OwnCommandLine), QString());
        QVERIFY(AccountSetupCommandLineManager::instance()->isCommandLineParsed());
        // The value given was "2": any number other than 0 switches virtual files on, as
        // virtualFilesFlag checks in detail.
        QVERIFY(AccountSetupCommandLineManager::instance()->isVfsEnabled());
        // The app password's value is a secret: logs show it redacted.
        QCOMPARE(options.secretArguments, QList<qsizetype> {4});
        QCOMPARE(Utility::redactedArguments(arguments, options.secretArguments).at(4), QStringLiteral("[redacted]"));
        // Only the value is replaced; the option's name stays readable in the log.
        QCOMPARE(Utility::redactedArguments(arguments, options.secretArguments).at(3), QStringLiteral("--apppassword"));
    }

    void serverUrl_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QUrl>("url");
        // An address with a port but no scheme must not be split at its colon, so the port stays a
        // port behind the added https.
        QTest::newRow("address and port")
            << QStringLiteral("127.0.0.1:8080") << QUrl(QStringLiteral("https://127.0.0.1:8080"));
        QTest::newRow("host") << QStringLiteral("cloud.example.org")
                              << QUrl(QStringLiteral("https://cloud.example.org"));
        // Read directly as a URL, "cloud.example.org" would be a valid scheme because dots are
        // allowed in one. The row makes sure it is treated as the host.
        QTest::newRow("host, port and path") << QStringLiteral("cloud.example.org:8443/cloud")
                                             << QUrl(QStringLiteral("https://cloud.example.org:8443/cloud"));
        QTest::newRow("https") << QStringLiteral("https://cloud.example.org")
                               << QUrl(QStringLiteral("https://cloud.example.org"));
        QTest::newRow("http as written") << QStringLiteral("http://127.0.0.1:8080/")
                                         << QUrl(QStringLiteral("http://127.0.0.1:8080/"));
        // The casing of the scheme does not matter here: HTTP still counts as a scheme the user
        // wrote, so no https is put in front.
        QTest::newRow("http in capitals")
            << QStringLiteral("HTTP://cloud.example.org") << QUrl(QStringLiteral("http://cloud.example.org"));
        // The space is encoded as %20 and the address is accepted.
        QTest::newRow("space in the path, tolerated") << QStringLiteral("cloud.example.org/my cloud")
                                                      << QUrl(QStringLiteral("https://cloud.example.org/my%20cloud"));
    }

    // Without a scheme the address is a https one; plain http only when the user wrote it.
    void serverUrl()
    {
        QFETCH(QString, text);
        QFETCH(QUrl, url);
        // The conversion is checked on its own first. The parse that follows only shows that the
        // same text is accepted as the value of --serverurl and counts as account set-up.
        QCOMPARE(AccountSetupCommandLineManager::serverUrlFromText(text), url);
        CommandLineOptions options;
        QCOMPARE(parseCommandLineOptions(withProgram({QStringLiteral("--userid"), QStringLiteral("alice"),
                                             QStringLiteral("--serverurl"), text}),
                     options, OptionSource::OwnCommandLine),
            QString());
        QVERIFY(AccountSetupCommandLineManager::instance()->isCommandLineParsed());
    }

    void virtualFilesFlag_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("0") << QStringLiteral("0") << false;
        QTest::newRow("1") << QStringLiteral("1") << true;
        QTest::newRow("2") << QStringLiteral("2") << true;
        // Text that is no number counts as 0 and so leaves virtual files off, without an error
        // hint.
        QTest::newRow("no number") << QStringLiteral("yes") << false;
    }

    void virtualFilesFlag()
    {
        QFETCH(QString, value);
        QFETCH(bool, enabled);
        CommandLineOptions options;
        QCOMPARE(parseCommandLineOptions(
                     withProgram({QStringLiteral("--isvfsenabled"), value}), options, OptionSource::OwnCommandLine),
            QString());
        // The value is read from the singleton, not from the options, so each row relies on
        // cleanup having removed the manager of the row before.
        QCOMPARE(AccountSetupCommandLineManager::instance()->isVfsEnabled(), enabled);
    }

    void reverseFlipsTheLayout()
    {
        // The direction belongs to the whole application, so it is remembered here and put back at
        // the end for the tests that follow.
        const Qt::LayoutDirection before = QGuiApplication::layoutDirection();
        CommandLineOptions options;
        QCOMPARE(
            parseCommandLineOptions(withProgram({QStringLiteral("--reverse")}), options, OptionSource::OwnCommandLine),
            QString());
        QVERIFY(QGuiApplication::layoutDirection() != before);
        // The direction is already reversed by the first parse. Two flips in one list cancel out:
        // starting from left-to-right, the first parse gives right-to-left, and this one goes to
        // left-to-right and back again.
        QCOMPARE(parseCommandLineOptions(withProgram({QStringLiteral("--reverse"), QStringLiteral("--reverse")}),
                     options, OptionSource::OwnCommandLine),
            QString());
        QVERIFY(QGuiApplication::layoutDirection() != before);
        QGuiApplication::setLayoutDirection(before);
    }

    // "--confdir" switches the folder at once; from a second launch it would switch the running
    // instance's configuration, and is ignored.
    void configurationFolderOfASecondLaunchIsIgnored()
    {
        TemporaryConfigFolders folders;
        QVERIFY(folders.isValid());
        const QString ownFolder = folders.filePath(QStringLiteral("own"));
        const QString otherFolder = folders.filePath(QStringLiteral("other"));
        CommandLineOptions options;
        QCOMPARE(parseCommandLineOptions(
                     withProgram({QStringLiteral("--confdir"), ownFolder}), options, OptionSource::OwnCommandLine),
            QString());
        // A newly made ConfigFile reports the folder, so the switch applies to the program and not
        // to a single object. The path comes back with a slash at its end.
        QCOMPARE(ConfigFile().configPath(), ownFolder + QLatin1Char('/'));

        // The ignored option must leave a warning that names the folder; Qt Test fails if it is
        // not logged.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Ignoring --confdir .*other")));
        QCOMPARE(parseCommandLineOptions(
                     withProgram({QStringLiteral("--confdir"), otherFolder, QStringLiteral("--logflush")}), options,
                     OptionSource::SecondLaunch),
            QString());
        QCOMPARE(ConfigFile().configPath(), ownFolder + QLatin1Char('/'));
        // Ignoring the option includes not creating its folder. Its value is still consumed, so
        // --logflush behind it is read as usual and takes effect.
        QVERIFY(!QFileInfo::exists(otherFolder));
        QVERIFY(options.logFlush);

        // A regular file cannot serve as the configuration folder. Opening it for writing creates
        // it empty, and the temporary QFile closes it again at the end of the statement.
        const QString file = folders.filePath(QStringLiteral("a file"));
        QFile(file).open(QIODevice::WriteOnly);
        QCOMPARE(parseCommandLineOptions(
                     withProgram({QStringLiteral("--confdir"), file}), options, OptionSource::OwnCommandLine),
            QStringLiteral("Invalid path passed to --confdir"));
    }

    void helpText()
    {
        // The whole text is compared, spaces and line ends included. Adding an option, rewording a
        // line or raising the version number means changing this text too.
        const QString expected = QStringLiteral(
            "Palvor Merrix version 33.0.7stable\n"
            "File synchronisation desktop utility.\n"
            "\n"
            "Options:\n"
            "  --help, -h                 : show this help screen.\n"
            "  --version, -v              : show version information.\n"
            "  -q --quit                  : quit the running instance\n"
            "  --logwindow, -l            : open a window to show log output.\n"
            "  --logfile <filename>       : write log output to file <filename>.\n"
            "  --logdir <name>            : write each sync log output in a new file\n"
            "                               in folder <name>.\n"
            "  --logexpire <hours>        : removes logs older than <hours> hours.\n"
            "                               (to be used with --logdir)\n"
            "  --logflush                 : flush the log file after every write.\n"
            "  --logdebug                 : also output debug-level messages in the log.\n"
            "  --confdir <dirname>        : Use the given configuration folder.\n"
            "  --background               : launch the application in the background.\n"
            "  --overrideserverurl        : specify a server URL to use for the force override to be used in the "
            "account setup wizard.\n"
            "  --overridelocaldir         : specify a local dir to be used in the account setup wizard.\n"
            "  --userid                   : userId (username as on the server) to pass when creating an account via "
            "command-line.\n"
            "  --apppassword              : appPassword to pass when creating an account via command-line.\n"
            "  --set-language <lang>      : specify a language to use for the client, regardless of the OS language.\n"
            "  --localdirpath             : (optional) path where to create a local sync folder when creating an "
            "account via command-line.\n"
            "  --isvfsenabled             : whether to set a VFS or non-VFS folder (1 for 'yes' or 0 for 'no') when "
            "creating an account via command-line.\n"
            "  --remotedirpath            : (optional) path to a remote subfolder when creating an account via "
            "command-line.\n"
            "  --serverurl                : a server URL to use when creating an account via command-line.\n"
            "  --reverse            : use a reverse layout direction.\n");
        // The help is a plain function of the program, so it can be checked without parsing --help
        // or printing anything.
        QCOMPARE(commandLineHelpText(), expected);
    }

    // The message to the running instance is Latin-1 with "|" between the arguments: what would
    // arrive changed is refused, and a secret is not repeated in the hint.
    void argumentsThatCannotBeForwarded_data()
    {
        // The arguments include the program's path, so the positions in "secrets" count from it,
        // as they do in the options' secretArguments.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QList<qsizetype>>("secrets");
        QTest::addColumn<QString>("hint");
        // The "ü" exists in Latin-1, so this path arrives unchanged and the hint stays empty.
        QTest::newRow("Latin-1") << QStringList {program, QStringLiteral("--localdirpath"),
            QStringLiteral("/home/u/Bücher")}
                                 << QList<qsizetype>() << QString();
        // These characters have no place in Latin-1 and would be replaced on the way, so the
        // running instance would get a different path.
        QTest::newRow("other letters") << QStringList {program, QStringLiteral("--localdirpath"),
            QStringLiteral("/home/u/文档")}
                                       << QList<qsizetype>()
                                       << QStringLiteral(
                                              "The argument '/home/u/文档' contains characters that cannot be "
                                              "handed to the running instance; quit it and start again with "
                                              "this argument");
        // The receiver would split "a|b" into two arguments, "a" and "b".
        QTest::newRow("bar") << QStringList {program, QStringLiteral("--logfile"), QStringLiteral("a|b")}
                             << QList<qsizetype>()
                             << QStringLiteral(
                                    "The argument 'a|b' contains '|', which cannot be handed to the running instance");
        // Index 2 is the value behind --apppassword. The hint puts "the app password" where the
        // other rows quote the argument, so "pa|ss" does not appear in it.
        QTest::newRow("secret") << QStringList {program, QStringLiteral("--apppassword"), QStringLiteral("pa|ss")}
                                << QList<qsizetype> {2}
                                << QStringLiteral("The argument the app password contains '|', which cannot be handed "
                                                  "to the running instance");
    }

    void argumentsThatCannotBeForwarded()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QList<qsizetype>, secrets);
        QFETCH(QString, hint);
        QCOMPARE(unforwardableArgumentsHint(arguments, secrets), hint);
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestCommandLine)
#include "testcommandline.moc"
