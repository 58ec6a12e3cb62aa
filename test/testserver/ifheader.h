#pragma once

#include <QByteArray>
#include <QList>
#include <functional>
#include <optional>

namespace Qiv::Testing {

/// The WebDAV "If" request header (RFC 4918, section 10.4): lists of conditions on lock tokens and
/// ETags, each list either for the request's own resource or tagged with another resource, such as
/// `<http://host/a.txt> (<opaquelocktoken:t1>)` or `(["etag"])`.
class IfHeader
{
public:
    struct Condition
    {
        bool negated = false;
        /// A lock token (the text between angle brackets), or empty.
        QByteArray stateToken;
        /// An ETag as written (with its quotes), or empty.
        QByteArray entityTag;
    };

    struct List
    {
        /// The resource the list is tagged with (the text between angle brackets); empty for the
        /// request's own resource.
        QByteArray resource;
        QList<Condition> conditions;
    };

    /// What the header's conditions are evaluated against.
    struct ResourceState
    {
        bool exists = false;
        /// Without quotes.
        QByteArray etag;
        /// The token of the resource's lock, without a scheme; empty when it is not locked.
        QByteArray lockToken;
    };
    using StateLookup = std::function<ResourceState(const QByteArray &resource)>;

    /// The header parsed; none when the value is malformed.
    static std::optional<IfHeader> parse(const QByteArray &value);

    [[nodiscard]] const QList<List> &lists() const { return _lists; }
    /// Every lock token that the header submits, in or out of negated conditions.
    [[nodiscard]] QList<QByteArray> stateTokens() const;
    /// Whether the header holds: at least one list holds, that is all its conditions hold for the
    /// resource it names.
    [[nodiscard]] bool holds(const StateLookup &stateOf) const;

    /// An ETag without a weak marker, quotes and "-gzip" (as a client compares them).
    static QByteArray normalizedEtag(QByteArray etag);
    /// Whether a lock token condition names that lock token ("opaquelocktoken:" optional).
    static bool tokenMatches(const QByteArray &stateToken, const QByteArray &lockToken);

private:
    QList<List> _lists;
};

} // namespace Qiv::Testing
