/*
 * Holds helpers shared by the windows of the program: handing URLs to the desktop, showing
 * dialogs, fitting windows and wizard buttons to the platform, and preparing texts for display and
 * logs. The dialog helpers mostly return at once and deliver the answer later through a callback
 * tied to a context object; waitForAnswer is the exception and runs an event loop of its own. The
 * helpers keep no state between calls.
 */
#include "helpers/guiutility.h"

#include "common/utility.h"
#include "network/httplogger.h"
#include "platform/urlopener.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>
#include <QUrl>
#include <QUrlQuery>
#include <QWidget>

namespace Qiv {

Q_LOGGING_CATEGORY(lcGuiUtility, "corvyn.gui.utility", QtInfoMsg)

bool Utility::openBrowser(const QUrl &url, QWidget *parent)
{
    if (!url.isValid()) {
        qCWarning(lcGuiUtility) << "URL format is invalid and has been rejected:" << url;
        return false;
    }
    // A text such as "example.com" parses as a valid relative URL without a scheme, so it passes
    // the first check and is refused here.
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        qCWarning(lcGuiUtility) << "URL scheme is not allowed and has been rejected:" << url;
        return false;
    }
    if (UrlOpener::current().openUrl(url))
        return true;

    qCWarning(lcGuiUtility) << "QDesktopServices::openUrl failed for" << url;
    // The box is only opened, not waited for, so the caller gets false while it is still on
    // screen.
    if (parent) {
        openMessageBox(QMessageBox::Warning, QCoreApplication::translate("utility", "Could not open browser"),
            QCoreApplication::translate("utility",
                "There was an error when launching the browser to go to URL %1. Maybe no default browser is "
                "configured?")
                .arg(url.toString()),
            QMessageBox::Ok, parent);
    }
    return false;
}

bool Utility::openEmailComposer(const QString &subject, const QString &body, QWidget *parent)
{
    // The opener is called directly because openBrowser refuses every scheme but http and https.
    // The address names no recipient, and true means only that the desktop took the URL, not that
    // a message was sent.
    QUrl url(QStringLiteral("mailto:"));
    QUrlQuery query;
    query.setQueryItems({{QStringLiteral("subject"), subject}, {QStringLiteral("body"), body}});
    url.setQuery(query);
    if (UrlOpener::current().openUrl(url))
        return true;

    qCWarning(lcGuiUtility) << "QDesktopServices::openUrl failed for" << url;
    if (parent) {
        openMessageBox(QMessageBox::Warning, QCoreApplication::translate("utility", "Could not open email client"),
            QCoreApplication::translate("utility",
                "There was an error when launching the email client to create a new message. Maybe no default email "
                "client is configured?"),
            QMessageBox::Ok, parent);
    }
    return false;
}

QString Utility::vfsCurrentAvailabilityText(VfsItemAvailability availability)
{
    // There is no default label, so a compiler that checks switches can point out a newly added
    // state. A value outside the enumeration gives a null string.
    switch (availability) {
    case VfsItemAvailability::AlwaysLocal:
        return QCoreApplication::translate("utility", "Always available locally");
    case VfsItemAvailability::AllHydrated:
        return QCoreApplication::translate("utility", "Currently available locally");
    case VfsItemAvailability::Mixed:
        return QCoreApplication::translate("utility", "Some available online only");
    // Both states share one text, since the user sees no difference between them.
    case VfsItemAvailability::AllDehydrated:
    case VfsItemAvailability::OnlineOnly:
        return QCoreApplication::translate("utility", "Available online only");
    }
    return QString();
}

QString Utility::vfsPinActionText()
{
    return QCoreApplication::translate("utility", "Make always available locally");
}

QString Utility::vfsFreeSpaceActionText()
{
    return QCoreApplication::translate("utility", "Free up local space");
}

QString Utility::escape(const QStringList &values)
{
    // The values are joined first, so the whole text is escaped exactly once.
    return escape(values.join(QLatin1Char(';')));
}

QStringList Utility::redactedArguments(QStringList arguments, const QList<qsizetype> &secretArguments)
{
    // The list was passed by value, so the caller's arguments, which may be needed to start the
    // program, keep their secrets.
    for (QString &argument : arguments)
        argument = HttpLogger::redactSecrets(argument);
    for (const qsizetype position : secretArguments) {
        // Positions count from 0, and one past the end is skipped: with three arguments, position
        // 2 hides the last and position 3 changes nothing.
        if (position < arguments.size())
            arguments[position] = QStringLiteral("[redacted]");
    }
    return arguments;
}

