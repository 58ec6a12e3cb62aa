/*
 * Writes the XML bodies of PROPFIND and PROPPATCH requests and reads the dates, quota numbers and
 * status lines found in replies. A property travels as one byte string, namespace URI and local
 * name joined by a colon, and both body builders take it apart with splitPropertyName(). The
 * namespace URIs are shared by the whole process behind a mutex and are handed out as copies.
 * Failed parsing is reported in the return value: an invalid date, or -1 for a quota.
 */
#include "jobs/dav/davxml.h"

#include <QMutex>
#include <QXmlStreamReader>
#include <array>

namespace Qiv::DavXml {

namespace {
QMutex namespacesMutex;
PropertyNamespaces currentNamespaces;

/// The number written in `count` decimal digits from `from`; -1 when a character is no digit.
int digits(QStringView text, qsizetype from, qsizetype count)
{
    // Signs and spaces are rejected too, unlike in Qt's number parsing. The caller must make sure
    // that the text reaches from + count.
    int value = 0;
    for (const QChar c : text.sliced(from, count)) {
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

/// A date in the one form servers send, "Sun, 06 Nov 1994 08:49:37 GMT", read without a time zone.
/// Invalid for any other text, and for one whose weekday or fields do not hold: Qt's parser judges
/// those.
QDateTime fixedFormatDate(QStringView text)
{
    static constexpr std::array<QLatin1String, 7> weekdays = {QLatin1String("Mon"), QLatin1String("Tue"),
        QLatin1String("Wed"), QLatin1String("Thu"), QLatin1String("Fri"), QLatin1String("Sat"), QLatin1String("Sun")};
    static constexpr std::array<QLatin1String, 12> months = {QLatin1String("Jan"), QLatin1String("Feb"),
        QLatin1String("Mar"), QLatin1String("Apr"), QLatin1String("May"), QLatin1String("Jun"), QLatin1String("Jul"),
        QLatin1String("Aug"), QLatin1String("Sep"), QLatin1String("Oct"), QLatin1String("Nov"), QLatin1String("Dec")};
    // The length is tested first, which keeps every fixed position used here and below inside the
    // text: day at 5, month at 8, year at 12, time at 17.
    if (text.size() != 29 || text.sliced(3, 2) != QLatin1String(", ") || text[7] != u' ' || text[11] != u' '
        || text[16] != u' ' || text[19] != u':' || text[22] != u':' || text.sliced(25) != QLatin1String(" GMT"))
        return {};
    const auto month = std::find(months.cbegin(), months.cend(), text.sliced(8, 3));
    const int year = digits(text, 12, 4);
    // QDate accepts negative years, so the -1 of a failed digits() has to be caught here. A -1 for
    // the day or a time field makes the date or time invalid by itself.
    if (month == months.cend() || year < 1)
        return {};
    const QDate date(year, int(month - months.cbegin()) + 1, digits(text, 5, 2));
    const QTime time(digits(text, 17, 2), digits(text, 20, 2), digits(text, 23, 2));
    // dayOfWeek() runs from 1 (Monday) to 7 and is 0 for an invalid date, so validity must be
    // tested before indexing. 6 Nov 1994 gives 7, hence weekdays[6], "Sun".
    if (!date.isValid() || !time.isValid() || text.first(3) != weekdays[date.dayOfWeek() - 1])
        return {};
    return QDateTime(date, time, Qt::UTC);
}
} // namespace

PropertyNamespaces propertyNamespaces()
{
    // The locker lives until the return value has been copied, so a concurrent setter cannot
    // change it halfway.
    const QMutexLocker locker(&namespacesMutex);
    return currentNamespaces;
}

void setPropertyNamespaces(const PropertyNamespaces &namespaces)
{
    const QMutexLocker locker(&namespacesMutex);
    currentNamespaces = namespaces;
}

PropertyName splitPropertyName(const QByteArray &name)
{
    // The URI may contain colons itself: "urn:x:size" splits into "urn:x" and "size".
    const auto colon = name.lastIndexOf(':');
    if (colon < 0)
        return {QByteArray(), name};
    return {name.left(colon), name.mid(colon + 1)};
}

QByteArray propfindBody(const QList<QByteArray> &properties, VuPrefix vuPrefix)
{
    // One copy serves the whole body, so the prefix declared on the root and the elements using it
    // refer to the same URI even if the setting changes meanwhile.
    const QByteArray vuNamespace = propertyNamespaces().vu;
    QByteArray propertyLines;
    for (const auto &property : properties) {
        const auto [namespaceUri, localName] = splitPropertyName(property);
        // A name like ":size" also has an empty URI; the colon test keeps it out of the DAV:
        // namespace, and it gets an empty inline xmlns instead.
        if (namespaceUri.isEmpty() && !property.contains(':'))
            propertyLines += "    <d:" + property + " />\n";
        else if (vuPrefix == VuPrefix::Declared && namespaceUri == vuNamespace)
            propertyLines += "    <vu:" + localName + " />\n";
        else
            propertyLines += "    <" + localName + " xmlns=\"" + namespaceUri + "\" />\n";
    }

    QByteArray rootStartTag = "<d:propfind xmlns:d=\"DAV:\"";
    if (vuPrefix == VuPrefix::Declared)
        rootStartTag += " xmlns:vu=\"" + vuNamespace + '"';
    rootStartTag += ">\n";

    return "<?xml version=\"1.0\" ?>\n" + rootStartTag + "  <d:prop>\n" + propertyLines
        + "  </d:prop>\n</d:propfind>\n";
}

namespace {
QByteArray escapedCharacterData(QByteArray value)
{
    // '&' first, so that the entities written for the others are not escaped again.
    return value.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;");
}
} // namespace

QByteArray proppatchBody(const QMap<QByteArray, QByteArray> &properties)
{
    QByteArray body = "<?xml version=\"1.0\" ?>\n"
                      "<d:propertyupdate xmlns:d=\"DAV:\">\n"
                      "  <d:set><d:prop>\n";
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        const auto [namespaceUri, localName] = splitPropertyName(it.key());
        body += "    <" + localName;
        if (!namespaceUri.isEmpty())
            body += " xmlns=\"" + namespaceUri + "\" ";
        body += '>' + escapedCharacterData(it.value()) + "</" + localName + ">\n";
    }
    body += "  </d:prop></d:set>\n"
            "</d:propertyupdate>\n";
    return body;
}

QDateTime parseHttpDate(QString text)
{
    // The common form takes the short way; whatever it turns down is still offered to Qt's parser.
    if (const QDateTime date = fixedFormatDate(text); date.isValid())
        return date;
    // Qt's RFC 2822 parser knows numeric zones only.
    text.replace(QStringLiteral("GMT"), QStringLiteral("+0000"));
    return QDateTime::fromString(text, Qt::RFC2822Date);
}

qint64 parseQuotaBytes(const QString &text)
{
    bool isNumber = false;
    const double value = text.toDouble(&isNumber);
    // A value beyond the 64-bit range (or not finite) is no byte count either.
    constexpr double limit = 9.2e18;
    // NaN fails both comparisons, which is why the range test is written as a negation. Casting a
    // double outside the range of qint64 is undefined, and 2^63 is about 9.22e18, just above the
    // limit. "1.5e3" gives 1500, fractions are cut off, and negative numbers pass through
    // unchanged.
    if (!isNumber || !(value > -limit && value < limit))
        return -1;
    return static_cast<qint64>(value);
}

bool isSuccessfulPropstatStatus(QStringView statusLine)
{
    // Only 200 counts, not other 2xx codes; the reason phrase after it is ignored.
    return statusLine.startsWith(u"HTTP/1.1 200");
}

void raiseDepthError(QXmlStreamReader &reader)
{
    // Counting the depth is up to the caller. After raiseError() the reader's atEnd() is true, so
    // a loop that tests it ends.
    reader.raiseError(QStringLiteral("the reply nests elements deeper than %1 levels").arg(maxReplyDepth));
}

} // namespace Qiv::DavXml
