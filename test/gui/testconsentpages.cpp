// The consent pages in a wizard with the setup wizard's page ids: what each step writes to
// "sendData", the necessary data that cannot be deselected, the window sizes and their fit to the
// screen, the vendor look, and a new wizard withdrawing consent given earlier.
#include "config/configfile.h"
#include "configfolders.h"
#include "guitestmain.h"
#include "platformfakes.h"
#include "style/basetheme.h"
#include "style/vendorlook.h"
#include "wizard/dataprotectionpage.h"
#include "wizard/dataprotectionsettingspage.h"
#include "wizard/wizardcommon.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QWizard>

using namespace Qiv;

namespace {

/// A wizard with the consent pages under their ids and a stand-in for the advanced set-up page.
class ConsentWizard : public QWizard
{
public:
    ConsentWizard()
    {
        setPage(WizardCommon::PageIdDataProtection, new DataProtectionPage(this));
        setPage(WizardCommon::PageIdDataProtectionSettings, new DataProtectionSettingsPage(this));
        setPage(WizardCommon::PageIdFolderOptions, new QWizardPage);
        setStartId(WizardCommon::PageIdDataProtection);
    }

    template<typename T>
    T *find(const char *name) const
    {
        return findChild<T *>(QString::fromLatin1(name));
    }
    void click(const char *button) const { find<QPushButton>(button)->click(); }
};

bool sendData()
{
    return ConfigFile().sendData();
}

} // namespace

