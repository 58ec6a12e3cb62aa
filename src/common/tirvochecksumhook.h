#pragma once

#include <QByteArray>
#include <QObject>

namespace Qiv {

/// Gives the directory reader the checksum header of a local file, of the type another header names.
class TirvoChecksumHook : public QObject
{
    Q_OBJECT
public:
    TirvoChecksumHook() = default;

    /// The header "TYPE:value" of the file at path (UTF-8), with TYPE taken from otherChecksumHeader;
    /// empty when that header names no type or the checksum cannot be computed.
    static QByteArray hook(const QByteArray &path, const QByteArray &otherChecksumHeader, void *);
};

} // namespace Qiv
