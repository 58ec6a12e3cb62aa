/*
 * Speaks a line-based text protocol with one File Provider extension over a local socket. start()
 * asks for the domain identifier; the reply is resolved to an account state through the lookup,
 * and the ignore list and the account details are sent back. From then on changes of that
 * account's state send the details again or report that the account is not authenticated. When the
 * socket disconnects it is deleted, and its destruction is announced to the controller's owner.
 */
#include "integration/fileprovidersocketcontroller.h"

#include "creds/abstractcredentials.h"
#include "integration/fileproviderutils.h"
#include "utility.h"

#include <QLocalSocket>
#include <QLoggingCategory>
#include <QRegularExpression>

namespace Qiv::Mac {

Q_LOGGING_CATEGORY(lcFileProviderSocketController, "corvyn.gui.macos.fileprovider.socketcontroller", QtInfoMsg)

namespace {

const QString domainIdentifierReply = QStringLiteral("FILE_PROVIDER_DOMAIN_IDENTIFIER_REQUEST_REPLY");
// Used both to build the message and to recognise it in loggable(). A details message spelled in
// any other way would reach the log with its password.
const QString accountDetailsCommand = QStringLiteral("ACCOUNT_DETAILS");

/// The message as a log line may show it: never the account details.
QString loggable(const QString &message)
{
    return message.contains(accountDetailsCommand) ? QStringLiteral("ACCOUNT_DETAILS:****") : message;
}

} // namespace

FileProviderSocketController::FileProviderSocketController(
    QLocalSocket *socket, bool peerTrusted, AccountLookup lookup, QObject *parent)
    : QObject(parent)
    , _socket(socket)
    , _peerTrusted(peerTrusted)
    , _lookup(std::move(lookup))
{
    connect(socket, &QLocalSocket::readyRead, this, &FileProviderSocketController::slotReadyRead);
    connect(socket, &QLocalSocket::disconnected, this, &FileProviderSocketController::slotOnDisconnected);
    connect(socket, &QObject::destroyed, this, &FileProviderSocketController::slotSocketDestroyed);
}

// Turns an identifier ending in "-port" into the "host:port" form. "user@host-8080" matches from
// position 9, so the first nine characters, ":" and "8080" give "user@host:8080". A real domain
// identifier is returned first, as its own ending could look like a port.
QString FileProviderSocketController::lookupIdentifier(const QString &received)
{
    if (FileProviderUtils::isDomainIdentifier(received))
        return received;
    static const QRegularExpression port(QStringLiteral("-([0-9]+)$"));
    const QRegularExpressionMatch match = port.match(received);
    bool isNumber = false;
    const int number = match.hasMatch() ? match.captured(1).toInt(&isNumber) : 0;
    // The text is kept as received when it has no numeric ending, when the number overflows an
    // int, or when it is zero.
    if (!isNumber || number <= 0)
        return received;
    return received.left(match.capturedStart()) + QLatin1Char(':') + match.captured(1);
}

void FileProviderSocketController::start()
{
    if (!_socket) {
        qCWarning(lcFileProviderSocketController) << "Cannot start communication on dead socket";
        return;
    }
    requestFileProviderDomainInfo();
}

void FileProviderSocketController::requestFileProviderDomainInfo() const
{
    if (!_socket) {
        qCWarning(lcFileProviderSocketController) << "Cannot request file provider domain data on dead socket";
        return;
    }
    sendMessage(QStringLiteral("SEND_FILE_PROVIDER_DOMAIN_IDENTIFIER"));
}

void FileProviderSocketController::slotReadyRead()
{
    if (!_socket) {
        qCWarning(lcFileProviderSocketController) << "Cannot read data on dead socket";
        return;
    }
    // One readyRead can bring several lines or only part of one. An incomplete line stays in the
    // socket's buffer until the rest arrives.
    while (_socket && _socket->canReadLine()) {
        const QString line = QString::fromUtf8(_socket->readLine().trimmed()).normalized(QString::NormalizationForm_C);
        qCDebug(lcFileProviderSocketController) << "Received message in file provider socket:" << line;
        parseReceivedLine(line);
    }
}

void FileProviderSocketController::parseReceivedLine(const QString &receivedLine)
{
    if (receivedLine.isEmpty()) {
        qCWarning(lcFileProviderSocketController) << "Received empty line, can't parse.";
        return;
    }
    // Splits at the first colon only, so an identifier that itself holds one, such as
    // "user@host:8080", stays whole.
    const qsizetype colon = receivedLine.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        qCWarning(lcFileProviderSocketController)
            << "Received line:" << receivedLine << "is incorrectly structured. Can't parse.";
        return;
    }
    if (receivedLine.left(colon) != domainIdentifierReply) {
        qCWarning(lcFileProviderSocketController) << "Unknown command or reply:" << receivedLine;
        return;
    }
    const QString identifier = lookupIdentifier(receivedLine.mid(colon + 1));
    // Replaces the account of any earlier reply. Without a lookup or a matching account the state
    // is null, and both calls below log that and send nothing.
    _accountState = _lookup ? _lookup(identifier) : AccountStatePtr();
    sendIgnoreList();
    sendAccountDetails();
}

