// Exclude lists and matching: an exclude file of the input read and compiled, and paths matched
// against it by both matching functions, which must agree. Each pattern is also matched on its own
// and compared with the C library's fnmatch where both read a pattern alike.
//
// Input: the exclude file, a line "----", then one path per line (a trailing "/" marks a folder).
// A first line "#slash" lets wildcards match "/".
#include "excludedfiles.h"
#include "fuzzsupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <clocale>
#include <fnmatch.h>

using namespace Qiv;

namespace {

// Walks to a path the way discovery does: the folders above it first, and not into an excluded one.
TIRVO_EXCLUDE_TYPE traverseTo(ExcludedFiles &excludes, const QString &path, TirvoEnums::ItemType type)
{
    for (qsizetype slash = path.indexOf(u'/'); slash >= 0; slash = path.indexOf(u'/', slash + 1)) {
        const auto verdict = excludes.traversalPatternMatch(path.left(slash), TirvoEnums::ItemTypeDirectory);
        if (verdict != TIRVO_EXCLUDE_NONE)
            return verdict;
    }
    return excludes.traversalPatternMatch(path, type);
}

// Whether fnmatch reads the pattern as the exclusion rules do: printable ASCII without escapes and
// without the bracket expressions that only fnmatch knows ("[:alpha:]", "[=a=]", "[.a.]").
bool fnmatchReadsAlike(const QByteArray &pattern)
{
    for (const char c : pattern) {
        if (c < 0x20 || c > 0x7e || c == '\\')
            return false;
    }
    return !pattern.contains("[:") && !pattern.contains("[=") && !pattern.contains("[.") && !pattern.contains("[]")
        && !pattern.contains("[!]") && !pattern.contains("[^]");
}

void compareWithFnmatch(const QByteArray &pattern, const QList<QByteArray> &paths, bool wildcardsMatchSlash)
{
    if (!fnmatchReadsAlike(pattern))
        return;
    QString error;
    const QString regexp
        = ExcludedFiles::convertToRegexpSyntax(QString::fromLatin1(pattern), wildcardsMatchSlash, &error);
    if (!error.isEmpty())
        return;
    const QRegularExpression whole(QLatin1String("^(?:") + regexp + QLatin1String(")$"));
    FUZZ_CHECK(whole.isValid());
    for (const QByteArray &path : paths) {
        if (!fnmatchReadsAlike(path))
            continue;
        const int expected = fnmatch(pattern.constData(), path.constData(), wildcardsMatchSlash ? 0 : FNM_PATHNAME);
        if (expected != 0 && expected != FNM_NOMATCH)
            continue;
        FUZZ_CHECK(whole.match(QString::fromLatin1(path)).hasMatch() == (expected == 0));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::setUp();
    // Ranges of bracket expressions by code point, as the exclusion rules read them.
    static const bool cCollation = std::setlocale(LC_COLLATE, "C") != nullptr;
    FUZZ_CHECK(cCollation);
    const QByteArray input = Fuzz::bytes(data, size);
    const auto separator = input.indexOf("\n----\n");
    const QByteArray list = separator < 0 ? input : input.left(separator + 1);
    const QList<QByteArray> paths = separator < 0 ? QList<QByteArray>() : input.mid(separator + 6).split('\n');
    const bool wildcardsMatchSlash = list.startsWith("#slash");

    static const QString local = []() -> QString {
        QDir().mkpath(Fuzz::scratchFolder() + QStringLiteral("/sync"));
        return Fuzz::scratchFolder() + QStringLiteral("/sync/");
    }();
    const QString listPath = Fuzz::scratchFolder() + QStringLiteral("/sync-exclude.lst");
    QFile listFile(listPath);
    if (!listFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    listFile.write(list);
    listFile.close();

    ExcludedFiles excludes(local);
    excludes.setWildcardsMatchSlash(wildcardsMatchSlash);
    excludes.addExcludeFilePath(listPath);
    FUZZ_CHECK(excludes.reloadExcludeFiles());
    (void)excludes.activeExcludePatterns();

    for (const QByteArray &line : paths) {
        QString path = QString::fromUtf8(line);
        const bool folder = path.endsWith(u'/');
        if (folder)
            path.chop(1);
        if (path.isEmpty() || path.startsWith(u'/') || path.contains(QLatin1String("//")))
            continue;
        const auto type = folder ? TirvoEnums::ItemTypeDirectory : TirvoEnums::ItemTypeFile;
        // A walk of the tree and a look at the whole path give one verdict.
        FUZZ_CHECK(excludes.fullPatternMatch(path, type) == traverseTo(excludes, path, type));
    }

    for (QByteArray line : list.split('\n')) {
        (void)excludes.versionDirectiveKeepNextLine(line);
        tirvo_exclude_expand_escapes(line);
        compareWithFnmatch(line.trimmed(), paths, wildcardsMatchSlash);
    }
    return 0;
}
