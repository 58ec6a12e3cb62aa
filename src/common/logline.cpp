/*
 * Builds the text of one log message in a single string and hands it to Qt's message handler.
 * Values are streamed in one after another; each begins an item, and a shared item count decides
 * whether a space goes before it. Common values are written straight into the string in QDebug's
 * notation, and the rest are formatted by QDebug itself and appended. Writing the message leaves
 * the text as it is and applies the category's filter only then.
 */
#include "logline.h"

#include <QDebug>
#include <QObject>
#include <array>
#include <charconv>
#include <cstring>

namespace Qiv {

namespace {
/// Whether QDebug writes the character as it is between its quotes.
constexpr bool isPlain(char16_t c)
{
    // A false answer merely sends the text through QDebug, which costs time; a wrong true would
    // leave out an escape. Everything outside printable ASCII is therefore refused, even letters
    // that QDebug would leave alone.
    return c >= 0x20 && c < 0x7f && c != u'"' && c != u'\\';
}

/// What a QDebug stream without spaces writes for the value.
template<typename T>
QString formattedByQDebug(const T &value)
{
    QString text;
    // Without nospace() QDebug would add separators of its own to the one that beginItem() writes.
    QDebug(&text).nospace() << value;
    return text;
}
} // namespace

LogLine::LogLine(qsizetype reserve)
{
    _text.reserve(reserve);
}

void appendNumber(QString &text, qint64 value)
{
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run
    // out of room and its error code needs no check.
    std::array<char, 24> digits;
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    text += QLatin1StringView(digits.data(), end);
}

void appendUtf8(QString &text, QByteArrayView utf8)
{
    // ASCII bytes mean the same in Latin-1 and UTF-8, so they can be widened without decoding.
    // Other text must be decoded, or a two-byte letter would appear as two characters.
    if (QtPrivate::isAscii(QLatin1StringView(utf8)))
        text += QLatin1StringView(utf8);
    else
        text += QString::fromUtf8(utf8);
}

LogLine &LogLine::operator<<(const char *text)
{
    beginItem();
    // Plain C strings go in without quotes or escapes, unlike QString and QByteArray values.
    appendUtf8(_text, QByteArrayView(text));
    return *this;
}

LogLine &LogLine::operator<<(const QString &text)
{
    beginItem();
    appendQuoted(text);
    return *this;
}

LogLine &LogLine::operator<<(const QByteArray &bytes)
{
    beginItem();
    appendQuoted(bytes);
    return *this;
}

LogLine &LogLine::operator<<(bool value)
{
    if (value)
        appendLatin1Item("true", 4);
    else
        appendLatin1Item("false", 5);
    return *this;
}

LogLine &LogLine::operator<<(int value)
{
    return *this << qint64(value);
}

LogLine &LogLine::operator<<(qint64 value)
{
    std::array<char, 24> digits;
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    appendLatin1Item(digits.data(), end - digits.data());
    return *this;
}

LogLine &LogLine::operator<<(quint64 value)
{
    std::array<char, 24> digits;
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    appendLatin1Item(digits.data(), end - digits.data());
    return *this;
}

LogLine &LogLine::operator<<(const QObject *object)
{
    beginItem();
    // The null test must come first, as the name is read through the pointer. An unnamed object is
    // written as its class and address, such as QTimer(0x7f10); null and named objects are left to
    // QDebug, which also shows the name.
    if (object && object->objectName().isEmpty()) {
        _text += QLatin1StringView(object->metaObject()->className());
        _text += QLatin1StringView("(0x");
        _text += QString::number(quintptr(object), 16);
        _text += QLatin1Char(')');
    } else {
        _text += formattedByQDebug(object);
    }
    return *this;
}

LogLine &LogLine::operator<<(const QList<QByteArray> &list)
{
    // The list counts as one item, so its elements bring their own commas: a and b give QList("a",
    // "b"), and an empty list gives QList().
    beginItem();
    _text += QLatin1StringView("QList(");
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i > 0)
            _text += QLatin1StringView(", ");
        appendQuoted(list.at(i));
    }
    _text += QLatin1Char(')');
    return *this;
}

const QString &LogLine::text() const
{
    return _text;
}

void LogLine::write(const QLoggingCategory &category, QtMsgType type) const
{
    writeLogMessage(category, type, _text);
}

void writeLogMessage(const QLoggingCategory &category, QtMsgType type, const QString &message)
{
    // The handler is called directly below, without the logging macros that would normally ask the
    // category first.
    if (!category.isEnabled(type))
        return;
    // The context carries the category name but no source file, line or function, so a message
    // pattern that prints those has nothing to show.
    const QMessageLogContext context(nullptr, 0, nullptr, category.categoryName());
    qt_message_output(type, context, message);
}

void LogLine::beginItem()
{
    // Items are counted instead of testing for empty text, so an empty first item is still
    // followed by a space.
    if (_items++ > 0)
        _text += QLatin1Char(' ');
}

