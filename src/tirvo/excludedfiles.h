#pragma once

#include "tirvoenums.h"
#include "version.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>
#include <span>

/// The exclusion verdict of one path. The discovery stores it on its items.
enum TIRVO_EXCLUDE_TYPE {
    TIRVO_EXCLUDE_NONE = 0,
    TIRVO_EXCLUDE_SILENT = 1,
    TIRVO_EXCLUDE_AND_DELETE = 2,
    TIRVO_EXCLUDE_BY_PATTERN = 3,
    TIRVO_EXCLUDE_INVALID_NAME = 4,
    TIRVO_EXCLUDE_TRAILING_SPACE = 5,
    TIRVO_EXCLUDE_NAME_TOO_LONG = 6,
    TIRVO_EXCLUDE_HIDDEN = 7,
    TIRVO_EXCLUDE_STAT_FAILED = 8,
    TIRVO_EXCLUDE_CONFLICT_COPY = 9,
    TIRVO_EXCLUDE_CASE_CLASH_COPY = 10,
    TIRVO_EXCLUDE_UNENCODABLE = 11,
    TIRVO_EXCLUDE_SERVER_FORBIDDEN = 12,
    TIRVO_EXCLUDE_LEADING_SPACE = 13,
    TIRVO_EXCLUDE_LEADING_TRAILING_SPACE = 14,
};

/// Expands the C-style escapes of one exclude-file line in place (\a \b \f \n \r \t \v and an
/// escaped " # ' ?). Any other backslash stays for the pattern syntax to interpret.
void tirvo_exclude_expand_escapes(QByteArray &line);

/// Whether the word is a drive name or a device name that Windows reserves (con, lpt1.txt, c:, ...).
bool tirvo_is_windows_reserved_word(QStringView word);

/// The exclusion rules of one sync folder: built-in rules, exclude files (the system and user lists
/// and per-folder ".sync-exclude.lst" files) and patterns added at run time. Used by one thread at a time.
class ExcludedFiles : public QObject
{
    Q_OBJECT
public:
    /// An absolute folder path ending with "/": the folder whose contents a set of patterns governs.
    using BasePathString = QString;

    struct Version
    {
        int major = 0;
        int minor = 0;
        int patch = 0;
        friend auto operator<=>(const Version &, const Version &) = default;
    };

    /// localPath: the sync folder; a missing trailing "/" is added.
    explicit ExcludedFiles(const QString &localPath);
    ~ExcludedFiles() override;

    /// Registers an exclude file without reading it. A file named "sync-exclude.lst" governs the whole
    /// sync folder wherever it lies; any other file governs the folder that holds it.
    void addExcludeFilePath(const QString &path);
    /// Registers an exclude file that governs the whole sync folder, whatever its name and wherever it lies.
    void addSyncFolderExcludeFilePath(const QString &path);

    void setExcludeConflictFiles(bool value);
    /// Lets "*" and "?" match "/" too; recompiles every base path.
    void setWildcardsMatchSlash(bool value);
    /// The version that "#!version" directives of later readings compare against.
    void setClientVersion(Version version);

    /// Adds a pattern for the whole sync folder. A lone "*" is refused: it would exclude everything.
    void addManualExclude(const QString &expr);
    void addManualExclude(const QString &expr, const BasePathString &basePath);
    /// Forgets the manual patterns and reloads the exclude files.
    void clearManualExcludes();

    /// Whether a directive line lets the line after it be read.
    bool versionDirectiveKeepNextLine(const QByteArray &directive) const;

    /// Every distinct pattern in force, in no defined order.
    QStringList activeExcludePatterns() const;

    /// Whether an absolute path is excluded: outside basePath, hidden (when asked), or matched. The
    /// entry's type, which some patterns depend on, is read from the file system.
    bool isExcluded(const QString &filePath, const QString &basePath, bool excludeHidden) const;
    /// The same for an entry whose type the caller knows: no file-system call for the type.
    bool isExcluded(
        const QString &filePath, const QString &basePath, bool excludeHidden, TirvoEnums::ItemType type) const;

    /// The verdict for a path relative to the sync folder. The folders above it are judged too, as a
    /// walk of the tree meets them first: an excluded folder excludes everything it holds.
    TIRVO_EXCLUDE_TYPE fullPatternMatch(const QString &path, TirvoEnums::ItemType type) const;

    /// The verdict for a path met while walking the tree, whose parent folders were visited (and found
    /// not excluded) before it. Visiting a folder picks up its own ".sync-exclude.lst". Gives the same
    /// verdict as fullPatternMatch for such a path.
    TIRVO_EXCLUDE_TYPE traversalPatternMatch(const QString &path, TirvoEnums::ItemType type);

