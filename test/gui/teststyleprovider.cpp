// The style provider: the exact texts of every getter in light and dark mode, the two forms of icon
// paths, the recolouring URL, the font and its style sheet, the change signal of a mode switch and
// what QML sees of the provider.

#include "guitestmain.h"
#include "style/basetheme.h"
#include "style/palvortheme.h"
#include "style/vendorlook.h"
#include "styletesthelpers.h"

#include <QFile>
#include <QFontInfo>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTest>
#include <functional>

using namespace Qiv;
using Getter = std::function<QString(const BaseTheme &)>;
// The alias gives std::function a plain name for the meta-type system. The data table of
// getterTexts needs the type to be known there, because its "getter" column stores a Getter and
// QFETCH takes it out again by type.
Q_DECLARE_METATYPE(Getter)

namespace {

const QString qml = QStringLiteral("qml");

// One line of the expectation table. The texts are compared character by character, so a colour
// has to be written with the letter case the provider returns: "#F4F7FA" and "#e5f3ff" both stand
// as they are.
struct Row
{
    // Serves as the tag of the test row and is kept as a bare pointer, so it has to outlive the
    // row; the table uses string literals.
    const char *name;
    // Holds either a pointer to a const member function or a lambda. std::function calls both in
    // the same way, with the provider as the only argument.
    Getter getter;
    QString light;
    QString dark;
};

QString qmlIcon(const char *file)
{
    return QStringLiteral("qrc:///client/theme/yub/") + QLatin1String(file);
}

// The form that QFile and the widget classes open directly: "yub-questionmark.svg" becomes
// ":/client/theme/yub/yub-questionmark.svg".
QString resourceIcon(const char *file)
{
    return QStringLiteral(":/client/theme/yub/") + QLatin1String(file);
}

// Every getter of the provider with its light and dark text; numbers as decimal text.
QList<Row> allGetters()
{
    // For a getter whose text does not depend on the mode. The value goes into both columns, so
    // getterTexts still switches to dark and back for it and fails if the text begins to vary.
    const auto same = [](const char *name, Getter getter, const QString &value) {
        return Row {name, std::move(getter), value, value};
    };
    // Adapts a getter that returns int to the text form of the table: fontSizeMedium returns 16
    // and is compared as "16". The inner lambda copies the member pointer, because it is called
    // long after this helper has returned.
    const auto number = [](int (BaseTheme::*getter)() const) {
        return [getter](const BaseTheme &theme) { return QString::number((theme.*getter)()); };
    };
    // Getters that can also be given a type are wrapped in lambdas, since a pointer to member
    // carries neither a default argument nor a choice of overload. Where the lambda passes
    // nothing, as for avatarIcon, the expected text also fixes the QML form as the default;
    // syncPausedIcon, syncWarningIcon and syncingIcon are given the type explicitly. A row in
    // braces has separate light and dark texts. A new getter needs a row here to be covered by
    // getterTexts, everyProviderAnswersAlike and everyIconIsInTheResources, which all read this
    // table.
    return {
        // Icons
        same(
            "iconBasePath qml", [](const BaseTheme &t) { return t.iconBasePath(qml); },
            QStringLiteral("qrc:///client/theme/")),
        same(
            "iconBasePath other", [](const BaseTheme &t) { return t.iconBasePath(QStringLiteral("tray")); },
            QStringLiteral(":/client/theme/")),
        same("iconSubfolder", &BaseTheme::iconSubfolder, QString()),
        same(
            "avatarIcon", [](const BaseTheme &t) { return t.avatarIcon(); }, qmlIcon("yub-settingsAvatar.svg")),
        same("avatarRoundIcon", &BaseTheme::avatarRoundIcon, resourceIcon("yub-settingsAvatarRound.svg")),
        same(
            "folderIcon", [](const BaseTheme &t) { return t.folderIcon(); }, qmlIcon("yub-folderIcon.svg")),
        same("syncArrowsIcon", &BaseTheme::syncArrowsIcon, resourceIcon("yub-syncArrows.svg")),
        same("questionMarkIcon", &BaseTheme::questionMarkIcon, resourceIcon("yub-questionmark.svg")),
        same("addLiveBackupIcon", &BaseTheme::addLiveBackupIcon, resourceIcon("yub-addlivebackup.svg")),
        same(
            "websiteIcon", [](const BaseTheme &t) { return t.websiteIcon(); }, qmlIcon("yub-website.svg")),
        same("moreIcon", &BaseTheme::moreIcon, qmlIcon("yub-more.svg")),
        same("moreHoverIcon", &BaseTheme::moreHoverIcon, qmlIcon("yub-more-hover.svg")),
        same(
            "plusIcon", [](const BaseTheme &t) { return t.plusIcon(); }, qmlIcon("yub-darkPlus.svg")),
        same("lightPlusIcon", &BaseTheme::lightPlusIcon, qmlIcon("yub-lightPlus.svg")),
        same("quitIcon", &BaseTheme::quitIcon, qmlIcon("yub-accountQuit.svg")),
        same("resumeIcon", &BaseTheme::resumeIcon, qmlIcon("yub-accountResume.svg")),
        same("pauseIcon", &BaseTheme::pauseIcon, qmlIcon("yub-accountPause.svg")),
        same(
            "settingsIcon", [](const BaseTheme &t) { return t.settingsIcon(); }, qmlIcon("yub-settings.svg")),
        same("logoutIcon", &BaseTheme::logoutIcon, qmlIcon("yub-accountLogout.svg")),
        same("yubHeaderLogoIcon", &BaseTheme::yubHeaderLogoIcon, qmlIcon("yub-Palvor-logo.svg")),
        {"yubHeaderLogoIconThemed", &BaseTheme::yubHeaderLogoIconThemed, qmlIcon("yub-Palvor-logo.svg"),
            qmlIcon("yub-Palvor-logo-dark.svg")},
        same("deleteIcon", &BaseTheme::deleteIcon, qmlIcon("yub-accountDelete.svg")),
        same("infoIcon", &BaseTheme::infoIcon, qmlIcon("yub-info.svg")),
        same("clipboardIcon", &BaseTheme::clipboardIcon, qmlIcon("yub-clipboard.svg")),
        same("lightClipboardIcon", &BaseTheme::lightClipboardIcon, qmlIcon("yub-lightClipboard.svg")),
        {"clipboardIconColored", &BaseTheme::clipboardIconColored,
            QStringLiteral("image://svgimage-custom-color/yub/yub-clipboard.svg/#001B41"),
            QStringLiteral("image://svgimage-custom-color/yub/yub-clipboard.svg/#FFFFFF")},
        same("chevronIcon", &BaseTheme::chevronIcon, qmlIcon("yub-chevron.svg")),
        same(
            "syncSuccessIcon", [](const BaseTheme &t) { return t.syncSuccessIcon(); },
            qmlIcon("yub-syncstate-success.svg")),
        same(
            "syncErrorIcon", [](const BaseTheme &t) { return t.syncErrorIcon(); }, qmlIcon("yub-syncstate-error.svg")),
        same(
            "syncPausedIcon", [](const BaseTheme &t) { return t.syncPausedIcon(qml); },
            qmlIcon("yub-syncstate-paused.svg")),
        same(
            "syncWarningIcon", [](const BaseTheme &t) { return t.syncWarningIcon(qml); },
            qmlIcon("yub-syncstate-warning.svg")),
        same(
            "syncingIcon", [](const BaseTheme &t) { return t.syncingIcon(qml); }, qmlIcon("yub-syncstate-syncing.svg")),
        same(
            "syncOfflineIcon", [](const BaseTheme &t) { return t.syncOfflineIcon(); },
            qmlIcon("yub-state-offline.svg")),
        same("snackbarErrorIcon", &BaseTheme::snackbarErrorIcon, qmlIcon("yub-snackbar-error.svg")),
        same("activityIcon", &BaseTheme::activityIcon, qmlIcon("yub-activity.svg")),
        // Sizes and fonts
        same("fontFamily", &BaseTheme::fontFamily, QStringLiteral("Open Sans")),
        same("fontSizeMedium", number(&BaseTheme::fontSizeMedium), QStringLiteral("16")),
        same("fontSizeMediumPx", &BaseTheme::fontSizeMediumPx, QStringLiteral("16px")),
        same("fontSizeLarge", number(&BaseTheme::fontSizeLarge), QStringLiteral("20")),
        same("fontSizeLargePx", &BaseTheme::fontSizeLargePx, QStringLiteral("20px")),
        same("fontSizeXLarge", number(&BaseTheme::fontSizeXLarge), QStringLiteral("24")),
        same("fontSizeXLargePx", &BaseTheme::fontSizeXLargePx, QStringLiteral("24px")),
        same("fontWeight", number(&BaseTheme::fontWeight), QStringLiteral("400")),
        // Colours
        {"fontColor", &BaseTheme::fontColor, QStringLiteral("#000000"), QStringLiteral("#D6E4F5")},
        {"headingFontColor", &BaseTheme::headingFontColor, QStringLiteral("#104996"), QStringLiteral("#5FA8E0")},
        {"hintFontColor", &BaseTheme::hintFontColor, QStringLiteral("#97A3B4"), QStringLiteral("#A8B4C6")},
        {"secondaryFontColor", &BaseTheme::secondaryFontColor, QStringLiteral("#616161"), QStringLiteral("#D6D6D6")},
        {"trayFontColor", &BaseTheme::trayFontColor, QStringLiteral("#001B41"), QStringLiteral("#D6E4F5")},
        {"trayBorderColor", &BaseTheme::trayBorderColor, QStringLiteral("#D7D7D7"), QStringLiteral("#3A3D42")},
        same("trayInputFieldBorderColor", &BaseTheme::trayInputFieldBorderColor, QStringLiteral("#718095")),
        {"linkColor", &BaseTheme::linkColor, QStringLiteral("#02306A"), QStringLiteral("#5FA8E0")},
        {"primaryButtonColor", &BaseTheme::primaryButtonColor, QStringLiteral("#0F6CBD"), QStringLiteral("#3D6BB0")},
        {"secondaryButtonColor", &BaseTheme::secondaryButtonColor, QStringLiteral("#FFFFFF"),
            QStringLiteral("#2A2E35")},
        {"controlBorderColor", &BaseTheme::controlBorderColor, QStringLiteral("#D1D1D1"), QStringLiteral("#3D6BB0")},
        {"disabledButtonColor", &BaseTheme::disabledButtonColor, QStringLiteral("#F0F0F0"), QStringLiteral("#33363C")},
        {"primaryButtonHoveredColor", &BaseTheme::primaryButtonHoveredColor, QStringLiteral("#115EA3"),
            QStringLiteral("#4B7CC4")},
        {"secondaryButtonHoveredColor", &BaseTheme::secondaryButtonHoveredColor, QStringLiteral("#F5F5F5"),
            QStringLiteral("#343841")},
        {"primaryButtonPressedColor", &BaseTheme::primaryButtonPressedColor, QStringLiteral("#0C3B5E"),
            QStringLiteral("#2A4D82")},
        {"secondaryButtonPressedColor", &BaseTheme::secondaryButtonPressedColor, QStringLiteral("#E0E0E0"),
            QStringLiteral("#3D424D")},
        {"primaryButtonFocusBorderColor", &BaseTheme::primaryButtonFocusBorderColor, QStringLiteral("#000000"),
            QStringLiteral("#FFFFFF")},
        {"secondaryButtonFocusBorderColor", &BaseTheme::secondaryButtonFocusBorderColor, QStringLiteral("#000000"),
            QStringLiteral("#FFFFFF")},
        {"disabledButtonTextColor", &BaseTheme::disabledButtonTextColor, QStringLiteral("#BDBDBD"),
            QStringLiteral("#5A5D63")},
        {"pillButtonPrimaryColor", &BaseTheme::pillButtonPrimaryColor, QStringLiteral("#0B2A63"),
            QStringLiteral("#3D6BB0")},
        {"pillButtonSecondaryColor", &BaseTheme::pillButtonSecondaryColor, QStringLiteral("#FFFFFF"),
            QStringLiteral("#2A2E35")},
        {"pillButtonBorderColor", &BaseTheme::pillButtonBorderColor, QStringLiteral("#0B2A63"),
            QStringLiteral("#3D6BB0")},
        same("clipboardBackgroundColor", &BaseTheme::clipboardBackgroundColor, QStringLiteral("transparent")),
        {"dialogBackgroundColor", &BaseTheme::dialogBackgroundColor, QStringLiteral("#FFFFFF"),
            QStringLiteral("#1E2126")},
        same("checkboxCheckmarkColor", &BaseTheme::checkboxCheckmarkColor, QStringLiteral("#FFFFFF")),
        {"trayBackgroundColor", &BaseTheme::trayBackgroundColor, QStringLiteral("#FFFFFF"), QStringLiteral("#1E2126")},
        {"borderColor", &BaseTheme::borderColor, QStringLiteral("#2E4360"), QStringLiteral("#5B7699")},
        {"menuItemTextColor", &BaseTheme::menuItemTextColor, QStringLiteral("#001B41"), QStringLiteral("#D6E4F5")},
        {"menuItemPressedTextColor", &BaseTheme::menuItemPressedTextColor, QStringLiteral("#001B41"),
            QStringLiteral("#D6E4F5")},
        {"iconDarkColor", &BaseTheme::iconDarkColor, QStringLiteral("#003D8F"), QStringLiteral("#5FA8E0")},
        {"menuItemSelectedColor", &BaseTheme::menuItemSelectedColor, QStringLiteral("#F4F7FA"),
            QStringLiteral("#333844")},
        {"headerBannerColor", &BaseTheme::headerBannerColor, QStringLiteral("#FFFFFF"), QStringLiteral("#1E2126")},
        {"menuItemPressedColor", &BaseTheme::menuItemPressedColor, QStringLiteral("#F4F7FA"),
            QStringLiteral("#333844")},
        {"buttonIconColor", &BaseTheme::buttonIconColor, QStringLiteral("#003D8F"), QStringLiteral("#5FA8E0")},
        {"buttonPressedColor", &BaseTheme::buttonPressedColor, QStringLiteral("#0B2A63"), QStringLiteral("#123B85")},
        {"buttonHoveredColor", &BaseTheme::buttonHoveredColor, QStringLiteral("#1474C4"), QStringLiteral("#5FA8E0")},
        {"toolButtonHoveredColor", &BaseTheme::toolButtonHoveredColor, QStringLiteral("#DBEDF8"),
            QStringLiteral("#233240")},
        {"toolButtonPressedColor", &BaseTheme::toolButtonPressedColor, QStringLiteral("#95CAEB"),
            QStringLiteral("#2C4A63")},
        {"errorSurfaceColor", &BaseTheme::errorSurfaceColor, QStringLiteral("#EEACB2"), QStringLiteral("#B25C63")},
        {"trayErrorBorderColor", &BaseTheme::trayErrorBorderColor, QStringLiteral("#F50C00"),
            QStringLiteral("#FF6B61")},
        {"trayErrorTextColor", &BaseTheme::trayErrorTextColor, QStringLiteral("#C80A00"), QStringLiteral("#FF8A80")},
        {"warningSurfaceColor", &BaseTheme::warningSurfaceColor, QStringLiteral("#F4BFAB"), QStringLiteral("#C98F5E")},
        {"successSurfaceColor", &BaseTheme::successSurfaceColor, QStringLiteral("#9FD89F"), QStringLiteral("#5FA86A")},
        {"infoSurfaceColor", &BaseTheme::infoSurfaceColor, QStringLiteral("#11C7E6"), QStringLiteral("#4DD9F0")},
        {"itemViewHoverColor", &BaseTheme::itemViewHoverColor, QStringLiteral("#e5f3ff"), QStringLiteral("#242A33")},
    };
}

// The icon getters that take a type, asked in the resource form.
QList<std::pair<const char *, Getter>> typedIconGetters(const QString &type)
{
    // The type is handed on unchanged, so the caller decides which form comes back. Each lambda
    // keeps its own copy of the text, because the list may outlive the string it was made from.
    // The names are there only for failure messages.
    return {
        {"avatarIcon", [type](const BaseTheme &t) { return t.avatarIcon(type); }},
        {"folderIcon", [type](const BaseTheme &t) { return t.folderIcon(type); }},
        {"websiteIcon", [type](const BaseTheme &t) { return t.websiteIcon(type); }},
        {"plusIcon", [type](const BaseTheme &t) { return t.plusIcon(type); }},
        {"settingsIcon", [type](const BaseTheme &t) { return t.settingsIcon(type); }},
        {"syncSuccessIcon", [type](const BaseTheme &t) { return t.syncSuccessIcon(type); }},
        {"syncErrorIcon", [type](const BaseTheme &t) { return t.syncErrorIcon(type); }},
        {"syncPausedIcon", [type](const BaseTheme &t) { return t.syncPausedIcon(type); }},
        {"syncWarningIcon", [type](const BaseTheme &t) { return t.syncWarningIcon(type); }},
        {"syncingIcon", [type](const BaseTheme &t) { return t.syncingIcon(type); }},
        {"syncOfflineIcon", [type](const BaseTheme &t) { return t.syncOfflineIcon(type); }},
    };
}

} // namespace

