// Conflict file names: recognising them, and finding the name of the file a conflict copy belongs
// to, which must give back the original name for every copy the client names itself.
//
// Input: a file name, a line feed and a user name.
#include "fuzzsupport.h"
#include "utility.h"

using namespace Qiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::setUp();
    const QByteArray input = Fuzz::bytes(data, size);
    (void)Utility::conflictFileBaseNameFromPattern(input);
    (void)Utility::isConflictFile(QString::fromUtf8(input));
    (void)Utility::isCaseClashConflictFile(QString::fromUtf8(input));

    const auto [fileNameBytes, userBytes] = Fuzz::splitFirstLine(input);
    const QString fileName = QString::fromUtf8(fileNameBytes);
    static const QDateTime time(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC);
    const QString conflictName = Utility::makeConflictFileName(fileName, time, QString::fromUtf8(userBytes));
    FUZZ_CHECK(Utility::isConflictFile(conflictName));

    // The client writes its marker before the extension of the last component: as long as that
    // extension holds no marker of its own, the marker leads back to the original name.
    const auto slash = fileName.lastIndexOf(u'/');
    const auto dot = fileName.lastIndexOf(u'.');
    const QString extension = dot > slash + 1 ? fileName.mid(dot) : QString();
    if (!extension.contains(QLatin1String("_conflict-")) && !extension.contains(QLatin1String("(conflicted copy")))
        FUZZ_CHECK(Utility::conflictFileBaseNameFromPattern(conflictName.toUtf8()) == fileName.toUtf8());
    return 0;
}
