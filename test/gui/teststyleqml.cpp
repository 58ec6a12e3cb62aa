// The QML style singleton, the vendor components and the tray header, loaded from the program's
// resources through a real engine set up as the tray host sets it up, with stand-ins for the tray's
// other types. Any QML warning fails the test.

#include "config/theme.h"
#include "guitestmain.h"
#include "style/basetheme.h"
#include "style/quickcontrolspalette.h"
#include "style/vendorlook.h"
#include "stylequicktesthelpers.h"
#include "styletesthelpers.h"

#include <QFile>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace Qiv;
using namespace Qiv::StyleTest;

class TestStyleQml : public QObject
{
    Q_OBJECT

    std::unique_ptr<QQmlEngine> _engine;
    FakeUserModel _userModel;
    FakeUser _user;
    std::vector<std::unique_ptr<QObject>> _objects;

    // An object that imports the style and the vendor components, made from `body` by `engine`.
    QObject *create(const QString &body, QQmlEngine *engine = nullptr)
    {
        QQmlComponent component(engine ? engine : _engine.get());
        component.setData(
            QStringLiteral("import QtQuick\nimport QtQuick.Controls\nimport Style\n"
                           "import \"qrc:/qml/src/gui/YubComponents\"\nimport \"qrc:/qml/src/gui/tray\"\n")
                    .toUtf8()
                + body.toUtf8(),
            QUrl(QStringLiteral("qrc:/test/style/inline.qml")));
        std::unique_ptr<QObject> object(component.create());
        if (!object) {
            qWarning() << component.errors();
            return nullptr;
        }
        _objects.push_back(std::move(object));
        return _objects.back().get();
    }

    // An object whose property "value" is bound to `expression`.
    QObject *bind(const QString &expression, QQmlEngine *engine = nullptr)
    {
        return create(QStringLiteral("QtObject { property var value: %1 }").arg(expression), engine);
    }

    static QString valueText(QObject *object) { return object->property("value").toString(); }

private Q_SLOTS:
    // The tests render QML as the program does: the same controls style and text rendering.
    void quickIsSetUpAsTheProgramSetsItUp()
    {
        QCOMPARE(QQuickStyle::name(), QStringLiteral("Basic"));
        QCOMPARE(QQuickWindow::textRenderType(), QQuickWindow::NativeTextRendering);
    }

    // One engine for all tests, as the tray has one: its style singleton lives as long as it.
    void initTestCase()
    {
        QVERIFY(registerVendorFonts());
        QApplication::setFont(BaseTheme::instance()->font());
        _engine = std::make_unique<QQmlEngine>();
        setUpStyleEngine(*_engine, &_userModel);
    }