char16_t *LogLine::beginItem(qsizetype room)
{
    const qsizetype start = _text.size();
    const bool separated = _items++ > 0;
    // Makes room for the most the item may need. With "a" in the text and room 4, the size becomes
    // 6 and the returned pointer stands at index 2, after the space. The new characters are not
    // initialised: the caller fills them and passes the end to endItem(), changing the text in no
    // other way between.
    _text.resize(start + room + (separated ? 1 : 0));
    char16_t *out = reinterpret_cast<char16_t *>(_text.data()) + start;
    if (separated)
        *out++ = u' ';
    return out;
}

void LogLine::endItem(const char16_t *end)
{
    // Cuts off the room that was not used. The pointer must still point into the current buffer,
    // as its distance from the start becomes the length.
    _text.truncate(end - reinterpret_cast<const char16_t *>(_text.constData()));
}

void LogLine::appendLatin1Item(const char *text, qsizetype length)
{
    char16_t *out = beginItem(length);
    // The cast to uchar keeps a byte above 0x7F from being sign-extended: 0xE9 becomes 0x00E9, not
    // 0xFFE9.
    for (qsizetype i = 0; i < length; ++i)
        *out++ = uchar(text[i]);
    endItem(out);
}

void LogLine::appendEnum(const QMetaEnum &metaEnum, int value)
{
    beginItem();
    const char *key = metaEnum.valueToKey(value);
    // A value without a name, such as a combination of flags, has a null key and goes to QDebug,
    // as do the enumerators of an enum class.
    if (key && !metaEnum.isScoped()) {
        const char *scope = metaEnum.scope();
        const std::size_t scopeLength = scope ? std::strlen(scope) : 0;
        const std::size_t keyLength = std::strlen(key);
        // The separator was written by beginItem(): this item's characters follow it.
        const qsizetype start = _text.size();
        // The exact length is known beforehand: scope "Qiv" and key "Red" need 3 + 2 + 3 = 8
        // characters for Qiv::Red. Without a scope the two colons are dropped as well.
        _text.resize(start + qsizetype(scopeLength + (scope ? 2 : 0) + keyLength));
        char16_t *out = reinterpret_cast<char16_t *>(_text.data()) + start;
        const auto widen = [&out](const char *text, std::size_t length) {
            for (std::size_t i = 0; i < length; ++i)
                *out++ = uchar(text[i]);
        };
        if (scope) {
            widen(scope, scopeLength);
            widen("::", 2);
        }
        widen(key, keyLength);
    } else {
        QString formatted;
        {
            // The inner block ends the stream before its text is read.
            QDebug stream(&formatted);
            qt_QMetaEnum_debugOperator(stream.nospace(), value, metaEnum.enclosingMetaObject(), metaEnum.name());
        }
        _text += formatted;
    }
}

void LogLine::appendVariant(const QVariant &value)
{
    beginItem();
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        _text += QLatin1StringView("QVariant(Invalid)");
        break;
    case QMetaType::Int:
        _text += QLatin1StringView("QVariant(int, ");
        // appendNumber() adds digits only; the stream operator would begin a new item and put a
        // space inside the brackets.
        appendNumber(_text, value.toInt());
        _text += QLatin1Char(')');
        break;
    case QMetaType::QString:
        _text += QLatin1StringView("QVariant(QString, ");
        appendQuoted(value.toString());
        _text += QLatin1Char(')');
        break;
    default:
        _text += formattedByQDebug(value);
    }
}

void LogLine::appendQuoted(const QString &text)
{
    // Called right after beginItem(): the quoted text, unless a character needs an escape.
    const qsizetype start = _text.size();
    // Two more characters for the quotes. The text is written in the hope that nothing needs an
    // escape, which saves a separate pass to check.
    _text.resize(start + text.size() + 2);
    char16_t *out = reinterpret_cast<char16_t *>(_text.data()) + start;
    *out++ = u'"';
    for (const QChar c : text) {
        if (!isPlain(c.unicode())) {
            // Drops the opening quote and what was copied so far, then lets QDebug write the whole
            // text again with its own quotes. For a"b this happens at the second character, and
            // the result is "a\"b".
            _text.truncate(start);
            _text += formattedByQDebug(text);
            return;
        }
        *out++ = c.unicode();
    }
    *out = u'"';
}

void LogLine::appendQuoted(const QByteArray &bytes)
{
    const qsizetype start = _text.size();
    _text.resize(start + bytes.size() + 2);
    char16_t *out = reinterpret_cast<char16_t *>(_text.data()) + start;
    *out++ = u'"';
    for (const char c : bytes) {
        // Bytes of 0x80 and above also end up here, so UTF-8 letters in a byte array appear as
        // hexadecimal escapes, while the same letters in a QString stay readable.
        if (!isPlain(uchar(c))) {
            _text.truncate(start);
            _text += formattedByQDebug(bytes);
            return;
        }
        *out++ = uchar(c);
    }
    *out = u'"';
}

} // namespace Qiv
