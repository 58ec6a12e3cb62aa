#pragma once

#include <QString>

class QLabel;
class QLayout;
class QVariant;
class QWidget;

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
/// Lays the page out as its column of content, filled already, that scrolls in an area of the name
/// given when the window is too small for it (a small screen, a large scale) rather than grow past
/// the screen; `below` (the page's buttons), when given, stays in sight under it. The page shows
/// through the area, which takes no focus of its own: Tab goes from control to control, and the
/// area scrolls to each.
void layOutScrolling(QWidget *page, const QString &name, QLayout *column, QLayout *below = nullptr);
/// Hides the page's top and bottom labels, then shows the theme's set-up images in them where the
/// theme has any.
void setupCustomization(QLabel *topLabel, QLabel *bottomLabel);

} // namespace Qiv::WizardCommon