    // The stock controls of a window take the vendor colours of the mode, and follow a change of
    // mode; the application palette alone leaves them in the controls style's light colours.
    void stockControlsTakeTheVendorColours()
    {
        const QuickControlsPalette watcher;
        auto *window = qobject_cast<QQuickWindow *>(create(
            QStringLiteral("Window { width: 120; height: 60; Button { objectName: \"button\"; text: \"OK\" } }")));
        QVERIFY(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto *button = window->findChild<QQuickItem *>(QStringLiteral("button"));
        QVERIFY(button);
        for (const bool dark : {true, false}) {
            setDarkMode(dark);
            const auto *palette = button->property("palette").value<QObject *>();
            QVERIFY(palette);
            QCOMPARE(palette->property("buttonText").value<QColor>(), QColor(BaseTheme::instance()->trayFontColor()));
            QCOMPARE(palette->property("window").value<QColor>(), QColor(BaseTheme::instance()->trayBackgroundColor()));
        }
    }

    // Popups do not take their window's palette by themselves: a menu, a plain popup and a modal
    // dialog take the vendor colours when they open, follow a change of mode while open, and dim
    // what is behind them darker in both modes.
    void popupsTakeTheVendorColours()
    {
        const QuickControlsPalette watcher;
        auto *window = qobject_cast<QQuickWindow *>(
            create(QStringLiteral("Window { width: 300; height: 200\n"
                                  "    Menu { objectName: \"menu\"; MenuItem { text: \"Entry\" } }\n"
                                  "    Popup { objectName: \"popup\"; width: 50; height: 50 }\n"
                                  "    Dialog { objectName: \"dialog\"; modal: true; title: \"Question\" } }")));
        QVERIFY(window);
        setDarkMode(true);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        for (const QString &name : {QStringLiteral("menu"), QStringLiteral("popup"), QStringLiteral("dialog")}) {
            QObject *popup = window->findChild<QObject *>(name);
            QVERIFY(popup);
            QMetaObject::invokeMethod(popup, "open");
            QTRY_VERIFY(popup->property("opened").toBool());
            for (const bool dark : {true, false, true}) {
                setDarkMode(dark);
                const auto *palette = popup->property("palette").value<QObject *>();
                QVERIFY(palette);
                QCOMPARE(
                    palette->property("window").value<QColor>(), QColor(BaseTheme::instance()->trayBackgroundColor()));
                QCOMPARE(
                    palette->property("windowText").value<QColor>(), QColor(BaseTheme::instance()->trayFontColor()));
                QCOMPARE(palette->property("shadow").value<QColor>(), QColor(Qt::black));
            }
            QMetaObject::invokeMethod(popup, "close");
            QTRY_VERIFY(!popup->property("visible").toBool());
        }
    }

    // A view inside a widget window renders into a window that is never shown: its stock controls
    // take the vendor colours too, once the view shows, and follow a change of mode.
    void stockControlsOfAViewInAWidgetWindow()
    {
        const QuickControlsPalette watcher;
        QTemporaryDir folder;
        QFile source(folder.filePath(QStringLiteral("Embedded.qml")));
        QVERIFY(source.open(QIODevice::WriteOnly));
        source.write("import QtQuick.Controls\nSwitch { objectName: \"switch\"; checked: true }\n");
        source.close();
        QQuickWidget view(_engine.get(), nullptr);
        view.setSource(QUrl::fromLocalFile(source.fileName()));
        QVERIFY(view.rootObject());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        for (const bool dark : {false, true, false}) {
            setDarkMode(dark);
            const auto *palette = view.rootObject()->property("palette").value<QObject *>();
            QVERIFY(palette);
            QCOMPARE(
                palette->property("dark").value<QColor>(), QColor(BaseTheme::instance()->primaryButtonHoveredColor()));
            QCOMPARE(palette->property("window").value<QColor>(), QColor(BaseTheme::instance()->trayBackgroundColor()));
        }
    }

    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }

    void cleanup()
    {
        _objects.clear();
        _userModel.setCurrentUser(nullptr);
        _user.hasLocalFolder = true;
        _user.isAssistantEnabled = false;
        setDarkMode(false);
    }

