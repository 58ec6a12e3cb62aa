#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

class QDataStream;

namespace Qiv {

/// One entry of the emoji picker: the emoji as text, its shortcode (":name:") and whether it is a
/// picture ("image://..." text) rather than a character.
///
/// The stream form, in which the picker's history is stored in the settings, holds the two texts
/// only; reading sets isCustom exactly when the text begins with "image://".
struct Emoji
{
    Q_GADGET
    Q_PROPERTY(QString unicode MEMBER unicode)
    Q_PROPERTY(QString shortname MEMBER shortname)
    Q_PROPERTY(bool isCustom MEMBER isCustom)

public:
    QString unicode;
    QString shortname;
    bool isCustom = false;
};

QDataStream &operator<<(QDataStream &stream, const Emoji &emoji);
QDataStream &operator>>(QDataStream &stream, Emoji &emoji);

} // namespace Qiv

Q_DECLARE_METATYPE(Qiv::Emoji)