void FileProviderSocketController::sendIgnoreList() const
{
    if (!_accountState) {
        qCWarning(lcFileProviderSocketController) << "No account state available to send ignore list, stopping";
        return;
    }
    const QStringList patterns = FileProviderUtils::activeIgnorePatterns();
    if (patterns.isEmpty()) {
        qCWarning(lcFileProviderSocketController) << "No active ignore list patterns, not sending.";
        return;
    }
    // With the patterns "*.tmp" and "*.bak" the line reads "IGNORE_LIST:*.tmp_~IL$~_*.bak".
    sendMessage(QStringLiteral("IGNORE_LIST:") + patterns.join(QStringLiteral("_~IL$~_")));
}

void FileProviderSocketController::sendAccountDetails() const
{
    if (!_accountState) {
        qCWarning(lcFileProviderSocketController) << "No account state available to send account details, stopping";
        return;
    }
    const AccountPtr account = _accountState->account();
    qCInfo(lcFileProviderSocketController)
        << "About to send account details to file provider extension" << account->displayName();
    // Connected before the checks below, so an account that is offline now gets its details sent
    // once it connects. This method runs again on each such change; without the unique connection
    // the slot would run once more for every earlier call.
    connect(_accountState.data(), &AccountState::stateChanged, this,
        &FileProviderSocketController::slotAccountStateChanged, Qt::UniqueConnection);
    if (!_accountState->isConnected()) {
        qCWarning(lcFileProviderSocketController)
            << "Not sending account details yet as account is not connected" << account->displayName();
        return;
    }
    // The message carries the password, so it depends on the flag given at construction. The
    // ignore list is sent regardless of that flag.
    if (!_peerTrusted) {
        qCWarning(lcFileProviderSocketController)
            << "Not sending account details to a peer that is not the file provider extension";
        return;
    }
    const AbstractCredentials *credentials = account->credentials();
    // The order is part of the protocol: user agent, user, DAV user, URL, then the password.
    // Without credentials the user and the password are empty, but their places remain.
    const QStringList fields {QString::fromUtf8(Utility::userAgentString()),
        credentials ? credentials->user() : QString(), account->davUser(), account->url().toString()};
    if (std::any_of(fields.cbegin(), fields.cend(), [](const QString &field) { return field.contains(u'~'); })) {
        qCWarning(lcFileProviderSocketController)
            << "Not sending account details of" << account->displayName()
            << "as a field holds the separator \"~\", which would shift the fields";
        return;
    }
    // The password is last and is not checked for "~", since one in it cannot shift the fields
    // before it.
    sendMessage(accountDetailsCommand + QLatin1Char(':') + fields.join(u'~') + QLatin1Char('~')
        + (credentials ? credentials->password() : QString()));
}

void FileProviderSocketController::sendNotAuthenticated() const
{
    if (!_accountState)
        return;
    qCWarning(lcFileProviderSocketController) << "About to send not authenticated message to file provider extension"
                                              << _accountState->account()->displayName();
    sendMessage(QStringLiteral("ACCOUNT_NOT_AUTHENTICATED"));
}

// Only being connected or needing the user to act is reported; any other state sends nothing, so
// the extension keeps what it was told last.
void FileProviderSocketController::slotAccountStateChanged(AccountState::State state) const
{
    switch (state) {
    case AccountState::Connected:
        sendAccountDetails();
        break;
    case AccountState::SignedOut:
    case AccountState::RedirectDetected:
    case AccountState::AskingCredentials:
    case AccountState::NeedToSignTermsOfService:
        sendNotAuthenticated();
        break;
    default:
        break;
    }
}

void FileProviderSocketController::sendMessage(const QString &message) const
{
    if (!_socket) {
        qCWarning(lcFileProviderSocketController)
            << "Not sending message on dead file provider socket:" << loggable(message);
        return;
    }
    qCDebug(lcFileProviderSocketController).noquote() << "Sending File Provider socket message:" << loggable(message);
    // The newline ends the message for the receiver. It is added only where missing, so no empty
    // line follows.
    QByteArray bytes = message.toUtf8();
    if (!bytes.endsWith('\n'))
        bytes.append('\n');
    // write() gives -1 on an error, which this comparison catches as well.
    if (_socket->write(bytes) < bytes.size())
        qCWarning(lcFileProviderSocketController)
            << "Could not send all data on file provider socket for:" << loggable(message);
}

void FileProviderSocketController::slotOnDisconnected()
{
    qCInfo(lcFileProviderSocketController) << "File provider socket disconnected";
    // Deleted later because this slot runs inside a signal of the socket itself. The deletion then
    // leads to slotSocketDestroyed().
    if (_socket)
        _socket->deleteLater();
}

// `object` is already being destroyed here, so listeners may use it only as an address, for
// example to find the entry of this controller.
void FileProviderSocketController::slotSocketDestroyed(const QObject *object)
{
    qCInfo(lcFileProviderSocketController) << "File provider socket object has been destroyed, destroying controller";
    Q_EMIT socketDestroyed(object);
}

} // namespace Qiv::Mac

#include "moc_fileprovidersocketcontroller.cpp"