class TestConsentPages : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_configFolders.isValid());
        // The fonts and the style of the program, which decide how much room the texts take.
        installVendorLook();
    }

    void aNewWizardWithdrawsConsent()
    {
        // Consent given for the first account; the wizard of a second account starts from none,
        // even before it shows a consent page.
        ConfigFile().setSendData(true);
        ConsentWizard wizard;
        QVERIFY(!sendData());
    }

    void agreeGivesConsent()
    {
        ConsentWizard wizard;
        wizard.open();
        QCOMPARE(wizard.currentId(), int(WizardCommon::PageIdDataProtection));
        QCOMPARE(wizard.size(), QSize(626, 470));
        ConfigFile().setSendData(true);
        // Showing the page again going forward withdraws it.
        wizard.restart();
        QVERIFY(!sendData());
        wizard.click("agreeButton");
        QVERIFY(sendData());
        QCOMPARE(wizard.currentId(), int(WizardCommon::PageIdFolderOptions));
    }

    void settingsSaveTheChoice_data()
    {
        QTest::addColumn<bool>("anonymousData");
        QTest::newRow("as shown") << false;
        QTest::newRow("anonymous data too") << true;
    }

    void settingsSaveTheChoice()
    {
        QFETCH(bool, anonymousData);
        ConsentWizard wizard;
        wizard.open();
        wizard.click("settingsButton");
        QCOMPARE(wizard.currentId(), int(WizardCommon::PageIdDataProtectionSettings));
        QCOMPARE(wizard.size(), QSize(626, 480));
        auto anonymous = wizard.find<QCheckBox>("anonymousDataCheckBox");
        QVERIFY(!anonymous->isChecked());
        if (anonymousData)
            anonymous->click();
        wizard.click("saveButton");
        QCOMPARE(sendData(), anonymousData);
        QCOMPARE(wizard.currentId(), int(WizardCommon::PageIdFolderOptions));
    }

    void necessaryDataStaysChecked()
    {
        ConsentWizard wizard;
        wizard.open();
        wizard.click("settingsButton");
        auto necessary = wizard.find<QCheckBox>("necessaryDataCheckBox");
        QVERIFY(necessary->isChecked());
        necessary->click();
        QVERIFY(necessary->isChecked());
        QTest::mouseClick(necessary, Qt::LeftButton, {}, QPoint(4, necessary->height() / 2));
        QVERIFY(necessary->isChecked());
    }

    void backClearsTheChoice()
    {
        ConsentWizard wizard;
        wizard.open();
        wizard.click("settingsButton");
        auto anonymous = wizard.find<QCheckBox>("anonymousDataCheckBox");
        anonymous->click();
        wizard.click("backButton");
        QCOMPARE(wizard.currentId(), int(WizardCommon::PageIdDataProtection));
        QVERIFY(!anonymous->isChecked());
        QVERIFY(!sendData());
        // The notice keeps leading to the settings until "Agree".
        QCOMPARE(
            wizard.page(WizardCommon::PageIdDataProtection)->nextId(), int(WizardCommon::PageIdDataProtectionSettings));
        wizard.click("settingsButton");
        QVERIFY(!anonymous->isChecked());
        wizard.click("backButton");
        wizard.click("agreeButton");
        QVERIFY(sendData());
        QCOMPARE(wizard.currentId(), int(WizardCommon::PageIdFolderOptions));
    }

    void pagesHaveTheVendorLook()
    {
        GuiTest::RecordingUrlOpener opener;
        ConsentWizard wizard;
        wizard.open();
        QCOMPARE(wizard.find<QPushButton>("agreeButton")->property("buttonStyle").value<ButtonStyleName>(),
            ButtonStyleName::Primary);
        QVERIFY(!wizard.find<QPushButton>("settingsButton")->property("buttonStyle").isValid());
        auto description = wizard.find<QLabel>("descriptionLabel");
        QVERIFY(description->styleSheet().contains(QLatin1String("margin-left: 32;")));
        QVERIFY(description->styleSheet().contains(BaseTheme::instance()->fontColor()));
        QVERIFY(description->text().endsWith(QLatin1String("privacy policy</a>.")));
        QVERIFY(!wizard.find<QLabel>("logoLabel")->pixmap().isNull());
        const auto link = QRegularExpression(QStringLiteral("<a href=\"([^\"]*)\">")).match(description->text());
        QVERIFY(link.hasMatch());
        Q_EMIT description->linkActivated(link.captured(1));
        QCOMPARE(opener.opened, QList<QUrl> {QUrl(link.captured(1))});
        QCOMPARE(opener.opened.constFirst().scheme(), QStringLiteral("https"));

        wizard.click("settingsButton");
        QCOMPARE(wizard.find<QPushButton>("saveButton")->property("buttonStyle").value<ButtonStyleName>(),
            ButtonStyleName::Primary);
        QVERIFY(wizard.find<QLabel>("anonymousDataLabel")->styleSheet().contains(QLatin1String("margin-bottom: 8;")));
        QVERIFY(wizard.find<QCheckBox>("necessaryDataCheckBox")
                    ->styleSheet()
                    .contains(BaseTheme::instance()->headingFontColor()));
    }

    // At any scale the pages stay within the free part of the screen: every text keeps the height
    // it needs, the texts scroll, and the buttons stay in sight.
    void pagesFitTheScreen()
    {
        ConsentWizard wizard;
        wizard.open();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard));
        checkFitsTheScreen(wizard, {"settingsButton", "agreeButton"});
        wizard.click("settingsButton");
        checkFitsTheScreen(wizard, {"backButton", "saveButton"});
    }

private:
    static void checkFitsTheScreen(QWizard &wizard, const QList<const char *> &buttons)
    {
        const QRect available = wizard.screen()->availableGeometry();
        QVERIFY(wizard.width() <= available.width() && wizard.height() <= available.height());
        auto *scrollArea = wizard.currentPage()->findChild<QScrollArea *>();
        for (QLabel *label : wizard.currentPage()->findChildren<QLabel *>()) {
            if (!label->isVisible() || !label->wordWrap())
                continue;
            if (scrollArea)
                scrollArea->ensureWidgetVisible(label);
            QTRY_VERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(label->objectName()));
        }
        for (const char *name : buttons) {
            const auto *button = wizard.currentPage()->findChild<QPushButton *>(QString::fromLatin1(name));
            QVERIFY(button);
            QTRY_COMPARE(button->visibleRegion().boundingRect(), button->rect());
        }
    }

    TemporaryConfigFolders _configFolders;
};

MERRIXDESK_GUI_TEST_MAIN(TestConsentPages)
#include "testconsentpages.moc"
