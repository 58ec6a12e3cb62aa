#pragma once

#include "syncitemenums.h"

#include <QByteArray>
#include <QList>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QString>
#include <QVariant>
#include <concepts>
#include <type_traits>

class QObject;

namespace Qiv {

/// The text of one log message, built exactly as a QDebug stream with its default settings builds
/// it, for the messages written for every synchronised item, where a stream per message and the
/// formatting of each item through it cost more than the rest of the work around them.
///
/// Items are separated by one space, as QDebug separates them: a C string is written as it is; a
/// QString or QByteArray in double quotes with QDebug's escapes; a number in decimal; a bool as
/// "true" or "false"; an enum registered with Q_ENUM or Q_ENUM_NS (and without a QDebug operator of
/// its own) as "Scope::Key"; a QObject
/// pointer as "ClassName(0x...)". A text that needs escapes, an enum value without a key and an
/// object with a name are formatted by QDebug itself, so the text is the same in every case.
///
/// Write it with write(), or with `qCInfo(category).noquote() << line.text();`: the message is then
/// byte for byte the one the stream would have made.
class LogLine
{
public:
    explicit LogLine(qsizetype reserve = 160);

    LogLine &operator<<(const char *text);
    LogLine &operator<<(const QString &text);
    LogLine &operator<<(const QByteArray &bytes);
    LogLine &operator<<(bool value);
    LogLine &operator<<(int value);
    LogLine &operator<<(qint64 value);
    LogLine &operator<<(quint64 value);
    LogLine &operator<<(const QObject *object);
    /// A char would be taken for a number here, but QDebug writes it as a character.
    LogLine &operator<<(char) = delete;
    /// Any other pointer would be taken for a bool here.
    LogLine &operator<<(const void *) = delete;
    /// An enum with a QDebug operator of its own is written by that operator, not as its key.
    LogLine &operator<<(EncryptionStatusEnums::JournalDbEncryptionStatus) = delete;

    /// As QDebug writes a QVariant: "QVariant(Invalid)", "QVariant(int, 201)", "QVariant(QString, "text")";
    /// a value of another type is formatted by QDebug. Only a QVariant itself: any other value
    /// would be taken for one here.
    template<typename Variant>
    requires std::same_as<Variant, QVariant> LogLine &operator<<(const Variant &value)
    {
        appendVariant(value);
        return *this;
    }
    /// As QDebug writes a list of byte arrays: QList("a", "b").
    LogLine &operator<<(const QList<QByteArray> &list);

    template<typename Enum>
    requires(std::is_enum_v<Enum> &&bool(QtPrivate::IsQEnumHelper<Enum>::Value)) LogLine &operator<<(Enum value)
    {
        appendEnum(QMetaEnum::fromType<Enum>(), int(value));
        return *this;
    }

    /// The message so far.
    const QString &text() const;

    /// Hands the message to Qt's message handler as `qCInfo(category).noquote() << text()` (for
    /// that type) does, when the category is enabled for the type; without the QDebug stream,
    /// which costs about as much as building the line. The handler gets no file, line or function.
    void write(const QLoggingCategory &category, QtMsgType type = QtInfoMsg) const;

private:
    void appendEnum(const QMetaEnum &metaEnum, int value);
    void appendVariant(const QVariant &value);
    void appendQuoted(const QString &text);
    void appendQuoted(const QByteArray &bytes);
    /// Separates the item that follows from the one before, if any.
    void beginItem();
    /// Starts an item of at most room characters, separated from the one before: where its
    /// characters go, to be ended with endItem() at the character after its last.
    char16_t *beginItem(qsizetype room);
    void endItem(const char16_t *end);
    /// An item of Latin-1 characters.
    void appendLatin1Item(const char *text, qsizetype length);

    QString _text;
    int _items = 0;
};

/// Hands a message to Qt's message handler as LogLine::write() does.
void writeLogMessage(const QLoggingCategory &category, QtMsgType type, const QString &message);

/// Appends the decimal digits of value (with "-" when negative), as QString::number writes them.
void appendNumber(QString &text, qint64 value);

/// Appends UTF-8 text, as QString::fromUtf8 reads it.
void appendUtf8(QString &text, QByteArrayView utf8);

} // namespace Qiv
