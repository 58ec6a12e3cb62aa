#pragma once

#include "pinstate.h"

#include <QMessageBox>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWizard>
#include <functional>

class QDialog;
class QFileDialog;
class QUrl;
class QWidget;

namespace Qiv::Utility {

/// Opens a web page in the default browser. Only valid http and https URLs are opened: anything else
/// (a file, a program's scheme, a script) is refused with a warning. When the desktop fails to open
/// it and a parent widget is given, a warning box tells the user. True when the desktop took the URL.
bool openBrowser(const QUrl &url, QWidget *parent = nullptr);

/// Shows a message box with open(), without waiting for the answer, and deletes it when it closes.
/// Without a parent the box is application-modal, with one modal to the parent's window. Connect to
/// the box's finished() or its buttons for the answer.
QMessageBox *openMessageBox(QMessageBox::Icon icon, const QString &title, const QString &text,
    QMessageBox::StandardButtons buttons = QMessageBox::Ok, QWidget *parent = nullptr);

/// Opens a file dialog without waiting for it, deleted when it closes. `configure` sets it up (mode,
/// options, start); `chosen` runs once, with the first chosen URL, or an empty one when the dialog
/// was cancelled. Nothing runs after `context` is gone.
void openFileDialog(QWidget *parent, const QString &caption, QObject *context,
    const std::function<void(QFileDialog &dialog)> &configure, const std::function<void(const QUrl &chosen)> &chosen);
/// openFileDialog for an existing folder, starting in `start`.
void openDirectoryDialog(QWidget *parent, const QString &caption, const QUrl &start, QObject *context,
    const std::function<void(const QUrl &chosen)> &chosen);

/// Makes `attempt` until it succeeds, asking the user in between: after each failure the box that
/// `makeQuestion` makes (with Retry and Abort) is opened without waiting, and Retry attempts again.
/// `done` runs once, with true after a successful attempt and false when the user gave up (Abort,
/// Escape, closing the box); when the first attempt succeeds, before the call returns. Nothing runs
/// after `context` is gone; its question stays open until the user closes it.
void retryAskingUser(QObject *context, const std::function<bool()> &attempt,
    const std::function<QMessageBox *()> &makeQuestion, const std::function<void(bool succeeded)> &done);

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

/// The size of a window, cut to the free part of the widget's screen (the primary screen while the
/// widget has none) less room for the window system's frame and title bar.
QSize fittedToScreen(const QWidget *widget, const QSize &size);

/// A wizard's row of buttons: a stretch, then the buttons that go on (in their order) and the one that
/// cancels, which stands where the wizard's style puts a dialog's rejecting button in its button
/// boxes: after the accepting ones, or before them.
QList<QWizard::WizardButton> wizardButtonLayout(
    const QWidget *wizard, const QList<QWizard::WizardButton> &forward, QWizard::WizardButton cancel);

/// Shows the window normally, raises and activates it; a null widget or one with a parent is left
/// alone.
void raiseDialog(QWidget *widget);

/// The texts of the availability of virtual files and of the actions that change it.
QString vfsCurrentAvailabilityText(VfsItemAvailability availability);
QString vfsPinActionText();
QString vfsFreeSpaceActionText();

} // namespace Qiv::Utility
