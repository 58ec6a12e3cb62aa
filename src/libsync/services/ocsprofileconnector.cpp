/*
 * Loads a user's profile card and fills in its icons in a second step. onHovercardFetched() turns
 * the reply into a new list of actions, puts it in place of the current card and has fetchIcons()
 * create one job per action; each icon that arrives is rendered, cached and stored in its action.
 * Icon jobs know their action only by its index in the current card, so the list has to be in
 * place before they are created.
 */
#include "services/ocsprofileconnector.h"

#include "account/account.h"
#include "config/theme.h"
#include "jobs/http/iconjob.h"
#include "jobs/ocs/jsonapijob.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

namespace Qiv {

Q_LOGGING_CATEGORY(lcOcsProfileConnector, "corvyn.gui.ocsprofileconnector", QtInfoMsg)

namespace {
// A field that is missing or not a string gets its placeholder text, so an action is built from
// whatever object arrives.
HovercardAction jsonToAction(const QJsonObject &object)
{
    return HovercardAction(object.value(QStringLiteral("title")).toString(QStringLiteral("No title")),
        QUrl(object.value(QStringLiteral("icon")).toString(QStringLiteral("no-icon")), QUrl::TolerantMode),
        QUrl(object.value(QStringLiteral("hyperlink")).toString(QStringLiteral("no-link")), QUrl::TolerantMode));
}

std::optional<QPixmap> renderSvg(const QByteArray &data)
{
    // The data must start with exactly "<svg"; even a leading blank or XML declaration makes the
    // result empty.
    if (!data.startsWith("<svg"))
        return std::nullopt;
    QSvgRenderer renderer(data);
    if (!renderer.isValid())
        return std::nullopt;
    const int side = Theme::isHidpi() ? 32 : 16;
    QImage image(side, side, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, which would show through wherever the drawing paints
    // nothing.
    image.fill(QColor(QStringLiteral("transparent")));
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    return QPixmap::fromImage(image);
}
} // namespace

HovercardAction::HovercardAction() = default;

HovercardAction::HovercardAction(QString title, QUrl iconUrl, QUrl link)
    : _title(std::move(title))
    , _iconUrl(std::move(iconUrl))
    , _link(std::move(link))
{
}

OcsProfileConnector::OcsProfileConnector(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(account)
{
}

void OcsProfileConnector::fetchHovercard(const QString &userId)
{
    const AccountPtr account = _account.toStrongRef();
    if (!account) {
        qCWarning(lcOcsProfileConnector) << "The account is gone; no hovercard fetched";
        Q_EMIT error();
        return;
    }
    // 22.2.0 is refused here, 23.0.0 passes.
    if (account->serverVersionInt() < Account::makeServerVersion(23, 0, 0)) {
        qCInfo(lcOcsProfileConnector) << "Server version" << account->serverVersion()
                                      << "does not support profile page";
        Q_EMIT error();
        return;
    }
    // The id is one path segment, whatever characters it holds.
    const QString path
        = QStringLiteral("/ocs/v2.php/hovercard/v1/") + QString::fromLatin1(QUrl::toPercentEncoding(userId));
    const auto job = new JsonApiJob(account, path, this);
    // The id is encoded above, "a/b" being "a%2Fb", and the flag marks the path as done so that
    // its percent signs are not encoded again.
    job->setPathEncoded(true);
    connect(job, &JsonApiJob::jsonReceived, this, &OcsProfileConnector::onHovercardFetched);
    job->start();
}

const Hovercard &OcsProfileConnector::hovercard() const
{
    return _currentHovercard;
}

void OcsProfileConnector::onHovercardFetched(const QJsonDocument &json, int statusCode)
{
    qCDebug(lcOcsProfileConnector) << "Hovercard fetched:" << json;
    // The card fetched earlier stays, and no signal is emitted.
    if (statusCode != 200) {
        qCInfo(lcOcsProfileConnector) << "Fetching of hovercard finished with status code" << statusCode;
        return;
    }
    const QJsonArray actions = json.object()
                                   .value(QStringLiteral("ocs"))
                                   .toObject()
                                   .value(QStringLiteral("data"))
                                   .toObject()
                                   .value(QStringLiteral("actions"))
                                   .toArray();
    std::vector<HovercardAction> hovercardActions;
    hovercardActions.reserve(std::size_t(actions.size()));
    for (const auto &element : actions) {
        // Skipped elements take no index: with a number between two objects, the second object
        // becomes action 1.
        if (!element.isObject())
            continue;
        auto action = jsonToAction(element.toObject());
        QPixmap cached;
        // The key is the icon's address as text and has to match the one that
        // setHovercardActionIcon() stores under.
        if (QPixmapCache::find(action._iconUrl.toString(), &cached))
            action._icon = cached;
        hovercardActions.push_back(std::move(action));
    }
    _currentHovercard._actions = std::move(hovercardActions);
    fetchIcons();
    Q_EMIT hovercardFetched();
}

void OcsProfileConnector::fetchIcons()
{
    for (std::size_t index = 0; index < _currentHovercard._actions.size(); ++index)
        startFetchIconJob(index);
}

void OcsProfileConnector::startFetchIconJob(std::size_t hovercardActionIndex)
{
    const AccountPtr account = _account.toStrongRef();
    if (!account)
        return;
    const auto iconJob = new IconJob(account, _currentHovercard._actions[hovercardActionIndex]._iconUrl, this);
    // The handler keeps the index, not a reference, because a newer card may replace the list
    // while the icon is on its way.
    connect(iconJob, &IconJob::jobFinished, iconJob, [this, hovercardActionIndex](const QByteArray &iconData) {
        loadHovercardActionIcon(hovercardActionIndex, iconData);
    });
    connect(iconJob, &IconJob::error, this, [](QNetworkReply::NetworkError errorType) {
        qCWarning(lcOcsProfileConnector) << "Could not fetch icon:" << errorType;
    });
}

void OcsProfileConnector::loadHovercardActionIcon(std::size_t hovercardActionIndex, const QByteArray &iconData)
{
    // The card may have shrunk since the request: index 4 is dropped when the card now has 3
    // actions.
    if (hovercardActionIndex >= _currentHovercard._actions.size())
        return;
    if (const auto pixmap = renderSvg(iconData)) {
        setHovercardActionIcon(hovercardActionIndex, *pixmap);
        return;
    }
    qCWarning(lcOcsProfileConnector) << "Could not load Svg icon from data" << iconData;
}

// The index must be in range, as loadHovercardActionIcon() has checked. The icon is stored before
// the signal, so a receiver can read it from hovercard().
void OcsProfileConnector::setHovercardActionIcon(std::size_t index, const QPixmap &pixmap)
{
    auto &action = _currentHovercard._actions[index];
    QPixmapCache::insert(action._iconUrl.toString(), pixmap);
    action._icon = pixmap;
    Q_EMIT iconLoaded(index);
}

} // namespace Qiv
