#pragma once

#include <QString>

class QBoxLayout;
class QLabel;
class QLayout;
class QVariant;

namespace Qiv {
class QProgressIndicator;
}

namespace Qiv::WizardCommon {

/// The ids of the setup wizard's pages; the set-up always starts at the server address page.
enum PageId {
    PageIdServer = 1,
    PageIdPasswordLogin = 2,
    PageIdBrowserLogin = 3,
    PageIdDataProtection = 4,
    PageIdDataProtectionSettings = 5,
    PageIdTermsOfService = 6,
    PageIdFolderOptions = 7,
};

/// Rich text that shows its %1 as a page title in the theme's header colour.
QString titleTemplate();
/// Rich text that shows its %1 as a page subtitle in the theme's header colour.
QString subTitleTemplate();
/// Styles the label as an error box: word-wrapped, hidden, keeping its place when hidden.
void initErrorLabel(QLabel *label);
/// Gives the label the style's hint text colour.
void customizeHintLabel(QLabel *label);
/// Shows the logo of a page that continues in the browser: the external-link image in its own navy,
/// or on a dark window in the label's text colour, where the navy cannot be seen.
void setExternalLinkLogo(QLabel *label);
/// Puts the busy indicator into the layout, stopped and hidden, keeping its place when hidden.
void addBusyIndicator(QBoxLayout *layout, QProgressIndicator *indicator);
/// Shows and runs the busy indicator (enabling its layout), or stops and hides it.
void setBusy(QLayout *layout, QProgressIndicator *indicator, bool busy);
/// Shows a vendor image or rich text in the label; leaves the label alone when the media holds
/// neither, and does nothing without a label.
void setupCustomMedia(const QVariant &media, QLabel *label);
/// Hides the page's top and bottom labels, then shows the theme's set-up images in them where the
/// theme has any.
void setupCustomization(QLabel *topLabel, QLabel *bottomLabel);

} // namespace Qiv::WizardCommon
