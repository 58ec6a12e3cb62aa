#pragma once

#include <QHash>
#include <QPair>
#include <QString>

namespace Qiv {

/// Reads a netrc file (the machine, login and password entries of netrc(5)) and answers look-ups of
/// the login and password for a host name. Macro definitions are not understood.
class NetrcParser
{
public:
    /// (login, password)
    using LoginPair = QPair<QString, QString>;

    /// An empty path stands for ".netrc" in the user's home folder. Nothing is read yet.
    explicit NetrcParser(const QString &file = QString());

    /// Reads the whole file; true when it holds a machine entry with a login, or a default entry
    /// with a login or a password. A missing, unreadable or empty file gives false.
    bool parse();
    /// Parses netrc text; the same answer as parse().
    bool parseText(const QString &text);

    /// The entry of exactly that machine name; otherwise the default entry (both texts empty when
    /// there is none).
    [[nodiscard]] LoginPair find(const QString &machine) const;

    /// The file that parse() reads.
    [[nodiscard]] const QString &filePath() const { return _filePath; }

private:
    /// Files the pending entry (as the default entry when isDefault is set, else under the machine
    /// name when both machine and login are set) and clears it.
    void tryAddEntryAndClear(QString &machine, LoginPair &pair, bool &isDefault);

    QHash<QString, LoginPair> _machines;
    LoginPair _defaultEntry;
    QString _filePath;
};

} // namespace Qiv
