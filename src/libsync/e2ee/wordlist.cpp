/*
 * Draws distinct random words from a fixed table of 2048, using random bytes from
 * EncryptionHelper, and joins strings without a separator; a failed draw travels up as -1 and
 * turns into an empty list.
 */
#include "e2ee/wordlist.h"

#include "e2ee/encryptionhelper.h"

#include <QtEndian>
#include <array>

namespace Qiv::WordList {

namespace {
constexpr std::array<const char *, 2048> words = {
#include "e2ee/wordlistenglish.inc"
};
} // namespace

QStringList getRandomWords(int count)
{
    if (count < 0 || count > static_cast<int>(words.size())) {
        qCWarning(lcCse) << "Cannot draw" << count << "distinct words from a list of" << words.size();
        return {};
    }
    QStringList result;
    result.reserve(count);
    // A repeated word is discarded and drawn again; the loop relies on the check above, which
    // keeps count within the table's size.
    while (result.size() < count) {
        const int index = getRandomNumber(static_cast<int>(words.size()));
        if (index < 0)
            return {};
        const QString word = QString::fromLatin1(words.at(index));
        if (!result.contains(word))
            result.append(word);
    }
    return result;
}

int getRandomNumber(int bound)
{
    if (bound <= 0)
        return -1;
    const QByteArray random = EncryptionHelper::generateRandom(8);
    if (random.size() != 8)
        return -1;
    // Bytes 4 to 7, big-endian; with a power of two as the bound every number is equally likely.
    const quint32 value = qFromBigEndian<quint32>(random.constData() + 4);
    // For a bound of 2048 this keeps the low 11 bits: a value of 5000 gives 904.
    return static_cast<int>(value % static_cast<quint32>(bound));
}

QString getUnifiedString(const QStringList &strings)
{
    return strings.join(QString());
}

} // namespace Qiv::WordList
