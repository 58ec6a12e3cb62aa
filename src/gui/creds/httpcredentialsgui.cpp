/*
 * Gets a new password from the user for an account that logs in with a name and password.
 * askFromUser() waits briefly, a probe determines the server's login kind, and only a Basic answer
 * leads to the password dialog. An accepted dialog stores the password, marks the credentials
 * ready and persists them. Either outcome ends in asked(), the signal a caller waits for.
 */
#include "creds/httpcredentialsgui.h"

#include "account/account.h"
#include "common/utility.h"
#include "config/theme.h"
#include "jobs/probes/determineauthtypejob.h"

#include <QInputDialog>
#include <QLabel>
#include <QLoggingCategory>
#include <QTimer>

namespace Qiv {

Q_LOGGING_CATEGORY(lcHttpCredentialsGui, "corvyn.sync.credentials.http.gui", QtInfoMsg)

void HttpCredentialsGui::askFromUser()
{
    QTimer::singleShot(100, this, &HttpCredentialsGui::askFromUserAsync);
}

void HttpCredentialsGui::askFromUserAsync()
{
    const auto job = new DetermineAuthTypeJob(_account->sharedFromThis(), this);
    // A login kind other than Basic has no use for a typed password, so asked() is emitted with
    // _ready untouched.
    connect(job, &DetermineAuthTypeJob::authType, this, [this](DetermineAuthTypeJob::AuthType type) {
        if (type == DetermineAuthTypeJob::Basic) {
            showDialog();
            return;
        }
        qCWarning(lcHttpCredentialsGui) << "Bad http auth type:" << type;
        Q_EMIT asked();
    });
    job->start();
}

void HttpCredentialsGui::showDialog()
{
    // The three values go in with one arg() call, so a user name that contains "%3" is not
    // expanded again. They are escaped because the label shows rich text.
    QString message = tr("Please enter %1 password:<br><br>Username: %2<br>Account: %3<br>")
                          .arg(Utility::escape(Theme::instance()->appNameGUI()), Utility::escape(_user),
                              Utility::escape(_account->displayName()));
    if (const QString link = requestAppPasswordText(_account); !link.isEmpty())
        message += QStringLiteral("<br>") + link + QStringLiteral("<br>");
    Theme::replaceLinkColorStringBackgroundAware(message);
    if (!_fetchErrorString.isEmpty()) {
        message += QStringLiteral("<br>")
            + tr("Reading from keychain failed with error: \"%1\"").arg(Utility::escape(_fetchErrorString))
            + QStringLiteral("<br>");
    }

    const auto dialog = new QInputDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose, true);
    dialog->setWindowTitle(tr("Enter Password"));
    dialog->setLabelText(message);
    dialog->setTextValue(_previousPassword);
    dialog->setTextEchoMode(QLineEdit::Password);
    if (const auto label = dialog->findChild<QLabel *>()) {
        label->setTextFormat(Qt::RichText);
        label->setOpenExternalLinks(true);
    }
    dialog->open();
    // finished comes for acceptance and rejection alike. A rejected dialog leaves _password and
    // _ready as they were.
    connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
        if (result == QDialog::Accepted) {
            _password = dialog->textValue();
            _ready = true;
            persist();
        }
        Q_EMIT asked();
    });
}

QString HttpCredentialsGui::requestAppPasswordText(const Account *account)
{
    // Tested from the newest version down, as each test has only a lower bound: 12.0.4 fails the
    // first, passes the second and gets the "personal#security" page, while 10.x gets no text.
    const int version = account->serverVersionInt();
    QString path;
    if (version >= Account::makeServerVersion(13, 0, 0))
        path = QStringLiteral("/index.php/settings/user/security");
    else if (version >= Account::makeServerVersion(12, 0, 0))
        path = QStringLiteral("/index.php/settings/personal#security");
    else if (version >= Account::makeServerVersion(11, 0, 0))
        path = QStringLiteral("/index.php/settings/user/security#security");
    else
        return {};

    QString url = account->url().toString();
    // The paths start with a slash, so a base address ending in "/cloud/" is cut to "/cloud"
    // before one is added.
    if (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    url += path;
    return tr("<a href=\"%1\">Click here</a> to request an app password from the web interface.")
        .arg(Utility::escape(url));
}

} // namespace Qiv

#include "moc_httpcredentialsgui.cpp"
