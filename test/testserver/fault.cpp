/*
 * Builds scripted faults as closures that get the request and a callback running the model on it.
 * Those made through reply() never call the callback, so the model's state stays as it was, while
 * those made through changed() call it once and edit the response it returns. lostReply() and
 * appliedThenHang() sit between the two: they run the model but put their own answer in place of
 * its response. fromText() turns a colon-separated text into a call of one of these factories.
 */
#include "fault.h"

#include "daverror.h"

#include <QList>

namespace Qiv::Testing {

Fault Fault::status(int status)
{
    return reply(davError(status, exceptionName(status), QStringLiteral("Scripted failure")));
}

Fault Fault::redirect(int status, const QByteArray &location)
{
    return reply(ServerResponse::redirect(status, location));
}

Fault Fault::termsNotSigned()
{
    // Has the same status as status(403), but a message of its own in the body, where that one
    // says "Scripted failure".
    return reply(
        davError(403, "VuA\\TermsOfService\\TermsNotSignedException", QStringLiteral("Terms of service not signed!")));
}

Fault Fault::reply(const ServerResponse &response)
{
    // The closure holds its own copy of the response, so one fault can give the same answer to any
    // number of requests.
    return Fault([response](const ServerRequest &, const std::function<ServerResponse()> &) { return response; });
}

Fault Fault::dropConnection()
{
    return reply(ServerResponse::closeConnection());
}

Fault Fault::hang()
{
    return reply(ServerResponse::hang());
}

Fault Fault::lostReply()
{
    return Fault([](const ServerRequest &, const std::function<ServerResponse()> &model) {
        // Called only for its effect on the model's state; the response it returns is dropped.
        model();
        return ServerResponse::closeConnection();
    });
}

Fault Fault::changed(std::function<void(ServerResponse &)> change)
{
    // The change function moves into the closure and runs each time the fault is applied, after
    // the model, on the response just made.
    return Fault([change = std::move(change)](const ServerRequest &, const std::function<ServerResponse()> &model) {
        ServerResponse response = model();
        change(response);
        return response;
    });
}

Fault Fault::withStatus(int status)
{
    return changed([status](ServerResponse &response) { response.setStatus(status); });
}

Fault Fault::withHeader(const QByteArray &name, const QByteArray &value)
{
    // Name and value are captured by copy, because the closure runs after this call has returned.
    return changed([name, value](ServerResponse &response) { response.setHeader(name, value); });
}

Fault Fault::notXml()
{
    // The status is left alone, so a successful answer still looks successful until its body is
    // read. The br element is not closed, so the page does not parse as XML either.
    return changed([](ServerResponse &response) {
        response.setHeader("Content-Type", "text/html; charset=utf-8")
            .setBody(QByteArray("<!DOCTYPE html><html><body><p>The server is down for maintenance.<br></body></html>"));
    });
}

Fault Fault::editedBody(std::function<QByteArray(const QByteArray &)> edit)
{
    return changed([edit = std::move(edit)](ServerResponse &response) { response.setBody(edit(response.body())); });
}

Fault Fault::truncated(qint64 bytes)
{
    return changed([bytes](ServerResponse &response) { response.truncated(bytes); });
}

Fault Fault::trickled(int chunkSize, int intervalMsec)
{
    return changed([chunkSize, intervalMsec](ServerResponse &response) { response.trickled(chunkSize, intervalMsec); });
}

Fault Fault::delayed(int msec)
{
    return changed([msec](ServerResponse &response) { response.withDelay(msec); });
}

Fault Fault::appliedThenHang()
{
    return Fault([](const ServerRequest &, const std::function<ServerResponse()> &model) {
        model();
        return ServerResponse::hang();
    });
}

// The first part is the kind and each further part must be an integer of zero or more:
// "trickled:100:50" gives the numbers 100 and 50. The numbers are checked before the kind, so
// "bogus:x" is reported for its "x" and not as an unknown fault. The error pointer must be valid;
// it is written only on failure.
std::optional<Fault> Fault::fromText(QStringView text, QString *error)
{
    // Splitting gives at least one part even for an empty text, so first() is valid; an empty text
    // ends up as an unknown fault.
    const QList<QStringView> parts = text.split(u':');
    const QStringView kind = parts.first();
    QList<int> numbers;
    for (const QStringView part : parts.mid(1)) {
        bool ok = false;
        numbers.append(part.toInt(&ok));
        // An empty part fails here too, so "delayed:" is refused as having no number.
        if (!ok || numbers.last() < 0) {
            *error = QStringLiteral("%1 is no number in the fault %2").arg(part, text);
            return std::nullopt;
        }
    }
    // Compares the count before calling make, which keeps the indexing of numbers in the calls
    // below within range. "delayed" and "delayed:1:2" both fail here, since that kind takes
    // exactly one.
    const auto withNumbers = [&](qsizetype count, const std::function<Fault()> &make) -> std::optional<Fault> {
        if (numbers.size() == count)
            return make();
        *error = QStringLiteral("the fault %1 needs %2 numbers").arg(kind).arg(count);
        return std::nullopt;
    };
    if (kind == u"status")
        return withNumbers(1, [&] { return status(numbers[0]); });
    if (kind == u"redirect")
        return withNumbers(1, [&] { return redirect(numbers[0], "/login"); });
    if (kind == u"terms-not-signed")
        return withNumbers(0, [] { return termsNotSigned(); });
    if (kind == u"drop")
        return withNumbers(0, [] { return dropConnection(); });
    if (kind == u"hang")
        return withNumbers(0, [] { return hang(); });
    if (kind == u"lost")
        return withNumbers(0, [] { return lostReply(); });
    if (kind == u"applied-hang")
        return withNumbers(0, [] { return appliedThenHang(); });
    if (kind == u"not-xml")
        return withNumbers(0, [] { return notXml(); });
    if (kind == u"truncated")
        return withNumbers(1, [&] { return truncated(numbers[0]); });
    if (kind == u"trickled")
        return withNumbers(2, [&] { return trickled(numbers[0], numbers[1]); });
    if (kind == u"delayed")
        return withNumbers(1, [&] { return delayed(numbers[0]); });
    *error = QStringLiteral("unknown fault %1").arg(kind);
    return std::nullopt;
}

} // namespace Qiv::Testing
