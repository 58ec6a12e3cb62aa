/*
 * Parses an "If" header in one pass and evaluates it against states that the caller looks up.
 * parse() moves a single position through the text, with helpers that advance it, and rejects the
 * whole value at the first malformed piece. holds() then takes the lists as alternatives and the
 * conditions inside a list as joint requirements, comparing through tokenMatches() and
 * normalizedEtag().
 */
#include "ifheader.h"

namespace Qiv::Testing {

namespace {
/// Reads characters up to the closing one; none when it is missing.
std::optional<QByteArray> readUntil(const QByteArray &text, qsizetype &position, char closing)
{
    const auto end = text.indexOf(closing, position);
    if (end < 0)
        return std::nullopt;
    QByteArray value = text.mid(position, end - position);
    // The position moves past the closing character; when that is missing, it stays where it was.
    position = end + 1;
    return value;
}

void skipSpace(const QByteArray &text, qsizetype &position)
{
    while (position < text.size() && (text.at(position) == ' ' || text.at(position) == '\t'))
        ++position;
}
} // namespace

std::optional<IfHeader> IfHeader::parse(const QByteArray &value)
{
    IfHeader header;
    QByteArray resource;
    qsizetype position = 0;
    skipSpace(value, position);
    if (position == value.size())
        return std::nullopt;
    while (position < value.size()) {
        const char next = value.at(position++);
        if (next == '<') {
            const auto tag = readUntil(value, position, '>');
            if (!tag)
                return std::nullopt;
            // The tag stays in force until the next one: in `<a> (<t1>) (<t2>)` both lists are for
            // "a". Lists before the first tag keep the empty resource.
            resource = *tag;
        } else if (next == '(') {
            List list {resource, {}};
            skipSpace(value, position);
            while (position < value.size() && value.at(position) != ')') {
                Condition condition;
                if (value.mid(position, 3).compare("Not", Qt::CaseInsensitive) == 0) {
                    condition.negated = true;
                    position += 3;
                    skipSpace(value, position);
                }
                // The text may end right after "Not", and reading the next character would go past
                // it.
                if (position >= value.size())
                    return std::nullopt;
                const char opening = value.at(position++);
                if (opening == '<') {
                    const auto token = readUntil(value, position, '>');
                    if (!token)
                        return std::nullopt;
                    condition.stateToken = *token;
                } else if (opening == '[') {
                    const auto etag = readUntil(value, position, ']');
                    if (!etag)
                        return std::nullopt;
                    condition.entityTag = *etag;
                } else {
                    return std::nullopt;
                }
                list.conditions.append(condition);
                skipSpace(value, position);
            }
            // Rejects a list that is never closed as well as the empty list "()".
            if (position >= value.size() || list.conditions.isEmpty())
                return std::nullopt;
            ++position; // ')'
            header._lists.append(list);
        } else {
            return std::nullopt;
        }
        skipSpace(value, position);
    }
    // A value with only a tag, such as `<a>`, has nothing to evaluate and counts as malformed.
    if (header._lists.isEmpty())
        return std::nullopt;
    return header;
}

QList<QByteArray> IfHeader::stateTokens() const
{
    QList<QByteArray> tokens;
    for (const auto &list : _lists) {
        for (const auto &condition : list.conditions) {
            if (!condition.stateToken.isEmpty())
                tokens.append(condition.stateToken);
        }
    }
    return tokens;
}

// The order matters, as the weak marker stands before the quotes: `W/"abc-gzip"` becomes
// `"abc-gzip"`, then `"abc"`, then `abc`.
QByteArray IfHeader::normalizedEtag(QByteArray etag)
{
    etag = etag.trimmed();
    if (etag.startsWith("W/"))
        etag.remove(0, 2);
    etag.replace("-gzip", "");
    if (etag.size() >= 2 && etag.startsWith('"') && etag.endsWith('"'))
        etag = etag.mid(1, etag.size() - 2);
    return etag;
}

bool IfHeader::tokenMatches(const QByteArray &stateToken, const QByteArray &lockToken)
{
    // An unlocked resource has an empty token; without this test the bare text "opaquelocktoken:"
    // would match it.
    if (lockToken.isEmpty())
        return false;
    return stateToken == lockToken || stateToken == "opaquelocktoken:" + lockToken;
}

bool IfHeader::holds(const StateLookup &stateOf) const
{
    for (const auto &list : _lists) {
        // Looked up once for each list reached; the lookup gets an empty name for the request's
        // own resource.
        const ResourceState state = stateOf(list.resource);
        bool allHold = true;
        for (const auto &condition : list.conditions) {
            bool matches = false;
            // The parser fills one of the two members, so an empty state token means an ETag
            // condition. The looked-up ETag is compared as it comes and must already be without
            // quotes.
            if (!condition.stateToken.isEmpty())
                matches = state.exists && tokenMatches(condition.stateToken, state.lockToken);
            else
                matches = state.exists && normalizedEtag(condition.entityTag) == state.etag;
            // A condition fails when its match equals its negation: a plain one that does not
            // match, or a negated one that does. On a missing resource nothing matches, so `(Not
            // <t1>)` holds there.
            if (matches == condition.negated) {
                allHold = false;
                break;
            }
        }
        if (allHold)
            return true;
    }
    return false;
}

} // namespace Qiv::Testing
