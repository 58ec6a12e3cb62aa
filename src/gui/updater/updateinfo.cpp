/*
 * Turns feed text into an UpdateInfo: parseString builds the DOM tree and hands its root to
 * parseElement, which checks the root's name and copies the child elements it knows.
 */
#include "updater/updateinfo.h"

#include "updater/updater.h"

#include <QDomDocument>
#include <QDomElement>

namespace Qiv {

namespace {
void setResult(bool *ok, bool value)
{
    if (ok)
        *ok = value;
}
} // namespace

UpdateInfo UpdateInfo::parseString(const QString &xml, bool *ok)
{
    QDomDocument document;
    QString errorMessage;
    int errorLine = 0;
    int errorColumn = 0;
    if (!document.setContent(xml, &errorMessage, &errorLine, &errorColumn)) {
        const QStringList lines = xml.split(QLatin1Char('\n'));
        // Parser lines count from 1, the list from 0; value() yields an empty string for an index
        // out of range, where at() would assert.
        const QString offendingLine = lines.value(errorLine - 1);
        // The caret lands under the offending character: column 5 gives four spaces, and column 0
        // is clamped to none.
        qCWarning(lcUpdater).noquote().nospace() << errorMessage << " at " << errorLine << "," << errorColumn << "\n"
                                                 << offendingLine << "\n"
                                                 << QString(qMax(errorColumn - 1, 0), QLatin1Char(' ')) << "^\n"
                                                 << "->" << xml << "<-";
        setResult(ok, false);
        return UpdateInfo();
    }
    return parseElement(document.documentElement(), ok);
}

UpdateInfo UpdateInfo::parseElement(const QDomElement &element, bool *ok)
{
    // A null element has an empty tag name, so it fails here too.
    if (element.tagName() != QLatin1String("brivelclient")) {
        qCCritical(lcUpdater).noquote().nospace() << "Expected 'brivelclient', got '" << element.tagName() << "'.";
        setResult(ok, false);
        return UpdateInfo();
    }

    UpdateInfo result;
    for (QDomElement child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        const QString name = child.tagName();
        if (name == QLatin1String("version"))
            result.setVersion(child.text());
        else if (name == QLatin1String("versionstring"))
            result.setVersionString(child.text());
        else if (name == QLatin1String("web"))
            result.setWeb(child.text());
        else if (name == QLatin1String("downloadurl"))
            result.setDownloadUrl(child.text());
    }
    // Success says nothing about content: with no known child every field stays empty, so callers
    // have to test version() themselves.
    setResult(ok, true);
    return result;
}

} // namespace Qiv
