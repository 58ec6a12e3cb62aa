#pragma once

#include <QString>

class QLabel;
class QVariant;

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
/// Shows a vendor image or rich text in the label; leaves the label alone when the media holds
/// neither, and does nothing without a label.
void setupCustomMedia(const QVariant &media, QLabel *label);
/// Hides the page's top and bottom labels, then shows the theme's set-up images in them where the
/// theme has any.
void setupCustomization(QLabel *topLabel, QLabel *bottomLabel);

} // namespace Qiv::WizardCommon
