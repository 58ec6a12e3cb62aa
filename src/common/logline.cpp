#include "logline.h"

#include <QDebug>
#include <QObject>
#include <algorithm>
#include <array>
#include <charconv>

namespace Qiv {

namespace {
/// Whether QDebug writes the character as it is between its quotes.
constexpr bool isPlain(char16_t c)
{
    return c >= 0x20 && c < 0x7f && c != u'"' && c != u'\\';
}

/// What a QDebug stream without spaces writes for the value.
template<typename T>
QString formattedByQDebug(const T &value)
{
    QString text;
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
    std::array<char, 24> digits;
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    text += QLatin1StringView(digits.data(), end);
}

void appendUtf8(QString &text, QByteArrayView utf8)
{
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return uchar(c) < 0x80; }))
        text += QLatin1StringView(utf8);
    else
        text += QString::fromUtf8(utf8);
}

LogLine &LogLine::operator<<(const char *text)
{
    beginItem();
    appendUtf8(_text, text);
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
    beginItem();
    _text += value ? QLatin1StringView("true") : QLatin1StringView("false");
    return *this;
}

LogLine &LogLine::operator<<(int value)
{
    return *this << qint64(value);
}

LogLine &LogLine::operator<<(qint64 value)
{
    beginItem();
    appendNumber(_text, value);
    return *this;
}

LogLine &LogLine::operator<<(quint64 value)
{
    beginItem();
    _text += QString::number(value);
    return *this;
}

LogLine &LogLine::operator<<(const QObject *object)
{
    beginItem();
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
    if (!category.isEnabled(type))
        return;
    const QMessageLogContext context(nullptr, 0, nullptr, category.categoryName());
    qt_message_output(type, context, message);
}

void LogLine::beginItem()
{
    if (_items++ > 0)
        _text += QLatin1Char(' ');
}

void LogLine::appendEnum(const QMetaEnum &metaEnum, int value)
{
    beginItem();
    const char *key = metaEnum.valueToKey(value);
    if (key && !metaEnum.isScoped()) {
        if (const char *scope = metaEnum.scope()) {
            _text += QLatin1StringView(scope);
            _text += QLatin1StringView("::");
        }
        _text += QLatin1StringView(key);
    } else {
        QString formatted;
        {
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
    if (std::all_of(text.begin(), text.end(), [](QChar c) { return isPlain(c.unicode()); })) {
        _text += QLatin1Char('"');
        _text += text;
        _text += QLatin1Char('"');
    } else {
        _text += formattedByQDebug(text);
    }
}

void LogLine::appendQuoted(const QByteArray &bytes)
{
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return isPlain(uchar(c)); })) {
        _text += QLatin1Char('"');
        _text += QLatin1StringView(bytes);
        _text += QLatin1Char('"');
    } else {
        _text += formattedByQDebug(bytes);
    }
}

} // namespace Qiv
