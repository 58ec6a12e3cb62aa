#pragma once

class QDialog;
class QUrl;
class QWidget;

namespace Qiv::Utility {

/// Opens a web page in the default browser. Only valid http and https URLs are opened: anything else
/// (a file, a program's scheme, a script) is refused with a warning. When the desktop fails to open
/// it and a parent widget is given, a warning box tells the user. True when the desktop took the URL.
bool openBrowser(const QUrl &url, QWidget *parent = nullptr);

/// Opens the dialog application-modal (with open()) and waits, processing events, until the user
/// answered; returns the dialog's result. For questions that must be answered before start-up goes on.
int waitForAnswer(QDialog &dialog);

} // namespace Qiv::Utility
