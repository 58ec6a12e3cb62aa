#include "excludedfiles.h"

#include "filesystembase.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QSet>
#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>
#include <string_view>

Q_LOGGING_CATEGORY(lcExcludedFiles, "corvyn.sync.tirvo.excluded", QtInfoMsg)

using namespace Qiv;

namespace {

const QLatin1String folderExcludeFileName(".sync-exclude.lst");

// How many folder verdicts are kept at most: the folders a file manager shows and the folders above
// them, in well under a megabyte.
constexpr qsizetype maxFolderVerdicts = 4096;

QStringView lastComponent(QStringView path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

bool startsWithAny(QStringView name, std::initializer_list<QLatin1String> prefixes)
{
    return std::any_of(prefixes.begin(), prefixes.end(),
        [name](QLatin1String prefix) { return name.startsWith(prefix, Qt::CaseInsensitive); });
}

// Rules that need no configuration: the client's own journal and log files, desktop.ini, names
// too long for the server, conflict and case-clash copies.
TIRVO_EXCLUDE_TYPE matchBuiltinExclusions(const QString &path, bool excludeConflictFiles)
{
    const QStringView name = lastComponent(path);
    if (name.size() >= 9) {
        if (name.startsWith(u'.')) {
            if (name.contains(QLatin1String(".db"))
                && startsWithAny(
                    name, {QLatin1String("._sync_"), QLatin1String(".sync_"), QLatin1String(".tirvo_journal.db")})) {
                return TIRVO_EXCLUDE_SILENT;
            }
            // The folder watcher's self-test files: the notification test and the permission test
            // (".merrixpermissions.log"; the older name stays excluded for folders synced before).
            if (startsWithAny(name,
                    {QLatin1String(".brivelsync.log"), QLatin1String(".merrixsync.log"),
                        QLatin1String(".corvynpermissions.log"), QLatin1String(".merrixpermissions.log")})) {
                return TIRVO_EXCLUDE_SILENT;
            }
        }
        if (name.size() > 254)
            return TIRVO_EXCLUDE_NAME_TOO_LONG;
        if (name.compare(QLatin1String("desktop.ini"), Qt::CaseInsensitive) == 0)
            return TIRVO_EXCLUDE_SILENT;
    }
    if (excludeConflictFiles) {
        if (Utility::isCaseClashConflictFile(path))
            return TIRVO_EXCLUDE_CASE_CLASH_COPY;
        if (Utility::isConflictFile(path))
            return TIRVO_EXCLUDE_CONFLICT_COPY;
    }
    return TIRVO_EXCLUDE_NONE;
}

// The character that every name matched by the pattern starts with, when the pattern begins with
// a plain character.
std::optional<QChar> fixedFirstCharacter(const QString &pattern)
{
    if (pattern.isEmpty())
        return std::nullopt;
    const QChar first = pattern.front();
    if (first == u'*' || first == u'?' || first == u'[' || first == u'\\')
        return std::nullopt;
    return first;
}

bool isPatternType(TirvoEnums::ItemType type)
{
    return type == TirvoEnums::ItemTypeFile || type == TirvoEnums::ItemTypeDirectory;
}

// The pattern groups of one base path, joined into the matchers.
enum PatternGroup {
    FullAny,
    FullDir,
    FullAnyRemove,
    FullDirRemove,
    BaseAny,
    BaseDir,
    BaseAnyRemove,
    BaseDirRemove,
    TriggerAny,
    TriggerDir,
    PatternGroupCount
};

// One character of a class as an expression: letters and digits as they are, others by code point.
QString classMember(char32_t codePoint)
{
    if (codePoint < 0x80 && (std::isalnum(int(codePoint)) || codePoint == u'_'))
        return QString(QChar(codePoint));
    return QStringLiteral("\\x{%1}").arg(uint(codePoint), 0, 16);
}

// A character class of a pattern (the text between its brackets) as an expression. A leading "!"
// (or "^") negates it, a backslash makes the next character a member, "a-z" is a range. The class
// matches "/" only when wildcards do. False for a malformed class, with the reason in error.
bool classToRegexpSyntax(QStringView body, bool wildcardsMatchSlash, QString &regexp, QString &error)
{
    const bool negated = body.startsWith(u'!') || body.startsWith(u'^');
    if (negated)
        body = body.mid(1);

    qsizetype i = 0;
    const auto nextMember = [&body, &i]() -> char32_t {
        if (body[i] == u'\\' && i + 1 < body.size())
            ++i;
        char32_t codePoint = body[i].unicode();
        if (body[i].isHighSurrogate() && i + 1 < body.size() && body[i + 1].isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(body[i], body[i + 1]);
            ++i;
        }
        ++i;
        return codePoint;
    };
    QString members;
    bool holdsSlash = false;
    while (i < body.size()) {
        const char32_t first = nextMember();
        char32_t last = first;
        if (i + 1 < body.size() && body[i] == u'-') {
            ++i;
            last = nextMember();
            if (last < first) {
                error = QStringLiteral("range out of order in character class");
                return false;
            }
        }
        members += classMember(first);
        if (last != first)
            members += u'-' + classMember(last);
        holdsSlash = holdsSlash || (first <= u'/' && u'/' <= last);
    }
    if (members.isEmpty()) {
        error = QStringLiteral("empty character class");
        return false;
    }

    if (negated)
        regexp = QLatin1String("[^") + members + (wildcardsMatchSlash ? QString() : QStringLiteral("/")) + u']';
    else
        regexp = (!wildcardsMatchSlash && holdsSlash ? QStringLiteral("(?!/)") : QString()) + u'[' + members + u']';
    return true;
}

} // namespace

void tirvo_exclude_expand_escapes(QByteArray &line)
{
    // The escapes and what each stands for, position by position.
    constexpr std::string_view escapes = "\"#'?abfnrtv";
    constexpr std::string_view expansions = "\"#'?\a\b\f\n\r\t\v";
    static_assert(escapes.size() == expansions.size());

    char *data = line.data();
    const qsizetype size = line.size();
    qsizetype out = 0;
    for (qsizetype in = 0; in < size; ++in) {
        if (data[in] == '\\' && in + 1 < size) {
            // Both bytes are consumed, so the second never starts an escape of its own.
            const auto escape = escapes.find(data[++in]);
            if (escape != std::string_view::npos) {
                data[out++] = expansions[escape];
                continue;
            }
            data[out++] = '\\'; // left for the pattern syntax
        }
        data[out++] = data[in];
    }
    line.truncate(out);
}

bool tirvo_is_windows_reserved_word(QStringView word)
{
    const auto isAsciiLetter = [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
    const auto size = word.size();
    if (size == 2 && word[1] == u':' && isAsciiLetter(word[0]))
        return true;
    if (size == 3 || (size > 3 && word[3] == u'.')) {
        if (startsWithAny(
                word.left(3), {QLatin1String("CON"), QLatin1String("PRN"), QLatin1String("AUX"), QLatin1String("NUL")}))
            return true;
    }
    if (size == 4 || (size > 4 && word[4] == u'.')) {
        if (startsWithAny(word.left(3), {QLatin1String("COM"), QLatin1String("LPT")}) && word[3] >= u'1'
            && word[3] <= u'9')
            return true;
    }
    return word.compare(QLatin1String("CLOCK$"), Qt::CaseInsensitive) == 0
        || word.compare(QLatin1String("$Recycle.Bin"), Qt::CaseInsensitive) == 0;
}

ExcludedFiles::ExcludedFiles(const QString &localPath)
    : _localPath(localPath.endsWith(u'/') ? localPath : localPath + u'/')
{
}

ExcludedFiles::~ExcludedFiles() = default;

void ExcludedFiles::addExcludeFilePath(const QString &path)
{
    if (lastComponent(path).compare(QLatin1String("sync-exclude.lst"), Qt::CaseInsensitive) == 0)
        registerExcludeFile(path, _localPath);
    else
        registerExcludeFile(path, path.left(path.lastIndexOf(u'/', -2) + 1));
}

void ExcludedFiles::addSyncFolderExcludeFilePath(const QString &path)
{
    registerExcludeFile(path, _localPath);
}

void ExcludedFiles::registerExcludeFile(const QString &path, const BasePathString &basePath)
{
    QStringList &files = _excludeFiles[basePath];
    if (!files.contains(path))
        files.append(path);
}

void ExcludedFiles::setExcludeConflictFiles(bool value)
{
    _excludeConflictFiles = value;
    _folderVerdicts.clear();
}

void ExcludedFiles::setWildcardsMatchSlash(bool value)
{
    _wildcardsMatchSlash = value;
    prepare();
}

void ExcludedFiles::setClientVersion(Version version)
{
    _clientVersion = version;
}

void ExcludedFiles::addManualExclude(const QString &expr)
{
    addManualExclude(expr, _localPath);
}

void ExcludedFiles::addManualExclude(const QString &expr, const BasePathString &basePath)
{
    if (expr.trimmed() == u"*")
        return; // would exclude everything

    _manualExcludes[basePath].append(expr);
    _allExcludes[basePath].append(expr);
    prepare(basePath);
}

void ExcludedFiles::clearManualExcludes()
{
    _manualExcludes.clear();
    reloadExcludeFiles();
}

bool ExcludedFiles::reloadExcludeFiles()
{
    _allExcludes.clear();
    bool success = true;
    for (const auto &basePath : _excludeFiles.keys())
        success = readBasePath(basePath) && success;
    for (const auto &basePath : _manualExcludes.keys()) {
        if (!_excludeFiles.contains(basePath))
            readBasePath(basePath);
    }
    prepare();
    return success;
}

bool ExcludedFiles::readBasePath(const BasePathString &basePath)
{
    bool success = true;
    QStringList patterns;
    const auto files = _excludeFiles.find(basePath);
    if (files != _excludeFiles.end()) {
        for (auto path = files->begin(); path != files->end();) {
            QFile file(*path);
            const FileStamp stamp = stampOf(QFileInfo(*path));
            if (!file.exists()) {
                // Forgotten until it is registered again.
                _readStamps.remove(*path);
                path = files->erase(path);
                continue;
            }
            if (file.open(QIODevice::ReadOnly)) {
                qCDebug(lcExcludedFiles) << "Reading exclude file" << *path;
                patterns += readExcludeFile(file);
            } else {
                qWarning() << "System exclude list file could not be opened:" << *path;
                success = false;
            }
            _readStamps.insert(*path, stamp);
            ++path;
        }
    }
    patterns += _manualExcludes.value(basePath);

    if (patterns.isEmpty())
        _allExcludes.remove(basePath);
    else
        _allExcludes.insert(basePath, patterns);
    return success;
}

void ExcludedFiles::loadExcludeFilePatterns(const QString &basePath, QFile &file)
{
    const QStringList patterns = readExcludeFile(file);
    if (patterns.isEmpty())
        return;
    _allExcludes[basePath] += patterns;
    prepare(basePath);
}

QStringList ExcludedFiles::readExcludeFile(QFile &file) const
{
    QStringList patterns;
    while (!file.atEnd()) {
        QByteArray line = file.readLine().trimmed();
        if (file.error() != QFileDevice::NoError) {
            qCWarning(lcExcludedFiles).noquote()
                << QStringLiteral("failed to load exclude patterns from file, assume empty ignore list fileName=%1 "
                                  "error=%2 errorString=%3")
                       .arg(file.fileName())
                       .arg(int(file.error()))
                       .arg(file.errorString());
            break;
        }
        if (line.startsWith("#!version") && !versionDirectiveKeepNextLine(line))
            file.readLine(); // the line the directive drops, whatever it holds
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (QString::fromUtf8(line).trimmed() == u"*")
            continue; // would exclude everything
        tirvo_exclude_expand_escapes(line);
        patterns.append(QString::fromUtf8(line));
    }
    return patterns;
}

bool ExcludedFiles::versionDirectiveKeepNextLine(const QByteArray &directive) const
{
    if (!directive.startsWith("#!version"))
        return true;
    const QList<QByteArray> parts = directive.split(' ');
    if (parts.size() != 3)
        return true;
    const QList<QByteArray> numbers = parts[2].split('.');
    if (numbers.size() != 3)
        return true;
    const Version version {numbers[0].toInt(), numbers[1].toInt(), numbers[2].toInt()};

    const QByteArray &op = parts[1];
    if (op == "<")
        return _clientVersion < version;
    if (op == ">")
        return _clientVersion > version;
    if (op == "<=")
        return _clientVersion <= version;
    if (op == ">=")
        return _clientVersion >= version;
    if (op == "==")
        return _clientVersion == version;
    return true;
}

QStringList ExcludedFiles::activeExcludePatterns() const
{
    QSet<QString> distinct;
    for (const QStringList &patterns : _allExcludes)
        distinct.unite(QSet<QString>(patterns.cbegin(), patterns.cend()));
    return distinct.values();
}

QString ExcludedFiles::convertToRegexpSyntax(QString exclude, bool wildcardsMatchSlash, QString *error)
{
    // The expression of the text between two stars has a fixed width; segments[0] lies before the
    // first star. A run of stars is one star.
    QStringList segments(1);
    QString literal;
    const auto flushLiteral = [&] {
        segments.last() += QRegularExpression::escape(literal);
        literal.clear();
    };

    const qsizetype size = exclude.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = exclude[i];
        if (c == u'*') {
            flushLiteral();
            if (segments.size() == 1 || !segments.last().isEmpty())
                segments.append(QString());
        } else if (c == u'?') {
            flushLiteral();
            segments.last() += wildcardsMatchSlash ? QLatin1String(".") : QLatin1String("[^/]");
        } else if (c == u'[') {
            qsizetype close = -1;
            for (qsizetype j = i + 1; j < size; ++j) {
                if (exclude[j] == u'\\' && j + 1 < size && exclude[j + 1] == u']') {
                    ++j;
                } else if (exclude[j] == u']') {
                    close = j;
                    break;
                }
            }
            if (close < 0) {
                literal += c; // no class: a plain bracket
                continue;
            }
            flushLiteral();
            QString characterClass;
            QString classError;
            if (!classToRegexpSyntax(
                    QStringView(exclude).mid(i + 1, close - i - 1), wildcardsMatchSlash, characterClass, classError)) {
                if (error)
                    *error = classError;
                return QString();
            }
            segments.last() += characterClass;
            i = close;
        } else if (c == u'\\' && i + 1 < size) {
            const QChar next = exclude[++i];
            if (next != u'*' && next != u'?' && next != u'[' && next != u'\\')
                literal += c; // the backslash is literal too
            literal += next;
        } else {
            literal += c;
        }
    }
    flushLiteral();

    // Every star but the last takes the shortest run after which its segment fits, and is never
    // tried again (an atomic group). For segments of fixed width the earliest fit never loses a
    // match, and so a failing match costs linear time instead of a power of the name's length.
    const QLatin1String star = wildcardsMatchSlash ? QLatin1String(".*") : QLatin1String("[^/]*");
    QString regexp = segments.first();
    for (qsizetype i = 1; i + 1 < segments.size(); ++i)
        regexp += QLatin1String("(?>") + star + u'?' + segments[i] + u')';
    if (segments.size() > 1)
        regexp += star + segments.last();
    return regexp;
}

QString ExcludedFiles::extractBnameTrigger(const QString &exclude, bool wildcardsMatchSlash)
{
    const QString name = exclude.mid(exclude.lastIndexOf(u'/') + 1);
    if (!wildcardsMatchSlash)
        return name;

    // A wildcard may have swallowed slashes: only what follows the last one is sure to be in the name.
    const auto isWildcard = [](QChar c) { return c == u'*' || c == u'?'; };
    qsizetype i = name.size() - 1;
    while (i >= 0 && isWildcard(name[i]))
        --i;
    while (i >= 0 && !isWildcard(name[i]))
        --i;
    if (i < 0)
        return name;
    return u'*' + name.mid(i + 1);
}

void ExcludedFiles::prepare()
{
    _folderVerdicts.clear();
    _matchers.removeIf([this](const Matchers &matchers) { return !_allExcludes.contains(matchers.basePath); });
    for (const auto &basePath : _allExcludes.keys())
        prepare(basePath);
}

void ExcludedFiles::prepare(const BasePathString &basePath)
{
    _folderVerdicts.clear();
    const QStringList patterns = _allExcludes.value(basePath);
    const auto existing = std::find_if(_matchers.begin(), _matchers.end(),
        [&basePath](const Matchers &matchers) { return matchers.basePath == basePath; });
    // Lists outside the sync folder govern none of its paths.
    if (patterns.isEmpty() || !basePath.startsWith(_localPath)) {
        if (existing != _matchers.end())
            _matchers.erase(existing);
        return;
    }
    if (existing != _matchers.end() && existing->compiledFrom == patterns
        && existing->wildcardsMatchSlash == _wildcardsMatchSlash)
        return; // compiled from these very patterns already

    // The reason why an expression cannot be compiled; empty when it can.
    const auto invalidReason = [](const QString &regexp) {
        const QRegularExpression check(QLatin1String("(?:") + regexp + u')');
        return check.isValid() ? QString() : check.errorString();
    };

    const QString relativePrefix = basePath.mid(_localPath.size());
    Matchers matchers;
    matchers.nameStarts.emplace();
    matchers.ignoreCase = Utility::fsCasePreserving();
    QList<CompiledPattern> compiled;
    for (const QString &original : patterns) {
        // Patterns and paths meet in normalisation form C, whatever form the name has on disk.
        QString pattern = Utility::normalizedName(original);
        if (pattern.startsWith(u'\n') || pattern.startsWith(u'\r'))
            continue;
        const bool folderOnly = pattern.endsWith(u'/');
        if (folderOnly)
            pattern.chop(1);
        const bool removing = pattern.startsWith(u']');
        if (removing)
            pattern.remove(0, 1);
        const bool fullPath = pattern.contains(u'/');
        if (fullPath)
            pattern.prepend(relativePrefix); // anchored at the sync folder

        CompiledPattern entry;
        entry.original = original;
        QString error;
        entry.regexp = convertToRegexpSyntax(pattern, _wildcardsMatchSlash, &error);
        if (fullPath && error.isEmpty()) {
            entry.trigger = convertToRegexpSyntax(extractBnameTrigger(pattern, _wildcardsMatchSlash), true, &error);
            entry.triggerGroup = folderOnly ? TriggerDir : TriggerAny;
        }
        if (error.isEmpty())
            error = invalidReason(entry.regexp);
        if (error.isEmpty() && fullPath)
            error = invalidReason(entry.trigger);
        if (!error.isEmpty()) {
            // One bad line must not switch off the rest of its list.
            qCWarning(lcExcludedFiles) << "Ignoring exclude pattern" << original << "of" << basePath
                                       << "- it is not a valid pattern:" << error;
            continue;
        }
        if (matchers.nameStarts) {
            // A full-path pattern is tried only on a path whose name its name part matches: that
            // part's first character counts. Where case is ignored, a character outside ASCII may
            // fold to others: no name is passed over then.
            const auto first
                = fixedFirstCharacter(fullPath ? extractBnameTrigger(pattern, _wildcardsMatchSlash) : pattern);
            if (!first || (matchers.ignoreCase && first->unicode() >= 0x80))
                matchers.nameStarts.reset();
            else if (matchers.ignoreCase)
                matchers.nameStarts->append(first->toLower()).append(first->toUpper());
            else
                matchers.nameStarts->append(*first);
        }
        if (fullPath)
            entry.group = folderOnly ? (removing ? FullDirRemove : FullDir) : (removing ? FullAnyRemove : FullAny);
        else
            entry.group = folderOnly ? (removing ? BaseDirRemove : BaseDir) : (removing ? BaseAnyRemove : BaseAny);
        compiled.append(entry);
    }

    matchers.basePath = basePath;
    matchers.relativePrefix = relativePrefix;
    matchers.compiledFrom = patterns;
    matchers.wildcardsMatchSlash = _wildcardsMatchSlash;
    compileChunks(matchers.chunks, compiled, basePath);

    if (existing != _matchers.end())
        *existing = std::move(matchers);
    else
        _matchers.append(std::move(matchers));
    std::sort(_matchers.begin(), _matchers.end(),
        [](const Matchers &a, const Matchers &b) { return a.relativePrefix < b.relativePrefix; });
}

void ExcludedFiles::compileChunks(
    QList<MatcherChunk> &chunks, std::span<const CompiledPattern> patterns, const BasePathString &basePath)
{
    if (patterns.empty())
        return;

    std::array<QString, PatternGroupCount> groups;
    const auto append = [&groups](int group, const QString &regexp) {
        if (!groups[group].isEmpty())
            groups[group] += u'|';
        groups[group] += regexp;
    };
    for (const CompiledPattern &pattern : patterns) {
        append(pattern.group, pattern.regexp);
        if (pattern.triggerGroup >= 0)
            append(pattern.triggerGroup, pattern.trigger);
    }
    for (QString &group : groups) {
        if (group.isEmpty())
            group = QStringLiteral("a^"); // matches nothing
    }

    const auto options
        = Utility::fsCasePreserving() ? QRegularExpression::CaseInsensitiveOption : QRegularExpression::NoPatternOption;
    MatcherChunk chunk {
        QRegularExpression(QStringLiteral("^(?P<exclude>%1)$|^(?P<excluderemove>%2)$|^(?P<trigger>%3)$")
                               .arg(groups[BaseAny], groups[BaseAnyRemove], groups[TriggerAny]),
            options),
        QRegularExpression(QStringLiteral("^(?P<exclude>%1|%2)$|^(?P<excluderemove>%3|%4)$|^(?P<trigger>%5|%6)$")
                               .arg(groups[BaseAny], groups[BaseDir], groups[BaseAnyRemove], groups[BaseDirRemove],
                                   groups[TriggerAny], groups[TriggerDir]),
            options),
        QRegularExpression(QStringLiteral("^(?P<exclude>%1)(?:$|/)|^(?P<excluderemove>%2)(?:$|/)")
                               .arg(groups[FullAny], groups[FullAnyRemove]),
            options),
        QRegularExpression(QStringLiteral("^(?P<exclude>%1|%2)(?:$|/)|^(?P<excluderemove>%3|%4)(?:$|/)")
                               .arg(groups[FullAny], groups[FullDir], groups[FullAnyRemove], groups[FullDirRemove]),
            options),
    };
    const std::array<QRegularExpression *, 4> expressions {
        &chunk.bnameFile, &chunk.bnameDir, &chunk.fullFile, &chunk.fullDir};
    const auto invalid = std::find_if(
        expressions.begin(), expressions.end(), [](const QRegularExpression *e) { return !e->isValid(); });
    if (invalid == expressions.end()) {
        for (QRegularExpression *expression : expressions)
            expression->optimize();
        chunks.append(std::move(chunk));
        return;
    }
    if (patterns.size() == 1) {
        qCWarning(lcExcludedFiles) << "Ignoring exclude pattern" << patterns.front().original << "of" << basePath
                                   << "- it is too large:" << (*invalid)->errorString();
        return;
    }
    // Too many patterns for one expression: each half gets its own.
    const auto half = patterns.size() / 2;
    compileChunks(chunks, patterns.first(half), basePath);
    compileChunks(chunks, patterns.subspan(half), basePath);
}

bool ExcludedFiles::Matchers::mayMatchName(QStringView name) const
{
    if (!nameStarts || name.isEmpty())
        return true;
    const QChar first = name.front();
    // Where case is ignored, a character outside ASCII may fold to one of the starts.
    return (ignoreCase && first.unicode() >= 0x80) || nameStarts->contains(first);
}

const ExcludedFiles::Matchers *ExcludedFiles::matchersFor(QStringView relativePrefix) const
{
    const auto found = std::lower_bound(_matchers.cbegin(), _matchers.cend(), relativePrefix,
        [](const Matchers &matchers, QStringView prefix) { return QStringView(matchers.relativePrefix) < prefix; });
    return found != _matchers.cend() && found->relativePrefix == relativePrefix ? &*found : nullptr;
}

TIRVO_EXCLUDE_TYPE ExcludedFiles::entryVerdict(const QString &path, TirvoEnums::ItemType type) const
{
    const auto builtin = matchBuiltinExclusions(path, _excludeConflictFiles);
    if (builtin != TIRVO_EXCLUDE_NONE || !isPatternType(type))
        return builtin;

    // The strongest answer of all chunks of a base path, as one expression holding all of them
    // would give it: a plain exclusion before a removing one before a mere trigger.
    enum class Hit { None, Trigger, Remove, Exclude };
    const auto strongestHit
        = [](const Matchers &matchers, QRegularExpression MatcherChunk::*which, QStringView subject) {
              Hit strongest = Hit::None;
              for (const MatcherChunk &chunk : matchers.chunks) {
                  const auto match = (chunk.*which).match(subject);
                  if (!match.hasMatch())
                      continue;
                  if (match.hasCaptured(u"exclude"))
                      return Hit::Exclude;
                  strongest = std::max(strongest, match.hasCaptured(u"excluderemove") ? Hit::Remove : Hit::Trigger);
              }
              return strongest;
          };
    const auto verdictOf
        = [](Hit hit) { return hit == Hit::Exclude ? TIRVO_EXCLUDE_BY_PATTERN : TIRVO_EXCLUDE_AND_DELETE; };

    const bool isDir = type == TirvoEnums::ItemTypeDirectory;
    const QStringView name = lastComponent(path);
    // The lists of the folders above the entry govern it, the nearest first.
    QStringView above(path);
    for (;;) {
        const qsizetype slash = above.lastIndexOf(u'/');
        if (const Matchers *matchers = matchersFor(above.left(slash + 1)); matchers && matchers->mayMatchName(name)) {
            const Hit nameHit
                = strongestHit(*matchers, isDir ? &MatcherChunk::bnameDir : &MatcherChunk::bnameFile, name);
            if (nameHit != Hit::None) {
                // A full-path pattern is anchored at the root of the path, so it answers before a name
                // pattern, as it does when the whole path is matched at once.
                const Hit pathHit
                    = strongestHit(*matchers, isDir ? &MatcherChunk::fullDir : &MatcherChunk::fullFile, path);
                if (pathHit != Hit::None)
                    return verdictOf(pathHit);
                if (nameHit != Hit::Trigger)
                    return verdictOf(nameHit);
            }
            // Nothing here: the lists further up still apply.
        }
        if (slash < 0)
            break;
        above = above.left(slash);
    }
    return TIRVO_EXCLUDE_NONE;
}

TIRVO_EXCLUDE_TYPE ExcludedFiles::traversalPatternMatch(const QString &path, TirvoEnums::ItemType type)
{
    // Folders are visited before their contents, so a folder's own list is ready for its entries.
    if (type == TirvoEnums::ItemTypeDirectory)
        refreshFolderExcludeFile(path);
    return entryVerdict(Utility::normalizedName(path), type);
}

TIRVO_EXCLUDE_TYPE ExcludedFiles::fullPatternMatch(const QString &path, TirvoEnums::ItemType type) const
{
    const QString relative = Utility::normalizedName(path.startsWith(_localPath) ? path.mid(_localPath.size()) : path);
    // Judges the folders above the path as a traversal does before it reaches the path, so that both
    // give the same verdict: an excluded folder excludes everything below it.
    if (const qsizetype slash = relative.lastIndexOf(u'/'); slash >= 0) {
        const auto verdict = folderVerdict(relative.left(slash));
        if (verdict != TIRVO_EXCLUDE_NONE)
            return verdict;
    }
    return entryVerdict(relative, type);
}

TIRVO_EXCLUDE_TYPE ExcludedFiles::folderVerdict(const QString &folder) const
{
    if (const auto kept = _folderVerdicts.constFind(folder); kept != _folderVerdicts.cend())
        return *kept;
    // The first excluded folder from the top down, as a traversal meets them.
    const qsizetype slash = folder.lastIndexOf(u'/');
    auto verdict = slash < 0 ? TIRVO_EXCLUDE_NONE : folderVerdict(folder.left(slash));
    if (verdict == TIRVO_EXCLUDE_NONE)
        verdict = entryVerdict(folder, TirvoEnums::ItemTypeDirectory);
    if (_folderVerdicts.size() >= maxFolderVerdicts)
        _folderVerdicts.clear();
    _folderVerdicts.insert(folder, verdict);
    return verdict;
}

void ExcludedFiles::refreshFolderExcludeFile(const QString &folderPath)
{
    const QString filePath = _localPath + folderPath + u'/' + folderExcludeFileName;
    const QFileInfo info(filePath);
    const auto known = _readStamps.constFind(filePath);
    if (known == _readStamps.cend()) {
        if (!FileSystem::isReadable(filePath, info))
            return;
        addExcludeFilePath(filePath);
    } else if (*known == stampOf(info)) {
        return; // read already and unchanged since
    }
    const BasePathString basePath = _localPath + folderPath + u'/';
    readBasePath(basePath);
    prepare(basePath);
}

ExcludedFiles::FileStamp ExcludedFiles::stampOf(const QFileInfo &info)
{
    if (!info.exists())
        return {};
    return {info.lastModified(), info.metadataChangeTime(), info.size()};
}

bool ExcludedFiles::isExcluded(const QString &filePath, const QString &basePath, bool excludeHidden) const
{
    return isExcluded(filePath, basePath, excludeHidden,
        FileSystem::isDir(filePath) ? TirvoEnums::ItemTypeDirectory : TirvoEnums::ItemTypeFile);
}

bool ExcludedFiles::isExcluded(
    const QString &filePath, const QString &basePath, bool excludeHidden, TirvoEnums::ItemType type) const
{
    if (!filePath.startsWith(basePath, Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive))
        return true; // outside the folder

    if (excludeHidden) {
        QString path = filePath.endsWith(u'/') ? filePath.chopped(1) : filePath;
        while (path.size() > basePath.size()) {
            const QStringView name = lastComponent(path);
            if (name != folderExcludeFileName && (name.startsWith(u'.') || FileSystem::isFileHidden(path)))
                return true;
            path.truncate(path.lastIndexOf(u'/'));
        }
    }

    QString relative = filePath.mid(basePath.size());
    if (relative.endsWith(u'/'))
        relative.chop(1);
    return fullPatternMatch(relative, type) != TIRVO_EXCLUDE_NONE;
}

#include "moc_excludedfiles.cpp"
