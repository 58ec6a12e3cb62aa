#pragma once

#include "pinstate.h"

#include <QString>
#include <QStringList>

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

/// Opens a new message with the subject and body in the default e-mail program (a mailto: URL
/// through the desktop). When the desktop fails and a parent widget is given, a warning box says so.
bool openEmailComposer(const QString &subject, const QString &body, QWidget *parent = nullptr);

/// The values joined with ";" and HTML-escaped (certificate attributes may hold several values).
QString escape(const QStringList &values);

/// The arguments for logs: each secret (the arguments at the positions) replaced by "[redacted]",
/// and in the others the secrets that HttpLogger::redactSecrets finds, such as the token of an
/// edit-locally link ("palvor://open...?token=..."), which lets whoever reads it open the file.
QStringList redactedArguments(QStringList arguments, const QList<qsizetype> &secretArguments);

/// Shows the window normally, raises and activates it; a null widget or one with a parent is left
/// alone.
void raiseDialog(QWidget *widget);

/// The texts of the availability of virtual files and of the actions that change it.
QString vfsCurrentAvailabilityText(VfsItemAvailability availability);
QString vfsPinActionText();
QString vfsFreeSpaceActionText();

} // namespace Qiv::Utility
