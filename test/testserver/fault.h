#pragma once

#include "serverrequest.h"
#include "serverresponse.h"

#include <QByteArray>
#include <QStringView>
#include <functional>
#include <optional>

namespace Qiv::Testing {

/// A scripted deviation from what the server model answers to a request: another status, a body
/// that is not XML or is cut short, a dropped connection, a hang, a slow trickle, or an answer that
/// is lost after the model applied the request. A fault either answers instead of the model (which
/// then never sees the request, so nothing changes) or changes the model's answer.
class Fault
{
public:
    /// Computes the answer; `model` runs the model on the request and returns its answer.
    using Function
        = std::function<ServerResponse(const ServerRequest &request, const std::function<ServerResponse()> &model)>;

    explicit Fault(Function function)
        : _function(std::move(function))
    {
    }

    // Instead of the model:

    /// An error reply with that status (and the server's XML error body).
    static Fault status(int status);
    static Fault reply(const ServerResponse &response);
    /// The request is read, then the connection closes without an answer.
    static Fault dropConnection();
    /// The request is read and never answered.
    static Fault hang();
    /// A redirect with that status to the location.
    static Fault redirect(int status, const QByteArray &location);
    /// The 403 of a server whose terms of service the user has not signed yet.
    static Fault termsNotSigned();

    // After the model:

    /// The model applies the request, then the connection closes without the answer.
    static Fault lostReply();
    /// The model's answer, changed by the function.
    static Fault changed(std::function<void(ServerResponse &)> change);
    /// The model's answer with another status, its body kept.
    static Fault withStatus(int status);
    static Fault withHeader(const QByteArray &name, const QByteArray &value);
    /// The model's answer with its body replaced by an HTML page.
    static Fault notXml();
    /// The model's answer whose body is edited by the function (to break the XML, say).
    static Fault editedBody(std::function<QByteArray(const QByteArray &)> edit);
    /// The model's answer, announced whole but cut after that many body bytes (the connection
    /// then closes).
    static Fault truncated(qint64 bytes);
    /// The model's answer, its body sent in pieces of chunkSize bytes, one every intervalMsec.
    static Fault trickled(int chunkSize, int intervalMsec);
    /// The model's answer, sent after a delay.
    static Fault delayed(int msec);
    /// The model applies the request, then the answer never comes (the connection stays open).
    static Fault appliedThenHang();

    /// A fault from its text form, as the standalone server's control commands give it:
    /// "status:423", "drop", "hang", "lost", "applied-hang", "not-xml", "truncated:BYTES",
    /// "trickled:BYTES:MSEC", "delayed:MSEC", "terms-not-signed" or "redirect:STATUS" (to "/login"). None (and the
    /// reason in `error`) for anything else.
    static std::optional<Fault> fromText(QStringView text, QString *error);

    [[nodiscard]] ServerResponse apply(const ServerRequest &request, const std::function<ServerResponse()> &model) const
    {
        return _function(request, model);
    }

private:
    Function _function;
};

} // namespace Qiv::Testing
