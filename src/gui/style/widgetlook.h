#pragma once

class QBoxLayout;
class QLabel;
class QLayout;

namespace Qiv {
class QProgressIndicator;
}

/// The vendor look of the labels and busy indicators of the login and set-up windows.
namespace Qiv::WidgetLook {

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

} // namespace Qiv::WidgetLook