void Utility::raiseDialog(QWidget *widget)
{
    if (!widget || widget->parentWidget())
        return;
    // Showing comes first, since a hidden or minimized window cannot usefully be raised or
    // activated. It also ends a maximized state.
    widget->showNormal();
    widget->raise();
    widget->activateWindow();
}

QSize Utility::fittedToScreen(const QWidget *widget, const QSize &size)
{
    QScreen *screen = widget->window()->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // With no screen at all there is nothing to measure against, so the size goes back unchanged.
    if (!screen)
        return size;
    // The window system's frame and title bar come on top of the window's own size.
    constexpr QSize frameAllowance(16, 48);
    // Width and height are limited separately. With 1920 by 1040 available the limit is 1904 by
    // 992, so a wanted 2000 by 600 becomes 1904 by 600.
    return size.boundedTo(screen->availableGeometry().size() - frameAllowance);
}

QList<QWizard::WizardButton> Utility::wizardButtonLayout(
    const QWidget *wizard, const QList<QWizard::WizardButton> &forward, QWizard::WizardButton cancel)
{
    // The order is asked of the wizard's own style, so a style set on the wizard counts too.
    const auto order
        = QDialogButtonBox::ButtonLayout(wizard->style()->styleHint(QStyle::SH_DialogButtonLayout, nullptr, wizard));
    QList<QWizard::WizardButton> layout {QWizard::Stretch};
    // For Next and Finish with Cancel, these two layouts give stretch, Cancel, Next, Finish; the
    // others give stretch, Next, Finish, Cancel.
    if (order == QDialogButtonBox::MacLayout || order == QDialogButtonBox::GnomeLayout)
        layout << cancel << forward;
    else
        layout << forward << cancel;
    return layout;
}

QMessageBox *Utility::openMessageBox(QMessageBox::Icon icon, const QString &title, const QString &text,
    QMessageBox::StandardButtons buttons, QWidget *parent)
{
    const auto box = new QMessageBox(icon, title, text, buttons, parent);
    // The box deletes itself on closing, so a caller must not keep the returned pointer beyond
    // that or delete the box as well.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return box;
}

void Utility::openFileDialog(QWidget *parent, const QString &caption, QObject *context,
    const std::function<void(QFileDialog &dialog)> &configure, const std::function<void(const QUrl &chosen)> &chosen)
{
    auto dialog = new QFileDialog(parent, caption);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The setup runs before this function returns and is not stored, so it may capture the
    // caller's locals by reference, as openDirectoryDialog does.
    configure(*dialog);
    // The callback is copied into the connection because it runs long after this call has
    // returned. An accepted dialog without a selection gives an empty URL, the same as a cancelled
    // one.
    QObject::connect(dialog, &QDialog::finished, context, [dialog, chosen](int result) {
        chosen(result == QDialog::Accepted ? dialog->selectedUrls().value(0) : QUrl());
    });
    dialog->open();
}

void Utility::openDirectoryDialog(QWidget *parent, const QString &caption, const QUrl &start, QObject *context,
    const std::function<void(const QUrl &chosen)> &chosen)
{
    openFileDialog(
        parent, caption, context,
        [&start](QFileDialog &dialog) {
            dialog.setFileMode(QFileDialog::Directory);
            dialog.setOption(QFileDialog::ShowDirsOnly);
            dialog.setDirectoryUrl(start);
        },
        chosen);
}

void Utility::retryAskingUser(QObject *context, const std::function<bool()> &attempt,
    const std::function<QMessageBox *()> &makeQuestion, const std::function<void(bool succeeded)> &done)
{
    if (attempt()) {
        done(true);
        return;
    }
    QMessageBox *question = makeQuestion();
    question->setAttribute(Qt::WA_DeleteOnClose);
    // Capturing by value copies the functions behind the reference parameters, which may be gone
    // when the answer comes. Each retry makes a new box and returns once it is open, so repeated
    // failures do not nest calls ever deeper.
    QObject::connect(question, &QMessageBox::finished, context, [=] {
        if (question->standardButton(question->clickedButton()) == QMessageBox::Retry)
            retryAskingUser(context, attempt, makeQuestion, done);
        else
            done(false);
    });
    question->open();
}

int Utility::waitForAnswer(QDialog &dialog)
{
    dialog.setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    // The loop ends on finished(), which comes for accepting and rejecting alike. The result is
    // read after that, so the dialog must outlive its closing: it must not be set to delete
    // itself.
    QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    dialog.open();
    loop.exec();
    return dialog.result();
}

} // namespace Qiv
