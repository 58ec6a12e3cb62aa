/*
 * Turns the server's activity JSON into Activity values and works out the addresses and icons they
 * are shown with. Activity::fromActivityJson() drives the work: it reads the plain fields, fills
 * the rich subject's placeholders, then adds previews and actions, sending ids through jsonId()
 * and the activity's and parameters' links through resolveServerLink().
 * PreviewData::withFileType() does its part later, on a copy, when a preview is to be shown. Wrong
 * or missing JSON never stops the parsing; it leaves empty or default values that later steps test
 * for.
 */
#include "activity/activity.h"

#include <QJsonArray>
#include <QMimeDatabase>
#include <QRegularExpression>

namespace Qiv {

namespace {

/// A JSON id as a 64-bit number: a whole number, or a text holding one in decimal.
std::optional<qint64> jsonId(const QJsonValue &value)
{
    // toInteger() yields 0 for a number that is not whole, so the comparison tells a real 0 from a
    // failed conversion: 42 gives 42, 0 gives 0, but 1.5 gives 0, differs from 1.5 and is refused.
    if (value.isDouble()) {
        const double number = value.toDouble();
        const qint64 id = value.toInteger();
        if (double(id) == number)
            return id;
        return std::nullopt;
    }
    // Anything that is neither a number nor a text reads as an empty text, which fails to convert
    // like "12a" does; both give no id rather than 0.
    bool ok = false;
    const qint64 id = value.toString().toLongLong(&ok);
    return ok ? std::optional(id) : std::nullopt;
}

// True when the type is one of the names, or descends from one, so a specialised format is caught
// by its parent's entry.
bool inheritsAny(const QMimeType &mimeType, std::initializer_list<const char *> names)
{
    return std::any_of(
        names.begin(), names.end(), [&mimeType](const char *name) { return mimeType.inherits(QLatin1String(name)); });
}

} // namespace

ActivityLink ActivityLink::createFomJsonObject(const QJsonObject &json)
{
    ActivityLink link;
    // Percent-decoding works on bytes, hence the UTF-8 step: "Mark%20read" becomes "Mark read".
    link._label = QUrl::fromPercentEncoding(json.value(QLatin1String("label")).toString().toUtf8());
    // Kept as the server sent it; unlike an activity's own link it is not made absolute here.
    link._link = json.value(QLatin1String("link")).toString();
    link._verb = json.value(QLatin1String("type")).toString().toUtf8();
    link._primary = json.value(QLatin1String("primary")).toBool();
    return link;
}

QUrl Activity::resolveServerLink(const QString &link, const QUrl &serverUrl)
{
    // A bare path is a path on the server: read as a relative reference, so that its query and
    // fragment stay what they are (as a local file name they would become part of the path).
    const bool serverPath = link.startsWith(u'/') && !link.startsWith(QLatin1String("//"));
    // With a server on port 8443, "/apps/files?x=1" keeps the path /apps/files and the query x=1
    // and gets that host and port below. A text starting with "//" names a host and so is left to
    // fromUserInput().
    QUrl url = serverPath ? QUrl(link) : QUrl::fromUserInput(link);
    // An empty result is what callers test for, such as the calendar case in fromActivityJson(),
    // which then looks for another link.
    if (!url.isValid() || url.isEmpty())
        return {};
    // Only a link on the account's own server takes its scheme, host and port; a full link to
    // another host keeps its own port.
    if (url.host().isEmpty()) {
        // An empty serverUrl, as used when there is no account, leaves a bare path relative.
        url.setScheme(serverUrl.scheme());
        url.setHost(serverUrl.host());
        if (url.port() == -1)
            url.setPort(serverUrl.port());
    }
    return url;
}

PreviewData PreviewData::withFileType() const
{
    // Previews read from the server's JSON have no typed path and come back unchanged.
    if (_typedPath.isEmpty())
        return *this;
    // The type by the name only: reading the file would cost a read on the GUI thread.
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(_typedPath, QMimeDatabase::MatchExtension);
    // Completes a copy: the stored row keeps its short form, so the work is repeated for each
    // call.
    PreviewData shown = *this;
    // Clearing the path makes a second call on the result do nothing; otherwise the icon path
    // would be appended to _source twice.
    shown._typedPath.clear();
    shown._mimeType = type.name();
    // _source already holds the server's address, so the path is appended: "report.pdf" ends in
    // application-pdf.svg. A folder gets the folder icon whatever its name looks like.
    shown._source += _typedPathIsFolder ? QStringLiteral("/index.php/apps/theming/img/core/filetypes/folder.svg")
                                        : Activity::relativeServerFileTypeIconPath(type);
    return shown;
}

// Tests run from top to bottom and the first match decides, so their order is part of the result.
QString Activity::relativeServerFileTypeIconPath(const QMimeType &mimeType)
{
    const QString name = mimeType.name();
    // Called on the spot, so that each case can simply return. The returned views point at string
    // literals, which outlive the call.
    const auto icon = [&]() -> QLatin1String {
        // mimeTypeForName() gives an invalid type for a name it does not know; such files get the
        // plain file icon.
        if (!mimeType.isValid())
            return QLatin1String("file.svg");
        // Comes before the tests on the name: a type that descends from text/plain takes the text
        // icon even where a later test would fit as well.
        if (mimeType.inherits(QStringLiteral("text/plain")))
            return QLatin1String("text.svg");
        // Tests the group by the start of the name, so image/png and image/jpeg need no entries of
        // their own.
        if (name.startsWith(QLatin1String("image")))
            return QLatin1String("image.svg");
        if (name.startsWith(QLatin1String("audio")))
            return QLatin1String("audio.svg");
        if (name.startsWith(QLatin1String("video")))
            return QLatin1String("video.svg");
        if (inheritsAny(mimeType,
                {"application/vnd.oasis.opendocument.text", "application/msword",
                    "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                    "application/vnd.openxmlformats-officedocument.wordprocessingml.template",
                    "application/vnd.ms-word.document.macroEnabled.12",
                    "application/vnd.ms-word.template.macroEnabled.12", "application/vnd.apple.pages"}))
            return QLatin1String("x-office-document.svg");
        if (mimeType.inherits(QStringLiteral("application/vnd.oasis.opendocument.graphics")))
            return QLatin1String("x-office-drawing.svg");
        if (inheritsAny(mimeType,
                {"application/vnd.oasis.opendocument.presentation", "application/vnd.ms-powerpoint",
                    "application/vnd.openxmlformats-officedocument.presentationml.presentation",
                    "application/vnd.openxmlformats-officedocument.presentationml.template",
                    "application/vnd.openxmlformats-officedocument.presentationml.slideshow",
                    "application/vnd.ms-powerpoint.addin.macroEnabled.12",
                    "application/vnd.ms-powerpoint.presentation.macroEnabled.12",
                    "application/vnd.ms-powerpoint.template.macroEnabled.12",
                    "application/vnd.ms-powerpoint.slideshow.macroEnabled.12", "application/vnd.apple.keynote"}))
            return QLatin1String("x-office-presentation.svg");
        // Spreadsheets share the document icon: the server has no icon of their own.
        if (inheritsAny(mimeType,
                {"application/vnd.oasis.opendocument.spreadsheet", "application/vnd.ms-excel",
                    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                    "application/vnd.openxmlformats-officedocument.spreadsheetml.template",
                    "application/vnd.ms-excel.sheet.macroEnabled.12",
                    "application/vnd.ms-excel.template.macroEnabled.12",
                    "application/vnd.ms-excel.addin.macroEnabled.12",
                    "application/vnd.ms-excel.sheet.binary.macroEnabled.12", "application/vnd.apple.numbers"}))
            return QLatin1String("x-office-document.svg");
        if (mimeType.inherits(QStringLiteral("application/pdf")))
            return QLatin1String("application-pdf.svg");
        // Valid types without an icon above, such as application/zip, end here.
        return QLatin1String("file.svg");
    }();
    // The path starts at the server's root; callers put the server's address in front of it.
    return QLatin1String("/index.php/apps/theming/img/core/filetypes/") + icon;
}

Activity Activity::fromActivityJson(const QJsonObject &json, const AccountPtr &account)
{
    const auto text = [&json](const char *key) { return json.value(QLatin1String(key)).toString(); };
    const QUrl serverUrl = account ? account->url() : QUrl();
    const QString user = text("user");

    Activity activity;
    activity._type = ActivityType;
    activity._fromServer = true;
    activity._objectType = text("object_type");
    // Stays unset when it does not convert, whereas the activity's own id below falls back to 0.
    activity._objectId = jsonId(json.value(QLatin1String("object_id")));
    activity._objectName = text("object_name");
    // The id takes part in operator== and is what the list model uses to skip activities it has
    // already shown, so entries without a usable id count as one and the same there.
    activity._id = jsonId(json.value(QLatin1String("activity_id"))).value_or(0);
    // This "type" is the action, such as file_created, and has nothing to do with the row's _type.
    activity._fileAction = text("type");
    // The list model finds the account of a row again by this name.
    activity._accountName = account ? account->displayName() : QString();
    activity._subject = text("subject");
    activity._message = text("message");
    activity._file = activity._objectName;
    activity._link = resolveServerLink(text("link"), serverUrl);
    // A text that is not an ISO date gives an invalid date instead of an error.
    activity._dateTime = QDateTime::fromString(text("datetime"), Qt::ISODate);
    activity._icon = text("icon");
    activity._isCurrentUserFileActivity
        = activity._objectType == QLatin1String("files") && account && user == account->davUser();

    const QJsonArray richSubject = json.value(QLatin1String("subject_rich")).toArray();
    // Element 0 is the template text, element 1 the object with its parameters. With fewer
    // elements _subjectDisplay stays empty and the list shows the plain subject.
    if (richSubject.size() >= 2) {
        activity._subjectRich = richSubject.at(0).toString();
        const QJsonObject parameters = richSubject.at(1).toObject();
        // QJsonObject keeps its keys sorted: the first parameter with a link, in key order, gives a
        // calendar entry its link.
        for (auto it = parameters.begin(); it != parameters.end(); ++it) {
            const QJsonObject object = it.value().toObject();
            RichSubjectParameter parameter;
            parameter._type = object.value(QLatin1String("type")).toString();
            parameter._id = object.value(QLatin1String("id")).toString();
            parameter._name = object.value(QLatin1String("name")).toString();
            parameter._path = object.value(QLatin1String("path")).toString();
            parameter._link = resolveServerLink(object.value(QLatin1String("link")).toString(), serverUrl);
            activity._subjectRichParameters.insert(it.key(), QVariant::fromValue(parameter));
            if (activity._objectType == QLatin1String("calendar") && activity._link.isEmpty())
                activity._link = parameter._link;
        }
        // A key needs a letter and at least one more character: {user} and {file1} are
        // placeholders, while {a} stays in the text as it is.
        static const QRegularExpression placeholder(QStringLiteral("({[A-Za-z][A-Za-z0-9\\-_.]+})"));
        static const QRegularExpression braces(QStringLiteral("[{}]"));
        // The matches run over the unchanged template while the replacing happens in this copy, so
        // changing lengths do not disturb the iteration.
        QString display = activity._subjectRich;
        for (const auto &match : placeholder.globalMatch(activity._subjectRich)) {
            const QString word = match.captured(1);
            const QString key = QString(word).remove(braces);
            // "{user} changed {file1}" with the names Ana and a.txt becomes "Ana changed a.txt". A
            // key without a parameter gives a default value with an empty name, so its placeholder
            // disappears.
            display.replace(word, activity._subjectRichParameters.value(key).value<RichSubjectParameter>()._name,
                Qt::CaseSensitive);
        }
        activity._subjectDisplay = display;
    }

    const QJsonArray previews = json.value(QLatin1String("previews")).toArray();
    QMimeDatabase mimeDatabase;
    for (const auto &element : previews) {
        const QJsonObject object = element.toObject();
        PreviewData preview;
        preview._link = object.value(QLatin1String("link")).toString();
        preview._mimeType = object.value(QLatin1String("mimeType")).toString();
        preview._fileId = jsonId(object.value(QLatin1String("fileId"))).value_or(0);
        preview._view = object.value(QLatin1String("view")).toString();
        preview._filename = object.value(QLatin1String("filename")).toString();
        // Text and PDF previews are not shown by the server's image but by the icon of their file
        // type; others keep the source and the flag the server sent.
        if (!preview._mimeType.contains(QLatin1String("text/")) && !preview._mimeType.contains(QLatin1String("/pdf"))) {
            preview._source = object.value(QLatin1String("source")).toString();
            preview._isMimeTypeIcon = object.value(QLatin1String("isMimeTypeIcon")).toBool();
        } else {
            preview._source = serverUrl.toString()
                + relativeServerFileTypeIconPath(mimeDatabase.mimeTypeForName(preview._mimeType));
            preview._isMimeTypeIcon = true;
        }
        activity._previews.append(preview);
    }
    // With previews, three known server icons are swapped for the client's own, which already name
    // their image provider. The test is on a part of the text because the icon arrives as a longer
    // address.
    if (!previews.isEmpty()) {
        if (activity._icon.contains(QLatin1String("add-color.svg")))
            activity._icon = QStringLiteral("image://svgimage-custom-color/add.svg");
        else if (activity._icon.contains(QLatin1String("delete.svg")))
            activity._icon = QStringLiteral("image://svgimage-custom-color/delete.svg");
        else if (activity._icon.contains(QLatin1String("change.svg")))
            activity._icon = QStringLiteral("image://svgimage-custom-color/change.svg");
    }

    const QJsonArray actions = json.value(QLatin1String("actions")).toArray();
    // Keeps the server's order, since a button refers to its link by position (_actionIndex).
    for (const auto &action : actions)
        activity._links.append(ActivityLink::createFomJsonObject(action.toObject()));
    return activity;
}

} // namespace Qiv
