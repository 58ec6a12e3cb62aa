// Exclusion rules: the exclude-file format (escapes, version directives), pattern conversion, the
// built-in rules, and matching with global and folder-local lists.
#include "childtestrun.h"
#include "excludedfiles.h"
#include "utility.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <unistd.h>

using TirvoEnums::ItemType;
using TirvoEnums::ItemTypeDirectory;
using TirvoEnums::ItemTypeFile;

// The data tables below keep verdicts in columns of this type. addColumn and QFETCH pass column
// values through Qt's meta-type system, so the enum is declared to it.
Q_DECLARE_METATYPE(TIRVO_EXCLUDE_TYPE)

namespace {

// Creates missing parent folders and replaces any earlier content. The QFile closes when the
// helper returns, so an engine that reads the list afterwards finds all of it on disk. A failed
// check returns from this helper alone: the calling test is marked as failed but carries on.
void writeFile(const QString &path, const QByteArray &content)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    // Tests rewrite lists under the same name. Truncate keeps the tail of a longer old list from
    // surviving behind a shorter new one.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

// Walks to a path the way the discovery does: each folder above it is visited first, and an
// excluded folder is not entered.
TIRVO_EXCLUDE_TYPE traverseTo(ExcludedFiles &excludes, const QString &path, ItemType type)
{
    // For "a/b/x.tmp" the loop asks about "a" and then "a/b" as folders, and the line after the
    // loop asks about the whole path with its own type. A path without a slash skips the loop.
    qsizetype slash = path.indexOf(u'/');
    for (; slash >= 0; slash = path.indexOf(u'/', slash + 1)) {
        // The question does more than return a verdict: visiting a folder also makes the engine
        // look at that folder's own list. Asking from the top down is therefore what makes folder
        // lists count for the paths below them.
        const auto verdict = excludes.traversalPatternMatch(path.left(slash), ItemTypeDirectory);
        if (verdict != TIRVO_EXCLUDE_NONE)
            return verdict;
    }
    return excludes.traversalPatternMatch(path, type);
}

// Counts the exclude files read while it lives.
class ReadCounter
{
public:
    // Counting works through the log: each read is expected to write a debug message, which
    // handler recognises by its first words. The counters are static, so one instance may live at
    // a time. A second one would record handler as its own predecessor and forward messages to
    // itself without end.
    ReadCounter()
    {
        // Without this rule the debug messages of the category may not be produced at all, and the
        // count would stay at 0.
        QLoggingCategory::setFilterRules(QStringLiteral("corvyn.sync.tirvo.excluded.debug=true"));
        _previous = qInstallMessageHandler(&ReadCounter::handler);
        // The count is shared by all instances, so it starts from 0 again here and not at its
        // definition.
        _reads = 0;
    }
    ~ReadCounter()
    {
        // The handler that was active before has to come back, because QTest checks the expected
        // warnings of later tests through its own handler.
        qInstallMessageHandler(_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    int reads() const { return _reads; }

private:
    // Static because Qt takes a plain function pointer, which cannot carry an object.
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        // A message that is counted is swallowed. Others go on to the earlier handler, so warnings
        // still show up, and ignoreMessage still works, while a counter lives.
        if (message.startsWith(QLatin1String("Reading exclude file")))
            ++_reads;
        else
            _previous(type, context, message);
    }
    static inline int _reads = 0;
    static inline QtMessageHandler _previous = nullptr;
};

} // namespace

// QTest runs each private slot as a test, and a slot ending in "_data" supplies the rows for the
// slot without that ending. Most checks ask an engine in two ways: fullPatternMatch judges a whole
// relative path at once, and traverseTo walks down to it. The two are expected to agree. Files
// live in a temporary folder that init() renews, with the sync folder below it and global lists
// beside it.
class TestExcludedFiles : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    QString _local; // the sync folder, ending with "/"

    // Resolves against the temporary folder, not the sync folder. Paths inside the sync folder are
    // built as _local plus a relative part.
    QString path(const QString &relative) const { return _dir.filePath(relative); }

    // An engine for the sync folder with a system list holding these lines.
    std::unique_ptr<ExcludedFiles> engineWithSystemList(const QByteArray &lines)
    {
        // The file has to exist before the reload below: a registered list that is missing during
        // a reload loses its registration, as vanishedFileNeedsNewRegistration shows.
        writeFile(path(QStringLiteral("system/sync-exclude.lst")), lines);
        auto excludes = std::make_unique<ExcludedFiles>(_local);
        // The list lies outside the sync folder but still governs all of it, because of its file
        // name; registration() covers that rule.
        excludes->addExcludeFilePath(path(QStringLiteral("system/sync-exclude.lst")));
        // Registering is followed by a reload, which reads the files. The result is not checked
        // here, so a test that cares about it calls reloadExcludeFiles itself.
        excludes->reloadExcludeFiles();
        return excludes;
    }

private Q_SLOTS:
    // QTest calls this before each test function and again before each data row, so a row does not
    // see lists written by the row before it.
    void init()
    {
        // Destroying the object deletes the old folder with its content, and the next line builds
        // a new object in the same storage. The two lines belong together: between them _dir must
        // not be used, and the test class will run its destructor once more at the end.
        _dir.~QTemporaryDir();
        new (&_dir) QTemporaryDir;
        QVERIFY(_dir.isValid());
        // The ending slash is kept on purpose, so that _local + "a/b" gives a valid path without
        // another separator.
        _local = path(QStringLiteral("sync/"));
        QVERIFY(QDir().mkpath(_local));
    }