    /// Compiles the matchers of one base path from its active patterns; patterns that do not form a
    /// valid expression are dropped with a warning. A list too long for one expression is split.
    void prepare(const BasePathString &basePath);
    /// Recompiles every base path that has active patterns.
    void prepare();

    /// The regular expression of one pattern. Character classes are translated member by member and
    /// never match "/" unless the wildcards do; every star but the last one finds the earliest place
    /// where the text after it fits and never returns to it, so matching takes linear time however
    /// many stars a pattern has. A malformed class (empty, or a range whose end lies before its
    /// start) gives an empty result and the reason in *error.
    static QString convertToRegexpSyntax(QString exclude, bool wildcardsMatchSlash, QString *error = nullptr);
    static QString extractBnameTrigger(const QString &exclude, bool wildcardsMatchSlash);

public Q_SLOTS:
    /// Rebuilds all active patterns and matchers from the registered files and the manual patterns.
    /// False when an existing exclude file could not be opened; the other files are still read.
    bool reloadExcludeFiles();

    /// Reads one exclude file (opened for reading) into the active patterns of basePath.
    void loadExcludeFilePatterns(const QString &basePath, QFile &file);

private:
    // What some of a base path's patterns say about a name (base-name matchers, which also report
    // when a full-path pattern could apply) and about a path (full-path matchers).
    struct MatcherChunk
    {
        QRegularExpression bnameFile;
        QRegularExpression bnameDir;
        QRegularExpression fullFile;
        QRegularExpression fullDir;
    };
    // The compiled answers of one base path. A long list needs several chunks, since one expression
    // holds only so many patterns; a short one has a single chunk.
    struct Matchers
    {
        BasePathString basePath;
        QString relativePrefix; // basePath below the local path, "" for the local path itself
        QStringList compiledFrom;
        bool wildcardsMatchSlash = false;
        QList<MatcherChunk> chunks;
        // The characters that a name starts with when a pattern of this base path, or the name part
        // of one of its full-path patterns, matches it (both cases of an ASCII letter where case is
        // ignored). Left out when some pattern may start with anything.
        std::optional<QString> nameStarts;
        bool ignoreCase = false;

        // False when no pattern of this base path can match the name: its expressions are not run.
        bool mayMatchName(QStringView name) const;
    };
    // One valid pattern turned into an expression, with the group it joins.
    struct CompiledPattern
    {
        QString original;
        int group = 0;
        QString regexp;
        int triggerGroup = -1; // full-path patterns only
        QString trigger;
    };
    // Compiles patterns into as few chunks as will hold them, dropping only a pattern too large alone.
    static void compileChunks(
        QList<MatcherChunk> &chunks, std::span<const CompiledPattern> patterns, const BasePathString &basePath);

    // What an exclude file looked like when it was read, to tell whether it changed since.
    struct FileStamp
    {
        QDateTime modified;
        QDateTime metadataChanged;
        qint64 size = -1;
        bool operator==(const FileStamp &) const = default;
    };
    static FileStamp stampOf(const QFileInfo &info);

    QStringList readExcludeFile(QFile &file) const;
    void registerExcludeFile(const QString &path, const BasePathString &basePath);
    // Rebuilds the active patterns of one base path from its registered files and manual patterns.
    bool readBasePath(const BasePathString &basePath);
    // Rereads a folder's own exclude file when it appeared or changed since it was last read.
    void refreshFolderExcludeFile(const QString &folderPath);

    const Matchers *matchersFor(QStringView relativePrefix) const;
    // The verdict for one entry whose parent folders are not excluded; path is in key form.
    TIRVO_EXCLUDE_TYPE entryVerdict(const QString &path, TirvoEnums::ItemType type) const;
    // The verdict for a folder (in key form) and the folders above it, as fullPatternMatch gives it
    // for the folder; kept in _folderVerdicts.
    TIRVO_EXCLUDE_TYPE folderVerdict(const QString &folder) const;

    const QString _localPath;
    QMap<BasePathString, QStringList> _excludeFiles;
    QMap<BasePathString, QStringList> _manualExcludes;
    QMap<BasePathString, QStringList> _allExcludes;
    QList<Matchers> _matchers; // of the base paths inside the sync folder, ordered by relativePrefix
    QHash<QString, FileStamp> _readStamps; // exclude file path -> its state when last read
    // The verdicts of the folders judged since the rules last changed: every change of _matchers or
    // of _excludeConflictFiles empties it. A file manager asks about many items of one folder.
    mutable QHash<QString, TIRVO_EXCLUDE_TYPE> _folderVerdicts;
    bool _excludeConflictFiles = true;
    bool _wildcardsMatchSlash = false;
    Version _clientVersion {MERRIXDESK_VERSION_MAJOR, MERRIXDESK_VERSION_MINOR, MERRIXDESK_VERSION_PATCH};
};
