#pragma once

#include <QString>

class QDomElement;

namespace Qiv {

/// What the update feed tells: the offered version, its text for the user, its web page and an
/// installer address. The feed is an XML document whose root element "brivelclient" holds the
/// elements "version", "versionstring", "web" and "downloadurl", each optional, in any order.
class UpdateInfo
{
public:
    [[nodiscard]] QString version() const { return _version; }
    void setVersion(const QString &version) { _version = version; }
    [[nodiscard]] QString versionString() const { return _versionString; }
    void setVersionString(const QString &versionString) { _versionString = versionString; }
    /// As the server sent it: unchecked, neither escaped nor limited to a scheme.
    [[nodiscard]] QString web() const { return _web; }
    void setWeb(const QString &web) { _web = web; }
    [[nodiscard]] QString downloadUrl() const { return _downloadUrl; }
    void setDownloadUrl(const QString &downloadUrl) { _downloadUrl = downloadUrl; }

    /// Parses the decoded text of a feed. Malformed XML and a wrong root element give an empty
    /// result and false in `ok` (when given), with a log line; missing elements are no failure.
    static UpdateInfo parseString(const QString &xml, bool *ok = nullptr);
    /// The same for the document element of a parsed feed. Element names are compared as written,
    /// prefix included; of elements of the same name the last one counts.
    static UpdateInfo parseElement(const QDomElement &element, bool *ok = nullptr);

private:
    QString _version;
    QString _versionString;
    QString _web;
    QString _downloadUrl;
};

} // namespace Qiv