    void properties_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("light");
        QTest::addColumn<QString>("dark");
        const BaseTheme *theme = BaseTheme::instance();
        const auto both = [](const char *expression, const QString &value) {
            QTest::newRow(expression) << QString::fromLatin1(expression) << value << value;
        };
        const auto pair = [](const char *expression, const QString &light, const QString &dark) {
            QTest::newRow(expression) << QString::fromLatin1(expression) << light << dark;
        };
        pair("Style.darkMode", QStringLiteral("false"), QStringLiteral("true"));
        both("Style.pixelSize", QStringLiteral("16"));
        both("Style.subLinePixelSize", QStringLiteral("14"));
        both("Style.unifiedSearchPlaceholderViewTitleFontPixelSize", QStringLiteral("20"));
        // Sizes that grow with the font: 16 pixels make them 1.16 times as large.
        both("Style.trayWindowWidth", QStringLiteral("464"));
        both("Style.trayWindowHeight", QStringLiteral("592"));
        both("Style.trayWindowHeaderHeight", QStringLiteral("58"));
        both("Style.accountAvatarSize", QStringLiteral("42"));
        both("Style.yubTrayWindowWidth", QStringLiteral("464"));
        both("Style.kuvBlue", QStringLiteral("#0077c2"));
        both("Style.accentColor", QStringLiteral("#0077c2"));
        both("Style.currentUserHeaderColor", QStringLiteral("#0077c2"));
        pair("Style.backgroundColor", QStringLiteral("#ffffff"), QStringLiteral("#1e2126"));
        pair("Style.lightHover", QColor(Qt::white).darker(105).name(), QColor(0x1E, 0x21, 0x26).lighter(200).name());
        pair("Style.yubWhite", QStringLiteral("#ffffff"), QStringLiteral("#1e2126"));
        pair("Style.yubBackgroundColor", QStringLiteral("#ffffff"), QStringLiteral("#1e2126"));
        pair("Style.yubCheckboxAccentColor", QStringLiteral("#0077c2"), QStringLiteral("#1474c4"));
        pair("Style.yubTrayFontColor", QStringLiteral("#001b41"), QStringLiteral("#d6e4f5"));
        both("Style.yubTrayInputField", QStringLiteral("#718095"));
        pair("Style.yubHover", QStringLiteral("#f2f5f8"), QStringLiteral("#2d3138"));
        pair("Style.yubWebsiteIcon", QStringLiteral("image://svgimage-custom-color/yub/yub-website.svg/#003D8F"),
            QStringLiteral("image://svgimage-custom-color/yub/yub-website.svg/#5FA8E0"));
        pair("Style.yubAccountQuitColored",
            QStringLiteral("image://svgimage-custom-color/yub/yub-accountQuit.svg/#001B41"),
            QStringLiteral("image://svgimage-custom-color/yub/yub-accountQuit.svg/#D6E4F5"));
        pair("Style.yubHeaderLogoIconThemed", theme->yubHeaderLogoIcon(),
            QStringLiteral("qrc:///client/theme/yub/yub-Palvor-logo-dark.svg"));
        pair("Style.yubClipboardColored", QStringLiteral("image://svgimage-custom-color/yub/yub-clipboard.svg/#001B41"),
            QStringLiteral("image://svgimage-custom-color/yub/yub-clipboard.svg/#FFFFFF"));
        both("Style.yubErrorBoxIcon", theme->snackbarErrorIcon());
        both("Style.yubMore", theme->moreIcon());
        both("Style.yubOpenSansRegular", QStringLiteral("Open Sans"));
        both("Style.yubAccountMenuWidth", QStringLiteral("248"));
        both("Style.headerButtonIconSize", QStringLiteral("24"));
        both("Style.stateOfflineImageSource", Theme::instance()->stateOfflineImageSource().toString());
        pair(
            "Style.tintedFill(Style.yubErrorBoxBorder, 0.2)", QStringLiteral("#33f50c00"), QStringLiteral("#33ff6b61"));
        both("Style.colorWithoutTransparency(Qt.rgba(1, 0, 0, 0.5))", QStringLiteral("#ff0000"));
    }

    // Bindings read the mode and the provider again when the mode switches.
    void properties()
    {
        QFETCH(QString, expression);
        QObject *object = bind(expression);
        QVERIFY(object);
        QTEST(valueText(object), "light");
        setDarkMode(true);
        QTEST(valueText(object), "dark");
        setDarkMode(false);
        QTEST(valueText(object), "light");
    }

    // The accent and header colours are the current user's, kuvBlue without one, and follow changes
    // of the user and of the user's colours.
    void currentUserColors()
    {
        QObject *accent = bind(QStringLiteral("Style.accentColor"));
        QObject *header = bind(QStringLiteral("Style.adjustedCurrentUserHeaderColor"));
        QVERIFY(accent && header);
        QCOMPARE(valueText(accent), QStringLiteral("#0077c2"));
        _userModel.setCurrentUser(&_user);
        QCOMPARE(valueText(accent), _user.accentColor.name());
        QCOMPARE(valueText(header), _user.headerColor.darker(150).name());
        setDarkMode(true);
        QCOMPARE(valueText(header), _user.headerColor.lighter(200).name());
        _user.accentColor = QColor(0xAB, 0xCD, 0xEF);
        Q_EMIT _user.changed();
        QCOMPARE(valueText(accent), QStringLiteral("#abcdef"));
        _userModel.setCurrentUser(nullptr);
        QCOMPARE(valueText(accent), QStringLiteral("#0077c2"));
    }

    void variableSize_data()
    {
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<int>("trayWindowWidth");
        QTest::newRow("small font") << 10 << 440;
        QTest::newRow("default font") << 16 << 464;
        QTest::newRow("huge font") << 300 << 800;
    }

    // Sizes grow with the default font and never more than double. The singleton reads the font
    // when an engine first uses it.
    void variableSize()
    {
        QFETCH(int, pixelSize);
        QFETCH(int, trayWindowWidth);
        QFont font = QApplication::font();
        font.setPixelSize(pixelSize);
        QApplication::setFont(font);
        QQmlEngine engine;
        setUpStyleEngine(engine, &_userModel);
        QObject *width = bind(QStringLiteral("Style.trayWindowWidth"), &engine);
        QApplication::setFont(BaseTheme::instance()->font());
        QVERIFY(width);
        QCOMPARE(width->property("value").toInt(), trayWindowWidth);
        _objects.clear();
    }

    void components_data()
    {
        QTest::addColumn<QString>("body");
        QTest::newRow("button") << QStringLiteral("YubButton { text: \"Resolve conflicts\" }");
        QTest::newRow("check box") << QStringLiteral("YubCheckBox { text: \"Sync hidden files\" }");
        QTest::newRow("error box") << QStringLiteral("YubErrorBox { width: 300; text: \"Could not share\" }");
        QTest::newRow("input background") << QStringLiteral("TextField { background: YubInputBackground {} }");
        QTest::newRow("tray header") << QStringLiteral("YubTrayHeader { width: 464 }");
    }

    // Each component of the program's resources creates without a warning, with and without a user.
    void components()
    {
        QFETCH(QString, body);
        QVERIFY(create(body));
        _userModel.setCurrentUser(&_user);
        QVERIFY(create(body));
    }

    void scrollBar_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("shown");
        QTest::newRow("longer than the view") << 20 << true;
        QTest::newRow("shorter than the view") << 2 << false;
    }

    // A list longer than its view shows its scroll bar's thumb before it is scrolled; one that fits
    // shows none.
    void scrollBar()
    {
        QFETCH(int, rows);
        QFETCH(bool, shown);
        auto *window = qobject_cast<QQuickWindow *>(create(QStringLiteral(
            "Window { width: 200; height: 100; ListView { objectName: \"list\"; anchors.fill: parent; model: %1;"
            " delegate: Item { width: 200; height: 30 } ScrollBar.vertical: YubScrollBar { objectName: \"bar\" } } }")
                                                               .arg(rows)));
        QVERIFY(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto *bar = window->findChild<QQuickItem *>(QStringLiteral("bar"));
        QVERIFY(bar);
        QTRY_COMPARE(bar->property("size").toReal() < 1, shown);
        const auto *thumb = bar->property("contentItem").value<QQuickItem *>();
        QVERIFY(thumb);
        QCOMPARE(thumb->opacity(), shown ? 1.0 : 0.0);
    }

    // A checked box is filled in its accent colour and shows the white check mark; an unchecked one
    // is outlined and shows none.
    void checkBox()
    {
        auto *box = qobject_cast<QQuickItem *>(create(QStringLiteral("YubCheckBox { accentColor: \"#123456\" }")));
        QVERIFY(box);
        auto *indicator = box->property("indicator").value<QQuickItem *>();
        auto *checkMark = box->findChild<QQuickItem *>(QStringLiteral("checkMark"));
        QVERIFY(indicator && checkMark);
        QVERIFY(!checkMark->isVisible());
        QCOMPARE(indicator->property("color").value<QColor>().name(), QStringLiteral("#ffffff"));
        QCOMPARE(indicator->property("border").value<QObject *>()->property("color").value<QColor>().name(),
            QStringLiteral("#718095"));
        QCOMPARE(indicator->width(), 20);

        box->setProperty("checked", true);
        QVERIFY(checkMark->isVisible());
        QCOMPARE(checkMark->property("status").toInt(), 1); // Image.Ready
        QCOMPARE(checkMark->property("source").toUrl(),
            QUrl(QStringLiteral("image://svgimage-custom-color/check.svg/white")));
        QCOMPARE(indicator->property("color").value<QColor>().name(), QStringLiteral("#123456"));
        QCOMPARE(indicator->property("border").value<QObject *>()->property("color").value<QColor>().name(),
            QStringLiteral("#123456"));
        QCOMPARE(checkMark->width(), 13);
    }

    void button_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("highlighted");
        QTest::addColumn<QString>("background");
        QTest::addColumn<QString>("text");
        QTest::newRow("light") << false << false << "#ffffff"
                               << "#001b41";
        QTest::newRow("light, highlighted") << false << true << "#0b2a63"
                                            << "#ffffff";
        QTest::newRow("dark") << true << false << "#2a2e35"
                              << "#d6e4f5";
        QTest::newRow("dark, highlighted") << true << true << "#3d6bb0"
                                           << "#ffffff";
    }

    // The button takes the style's button colours in either palette, and its text stands out.
    void button()
    {
        QFETCH(bool, dark);
        QFETCH(bool, highlighted);
        QFETCH(QString, background);
        QFETCH(QString, text);
        setDarkMode(dark);
        auto *button = qobject_cast<QQuickItem *>(
            create(QStringLiteral("YubButton { text: \"Resolve conflicts\"; highlighted: %1 }")
                       .arg(highlighted ? QStringLiteral("true") : QStringLiteral("false"))));
        QVERIFY(button);
        auto *fill = button->findChild<QQuickItem *>(QStringLiteral("buttonBackground"));
        auto *label = button->findChild<QQuickItem *>(QStringLiteral("buttonText"));
        QVERIFY(fill && label);
        const QColor fillColour = fill->property("color").value<QColor>();
        const QColor textColour = label->property("color").value<QColor>();
        QCOMPARE(fillColour.name(), background);
        QCOMPARE(textColour.name(), text);
        QVERIFY(contrastRatio(fillColour, textColour) >= 4.5);
        QCOMPARE(label->property("text").toString(), QStringLiteral("Resolve conflicts"));
    }

    // Without a text the error box still shows its icon and the caption "Error".
    void emptyErrorBox()
    {
        auto *box = qobject_cast<QQuickItem *>(create(QStringLiteral("YubErrorBox { width: 300 }")));
        QVERIFY(box);
        auto *caption = box->findChild<QQuickItem *>(QStringLiteral("errorCaption"));
        QVERIFY(caption);
        QCOMPARE(caption->property("text").toString(), QStringLiteral("Error"));
        QVERIFY(caption->isVisible());
        // The error icon, drawn in the caption's colour.
        auto *icon = box->findChild<QQuickItem *>(QStringLiteral("errorBoxIcon"));
        QVERIFY(icon);
        QCOMPARE(icon->property("source").toUrl(),
            QUrl(QStringLiteral("image://svgimage-custom-color/yub/yub-snackbar-error.svg/")
                + create(QStringLiteral("QtObject { property string value: Style.yubErrorBoxText }"))
                      ->property("value")
                      .toString()));
        QTRY_COMPARE(icon->property("status").toInt(), 1);
        QVERIFY(box->implicitHeight() > 24);
    }

    // The folders button needs a local folder, the featured-app button the assistant; each button
    // does what it says.
    void trayHeader()
    {
        _user.hasLocalFolder = false;
        _userModel.setCurrentUser(&_user);
        QObject *header = create(QStringLiteral("YubTrayHeader { width: 464 }"));
        QVERIFY(header);
        auto *folders = header->findChild<QQuickItem *>(QStringLiteral("foldersButton"));
        auto *featured = header->findChild<QQuickItem *>(QStringLiteral("featuredAppButton"));
        auto *website = header->findChild<QQuickItem *>(QStringLiteral("websiteButton"));
        QVERIFY(folders && featured && website);
        QVERIFY(!folders->isVisible());
        QVERIFY(!featured->isVisible());
        QCOMPARE(header->property("height").toInt(), 68 + 2 * 12);

        _user.hasLocalFolder = true;
        _user.isAssistantEnabled = true;
        Q_EMIT _user.changed();
        QVERIFY(folders->isVisible());
        QVERIFY(featured->isVisible());
        // The featured app's icon is its recolouring URL in the colour of the button's text.
        const QColor textColour
            = featured->property("palette").value<QObject *>()->property("buttonText").value<QColor>();
        const QVariant icon = featured->property("icon");
        const QMetaObject *iconMeta = icon.metaType().metaObject();
        QVERIFY(iconMeta);
        QCOMPARE(iconMeta->property(iconMeta->indexOfProperty("source")).readOnGadget(icon.constData()).toUrl(),
            QUrl(_user.featuredAppIcon + QLatin1Char('/') + textColour.name()));

        QVERIFY(QMetaObject::invokeMethod(website, "clicked"));
        QVERIFY(QMetaObject::invokeMethod(folders, "clicked"));
        folders->setProperty("userHasGroupFolders", true);
        QVERIFY(QMetaObject::invokeMethod(folders, "clicked"));
        QCOMPARE(folders->property("menuToggles").toInt(), 1);
        QVERIFY(QMetaObject::invokeMethod(
            folders, "folderEntryTriggered", Q_ARG(QString, QStringLiteral("/Team")), Q_ARG(bool, true)));
        QVERIFY(QMetaObject::invokeMethod(
            folders, "folderEntryTriggered", Q_ARG(QString, QStringLiteral("/Mine")), Q_ARG(bool, false)));
        QCOMPARE(_userModel.calls,
            QStringList({QStringLiteral("server"), QStringLiteral("localFolder"), QStringLiteral("trayInfo:/Team"),
                QStringLiteral("localFolder")}));

        QSignalSpy featuredSpy(header, SIGNAL(featuredAppButtonClicked()));
        QVERIFY(QMetaObject::invokeMethod(featured, "clicked"));
        QCOMPARE(featuredSpy.count(), 1);
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestStyleQml)
#include "teststyleqml.moc"
