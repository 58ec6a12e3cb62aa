/*
 * Writes and reads an emoji as two texts in one fixed order, which both operators must share for
 * stored entries to stay readable.
 */
#include "emoji/emoji.h"

#include <QDataStream>

namespace Qiv {

QDataStream &operator<<(QDataStream &stream, const Emoji &emoji)
{
    return stream << emoji.unicode << emoji.shortname;
}

QDataStream &operator>>(QDataStream &stream, Emoji &emoji)
{
    stream >> emoji.unicode >> emoji.shortname;
    emoji.isCustom = emoji.unicode.startsWith(QLatin1String("image://"));
    return stream;
}

} // namespace Qiv
