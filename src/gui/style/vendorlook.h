#pragma once

class QString;

namespace Qiv {

/// Registers one font file with the application's font database; false, after a warning naming the
/// file, when it does not register.
bool registerBundledFont(const QString &path);

/// Registers the vendor font files of the resources (":/client/fonts/": OpenSans-Regular.ttf,
/// OpenSans-SemiBold.ttf and OpenSans-Bold.ttf), each on its own, with the application's font database, so that
/// BaseTheme::fontFamily() resolves whether or not the system has the family. Needs the GUI application object;
/// repeated calls register nothing new. Returns false (after a warning naming the file) when a file does not register.
bool registerVendorFonts();

/// Gives the application the vendor look at start-up: registers the fonts, makes the provider's
/// font the application font (its emoji drawn by the colour emoji font), installs one yubStyle
/// over the platform's style (the application owns it), gives the stock Quick controls of every
/// window the vendor colours (QuickControlsPalette, once) and keeps the widgets' focus in sight and
/// their focus ring for the keyboard (KeyboardFocus, once).
void installVendorLook();

} // namespace Qiv
