#include "stylequicktesthelpers.h"

#include "config/theme.h"
#include "style/basetheme.h"
#include "tray/svgimageprovider.h"

#include <QQmlAbstractUrlInterceptor>

namespace Qiv::StyleTest {

namespace {

const QString trayFolder = QStringLiteral("/qml/src/gui/tray/");
/// The tray's view that the tests show with the stand-ins around it.
const QString trayHeader = trayFolder + QStringLiteral("YubTrayHeader.qml");

// Sends the imports of the tray folder to the stand-ins of the test resources, all but the tray
// header itself.
class TrayStandInInterceptor : public QQmlAbstractUrlInterceptor
{
public:
    QUrl intercept(const QUrl &url, DataType) override
    {
        // For example, /qml/src/gui/tray/A.qml becomes /test/style/tray/A.qml, while the header
        // and everything outside that folder keep their URL.
        if (url.scheme() != QLatin1String("qrc") || !url.path().startsWith(trayFolder) || url.path() == trayHeader)
            return url;
        QUrl standIn = url;
        standIn.setPath(QStringLiteral("/test/style/tray/") + url.path().mid(trayFolder.size()));
        return standIn;
    }
};

QObject *engineObject(QQmlEngine *engine, const char *name)
{
    auto *object = engine->property(name).value<QObject *>();
    // Without this the QML engine would own the returned object and delete it, though the themes
    // are shared between engines.
    QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
    return object;
}

} // namespace

void setUpStyleEngine(QQmlEngine &engine, FakeUserModel *userModel)
{
    // The static initialiser runs once, so further engines do not register the types again.
    static const bool registered = [] {
        qmlRegisterSingletonType<Theme>(appQmlUri, 1, 0, "Theme",
            [](QQmlEngine *engine, QJSEngine *) { return engineObject(engine, "styleTestTheme"); });
        qmlRegisterSingletonType<BaseTheme>(appQmlUri, 1, 0, "WLTheme",
            [](QQmlEngine *engine, QJSEngine *) { return engineObject(engine, "styleTestProvider"); });
        qmlRegisterSingletonType<FakeUserModel>(appQmlUri, 1, 0, "UserModel",
            [](QQmlEngine *engine, QJSEngine *) { return engineObject(engine, "styleTestUserModel"); });
        return true;
    }();
    Q_UNUSED(registered)
    static TrayStandInInterceptor interceptor;

    engine.setProperty("styleTestTheme", QVariant::fromValue<QObject *>(Theme::instance()));
    engine.setProperty("styleTestProvider", QVariant::fromValue<QObject *>(BaseTheme::instance()));
    engine.setProperty("styleTestUserModel", QVariant::fromValue<QObject *>(userModel));
    engine.addImportPath(QStringLiteral("qrc:/qml/theme"));
    engine.addImageProvider(QStringLiteral("svgimage-custom-color"), new Ui::SvgImageProvider);
    // The engine owns the image provider but not the interceptor, so one static interceptor serves
    // every engine.
    engine.addUrlInterceptor(&interceptor);
}

} // namespace Qiv::StyleTest