// The test functions run in one process, in the order of their declaration, and share the
// application palette and BaseTheme::instance(). The mode is therefore state that passes from one
// function to the next: a comparison that fails in dark mode returns at once, and it is cleanup
// that brings light mode back. A slot whose name ends in "_data" fills the table for the function
// of the same name without that ending.
class TestStyleProvider : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every test function starts, and its data function runs, in light mode.
    void cleanup() { StyleTest::setDarkMode(false); }

    // Gives each getter a row of its own, so that one wrong text is reported under its name and
    // does not stop the others from being checked.
    void getterTexts_data()
    {
        // Column names and types have to match the QFETCH lines of getterTexts exactly, or the
        // test aborts when it fetches the value.
        QTest::addColumn<Getter>("getter");
        QTest::addColumn<QString>("light");
        QTest::addColumn<QString>("dark");
        for (const Row &row : allGetters())
            QTest::newRow(row.name) << row.getter << row.light << row.dark;
    }

    // Each getter gives exactly its text, letter case included, and decides the mode at each call.
    void getterTexts()
    {
        QFETCH(Getter, getter);
        QFETCH(QString, light);
        QFETCH(QString, dark);
        // The same object is asked before and after each switch, so a text stored at construction
        // or at the first call would show up as a failure.
        const BaseTheme &theme = *BaseTheme::instance();
        QCOMPARE(getter(theme), light);
        StyleTest::setDarkMode(true);
        QCOMPARE(getter(theme), dark);
        StyleTest::setDarkMode(false);
        // The third comparison finds a getter that follows the change to dark but then stays
        // there. For fontColor the sequence is "#000000", "#D6E4F5", "#000000".
        QCOMPARE(getter(theme), light);
    }

    // The vendor subclass and a second provider answer like the shared one.
    void everyProviderAnswersAlike()
    {
        // Created once, in light mode, and then asked in both modes, so it has to follow a switch
        // that happens after its construction. It is compared with the shared provider only;
        // whether the common answer is the right text is settled by getterTexts.
        const PalvorTheme other;
        for (const bool dark : {false, true}) {
            StyleTest::setDarkMode(dark);
            for (const Row &row : allGetters())
                QCOMPARE(row.getter(other), row.getter(*BaseTheme::instance()));
        }
    }

    // The table holds the one text that selects the QML form and several that do not: other letter
    // cases, no text at all and unrelated words.
    void iconForms_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("base");
        QTest::newRow("qml") << qml << QStringLiteral("qrc:///client/theme/yub/");
        QTest::newRow("QML") << QStringLiteral("QML") << QStringLiteral(":/client/theme/yub/");
        QTest::newRow("Qml") << QStringLiteral("Qml") << QStringLiteral(":/client/theme/yub/");
        // A null string counts as a type like any other and gives the resource form. This differs
        // from calling folderIcon() with no argument, which gives the QML form.
        QTest::newRow("empty") << QString() << QStringLiteral(":/client/theme/yub/");
        QTest::newRow("tray") << QStringLiteral("tray") << QStringLiteral(":/client/theme/yub/");
        QTest::newRow("qtwidget") << QStringLiteral("qtwidget") << QStringLiteral(":/client/theme/yub/");
    }

    // Only "qml" itself gives the QML form; every composed path names a file of the resources and
    // has no "//" after its scheme.
    void iconForms()
    {
        QFETCH(QString, type);
        QFETCH(QString, base);
        // The list is a temporary that the loop keeps alive until it ends, so the names bound here
        // remain valid for the messages.
        for (const auto &[name, getter] : typedIconGetters(type)) {
            const QString path = getter(*BaseTheme::instance());
            QVERIFY2(path.startsWith(base), name);
            QVERIFY2(!path.mid(path.indexOf(QLatin1String(":///")) + 4).contains(QLatin1String("//")), name);
            QVERIFY2(QFile::exists(path.startsWith(QLatin1String("qrc:///")) ? path.mid(3) : path), name);
        }
    }

    // Every icon named by a getter, and every icon other code loads by its fixed path, is in the
    // resources.
    void everyIconIsInTheResources()
    {
        // Icons that are loaded by a fixed path have no row in allGetters to vouch for them, so a
        // new one has to be added by hand. The check mark is written out in full because it lies
        // outside the "yub" folder. A path that also comes from the table is merely checked twice.
        QStringList paths {resourceIcon("yub-file.svg"), resourceIcon("yub-external.svg"),
            resourceIcon("yub-snackbar-success.svg"), resourceIcon("yub-snackbar-warning.svg"),
            resourceIcon("yub-Palvor-logo-dark.svg"), QStringLiteral(":/client/theme/check.svg")};
        // The paths come from the expected texts and not from calls of the getters, so both modes
        // are covered without switching.
        for (const Row &row : allGetters()) {
            for (const QString &value : {row.light, row.dark}) {
                if (value.startsWith(QLatin1String("qrc:///")) && value.endsWith(QLatin1String(".svg")))
                    paths << value.mid(3);
                else if (value.startsWith(QLatin1String(":/")) && value.endsWith(QLatin1String(".svg")))
                    paths << value;
            }
        }
        // The const view keeps the loop from detaching the list, which a range loop over a
        // non-const Qt container may do.
        for (const QString &path : std::as_const(paths))
            QVERIFY2(QFile::exists(path), qPrintable(path));
    }

    // The URL is a fixed prefix, the file name, a slash and the colour, so the colour is always
    // the last segment. With an empty file name the slash of the prefix and the separating one
    // meet, which gives the "//" in the second comparison.
    void coloredIcon()
    {
        QCOMPARE(BaseTheme::instance()->coloredIcon(QStringLiteral("yub-website.svg"), QStringLiteral("#003D8F")),
            QStringLiteral("image://svgimage-custom-color/yub/yub-website.svg/#003D8F"));
        // Nothing is checked or escaped: the image provider parses what it gets.
        QCOMPARE(BaseTheme::instance()->coloredIcon(QString(), QStringLiteral("transparent")),
            QStringLiteral("image://svgimage-custom-color/yub//transparent"));
    }

    void fontStyleSheet()
    {
        const BaseTheme *theme = BaseTheme::instance();
        // All four values are texts: the size brings its unit along, and the weight is "400", not
        // the number that fontWeight returns. The result ends in a semicolon and a space, and the
        // comparison includes that space.
        QCOMPARE(theme->fontStyleSheet(QStringLiteral("Open Sans"), QStringLiteral("16px"), QStringLiteral("400"),
                     QStringLiteral("#000000")),
            QStringLiteral("font-family: Open Sans; font-size: 16px; font-weight: 400; color: #000000; "));
        // The arguments are put in place in one pass: a "%2" inside the first one stays as it is.
        QCOMPARE(theme->fontStyleSheet(
                     QStringLiteral("A%2"), theme->fontSizeLargePx(), QStringLiteral("600"), theme->fontColor()),
            QStringLiteral("font-family: A%2; font-size: 20px; font-weight: 600; color: #000000; "));
    }

    // The application font is Open Sans at 16 pixels and normal weight, and with the fonts of the
    // resources registered it resolves to that family.
    void applicationFont()
    {
        // A QFont is only a request. The four comparisons that follow read back what was asked
        // for, so they hold even before any font file has been registered.
        const QFont font = BaseTheme::instance()->font();
        QCOMPARE(font.family(), QStringLiteral("Open Sans"));
        // pixelSize() returns -1 for a font whose size was set in points, so this also fixes the
        // unit.
        QCOMPARE(font.pixelSize(), 16);
        QCOMPARE(font.weight(), QFont::Normal);
        QVERIFY(!font.italic());

        // Registration has to come before the QFontInfo checks, which report the family actually
        // found. Without the font files the request would fall back to another family without an
        // error.
        QVERIFY(registerVendorFonts());
        QCOMPARE(QFontInfo(font).family(), QStringLiteral("Open Sans"));
        // Works on a copy to see that weight 600 is also matched within Open Sans and does not
        // lead to another family.
        QFont semibold = font;
        semibold.setWeight(QFont::DemiBold);
        QCOMPARE(QFontInfo(semibold).family(), QStringLiteral("Open Sans"));
    }

    // The font files carry the names other tools look for, and one that does not register says so.
    void bundledFonts_data()
    {
        QTest::addColumn<QString>("path");
        // One flag answers two questions: whether the file is in the resources and whether
        // registering it succeeds. A row for a file that exists but is no valid font would need a
        // second column.
        QTest::addColumn<bool>("registers");
        QTest::newRow("regular") << ":/client/fonts/OpenSans-Regular.ttf" << true;
        QTest::newRow("semibold") << ":/client/fonts/OpenSans-SemiBold.ttf" << true;
        QTest::newRow("bold") << ":/client/fonts/OpenSans-Bold.ttf" << true;
        // The failing case: a path that follows the naming of the others but has no file behind
        // it.
        QTest::newRow("missing") << ":/client/fonts/OpenSans-Light.ttf" << false;
    }

    void bundledFonts()
    {
        QFETCH(QString, path);
        QFETCH(bool, registers);
        QCOMPARE(QFile::exists(path), registers);
        // The expected warning has to be announced before the call that prints it. The match is
        // exact, path and quotation marks included, and Qt Test also fails the row if the warning
        // never comes.
        if (!registers)
            QTest::ignoreMessage(
                QtWarningMsg, qPrintable(QStringLiteral("Failed to register bundled font \"%1\"").arg(path)));
        QCOMPARE(registerBundledFont(path), registers);
    }

    // One themeColorsChanged per switch of the mode on the shared provider, none for a palette
    // change that keeps the mode.
    void modeSwitchNotifiesOnce()
    {
        // Connected while the mode is still light, so that the first switch is counted. The count
        // is never reset: it is expected to run 1, 1, 2.
        QSignalSpy spy(BaseTheme::instance(), &BaseTheme::themeColorsChanged);
        StyleTest::setDarkMode(true);
        // Read straight after the switch without running the event loop, so the signal has to be
        // emitted during the switch itself; a queued notification would still count as 0 here.
        QCOMPARE(spy.count(), 1);
        // Qt derives a whole palette from this near-black button colour. The application palette
        // changes, but the mode stays dark, so the provider has to compare modes and not simply
        // pass on every palette change.
        QApplication::setPalette(QPalette(QColor(0x10, 0x10, 0x10)));
        QCOMPARE(spy.count(), 1);
        StyleTest::setDarkMode(false);
        QCOMPARE(spy.count(), 2);
    }

    // QML sees a BaseTheme with its 43 read-only string properties in order, constant or notifying
    // through themeColorsChanged, and the invokable coloredIcon.
    void qmlView()
    {
        const QMetaObject *meta = BaseTheme::instance()->metaObject();
        // metaObject() is virtual and returns the most derived class that has its own Q_OBJECT.
        // Equality means that the shared provider shows itself to QML as a plain BaseTheme, even
        // if its C++ type is a subclass.
        QCOMPARE(meta, &BaseTheme::staticMetaObject);
        // QML may read a constant property once and keep the value, so only texts that are the
        // same in both modes belong here. The reverse does not hold: checkboxCheckmarkColor has
        // one text for both modes but is expected to notify.
        const QStringList constant {QStringLiteral("trayInputFieldBorderColor"),
            QStringLiteral("clipboardBackgroundColor"), QStringLiteral("yubHeaderLogoIcon"),
            QStringLiteral("websiteIcon"), QStringLiteral("folderIcon"), QStringLiteral("moreIcon"),
            QStringLiteral("moreHoverIcon"), QStringLiteral("avatarIcon"), QStringLiteral("plusIcon"),
            QStringLiteral("lightPlusIcon"), QStringLiteral("quitIcon"), QStringLiteral("resumeIcon"),
            QStringLiteral("pauseIcon"), QStringLiteral("settingsIcon"), QStringLiteral("logoutIcon"),
            QStringLiteral("deleteIcon"), QStringLiteral("clipboardIcon"), QStringLiteral("lightClipboardIcon"),
            QStringLiteral("chevronIcon"), QStringLiteral("syncSuccessIcon"), QStringLiteral("syncErrorIcon"),
            QStringLiteral("syncOfflineIcon"), QStringLiteral("snackbarErrorIcon"), QStringLiteral("activityIcon")};
        // The order is that of the declarations in BaseTheme, because the loop compares by
        // position. A property added there has to be inserted at the same place here, and also in
        // the list above if it is constant.
        const QStringList expected {QStringLiteral("dialogBackgroundColor"), QStringLiteral("checkboxCheckmarkColor"),
            QStringLiteral("trayFontColor"), QStringLiteral("trayBorderColor"),
            QStringLiteral("trayInputFieldBorderColor"), QStringLiteral("trayBackgroundColor"),
            QStringLiteral("iconDarkColor"), QStringLiteral("headerBannerColor"), QStringLiteral("buttonIconColor"),
            QStringLiteral("buttonHoveredColor"), QStringLiteral("buttonPressedColor"),
            QStringLiteral("toolButtonHoveredColor"), QStringLiteral("toolButtonPressedColor"),
            QStringLiteral("pillButtonPrimaryColor"), QStringLiteral("pillButtonSecondaryColor"),
            QStringLiteral("pillButtonBorderColor"), QStringLiteral("clipboardBackgroundColor"),
            QStringLiteral("trayErrorBorderColor"), QStringLiteral("trayErrorTextColor"),
            QStringLiteral("yubHeaderLogoIcon"), QStringLiteral("yubHeaderLogoIconThemed"),
            QStringLiteral("websiteIcon"), QStringLiteral("folderIcon"), QStringLiteral("moreIcon"),
            QStringLiteral("moreHoverIcon"), QStringLiteral("avatarIcon"), QStringLiteral("plusIcon"),
            QStringLiteral("lightPlusIcon"), QStringLiteral("quitIcon"), QStringLiteral("resumeIcon"),
            QStringLiteral("pauseIcon"), QStringLiteral("settingsIcon"), QStringLiteral("logoutIcon"),
            QStringLiteral("deleteIcon"), QStringLiteral("clipboardIcon"), QStringLiteral("lightClipboardIcon"),
            QStringLiteral("clipboardIconColored"), QStringLiteral("chevronIcon"), QStringLiteral("syncSuccessIcon"),
            QStringLiteral("syncErrorIcon"), QStringLiteral("syncOfflineIcon"), QStringLiteral("snackbarErrorIcon"),
            QStringLiteral("activityIcon")};
        // Subtracting the offset leaves out inherited properties such as QObject's objectName. The
        // sizes are compared first so that the loop neither runs past the end nor misses a surplus
        // property.
        QCOMPARE(meta->propertyCount() - meta->propertyOffset(), expected.size());
        // The signature has to be in normalised form. The index counts inherited signals too, as
        // notifySignalIndex() does, so the two can be compared directly.
        const int changed = meta->indexOfSignal("themeColorsChanged()");
        for (int i = 0; i < expected.size(); ++i) {
            const QMetaProperty property = meta->property(meta->propertyOffset() + i);
            QCOMPARE(QString::fromLatin1(property.name()), expected[i]);
            QCOMPARE(property.metaType(), QMetaType::fromType<QString>());
            QVERIFY(!property.isWritable());
            QCOMPARE(property.isConstant(), constant.contains(expected[i]));
            // -1 is what Qt reports for a property without a notify signal. A constant property
            // must have none, and every other one must name themeColorsChanged, or bindings to it
            // would keep the old colour after a switch.
            QCOMPARE(property.notifySignalIndex(), property.isConstant() ? -1 : changed);
        }
        QCOMPARE(meta->property(meta->indexOfProperty("folderIcon")).read(BaseTheme::instance()).toString(),
            qmlIcon("yub-folderIcon.svg"));
        QString url;
        // The call goes by name and argument types and returns false if the meta-object has no
        // such method, so it fails if coloredIcon is no longer invokable, even though direct C++
        // calls would still compile.
        QVERIFY(QMetaObject::invokeMethod(BaseTheme::instance(), "coloredIcon", Q_RETURN_ARG(QString, url),
            Q_ARG(QString, QStringLiteral("yub-more.svg")), Q_ARG(QString, QStringLiteral("#FFFFFF"))));
        QCOMPARE(url, QStringLiteral("image://svgimage-custom-color/yub/yub-more.svg/#FFFFFF"));
    }
};

// The test class is declared in a source file, so the moc output has to be included after it, as
// the next line does; without it the class would have no meta-object code to link with.
MERRIXDESK_GUI_TEST_MAIN(TestStyleProvider)
#include "teststyleprovider.moc"