    // The literals are escaped once for C++, so "\\#foo" is the text \#foo as it would stand in a
    // list.
    void expandEscapes_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("expanded");
        QTest::newRow("hash") << QByteArray("\\#foo") << QByteArray("#foo");
        QTest::newRow("quotes and question mark") << QByteArray("\\\"\\'\\?") << QByteArray("\"'?");
        QTest::newRow("controls") << QByteArray("\\a\\b\\f\\n\\r\\t\\v") << QByteArray("\a\b\f\n\r\t\v");
        QTest::newRow("tab inside") << QByteArray("a\\tb") << QByteArray("a\tb");
        // An escape that is not known keeps its backslash, so that the pattern conversion can
        // still treat that backslash as a literal character.
        QTest::newRow("unknown escape") << QByteArray("a\\xb") << QByteArray("a\\xb");
        // The escaped star must reach the pattern conversion with its backslash. Expanded here to
        // a bare star, it would turn into a wildcard.
        QTest::newRow("escaped star stays") << QByteArray("\\*.txt") << QByteArray("\\*.txt");
        QTest::newRow("doubled backslash") << QByteArray("a\\\\b") << QByteArray("a\\\\b");
        // The text is two backslashes and an n. The first two form a pair that is passed over
        // together, so the second one does not join the n to make a line break.
        QTest::newRow("doubled backslash before n") << QByteArray("\\\\n") << QByteArray("\\\\n");
        // A backslash with nothing after it has no partner to look at and stays as it is.
        QTest::newRow("trailing backslash") << QByteArray("end\\") << QByteArray("end\\");
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }

    void expandEscapes()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, expanded);
        // Works in place on the fetched copy, which is why line is compared afterwards and no
        // result is taken.
        tirvo_exclude_expand_escapes(line);
        QCOMPARE(line, expanded);
    }

    // The client is 33.0.clientPatch. The last column tells whether the line after the directive
    // stays in the list. A directive that cannot be understood keeps that line, so a mistake in a
    // directive does not silently lose a pattern.
    void versionDirective_data()
    {
        QTest::addColumn<QByteArray>("directive");
        QTest::addColumn<int>("clientPatch");
        QTest::addColumn<bool>("keep");
        QTest::newRow("not a directive") << QByteArray("# comment") << 7 << true;
        QTest::newRow("below next major") << QByteArray("#!version < 34.0.0") << 7 << true;
        QTest::newRow("at least next major") << QByteArray("#!version >= 34.0.0") << 7 << false;
        QTest::newRow("equal") << QByteArray("#!version == 33.0.7") << 7 << true;
        // The patch number takes part in the comparison: 33.0.8 is not 33.0.7, so the next line
        // goes.
        QTest::newRow("equal, newer client") << QByteArray("#!version == 33.0.7") << 8 << false;
        QTest::newRow("less or equal") << QByteArray("#!version <= 33.0.7") << 7 << true;
        QTest::newRow("less, equal client") << QByteArray("#!version < 33.0.7") << 7 << false;
        QTest::newRow("greater, equal client") << QByteArray("#!version > 33.0.7") << 7 << false;
        // The parts are compared from the left. 33 against 32 settles it, although the client's
        // later parts, 0 and 7, are both smaller than 99.
        QTest::newRow("greater") << QByteArray("#!version > 32.99.99") << 7 << true;
        QTest::newRow("greater or equal") << QByteArray("#!version >= 33.0.7") << 7 << true;
        // Read as a proper directive this would drop the line, since 33.0.7 is below 34.0.0. It is
        // kept, which shows that the extra space makes the directive invalid.
        QTest::newRow("two spaces") << QByteArray("#!version  >= 34.0.0") << 7 << true;
        // Three numbers are required. With "34.0" taken as 34.0.0 the line would be dropped; the
        // directive is ignored instead.
        QTest::newRow("two numbers") << QByteArray("#!version >= 34.0") << 7 << true;
        // A working "!=" would drop the line for the equal version 33.0.7, so keeping it shows
        // that the operator is not supported.
        QTest::newRow("unknown operator") << QByteArray("#!version != 33.0.7") << 7 << true;
        // The x is read as 0, which makes 33.0.7, equal to the client. In contrast to a wrong
        // number of parts, this does not invalidate the directive.
        QTest::newRow("non-number counts as 0") << QByteArray("#!version == 33.x.7") << 7 << true;
        QTest::newRow("missing version") << QByteArray("#!version >=") << 7 << true;
    }

    void versionDirective()
    {
        QFETCH(QByteArray, directive);
        QFETCH(int, clientPatch);
        QFETCH(bool, keep);
        ExcludedFiles excludes(_local);
        // The directive is compared with the version set here, so the test does not depend on the
        // version the program is built as.
        excludes.setClientVersion({33, 0, clientPatch});
        QCOMPARE(excludes.versionDirectiveKeepNextLine(directive), keep);
    }

    void readingAnExcludeFile_data()
    {
        QTest::addColumn<int>("clientPatch");
        QTest::addColumn<QStringList>("patterns");
        // For 33.0.8 the first directive drops "kept"; the second keeps the next directive, which drops "after".
        QTest::newRow("33.0.7") << 7
                                << QStringList {QStringLiteral("kept"), QStringLiteral("#literal"),
                                       QStringLiteral("a\tb"), QStringLiteral("after")};
        // For 33.0.7 it is the other way round: the first directive keeps "kept", and the second
        // drops the directive after it. That one would have dropped "after" but is now never
        // evaluated, so "after" stays.
        QTest::newRow("33.0.8") << 8 << QStringList {QStringLiteral("#literal"), QStringLiteral("a\tb")};
    }

    void readingAnExcludeFile()
    {
        QFETCH(int, clientPatch);
        QFETCH(QStringList, patterns);
        // The plain lines cover the cleaning of a line. An indented comment, an empty line and a
        // lone star in spaces give no pattern. "\#literal" is no comment and loses its backslash.
        // In the line before the second directive the outer tab, space and carriage return go,
        // while the written-out \t between a and b becomes a real tab.
        writeFile(path(QStringLiteral("system/sync-exclude.lst")),
            "#!version == 33.0.7\n"
            "kept\n"
            "  # a comment\n"
            "\n"
            "   *   \n"
            "\\#literal\n"
            "\ta\\tb \r\n"
            "#!version == 33.0.8\n"
            "#!version < 1.0.0\n"
            "after\n");
        ExcludedFiles excludes(_local);
        excludes.setClientVersion({33, 0, clientPatch});
        excludes.addExcludeFilePath(path(QStringLiteral("system/sync-exclude.lst")));
        QVERIFY(excludes.reloadExcludeFiles());
        QStringList active = excludes.activeExcludePatterns();
        // Both lists are sorted because the order in which the engine returns its patterns is not
        // part of what is tested. A missing or doubled pattern still shows.
        active.sort();
        patterns.sort();
        QCOMPARE(active, patterns);
    }

    void onlyCommentsGiveNoPatterns()
    {
        // Each line gives nothing for its own reason: a comment, an empty line, a lone star that
        // would exclude everything, a directive, and a pattern that this directive drops because
        // the client is not below 1.0.0.
        const auto excludes = engineWithSystemList("# nothing\n\n*\n#!version < 1.0.0\nskipped\n");
        QVERIFY(excludes->activeExcludePatterns().isEmpty());
        QCOMPARE(excludes->fullPatternMatch(QStringLiteral("skipped"), ItemTypeFile), TIRVO_EXCLUDE_NONE);
    }

    void readErrorIsReported()
    {
        // Reading a folder's descriptor fails at the first read.
        const int fd = ::open(QFile::encodeName(_local).constData(), O_RDONLY | O_DIRECTORY);
        // Opening a folder read-only as a descriptor succeeds, so the error comes up while reading
        // and not while opening. unopenableFileFailsReload covers the other case.
        QVERIFY(fd >= 0);
        QFile file;
        // AutoCloseHandle hands the descriptor over to the QFile, so it must not be closed here as
        // well.
        QVERIFY(file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
        // Has to stand before the call that warns. QTest then fails the test if no such message
        // arrives. Error 1 is QFileDevice::ReadError.
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^failed to load exclude patterns from file, assume empty ignore list "
                                              "fileName=.* error=1 errorString=")));
        ExcludedFiles excludes(_local);
        // Loads straight from an open file, without registering a path. The first argument is the
        // folder the patterns would govern.
        excludes.loadExcludeFilePatterns(_local, file);
        QVERIFY(excludes.activeExcludePatterns().isEmpty());
    }

    // Each row gives the exact expression text, so a harmless change in how the conversion writes
    // an expression fails here too. The flag tells whether wildcards may run across a slash;
    // patternMatching shows the effect on real paths.
    void convertToRegexpSyntax_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("wildcardsMatchSlash");
        QTest::addColumn<QString>("regexp");
        QTest::newRow("star") << QStringLiteral("*.tmp") << false << QStringLiteral("[^/]*\\.tmp");
        QTest::newRow("star over slashes") << QStringLiteral("*.tmp") << true << QStringLiteral(".*\\.tmp");
        QTest::newRow("question mark") << QStringLiteral("a?c") << false << QStringLiteral("a[^/]c");
        QTest::newRow("question mark over slashes") << QStringLiteral("a?c") << true << QStringLiteral("a.c");
        QTest::newRow("class") << QStringLiteral("[abc]x") << false << QStringLiteral("[abc]x");
        // Without the added slash, a negated class would accept "/", and a pattern could reach
        // into another folder. With the flag set that is wanted, so the next row has no slash.
        QTest::newRow("negated class") << QStringLiteral("[!abc]") << false << QStringLiteral("[^abc/]");
        QTest::newRow("negated class over slashes") << QStringLiteral("[!abc]") << true << QStringLiteral("[^abc]");
        // The class names the slash itself, so the lookahead in front refuses it again while
        // wildcards stop at slashes. In effect this class matches just "a".
        QTest::newRow("class holding a slash") << QStringLiteral("[/a]") << false << QStringLiteral("(?!/)[\\x{2f}a]");
        // Punctuation in a class is written by its code point, so that it cannot act as expression
        // syntax. The backslash before d is dropped: the class matches a dot, the letter d or a
        // dash, and no digits.
        QTest::newRow("class members by code point")
            << QStringLiteral("[.\\d-]") << false << QStringLiteral("[\\x{2e}d\\x{2d}]");
        // The escaped bracket is a member and does not end the class; the class ends at the second
        // one.
        QTest::newRow("class with escaped bracket")
            << QStringLiteral("[a\\]b]") << false << QStringLiteral("[a\\x{5d}b]");
        // A bracket that is never closed opens no class and stands for itself.
        QTest::newRow("lone bracket") << QStringLiteral("[") << false << QStringLiteral("\\[");
        QTest::newRow("unclosed bracket") << QStringLiteral("a[b") << false << QStringLiteral("a\\[b");
        QTest::newRow("escaped star") << QStringLiteral("\\*") << false << QStringLiteral("\\*");
        QTest::newRow("escaped question mark") << QStringLiteral("\\?") << false << QStringLiteral("\\?");
        // With the opening bracket escaped there is no class to close, so the closing bracket is a
        // literal too.
        QTest::newRow("escaped bracket") << QStringLiteral("\\[x]") << false << QStringLiteral("\\[x\\]");
        QTest::newRow("escaped backslash") << QStringLiteral("\\\\") << false << QStringLiteral("\\\\");
        // A backslash before an ordinary character is itself literal, so \x matches a backslash
        // followed by x.
        QTest::newRow("backslash before other") << QStringLiteral("\\x") << false << QStringLiteral("\\\\x");
        QTest::newRow("trailing backslash") << QStringLiteral("end\\") << false << QStringLiteral("end\\\\");
        QTest::newRow("full path") << QStringLiteral("docs/*.md") << false << QStringLiteral("docs\\/[^/]*\\.md");
        // Each star but the last becomes lazy and is closed into an atomic group with the text up
        // to the next star. On "xayb" the group takes "xay" and is never reopened, and then the
        // last star takes nothing before "b". Fixing the earliest fit loses no match, as it leaves
        // the most text for the rest, and it keeps the number of attempts small on long names.
        QTest::newRow("stars before the last are atomic")
            << QStringLiteral("*a?*b") << false << QStringLiteral("(?>[^/]*?a[^/])[^/]*b");
        // Text before the first star stays outside the group, since there is nothing in it to
        // backtrack over.
        QTest::newRow("stars before the last are atomic, over slashes")
            << QStringLiteral("a*b*") << true << QStringLiteral("a(?>.*?b).*");
        // Several stars match what one does. Converted singly, they would only add more ways to
        // divide up the same text.
        QTest::newRow("runs of stars are one") << QStringLiteral("a***b") << false << QStringLiteral("a[^/]*b");
    }

    void convertToRegexpSyntax()
    {
        QFETCH(QString, pattern);
        QFETCH(bool, wildcardsMatchSlash);
        QFETCH(QString, regexp);
        QCOMPARE(ExcludedFiles::convertToRegexpSyntax(pattern, wildcardsMatchSlash), regexp);
    }

    // The trigger is a pattern for the last part of a path, derived from a pattern for the whole
    // path. A name that does not match the trigger cannot end a matching path. The trigger may
    // therefore be too wide but must not be too narrow.
    void extractBnameTrigger_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("wildcardsMatchSlash");
        QTest::addColumn<QString>("trigger");
        QTest::newRow("last component") << QStringLiteral("a/b/c*.txt") << false << QStringLiteral("c*.txt");
        QTest::newRow("no slash") << QStringLiteral("name") << false << QStringLiteral("name");
        // When wildcards cross slashes, the name may begin inside one. The trigger then starts at
        // the last wildcard, but a star at the very end does not count as that one, or the trigger
        // would shrink to "*".
        QTest::newRow("star, trailing star") << QStringLiteral("foo*bar*") << true << QStringLiteral("*bar*");
        // The question mark may stand for a slash, as in "foo/bar", whose name is just "bar". It
        // becomes a star, which may also match nothing.
        QTest::newRow("question mark") << QStringLiteral("foo?bar") << true << QStringLiteral("*bar");
        QTest::newRow("no wildcard") << QStringLiteral("foobar") << true << QStringLiteral("foobar");
        // The path "x/ab/c.md" fits the pattern, with the star covering "b/c", but its name "c.md"
        // does not fit "a*.md". Hence the trigger is "*.md".
        QTest::newRow("full path over slashes") << QStringLiteral("x/a*.md") << true << QStringLiteral("*.md");
    }

    void extractBnameTrigger()
    {
        QFETCH(QString, pattern);
        QFETCH(bool, wildcardsMatchSlash);
        QFETCH(QString, trigger);
        QCOMPARE(ExcludedFiles::extractBnameTrigger(pattern, wildcardsMatchSlash), trigger);
    }

    // The verdict column holds what the built-in rules say by themselves. builtinRules works out
    // from it what to expect once a pattern is present too.
    void builtinRules_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("excludeConflictFiles");
        QTest::addColumn<TIRVO_EXCLUDE_TYPE>("verdict");
        // Item types travel through the table as int and are cast back in the test, which saves
        // declaring that enum to the meta-type system as well.
        const auto file = int(ItemTypeFile);
        const auto dir = int(ItemTypeDirectory);
        const auto link = int(TirvoEnums::ItemTypeSoftLink);
        const QString conflict = QStringLiteral("report (conflicted copy 2024-01-02 030405).txt");
        const QString caseClash = QStringLiteral("Report (case clash from 2024-01-02 030405).txt");

        QTest::newRow("journal") << QStringLiteral(".sync_0123456789ab.db") << file << true << TIRVO_EXCLUDE_SILENT;
        QTest::newRow("journal companion")
            << QStringLiteral("a/.sync_0123456789ab.db-wal") << file << true << TIRVO_EXCLUDE_SILENT;
        // Journal names are recognised in any case, whatever the file system's case rule.
        QTest::newRow("journal, other case") << QStringLiteral(".SYNC_abc.db") << file << true << TIRVO_EXCLUDE_SILENT;
        QTest::newRow("old journal") << QStringLiteral("._sync_abc.db") << file << true << TIRVO_EXCLUDE_SILENT;
        QTest::newRow("low-level journal")
            << QStringLiteral(".tirvo_journal.db-shm") << file << true << TIRVO_EXCLUDE_SILENT;
        // The beginning alone is not enough: a user's file that merely starts like a journal is
        // left to the patterns.
        QTest::newRow("journal name without .db")
            << QStringLiteral(".sync_abcdef") << file << true << TIRVO_EXCLUDE_NONE;
        QTest::newRow("sync log") << QStringLiteral(".merrixsync.log") << file << true << TIRVO_EXCLUDE_SILENT;
        QTest::newRow("old sync log") << QStringLiteral(".brivelsync.log") << file << true << TIRVO_EXCLUDE_SILENT;
        // The log rule also takes names with something after ".log", as for a numbered older log.
        QTest::newRow("permissions log") << QStringLiteral(".corvynpermissions.log.1") << file << true
                                         << TIRVO_EXCLUDE_SILENT;
        QTest::newRow("watcher's permission test file")
            << QStringLiteral(".merrixpermissions.log") << file << true << TIRVO_EXCLUDE_SILENT;
        QTest::newRow("desktop.ini") << QStringLiteral("sub/Desktop.INI") << file << true << TIRVO_EXCLUDE_SILENT;
        // Here the whole name has to fit, in any case. A longer name that starts with it is an
        // ordinary file.
        QTest::newRow("desktop.ini.bak") << QStringLiteral("desktop.ini.bak") << file << true << TIRVO_EXCLUDE_NONE;
        QTest::newRow("255 characters") << QString(255, u'a') << file << true << TIRVO_EXCLUDE_NAME_TOO_LONG;
        QTest::newRow("255 characters, folder")
            << QStringLiteral("d/") + QString(255, u'b') << dir << true << TIRVO_EXCLUDE_NAME_TOO_LONG;
        // The limit lies between these rows: a name of 254 characters passes and one of 255 does
        // not.
        QTest::newRow("254 characters") << QString(254, u'a') << file << true << TIRVO_EXCLUDE_NONE;
        // The length is checked for each part of the path. The short name "x" does not help when
        // the folder above it is too long.
        QTest::newRow("255 characters in a folder name")
            << QString(255, u'c') + QStringLiteral("/x") << file << true << TIRVO_EXCLUDE_NAME_TOO_LONG;
        QTest::newRow("conflict copy") << conflict << file << true << TIRVO_EXCLUDE_CONFLICT_COPY;
        QTest::newRow("conflict copy, flag off") << conflict << file << false << TIRVO_EXCLUDE_NONE;
        QTest::newRow("old conflict copy")
            << QStringLiteral("x_conflict-20240102-030405.txt") << file << true << TIRVO_EXCLUDE_CONFLICT_COPY;
        QTest::newRow("case clash") << caseClash << file << true << TIRVO_EXCLUDE_CASE_CLASH_COPY;
        // One flag switches off both kinds of copies, conflict copies and case clashes.
        QTest::newRow("case clash, flag off") << caseClash << file << false << TIRVO_EXCLUDE_NONE;
        // The file's own name is harmless; the verdict comes from the folder above it.
        QTest::newRow("inside a conflict folder")
            << QStringLiteral("dir_conflict-1/file") << file << true << TIRVO_EXCLUDE_CONFLICT_COPY;
        // Links are passed over by the patterns but not by the built-in rules.
        QTest::newRow("conflict link") << conflict << link << true << TIRVO_EXCLUDE_CONFLICT_COPY;
        // Spaces, reserved and hidden names are judged by the discovery, not by these rules.
        QTest::newRow("trailing spaces") << QStringLiteral("name  ") << file << true << TIRVO_EXCLUDE_NONE;
        QTest::newRow("leading space") << QStringLiteral(" name") << file << true << TIRVO_EXCLUDE_NONE;
        QTest::newRow("reserved name") << QStringLiteral("con") << file << true << TIRVO_EXCLUDE_NONE;
        QTest::newRow("hidden name") << QStringLiteral(".hidden") << file << true << TIRVO_EXCLUDE_NONE;
        QTest::newRow("inside a hidden folder") << QStringLiteral(".git/config") << file << true << TIRVO_EXCLUDE_NONE;
    }

    void builtinRules()
    {
        QFETCH(QString, path);
        QFETCH(int, type);
        QFETCH(bool, excludeConflictFiles);
        QFETCH(TIRVO_EXCLUDE_TYPE, verdict);
        // Built-in rules answer before any pattern, here one that removes the entry by its name.
        auto excludes = std::make_unique<ExcludedFiles>(_local);
        // The leading "]" marks a pattern whose matches are also removed. For "sub/Desktop.INI" it
        // becomes "]Desktop.INI". Without a slash lastIndexOf gives -1, so mid starts at 0 and
        // takes the whole path.
        excludes->addManualExclude(u']' + path.mid(path.lastIndexOf(u'/') + 1));
        excludes->setExcludeConflictFiles(excludeConflictFiles);
        const auto itemType = ItemType(type);
        // A built-in verdict wins over the pattern. Where the built-in rules are silent, the
        // pattern decides, except for links, which patterns do not judge.
        const auto expected = verdict != TIRVO_EXCLUDE_NONE || itemType == TirvoEnums::ItemTypeSoftLink
            ? verdict
            : TIRVO_EXCLUDE_AND_DELETE;
        QCOMPARE(excludes->fullPatternMatch(path, itemType), expected);
        QCOMPARE(traverseTo(*excludes, path, itemType), expected);

        // The same questions without any pattern show that the verdicts above came from the
        // built-in rules and that a row with no verdict really is left alone by them.
        ExcludedFiles withoutPatterns(_local);
        withoutPatterns.setExcludeConflictFiles(excludeConflictFiles);
        QCOMPARE(withoutPatterns.fullPatternMatch(path, itemType), verdict);
        QCOMPARE(traverseTo(withoutPatterns, path, itemType), verdict);
    }

    void reservedWords_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("reserved");
        // A drive is exactly one letter and a colon. The rows after it show that a digit or any
        // further character ends the match.
        QTest::newRow("drive") << QStringLiteral("c:") << true;
        QTest::newRow("drive, capital") << QStringLiteral("Z:") << true;
        QTest::newRow("digit colon") << QStringLiteral("1:") << false;
        QTest::newRow("drive and more") << QStringLiteral("c:x") << false;
        QTest::newRow("con") << QStringLiteral("con") << true;
        // A device name stays reserved with anything after a dot, even nothing, as in "aux.".
        // Letters that follow directly, as in "console", make it an ordinary name.
        QTest::newRow("Con.txt") << QStringLiteral("Con.txt") << true;
        QTest::newRow("aux.") << QStringLiteral("aux.") << true;
        QTest::newRow("NUL") << QStringLiteral("NUL") << true;
        QTest::newRow("console") << QStringLiteral("console") << false;
        QTest::newRow("lpt9.log") << QStringLiteral("lpt9.log") << true;
        QTest::newRow("COM1") << QStringLiteral("COM1") << true;
        // The port names need exactly one digit from 1 to 9, so 0, two digits and no digit are all
        // ordinary names.
        QTest::newRow("com0") << QStringLiteral("com0") << false;
        QTest::newRow("COM10") << QStringLiteral("COM10") << false;
        QTest::newRow("lpt") << QStringLiteral("lpt") << false;
        QTest::newRow("clock$") << QStringLiteral("clock$") << true;
        QTest::newRow("recycle bin") << QStringLiteral("$RECYCLE.BIN") << true;
        QTest::newRow("empty") << QString() << false;
    }

    void reservedWords()
    {
        QFETCH(QString, word);
        QFETCH(bool, reserved);
        QCOMPARE(tirvo_is_windows_reserved_word(word), reserved);
    }

    // Each row gives a whole system list, which may hold several lines, and one question. Paths
    // are relative to the sync folder.
    void patternMatching_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<bool>("wildcardsMatchSlash");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("type");
        QTest::addColumn<TIRVO_EXCLUDE_TYPE>("verdict");
        const auto file = int(ItemTypeFile);
        const auto dir = int(ItemTypeDirectory);

        QTest::newRow("name pattern deep")
            << QByteArray("*.tmp") << false << QStringLiteral("a/b/x.tmp") << file << TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("removing pattern")
            << QByteArray("]*.tmp") << false << QStringLiteral("a/b/x.tmp") << file << TIRVO_EXCLUDE_AND_DELETE;
        QTest::newRow("no match") << QByteArray("*.tmp") << false << QStringLiteral("a/b/x.txt") << file
                                  << TIRVO_EXCLUDE_NONE;
        QTest::newRow("folder pattern, folder")
            << QByteArray("build/") << false << QStringLiteral("build") << dir << TIRVO_EXCLUDE_BY_PATTERN;
        // A file below the folder is excluded through its folder, not by its own name. The next
        // row shows that a file called "build" is not touched by the folder-only pattern.
        QTest::newRow("folder pattern, file inside")
            << QByteArray("build/") << false << QStringLiteral("build/x") << file << TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("folder pattern, file")
            << QByteArray("build/") << false << QStringLiteral("build") << file << TIRVO_EXCLUDE_NONE;
        QTest::newRow("full path") << QByteArray("docs/*.md") << false << QStringLiteral("docs/a.md") << file
                                   << TIRVO_EXCLUDE_BY_PATTERN;
        // A pattern with a slash inside is tied to the folder its list governs, here the sync
        // folder, and does not match further down. A pattern without one matches at any depth.
        QTest::newRow("full path, deeper")
            << QByteArray("docs/*.md") << false << QStringLiteral("x/docs/a.md") << file << TIRVO_EXCLUDE_NONE;
        QTest::newRow("full path, star stops at slash")
            << QByteArray("docs/*.md") << false << QStringLiteral("docs/sub/a.md") << file << TIRVO_EXCLUDE_NONE;
        QTest::newRow("full path, star over slashes")
            << QByteArray("docs/*.md") << true << QStringLiteral("docs/sub/a.md") << file << TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("full folder path, folder")
            << QByteArray("docs/gen/") << false << QStringLiteral("docs/gen") << dir << TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("full folder path, file inside")
            << QByteArray("docs/gen/") << false << QStringLiteral("docs/gen/x") << file << TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("full folder path, file")
            << QByteArray("docs/gen/") << false << QStringLiteral("docs/gen") << file << TIRVO_EXCLUDE_NONE;
        // Both patterns fit "docs/a.md", and the name pattern even comes first in the list. The
        // pattern for the full path decides all the same, so the file is marked for removal.
        QTest::newRow("full path wins over name") << QByteArray("*.md\n]docs/*.md") << false
                                                  << QStringLiteral("docs/a.md") << file << TIRVO_EXCLUDE_AND_DELETE;
        // The path is judged from the top. Folder "a" matches the removing pattern before the file
        // "b" is looked at; in the next row "b" is the folder, and its plain pattern decides.
        QTest::newRow("shallower folder decides")
            << QByteArray("]a\nb") << false << QStringLiteral("a/b") << file << TIRVO_EXCLUDE_AND_DELETE;
        QTest::newRow("shallower folder decides, other way")
            << QByteArray("]a\nb") << false << QStringLiteral("b/a") << file << TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("lone bracket") << QByteArray("[") << false << QStringLiteral("[") << file
                                      << TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("negated class") << QByteArray("x[!0-9]") << false << QStringLiteral("xa") << file
                                       << TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("negated class, no match")
            << QByteArray("x[!0-9]") << false << QStringLiteral("x1") << file << TIRVO_EXCLUDE_NONE;
        QTest::newRow("escaped star is literal")
            << QByteArray("a\\*") << false << QStringLiteral("ab") << file << TIRVO_EXCLUDE_NONE;
        QTest::newRow("escaped star matches star")
            << QByteArray("a\\*") << false << QStringLiteral("a*") << file << TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("question mark") << QByteArray("?.o") << false << QStringLiteral("src/x.o") << file
                                       << TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("links are not matched") << QByteArray("*.tmp") << false << QStringLiteral("x.tmp")
                                               << int(TirvoEnums::ItemTypeSoftLink) << TIRVO_EXCLUDE_NONE;
        // Passed on unchanged, "\d" in a class would match digits. The class has to match the
        // letter d, and the next row checks that 1 is refused.
        QTest::newRow("class members are characters, not expression syntax")
            << QByteArray("x[\\d]") << false << QStringLiteral("xd") << file << TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("class members are characters, no digit class")
            << QByteArray("x[\\d]") << false << QStringLiteral("x1") << file << TIRVO_EXCLUDE_NONE;
        // In the expression language "\Q" begins a quoted stretch, which would swallow the end of
        // the class. Here it is just the letter Q.
        QTest::newRow("class holding a quoting escape")
            << QByteArray("x[\\Q]") << false << QStringLiteral("xQ") << file << TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("class range") << QByteArray("x[a-c]") << false << QStringLiteral("xb") << file
                                     << TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("class with a dash at its end")
            << QByteArray("x[a-]") << false << QStringLiteral("x-") << file << TIRVO_EXCLUDE_BY_PATTERN;
        // This character takes two UTF-16 units. The class has to treat it as one member, since a
        // class of two halves would match a single unit and the pattern would fail on the whole
        // name.
        QTest::newRow("class outside the basic plane")
            << QByteArray("x[\xF0\x9F\x98\x80]") << false << QStringLiteral("x\U0001F600") << file
            << TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("stars between literals")
            << QByteArray("*a*b*c") << false << QStringLiteral("xaybzc") << file << TIRVO_EXCLUDE_BY_PATTERN;
        // The name has the letters a, b and c, but no b comes after the a, so the pieces cannot be
        // found in order.
        QTest::newRow("stars between literals, order matters")
            << QByteArray("*a*b*c") << false << QStringLiteral("xbyazc") << file << TIRVO_EXCLUDE_NONE;
        // Stars on both sides of the slash stay within their own part: "d*" takes "dd" and "*x*"
        // takes "axb".
        QTest::newRow("stars around a full path segment")
            << QByteArray("d*/*x*") << false << QStringLiteral("dd/axb") << file << TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("repeated stars") << QByteArray("a**b") << false << QStringLiteral("axxb") << file
                                        << TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("conflict copies by pattern only")
            << QByteArray("*conflicted*") << false << QStringLiteral("a (conflicted copy 2024-01-02 030405)") << file
            << TIRVO_EXCLUDE_BY_PATTERN;
    }

    void patternMatching()
    {
        QFETCH(QByteArray, list);
        QFETCH(bool, wildcardsMatchSlash);
        QFETCH(QString, path);
        QFETCH(int, type);
        QFETCH(TIRVO_EXCLUDE_TYPE, verdict);
        const auto excludes = engineWithSystemList(list);
        // With the built-in conflict rule on, the last row would get the conflict verdict before
        // its pattern was reached.
        excludes->setExcludeConflictFiles(false);
        // Set after the lists were loaded and without another reload, so the setter has to take
        // effect on patterns that are already there.
        excludes->setWildcardsMatchSlash(wildcardsMatchSlash);
        QCOMPARE(excludes->fullPatternMatch(path, ItemType(type)), verdict);
        QCOMPARE(traverseTo(*excludes, path, ItemType(type)), verdict);
    }

    void caseRule_data()
    {
        QTest::addColumn<QByteArray>("casePreserving");
        QTest::newRow("case preserving") << QByteArray("1");
        QTest::newRow("case sensitive") << QByteArray("0");
    }

    void caseRule()
    {
        QFETCH(QByteArray, casePreserving);
        // The case rule belongs to the process, so each setting is tested in a child process that
        // runs this same row. The parent passes on the child's failure text, empty when all went
        // well, and stops here. The child skips this branch and so starts no further process.
        if (!TestHelpers::isChildRun()) {
            const QString failure
                = TestHelpers::runCurrentTestInChild(QStringLiteral("BRIVEL_TEST_CASE_PRESERVING"), casePreserving);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            return;
        }
        // Confirms that the setting has reached the child. Otherwise the checks below could pass
        // or fail for the wrong reason.
        QCOMPARE(Qiv::Utility::fsCasePreserving(), casePreserving == "1");
        const auto excludes = engineWithSystemList("*.TMP\n");
        const auto expected = casePreserving == "1" ? TIRVO_EXCLUDE_BY_PATTERN : TIRVO_EXCLUDE_NONE;
        QCOMPARE(excludes->fullPatternMatch(QStringLiteral("a/x.tmp"), ItemTypeFile), expected);
        QCOMPARE(traverseTo(*excludes, QStringLiteral("a/x.tmp"), ItemTypeFile), expected);
        // The base folder is written in capitals. Where case does not distinguish names, the path
        // still lies inside the sync folder and is not excluded. Where it does, the path counts as
        // outside, and paths outside are excluded.
        QCOMPARE(
            excludes->isExcluded(_local.toUpper() + QStringLiteral("x.txt"), _local, false), casePreserving != "1");
    }

    // A name that no pattern of a list can start like is passed over without running the list's
    // expressions. Each row is judged twice: as the lists stand, and with a line added to each list
    // that starts with a class, which leaves every name to the expressions; both verdicts agree.
    void namesPassedOverAgreeWithTheFullMatcher_data()
    {
        QTest::addColumn<QByteArray>("casePreserving");
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QByteArray>("folderList"); // the list of folder "sub", none when null
        QTest::addColumn<bool>("wildcardsMatchSlash");
        QTest::addColumn<QString>("entryPath");
        QTest::addColumn<int>("type");
        QTest::addColumn<TIRVO_EXCLUDE_TYPE>("verdict");
        const auto file = int(ItemTypeFile);
        const auto dir = int(ItemTypeDirectory);
        const QByteArray sensitive("0");
        const QByteArray preserving("1");
        const QByteArray none;
        const QByteArray download("].*.~[0-9a-f]*\n");

        // The pattern's names start with a dot and this one does not, so it can be passed over.
        // The third row also starts with a dot and is refused by the expression, because x is not
        // in the class.
        QTest::newRow("download, plain name")
            << sensitive << download << none << false << QStringLiteral("d/f000123") << file << TIRVO_EXCLUDE_NONE;
        QTest::newRow("download, its temporary file")
            << sensitive << download << none << false << QStringLiteral("d/.f.~1a") << file << TIRVO_EXCLUDE_AND_DELETE;
        QTest::newRow("download, dot name that is no temporary file")
            << sensitive << download << none << false << QStringLiteral("d/.f.~x") << file << TIRVO_EXCLUDE_NONE;
        QTest::newRow("name, other case, case sensitive") << sensitive << QByteArray("Thumbs.db") << none << false
                                                          << QStringLiteral("thumbs.db") << file << TIRVO_EXCLUDE_NONE;
        QTest::newRow("name, other case, case preserving")
            << preserving << QByteArray("Thumbs.db") << none << false << QStringLiteral("a/tHUMBS.DB") << file
            << TIRVO_EXCLUDE_BY_PATTERN;
        // Ignoring case must not widen the check of the first letter to other letters: X is
        // neither T nor t.
        QTest::newRow("name, other first letter, case preserving")
            << preserving << QByteArray("Thumbs.db") << none << false << QStringLiteral("a/Xhumbs.db") << file
            << TIRVO_EXCLUDE_NONE;
        // The list starts with a capital É and the name with a small one, so the first-letter
        // check has to know case pairs outside ASCII.
        QTest::newRow("non-ASCII first letter, other case, case preserving")
            << preserving << QByteArray("\xc3\x89t\xc3\xa9.txt") << none << false << QStringLiteral("\u00e9t\u00e9.txt")
            << file << TIRVO_EXCLUDE_BY_PATTERN;
        // The Kelvin sign is a separate character that folds to k. A check that compared just k
        // and K would pass over a name the expression matches.
        QTest::newRow("Kelvin sign against k, case preserving")
            << preserving << QByteArray("kelvin") << none << false << QStringLiteral("\u212aelvin") << file
            << TIRVO_EXCLUDE_BY_PATTERN;
        // The long s folds to s in the same way. The class line already leaves every name to the
        // expressions here, so the row tests their folding and not the first-letter check.
        QTest::newRow("long s against s, case preserving")
            << preserving << QByteArray("[s]ign\nsum") << none << false << QStringLiteral("\u017fum") << file
            << TIRVO_EXCLUDE_BY_PATTERN;
        // The name starts with a plain e followed by a combining accent, the pattern with a single
        // é. The first letters agree only after the name has been composed.
        QTest::newRow("decomposed first letter")
            << sensitive << QByteArray("\xc3\xa9t\xc3\xa9") << none << false << QStringLiteral("a/e\u0301te\u0301")
            << file << TIRVO_EXCLUDE_BY_PATTERN;
        // Names are taken with their spaces. Lines of a list are trimmed, but trimming a name
        // would exclude a different file.
        QTest::newRow("trailing space in the name") << sensitive << QByteArray("x.tmp") << none << false
                                                    << QStringLiteral("x.tmp ") << file << TIRVO_EXCLUDE_NONE;
        QTest::newRow("leading space in the name") << sensitive << QByteArray("x.tmp") << none << false
                                                   << QStringLiteral(" x.tmp") << file << TIRVO_EXCLUDE_NONE;
        QTest::newRow("folder pattern, folder") << sensitive << QByteArray("build/") << none << false
                                                << QStringLiteral("a/build") << dir << TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("folder pattern, file of that name") << sensitive << QByteArray("build/") << none << false
                                                           << QStringLiteral("a/build") << file << TIRVO_EXCLUDE_NONE;
        QTest::newRow("full path, its name") << sensitive << QByteArray("docs/g*.md") << none << false
                                             << QStringLiteral("docs/gen.md") << file << TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("full path, another name") << sensitive << QByteArray("docs/g*.md") << none << false
                                                 << QStringLiteral("docs/ren.md") << file << TIRVO_EXCLUDE_NONE;
        // The name part of the pattern starts with a star, so the first letter says nothing and
        // the name must not be passed over.
        QTest::newRow("full path, name part from a wildcard")
            << sensitive << QByteArray("docs/*.md") << none << false << QStringLiteral("docs/ren.md") << file
            << TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("full path, wildcards over slashes")
            << sensitive << QByteArray("d*x/y") << none << true << QStringLiteral("da/bx/y") << file
            << TIRVO_EXCLUDE_BY_PATTERN;
        // The star covers "b/c", so the name is "cz" although the last part of the pattern starts
        // with a. Judging the name by that a would miss the match.
        QTest::newRow("full path, wildcard in the name part over slashes")
            << sensitive << QByteArray("d/a*z") << none << true << QStringLiteral("d/ab/cz") << file
            << TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("full folder path, file inside")
            << sensitive << QByteArray("docs/gen/") << none << false << QStringLiteral("docs/gen/x") << file
            << TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("removing flag") << sensitive << QByteArray("].~lock*") << none << false
                                       << QStringLiteral("a/.~lock.x#") << file << TIRVO_EXCLUDE_AND_DELETE;
        // The first bracket is the removing flag and is taken off. The second belongs to the name,
        // so the first character to look for is "]".
        QTest::newRow("removing flag, then a bracket") << sensitive << QByteArray("]]odd") << none << false
                                                       << QStringLiteral("]odd") << file << TIRVO_EXCLUDE_AND_DELETE;
        QTest::newRow("question mark first") << sensitive << QByteArray("?x\nab") << none << false
                                             << QStringLiteral("zx") << file << TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("class first") << sensitive << QByteArray("[qr]c\nab") << none << false << QStringLiteral("rc")
                                     << file << TIRVO_EXCLUDE_BY_PATTERN;
        // The first character to look for is the star itself, not the backslash that escapes it.
        // In the next row the backslash is literal and is the first character.
        QTest::newRow("escaped star first") << sensitive << QByteArray("\\*a") << none << false << QStringLiteral("*a")
                                            << file << TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("backslash first") << sensitive << QByteArray("\\q") << none << false << QStringLiteral("\\q")
                                         << file << TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("lone bracket first") << sensitive << QByteArray("[x") << none << false << QStringLiteral("[x")
                                            << file << TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("star last") << sensitive << QByteArray("*~") << none << false << QStringLiteral("a/b~") << file
                                   << TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("folder list, its name") << sensitive << download << QByteArray("b*\n") << false
                                               << QStringLiteral("sub/bx") << file << TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("folder list, another name") << sensitive << download << QByteArray("b*\n") << false
                                                   << QStringLiteral("sub/cx") << file << TIRVO_EXCLUDE_NONE;
        QTest::newRow("folder list, outside its folder") << sensitive << download << QByteArray("b*\n") << false
                                                         << QStringLiteral("bx") << file << TIRVO_EXCLUDE_NONE;
        // The name does not fit the folder's own list, which may be passed over. That must not end
        // the search, because the system list above still matches.
        QTest::newRow("folder list, the system list below it")
            << sensitive << download << QByteArray("b*\n") << false << QStringLiteral("sub/.c.~2") << file
            << TIRVO_EXCLUDE_AND_DELETE;
    }

    void namesPassedOverAgreeWithTheFullMatcher()
    {
        QFETCH(QByteArray, casePreserving);
        QFETCH(QByteArray, list);
        QFETCH(QByteArray, folderList);
        QFETCH(bool, wildcardsMatchSlash);
        QFETCH(QString, entryPath);
        QFETCH(int, type);
        QFETCH(TIRVO_EXCLUDE_TYPE, verdict);
        // A row runs directly if this process already has the case rule it asks for. Otherwise it
        // is handed to a child, as in caseRule.
        if (Qiv::Utility::fsCasePreserving() != (casePreserving == "1")) {
            // A child that still has the wrong rule would start another child, and so on without
            // end.
            QVERIFY(!TestHelpers::isChildRun());
            const QString failure
                = TestHelpers::runCurrentTestInChild(QStringLiteral("BRIVEL_TEST_CASE_PRESERVING"), casePreserving);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            return;
        }
        // The added text begins with a line break because some lists have no break at their end;
        // without it the class line would be glued to the last pattern. The class line itself
        // matches just "no-such-name", which is not the name in any row.
        for (const QByteArray &everyName : {QByteArray(), QByteArray("\n[n]o-such-name\n")}) {
            // A null list means that the row has no folder list. An empty but non-null one would
            // still be written.
            if (!folderList.isNull())
                writeFile(path(QStringLiteral("sync/sub/.sync-exclude.lst")), folderList + everyName);
            // Each round gets a new engine, so no verdict or loaded list of the first round can
            // answer for the second.
            const auto excludes = engineWithSystemList(list + everyName);
            excludes->setWildcardsMatchSlash(wildcardsMatchSlash);
            const QByteArray what = everyName.isEmpty() ? "as the lists stand" : "with every name matched";
            // The walk picks up the folder list on its way.
            QVERIFY2(traverseTo(*excludes, entryPath, ItemType(type)) == verdict, what);
            // Asked after the walk, when the engine already knows the folder's list.
            QVERIFY2(excludes->fullPatternMatch(entryPath, ItemType(type)) == verdict, what);
        }
    }

    void decomposedNamesMatchPrecomposedPatterns()
    {
        // "é" precomposed in the list, decomposed in the path as a listing may return it.
        const auto excludes = engineWithSystemList("caf\xc3\xa9.txt\n");
        const QString decomposed = QStringLiteral("dir/cafe\u0301.txt");
        QCOMPARE(excludes->fullPatternMatch(decomposed, ItemTypeFile), TIRVO_EXCLUDE_BY_PATTERN);
        QCOMPARE(traverseTo(*excludes, decomposed, ItemTypeFile), TIRVO_EXCLUDE_BY_PATTERN);
    }

    void registration()
    {
        // "sync-exclude.lst" governs the whole folder wherever it lies.
        writeFile(path(QStringLiteral("elsewhere/Sync-Exclude.LST")), "*.tmp\n");
        // Any other name governs its own folder.
        writeFile(_local + QStringLiteral("a/b/.sync-exclude.lst"), "*.bak\n");
        // A list outside the sync folder governs no path of it.
        writeFile(path(QStringLiteral("elsewhere/my.lst")), "*.old\n");

        ExcludedFiles excludes(_local);
        excludes.addExcludeFilePath(path(QStringLiteral("elsewhere/Sync-Exclude.LST")));
        excludes.addExcludeFilePath(_local + QStringLiteral("a/b/.sync-exclude.lst"));
        excludes.addExcludeFilePath(path(QStringLiteral("elsewhere/my.lst")));
        {
            // The counter starts after the first three registrations and ends with this block, so
            // it sees the repeated registration and the reload and nothing else.
            ReadCounter counter;
            excludes.addExcludeFilePath(path(QStringLiteral("elsewhere/Sync-Exclude.LST")));
            QVERIFY(excludes.reloadExcludeFiles());
            // Four registrations but three different files: registering a list again does not make
            // it read twice.
            QCOMPARE(counter.reads(), 3);
        }

        // The list is found by its name although the name is written in another case and the file
        // lies outside the sync folder.
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("x.tmp"), ItemTypeFile), TIRVO_EXCLUDE_BY_PATTERN);
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("a/b/x.bak"), ItemTypeFile), TIRVO_EXCLUDE_BY_PATTERN);
        // The list lies in "a/b", so it reaches "a/b/x.bak" but not a file one level higher.
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("a/x.bak"), ItemTypeFile), TIRVO_EXCLUDE_NONE);
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("x.old"), ItemTypeFile), TIRVO_EXCLUDE_NONE);
        // The list was read and its patterns are reported, so the missing verdict above comes from
        // its place and not from a failure to load it.
        QVERIFY(excludes.activeExcludePatterns().contains(QStringLiteral("*.old")));

        // A list given for the whole sync folder governs it, whatever its name and place.
        excludes.addSyncFolderExcludeFilePath(path(QStringLiteral("elsewhere/my.lst")));
        QVERIFY(excludes.reloadExcludeFiles());
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("a/x.old"), ItemTypeFile), TIRVO_EXCLUDE_BY_PATTERN);
    }

    void vanishedFileNeedsNewRegistration()
    {
        const auto excludes = engineWithSystemList("*.tmp\n");
        QCOMPARE(excludes->fullPatternMatch(QStringLiteral("x.tmp"), ItemTypeFile), TIRVO_EXCLUDE_BY_PATTERN);

        const QString list = path(QStringLiteral("system/sync-exclude.lst"));
        QVERIFY(QFile::remove(list));
        // A missing list is no error for the reload. Its patterns go, and so does its
        // registration.
        QVERIFY(excludes->reloadExcludeFiles());
        QCOMPARE(excludes->fullPatternMatch(QStringLiteral("x.tmp"), ItemTypeFile), TIRVO_EXCLUDE_NONE);

        writeFile(list, "*.tmp\n");
        // The file is back with the same content, but the earlier reload has forgotten the path,
        // so this one does not read it. Registering it again below brings the patterns back.
        QVERIFY(excludes->reloadExcludeFiles());
        QCOMPARE(excludes->fullPatternMatch(QStringLiteral("x.tmp"), ItemTypeFile), TIRVO_EXCLUDE_NONE);

        excludes->addExcludeFilePath(list);
        QVERIFY(excludes->reloadExcludeFiles());
        QCOMPARE(excludes->fullPatternMatch(QStringLiteral("x.tmp"), ItemTypeFile), TIRVO_EXCLUDE_BY_PATTERN);
    }

    void unopenableFileFailsReload()
    {
        // A folder where a list is expected exists but cannot be opened as a file.
        const QString broken = path(QStringLiteral("user/sync-exclude.lst"));
        QVERIFY(QDir().mkpath(broken));
        const auto excludes = engineWithSystemList("*.tmp\n");
        excludes->addExcludeFilePath(broken);
        excludes->addManualExclude(QStringLiteral("*.man"));

        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(
                QStringLiteral("^System exclude list file could not be opened: .*user/sync-exclude.lst")));
        // One list that cannot be opened makes the reload report failure but does not stop it. The
        // readable system list and the manual pattern below keep excluding.
        QVERIFY(!excludes->reloadExcludeFiles());
        QCOMPARE(excludes->fullPatternMatch(QStringLiteral("x.tmp"), ItemTypeFile), TIRVO_EXCLUDE_BY_PATTERN);
        QCOMPARE(excludes->fullPatternMatch(QStringLiteral("x.man"), ItemTypeFile), TIRVO_EXCLUDE_BY_PATTERN);
    }

    void manualPatterns()
    {
        ExcludedFiles excludes(_local);
        // A star in spaces counts as a lone star and is ignored, as it would be in a file.
        excludes.addManualExclude(QStringLiteral(" * "));
        QVERIFY(excludes.activeExcludePatterns().isEmpty());
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("anything"), ItemTypeFile), TIRVO_EXCLUDE_NONE);

        // In contrast to the lines of a file, a manual pattern keeps its outer spaces, and it
        // matches a name with the same spaces.
        excludes.addManualExclude(QStringLiteral(" x "));
        QCOMPARE(excludes.activeExcludePatterns(), QStringList {QStringLiteral(" x ")});
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral(" x "), ItemTypeFile), TIRVO_EXCLUDE_BY_PATTERN);

        // The second argument is the folder the pattern governs, given with its ending slash.
        // Outside "sub/" the pattern has no effect.
        excludes.addManualExclude(QStringLiteral("*.bak"), _local + QStringLiteral("sub/"));
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("sub/a.bak"), ItemTypeFile), TIRVO_EXCLUDE_BY_PATTERN);
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("a.bak"), ItemTypeFile), TIRVO_EXCLUDE_NONE);

        // Manual patterns survive reloads until cleared.
        QVERIFY(excludes.reloadExcludeFiles());
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("sub/a.bak"), ItemTypeFile), TIRVO_EXCLUDE_BY_PATTERN);
        excludes.clearManualExcludes();
        // No list file is registered in this test, so clearing the manual patterns leaves none at
        // all.
        QVERIFY(excludes.activeExcludePatterns().isEmpty());
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("sub/a.bak"), ItemTypeFile), TIRVO_EXCLUDE_NONE);
    }

    void malformedPatternIsDroppedAlone_data()
    {
        QTest::addColumn<QByteArray>("badLine");
        QTest::newRow("reversed range") << QByteArray("[z-a]*.x");
        QTest::newRow("empty class") << QByteArray("a[]");
        QTest::newRow("full path") << QByteArray("docs/[b-a]");
    }

    void malformedPatternIsDroppedAlone()
    {
        QFETCH(QByteArray, badLine);
        // The warning quotes the offending line. The line is escaped before it goes into the
        // expected text, since its own brackets would otherwise be read as a class.
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^Ignoring exclude pattern \"%1\" of .* not a valid pattern")
                                   .arg(QRegularExpression::escape(QString::fromUtf8(badLine)))));
        // The bad line stands between good ones: a name pattern on each side and a full path after
        // it. One broken pattern in a shared expression would spoil the whole expression, so the
        // checks below look at every good line.
        const auto excludes = engineWithSystemList("*.tmp\n" + badLine + "\ndocs/*.md\n*.bak\n");
        QCOMPARE(excludes->fullPatternMatch(QStringLiteral("a.tmp"), ItemTypeFile), TIRVO_EXCLUDE_BY_PATTERN);
        QCOMPARE(excludes->fullPatternMatch(QStringLiteral("a.bak"), ItemTypeFile), TIRVO_EXCLUDE_BY_PATTERN);
        QCOMPARE(traverseTo(*excludes, QStringLiteral("docs/a.md"), ItemTypeFile), TIRVO_EXCLUDE_BY_PATTERN);
        QCOMPARE(excludes->fullPatternMatch(QStringLiteral("a.txt"), ItemTypeFile), TIRVO_EXCLUDE_NONE);
    }

    // A list far longer than one expression can hold is split, never switched off.
    void longListKeepsExcluding()
    {
        QByteArray list;
        for (int i = 0; i < 5000; ++i)
            list += "pattern_" + QByteArray::number(i) + "_*.tmp\ndir_" + QByteArray::number(i) + "/*.md\n";
        // The two short patterns come at the end, behind ten thousand others, and carry different
        // verdicts. They show that the last part of a split list is still used and that the
        // removing mark stays with its own pattern.
        list += "]*.bak\n*.old\n";
        const auto excludes = engineWithSystemList(list);
        const QList<QPair<QString, TIRVO_EXCLUDE_TYPE>> verdicts = {
            {QStringLiteral("a/x.bak"), TIRVO_EXCLUDE_AND_DELETE},
            {QStringLiteral("a/x.old"), TIRVO_EXCLUDE_BY_PATTERN},
            {QStringLiteral("pattern_0_y.tmp"), TIRVO_EXCLUDE_BY_PATTERN},
            {QStringLiteral("pattern_4999_y.tmp"), TIRVO_EXCLUDE_BY_PATTERN},
            {QStringLiteral("dir_4999/a.md"), TIRVO_EXCLUDE_BY_PATTERN},
            {QStringLiteral("dir_5000/a.md"), TIRVO_EXCLUDE_NONE},
            {QStringLiteral("pattern_5000_y.tmp"), TIRVO_EXCLUDE_NONE},
            {QStringLiteral("a/x.txt"), TIRVO_EXCLUDE_NONE},
        };
        // The rows include the first and last numbers of the loop and 5000, one past the end, so a
        // pattern lost at either edge or a match that is too wide shows up.
        for (const auto &[path, verdict] : verdicts) {
            QCOMPARE(excludes->fullPatternMatch(path, ItemTypeFile), verdict);
            QCOMPARE(traverseTo(*excludes, path, ItemTypeFile), verdict);
        }
    }

    // Stars between literals must not make matching explode on a long name: that would end in no
    // match at all, and the other patterns of the list would stop excluding.
    void manyStarsDoNotDisableTheList()
    {
        const auto excludes = engineWithSystemList("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b\n*.tmp\n");
        // Two hundred a's and no b is the worst case: a matcher that tries every way to share them
        // among the stars would hit its limit before it could answer.
        const QString longName = QString(200, u'a');
        QCOMPARE(excludes->fullPatternMatch(longName + QStringLiteral(".tmp"), ItemTypeFile), TIRVO_EXCLUDE_BY_PATTERN);
        QCOMPARE(excludes->fullPatternMatch(longName, ItemTypeFile), TIRVO_EXCLUDE_NONE);
        QCOMPARE(excludes->fullPatternMatch(longName + u'b', ItemTypeFile), TIRVO_EXCLUDE_BY_PATTERN);
        // The pattern needs fourteen a's before the final b, and this name has thirteen. The next
        // name has fourteen, with other characters around them, which the stars take up.
        QCOMPARE(excludes->fullPatternMatch(QStringLiteral("aaaaaaaaaaaaab"), ItemTypeFile), TIRVO_EXCLUDE_NONE);
        QCOMPARE(
            excludes->fullPatternMatch(QStringLiteral("xaaaaaaaaaaaaaaxb"), ItemTypeFile), TIRVO_EXCLUDE_BY_PATTERN);
    }

    void isExcluded_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("excludeHidden");
        QTest::addColumn<bool>("excluded");
        QTest::newRow("plain file") << QStringLiteral("a/file.txt") << true << false;
        QTest::newRow("matched file") << QStringLiteral("a/file.tmp") << false << true;
        // The name "config" is not hidden. The hidden folder above it decides, so each part of the
        // path below the base is looked at.
        QTest::newRow("inside a hidden folder") << QStringLiteral(".git/config") << true << true;
        QTest::newRow("inside a hidden folder, hidden allowed") << QStringLiteral(".git/config") << false << false;
        QTest::newRow("hidden file") << QStringLiteral("a/.hidden") << true << true;
        // A folder's exclude list starts with a dot but is spared by the hidden rule, even with
        // that rule switched on.
        QTest::newRow("folder exclude list") << QStringLiteral("a/.sync-exclude.lst") << true << false;
        QTest::newRow("folder-only pattern on a folder") << QStringLiteral("out/") << false << true;
        QTest::newRow("folder-only pattern, file inside") << QStringLiteral("out/x") << false << true;
    }

    void isExcluded()
    {
        QFETCH(QString, relative);
        QFETCH(bool, excludeHidden);
        QFETCH(bool, excluded);
        const auto excludes = engineWithSystemList("*.tmp\nout/\n");
        // The type of an entry is looked up on disk, so "out" has to exist as a folder for the
        // folder-only pattern to apply to it.
        QVERIFY(QDir().mkpath(_local + QStringLiteral("out")));
        QCOMPARE(excludes->isExcluded(_local + relative, _local, excludeHidden), excluded);
    }

    void isExcludedOutsideTheFolder()
    {
        ExcludedFiles excludes(_local);
        // The engine has no patterns here, so the verdict comes purely from the path lying outside
        // the base folder.
        QVERIFY(excludes.isExcluded(path(QStringLiteral("other/x.txt")), _local, false));
        QVERIFY(!excludes.isExcluded(_local + QStringLiteral("x.txt"), _local, false));
    }

    // A folder's own list adds to the system and user lists: it does not switch them off below it,
    // and walking the tree gives the verdict of matching the whole path.
    void folderListWithGlobalLists_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("type");
        QTest::addColumn<TIRVO_EXCLUDE_TYPE>("verdict");
        const auto file = int(ItemTypeFile);
        const auto dir = int(ItemTypeDirectory);
        QTest::newRow("system list at the root") << QStringLiteral("x.tmp") << file << TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("system list below a folder list")
            << QStringLiteral("sub/x.tmp") << file << TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("user list below a folder list")
            << QStringLiteral("sub/x.log") << file << TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("removing system pattern below")
            << QStringLiteral("sub/a.part") << file << TIRVO_EXCLUDE_AND_DELETE;
        QTest::newRow("folder list") << QStringLiteral("sub/x.bak") << file << TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("folder list outside its folder") << QStringLiteral("x.bak") << file << TIRVO_EXCLUDE_NONE;
        QTest::newRow("removing folder pattern") << QStringLiteral("sub/a.swp") << file << TIRVO_EXCLUDE_AND_DELETE;
        // The list inside "sub" contains the pattern "sub", but a list governs what is below its
        // folder and not the folder itself. In the next row the inner "sub" does match.
        QTest::newRow("folder list does not govern its folder") << QStringLiteral("sub") << dir << TIRVO_EXCLUDE_NONE;
        QTest::newRow("folder list, same name below") << QStringLiteral("sub/sub") << dir << TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("folder pattern of the folder list")
            << QStringLiteral("sub/gen") << dir << TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("inside an excluded folder") << QStringLiteral("sub/gen/f.c") << file << TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("full path of the folder list")
            << QStringLiteral("sub/deep/x.o") << file << TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("full path of the folder list, elsewhere")
            << QStringLiteral("sub/other/deep/x.o") << file << TIRVO_EXCLUDE_NONE;
        QTest::newRow("full path of the folder list, at the root")
            << QStringLiteral("deep/x.o") << file << TIRVO_EXCLUDE_NONE;
        QTest::newRow("system folder pattern below") << QStringLiteral("sub/build") << dir << TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("system folder pattern, file") << QStringLiteral("sub/build") << file << TIRVO_EXCLUDE_NONE;
        QTest::newRow("system full path") << QStringLiteral("docs/a.md") << file << TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("system full path, below") << QStringLiteral("sub/docs/a.md") << file << TIRVO_EXCLUDE_NONE;
        QTest::newRow("nested list") << QStringLiteral("sub/inner/y.old") << file << TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("outer folder list below a nested one")
            << QStringLiteral("sub/inner/y.bak") << file << TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("system list below two lists")
            << QStringLiteral("sub/inner/y.tmp") << file << TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("user folder pattern below two lists")
            << QStringLiteral("sub/inner/cache") << dir << TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("nested list outside its folder") << QStringLiteral("sub/y.old") << file << TIRVO_EXCLUDE_NONE;
        // Two lists match: the nested one with a plain pattern and the system list with a removing
        // one. The nearer list decides, so the file is excluded but not marked for removal.
        QTest::newRow("nearest list decides") << QStringLiteral("sub/inner/z.part") << file << TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("plain file") << QStringLiteral("sub/inner/normal.txt") << file << TIRVO_EXCLUDE_NONE;
    }

    void folderListWithGlobalLists()
    {
        QFETCH(QString, path);
        QFETCH(int, type);
        QFETCH(TIRVO_EXCLUDE_TYPE, verdict);
        // The fetched variable path hides the member function of that name, hence this->path.
        writeFile(this->path(QStringLiteral("user/sync-exclude.lst")), "*.log\ncache/\n");
        writeFile(_local + QStringLiteral("sub/.sync-exclude.lst"), "*.bak\nsub\ngen/\ndeep/*.o\n]*.swp\n");
        writeFile(_local + QStringLiteral("sub/inner/.sync-exclude.lst"), "*.old\n*.part\n");
        const auto excludes = engineWithSystemList("*.tmp\n]*.part\nbuild/\ndocs/*.md\n");
        excludes->addExcludeFilePath(this->path(QStringLiteral("user/sync-exclude.lst")));
        // The helper has already reloaded once, but the user list was registered after that and
        // needs its own reload.
        QVERIFY(excludes->reloadExcludeFiles());

        // The walk picks up the folder lists on its way.
        QCOMPARE(traverseTo(*excludes, path, ItemType(type)), verdict);
        QCOMPARE(excludes->fullPatternMatch(path, ItemType(type)), verdict);
        if (type == ItemTypeFile) // isExcluded asks the disk for the type; these files do not exist
            QCOMPARE(excludes->isExcluded(_local + path, _local, false), verdict != TIRVO_EXCLUDE_NONE);
    }

    void folderListWithoutGlobalLists()
    {
        writeFile(_local + QStringLiteral("sub/.sync-exclude.lst"), "*.bak\n");
        // No list is registered at all. The walk has to look for folder lists all the same, or the
        // folder's own rules would depend on a global list being present.
        ExcludedFiles excludes(_local);
        QCOMPARE(traverseTo(excludes, QStringLiteral("sub/x.bak"), ItemTypeFile), TIRVO_EXCLUDE_BY_PATTERN);
    }

    void folderListIsReadOnlyWhenChanged()
    {
        const QString list = _local + QStringLiteral("sub/.sync-exclude.lst");
        writeFile(list, "*.bak\n");
        const auto excludes = engineWithSystemList("*.tmp\n");
        // Created after the engine, so the read of the system list is not counted.
        ReadCounter counter;
        for (int visit = 0; visit < 50; ++visit)
            QCOMPARE(excludes->traversalPatternMatch(QStringLiteral("sub"), ItemTypeDirectory), TIRVO_EXCLUDE_NONE);
        // Fifty visits and one read: an unchanged list is recognised without being opened again.
        QCOMPARE(counter.reads(), 1);
        QCOMPARE(excludes->traversalPatternMatch(QStringLiteral("sub/x.bak"), ItemTypeFile), TIRVO_EXCLUDE_BY_PATTERN);

        // The new content is longer, so the change shows in the size even if the time stamp does
        // not move.
        writeFile(list, "*.bak\n*.old\n");
        // It is the visit to the folder that notices the change, so the folder is asked about
        // before the file below it.
        QCOMPARE(excludes->traversalPatternMatch(QStringLiteral("sub"), ItemTypeDirectory), TIRVO_EXCLUDE_NONE);
        QCOMPARE(counter.reads(), 2);
        QCOMPARE(excludes->traversalPatternMatch(QStringLiteral("sub/x.old"), ItemTypeFile), TIRVO_EXCLUDE_BY_PATTERN);

        QVERIFY(QFile::remove(list));
        // The next visit finds the list gone and drops its patterns. Nothing is read for that, so
        // the count stays at 2, and the system list goes on excluding.
        QCOMPARE(excludes->traversalPatternMatch(QStringLiteral("sub"), ItemTypeDirectory), TIRVO_EXCLUDE_NONE);
        QCOMPARE(excludes->traversalPatternMatch(QStringLiteral("sub/x.bak"), ItemTypeFile), TIRVO_EXCLUDE_NONE);
        QCOMPARE(excludes->traversalPatternMatch(QStringLiteral("sub/x.tmp"), ItemTypeFile), TIRVO_EXCLUDE_BY_PATTERN);
        QCOMPARE(counter.reads(), 2);
    }

    // The verdicts of the folders above a path are kept between questions. Each row asks about a
    // path (which keeps the verdicts of its folders), changes the rules in one way, and asks again:
    // the answer follows the change.
    void folderVerdictsFollowRuleChanges_data()
    {
        // The text in this column picks the branch in the test that makes the change, so the two
        // must be spelled alike.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("path");
        QTest::addColumn<TIRVO_EXCLUDE_TYPE>("before");
        QTest::addColumn<TIRVO_EXCLUDE_TYPE>("after");
        const QString inKeep = QStringLiteral("keep/inner/f.txt");
        const auto none = TIRVO_EXCLUDE_NONE;
        const auto pattern = TIRVO_EXCLUDE_BY_PATTERN;
        QTest::newRow("nothing") << QStringLiteral("nothing") << inKeep << none << none;
        QTest::newRow("manual pattern") << QStringLiteral("manual pattern") << inKeep << none << pattern;
        QTest::newRow("manual pattern of a folder")
            << QStringLiteral("manual pattern of a folder") << inKeep << none << pattern;
        QTest::newRow("manual patterns cleared")
            << QStringLiteral("manual patterns cleared") << inKeep << pattern << none;
        QTest::newRow("system list rewritten") << QStringLiteral("system list rewritten") << inKeep << none << pattern;
        QTest::newRow("system list removed") << QStringLiteral("system list removed") << inKeep << pattern << none;
        QTest::newRow("patterns loaded from a file")
            << QStringLiteral("patterns loaded from a file") << inKeep << none << pattern;
        QTest::newRow("folder list found by a walk")
            << QStringLiteral("folder list found by a walk") << inKeep << none << pattern;
        QTest::newRow("folder list changed, found by a walk")
            << QStringLiteral("folder list changed, found by a walk") << inKeep << pattern << none;
        QTest::newRow("conflict copies allowed")
            << QStringLiteral("conflict copies allowed")
            << QStringLiteral("a (conflicted copy 2024-01-02 030405)/f.txt") << TIRVO_EXCLUDE_CONFLICT_COPY << none;
        QTest::newRow("wildcards match slashes")
            << QStringLiteral("wildcards match slashes") << QStringLiteral("x/y/deep/f.txt") << none << pattern;
    }

    void folderVerdictsFollowRuleChanges()
    {
        QFETCH(QString, change);
        QFETCH(QString, path);
        QFETCH(TIRVO_EXCLUDE_TYPE, before);
        QFETCH(TIRVO_EXCLUDE_TYPE, after);
        const QString systemList = this->path(QStringLiteral("system/sync-exclude.lst"));
        const QString folderList = _local + QStringLiteral("keep/.sync-exclude.lst");
        const bool initiallyExcluded = before != TIRVO_EXCLUDE_NONE;
        // A row that removes the system list needs one that excludes the path at first. The other
        // rows get a pattern that leaves their path alone until something changes.
        const auto excludes = engineWithSystemList(
            change == QLatin1String("system list removed") ? "*.tmp\ninner/\n" : "*.tmp\nx*/deep/\n");
        if (change == QLatin1String("manual patterns cleared"))
            excludes->addManualExclude(QStringLiteral("inner/"));
        if (change == QLatin1String("folder list changed, found by a walk")) {
            writeFile(folderList, "inner\n");
            // The folder is visited before the first question, so that its list already counts for
            // the verdict before the change.
            QCOMPARE(excludes->traversalPatternMatch(QStringLiteral("keep"), ItemTypeDirectory), TIRVO_EXCLUDE_NONE);
        }

        // This question matters for more than its result: it makes the engine keep the verdicts of
        // the folders above the path, which the change must then invalidate.
        QCOMPARE(excludes->fullPatternMatch(path, ItemTypeFile), before);
        QCOMPARE(excludes->isExcluded(_local + path, _local, false, ItemTypeFile), initiallyExcluded);

        if (change == QLatin1String("manual pattern")) {
            excludes->addManualExclude(QStringLiteral("inner/"));
        } else if (change == QLatin1String("manual pattern of a folder")) {
            excludes->addManualExclude(QStringLiteral("inner"), _local + QStringLiteral("keep/"));
        } else if (change == QLatin1String("manual patterns cleared")) {
            excludes->clearManualExcludes();
        } else if (change == QLatin1String("system list rewritten")) {
            writeFile(systemList, "*.tmp\nkeep/\n");
            QVERIFY(excludes->reloadExcludeFiles());
        } else if (change == QLatin1String("system list removed")) {
            QVERIFY(QFile::remove(systemList));
            QVERIFY(excludes->reloadExcludeFiles());
        } else if (change == QLatin1String("patterns loaded from a file")) {
            writeFile(this->path(QStringLiteral("more.lst")), "keep/inner\n");
            QFile file(this->path(QStringLiteral("more.lst")));
            QVERIFY(file.open(QIODevice::ReadOnly));
            // Adds patterns without a registration or a reload. The pattern "keep/inner" excludes
            // a folder above the asked path, so a kept verdict for that folder would give the old
            // answer.
            excludes->loadExcludeFilePatterns(_local, file);
        } else if (change == QLatin1String("folder list found by a walk")) {
            writeFile(folderList, "inner\n");
            // Writing the list is not enough. The visit loads it, and with that the kept verdicts
            // below "keep" are out of date.
            QCOMPARE(excludes->traversalPatternMatch(QStringLiteral("keep"), ItemTypeDirectory), TIRVO_EXCLUDE_NONE);
        } else if (change == QLatin1String("folder list changed, found by a walk")) {
            writeFile(folderList, "other\n# longer, so that the change shows in the size\n");
            QCOMPARE(excludes->traversalPatternMatch(QStringLiteral("keep"), ItemTypeDirectory), TIRVO_EXCLUDE_NONE);
        } else if (change == QLatin1String("conflict copies allowed")) {
            excludes->setExcludeConflictFiles(false);
        } else if (change == QLatin1String("wildcards match slashes")) {
            excludes->setWildcardsMatchSlash(true);
        } else {
            // A change name that no branch knows fails here, so a misspelt row does not pass as
            // one that changes nothing.
            QCOMPARE(change, QStringLiteral("nothing"));
        }

        // Asked before the walk below, which looks at the folders again and could hide an outdated
        // verdict by refreshing it.
        QCOMPARE(excludes->fullPatternMatch(path, ItemTypeFile), after);
        QCOMPARE(excludes->isExcluded(_local + path, _local, false, ItemTypeFile), after != TIRVO_EXCLUDE_NONE);
        // A folder met on the way answers as the walk does.
        QCOMPARE(traverseTo(*excludes, path, ItemTypeFile), after);
    }

    // Many folders asked about: the kept verdicts are bounded, and each folder is judged right
    // after they were dropped.
    void manyFoldersKeepTheirVerdicts()
    {
        const auto excludes = engineWithSystemList("odd*/\n");
        // The second round asks about the same folders again, after thousands of others have gone
        // through the store of kept verdicts. A verdict given to the wrong folder would show as a
        // mix-up between odd and even.
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < 5000; ++i) {
                const QString folder = (i % 2 ? QStringLiteral("odd%1") : QStringLiteral("even%1")).arg(i);
                QCOMPARE(excludes->fullPatternMatch(folder + QStringLiteral("/f.txt"), ItemTypeFile),
                    i % 2 ? TIRVO_EXCLUDE_BY_PATTERN : TIRVO_EXCLUDE_NONE);
            }
        }
    }
};

// Provides a main function with a core application and no graphical one, so the tests run without
// a display. The include that follows brings in the meta-object code, which a Q_OBJECT class
// defined in a source file needs.
QTEST_GUILESS_MAIN(TestExcludedFiles)
#include "testexcludedfiles.moc"
