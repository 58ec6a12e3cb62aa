#pragma once

#include <QStringList>

namespace Qiv::WordList {

/// `count` distinct words of the mnemonic word list, in the order they were drawn at random.
/// Empty when the count is outside 0 to 2048 or the random generator fails.
QStringList getRandomWords(int count);

/// A random number from 0 to `bound` - 1 (`bound` > 0); -1 when the random generator fails.
int getRandomNumber(int bound);

/// The strings joined with nothing between them.
QString getUnifiedString(const QStringList &strings);

} // namespace Qiv::WordList
