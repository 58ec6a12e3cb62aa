#pragma once

// Recording stand-ins for the desktop behind the platform interfaces. Each one takes the place of
// the desktop's while it lives, like InMemoryKeychain for the keychain, so that no test needs a
// browser, a notification server, a file manager, a system tray or an audio device.
#include "account/account.h"
#include "integration/fileproviderplatform.h"
#include "integration/fileproviderxpctransport.h"
#include "platform/desktopscreens.h"
#include "platform/filemanager.h"
#include "platform/notificationsink.h"
#include "platform/sound.h"
#include "platform/trayicon.h"
#include "platform/urlopener.h"
#include "utility.h"

#include <QIcon>
#include <QList>
#include <QMenu>
#include <QStringList>
#include <QUrl>
#include <memory>
#include <thread>

namespace GuiTest {

class RecordingUrlOpener : public Qiv::UrlOpener
{
public:
    RecordingUrlOpener() { install(this); }
    ~RecordingUrlOpener() override { install(nullptr); }

    bool openUrl(const QUrl &url) override
    {
        opened.append(url);
        return accept;
    }

    QList<QUrl> opened;
    /// What the desktop answers.
    bool accept = true;
};

class RecordingNotificationSink : public Qiv::NotificationSink
{
    Q_OBJECT
public:
    RecordingNotificationSink() { install(this); }
    ~RecordingNotificationSink() override { install(nullptr); }

    void show(const Qiv::DesktopNotification &notification) override { shown.append(notification); }
    /// The user's click on a shown notification.
    void invoke(qsizetype index, const QString &action) { Q_EMIT actionInvoked(shown.at(index), action); }
    /// The user's reply typed into a shown notification.
    void reply(qsizetype index, const QString &text) { Q_EMIT replied(shown.at(index), text); }
    /// The desktop failed to show a shown notification.
    void fail(qsizetype index) { Q_EMIT notShown(shown.at(index)); }

    QList<Qiv::DesktopNotification> shown;
};

class RecordingFileManager : public Qiv::FileManager
{
public:
    RecordingFileManager() { install(this); }
    ~RecordingFileManager() override { install(nullptr); }

    void showInFileManager(const QString &localPath) override { shown.append(localPath); }

    QStringList shown;
};

/// An audio output that plays nothing and records, in order, what its sounds were asked: "play
/// <source> <loops>" and "stop". The record outlives the output, as sounds may.
class RecordingSoundOutput : public Qiv::SoundOutput
{
public:
    RecordingSoundOutput() { install(this); }
    ~RecordingSoundOutput() override { install(nullptr); }

    std::unique_ptr<Qiv::Sound> createSound() override
    {
        class RecordingSound : public Qiv::Sound
        {
        public:
            explicit RecordingSound(std::shared_ptr<QStringList> events)
                : _events(std::move(events))
            {
            }
            void play(const QUrl &source, int loops) override
            {
                _events->append(QStringLiteral("play %1 %2").arg(source.toString()).arg(loops));
            }
            void stop() override { _events->append(QStringLiteral("stop")); }

        private:
            std::shared_ptr<QStringList> _events;
        };
        return std::make_unique<RecordingSound>(_events);
    }

    [[nodiscard]] QStringList events() const { return *_events; }

private:
    std::shared_ptr<QStringList> _events = std::make_shared<QStringList>();
};

/// A tray whose presence and place the test decides.
class FakeTrayIcon : public Qiv::TrayIcon
{
    Q_OBJECT
public:
    FakeTrayIcon() { install(this); }
    ~FakeTrayIcon() override { install(nullptr); }

    [[nodiscard]] bool isSystemTrayAvailable() const override { return available; }
    void setIcon(const QIcon &newIcon) override { icon = newIcon; }
    void setToolTip(const QString &newToolTip) override { toolTip = newToolTip; }
    void setContextMenu(QMenu *newMenu) override { menu = newMenu; }
    void show() override { visible = true; }
    void hide() override { visible = false; }
    [[nodiscard]] bool isVisible() const override { return visible; }
    [[nodiscard]] QRect geometry() const override { return place; }
    void showMessage(
        const QString &title, const QString &message, QSystemTrayIcon::MessageIcon messageIcon, int msecs) override
    {
        messages.append({title, message, messageIcon, msecs});
    }
    /// The user's click on the icon.
    void activate(QSystemTrayIcon::ActivationReason reason) { Q_EMIT activated(reason); }

    bool available = true;
    bool visible = false;
    QIcon icon;
    QString toolTip;
    QMenu *menu = nullptr;
    QRect place;
    struct Message
    {
        QString title;
        QString message;
        QSystemTrayIcon::MessageIcon icon;
        int msecs;
    };
    QList<Message> messages;
};

/// A desktop with one screen, a cursor and a desktop name that the test decides.
class FakeDesktopScreens : public Qiv::DesktopScreens
{
public:
    FakeDesktopScreens() { install(this); }
    ~FakeDesktopScreens() override { install(nullptr); }

    [[nodiscard]] QPoint cursorPosition() const override { return cursor; }
    [[nodiscard]] QScreen *currentScreen() const override { return nullptr; }
    [[nodiscard]] QRect currentScreenRect() const override { return screen; }
    [[nodiscard]] QRect currentAvailableScreenRect() const override { return available; }
    [[nodiscard]] QString currentDesktop() const override { return desktop; }

    QPoint cursor;
    QRect screen {0, 0, 1440, 900};
    QRect available {0, 25, 1440, 875};
    QString desktop;
};

/// File Provider extensions that answer as the test says: at once, later from another thread, or
/// never. Records every call, as "configure <id> <user> ...", "file ids <id>: <count>" and so on.
class FakeXpcTransport : public Qiv::Mac::FileProviderXpcTransport
{
public:
    enum class Answer { AtOnce, FromAnotherThread, Never };

    QStringList connectToDomains() override { return connected; }
    bool reconnectToDomain(const QString &identifier) override
    {
        calls.append(QStringLiteral("reconnect ") + identifier);
        return true;
    }
    void configureAccount(const QString &identifier, const QString &user, const QString &userId,
        const QString &serverUrl, const QString &password, const QString &userAgent) override
    {
        calls.append(QStringList {QStringLiteral("configure"), identifier, user, userId, serverUrl, password,
            userAgent == QString::fromUtf8(Qiv::Utility::userAgentString()) ? QStringLiteral("agent") : userAgent}
                         .join(u' '));
    }
    void removeAccountConfig(const QString &identifier) override
    {
        calls.append(QStringLiteral("remove config ") + identifier);
    }
    void setIgnoreList(const QString &identifier, const QStringList &) override
    {
        calls.append(QStringLiteral("ignore list ") + identifier);
    }
    void getDomainIdentifier(const QString &identifier, std::function<void(const QString &)> answered) override
    {
        calls.append(QStringLiteral("identifier? ") + identifier);
        answer(std::move(answered), QString());
    }
    void hasDirtyUserData(const QString &identifier, std::function<void(bool)> answered) override
    {
        calls.append(QStringLiteral("dirty? ") + identifier);
        answer(std::move(answered), dirty);
    }
    void processFileIdsChanged(
        const QString &identifier, const QList<qint64> &fileIds, std::function<void(bool)> answered) override
    {
        calls.append(QStringLiteral("file ids %1: %2").arg(identifier).arg(fileIds.size()));
        answer(std::move(answered), true);
    }

    /// Runs the handlers of the questions that were never answered, as a late reply would.
    void answerLate()
    {
        for (auto &late : std::exchange(_late, {}))
            late();
    }

    /// The domains whose extension answers a connect.
    QStringList connected;
    QStringList calls;
    Answer answers = Answer::AtOnce;
    bool dirty = false;

private:
    template<typename Handler, typename T>
    void answer(Handler answered, T value)
    {
        switch (answers) {
        case Answer::AtOnce:
            answered(value);
            break;
        case Answer::FromAnotherThread:
            std::thread([answered, value] { answered(value); }).detach();
            break;
        case Answer::Never:
            _late.append([answered, value] { answered(value); });
            break;
        }
    }

    QList<std::function<void()>> _late;
};

/// A register of File Provider domains that records every change asked of it, as "add <id>",
/// "remove <id>", "disconnect <id>: <reason>", "reconnect <id>" and "signal <id>".
class FakeFileProviderPlatform : public Qiv::Mac::FileProviderPlatform
{
public:
    FakeFileProviderPlatform() { install(this); }
    ~FakeFileProviderPlatform() override { install(nullptr); }

    [[nodiscard]] bool supported() const override { return supportedSystem; }
    Qiv::Mac::FileProviderXpcTransport *xpcTransport() override { return transport; }

    [[nodiscard]] QList<Qiv::Mac::FileProviderDomain> domains(QString *errorString) const override
    {
        *errorString = listError;
        return listError.isEmpty() ? registered : QList<Qiv::Mac::FileProviderDomain>();
    }
    QString addDomain(const Qiv::Mac::FileProviderDomain &domain) override
    {
        calls.append(QStringLiteral("add ") + domain.identifier);
        if (error.isEmpty())
            registered.append(domain);
        return error;
    }
    QString removeDomain(const QString &identifier, QString *preservedDataPath) override
    {
        calls.append(QStringLiteral("remove ") + identifier);
        *preservedDataPath = error.isEmpty() ? preserved : QString();
        if (error.isEmpty())
            registered.removeIf([&identifier](const auto &domain) { return domain.identifier == identifier; });
        return error;
    }
    QString disconnectDomain(const QString &identifier, const QString &reason) override
    {
        calls.append(QStringLiteral("disconnect %1: %2").arg(identifier, reason));
        return error;
    }
    QString reconnectDomain(const QString &identifier) override
    {
        calls.append(QStringLiteral("reconnect ") + identifier);
        return error;
    }
    QString signalEnumerator(const QString &identifier) override
    {
        calls.append(QStringLiteral("signal ") + identifier);
        return error;
    }

    /// Registers a domain for the account and gives the account its identifier, which it returns.
    QString registerDomainOf(Qiv::Account &account)
    {
        const QString identifier = QStringLiteral("0c3e8f5a-1b2c-4d5e-8f90-123456789012");
        registered.append({identifier, account.displayName(), true});
        account.setFileProviderDomainIdentifier(identifier);
        return identifier;
    }

    QList<Qiv::Mac::FileProviderDomain> registered;
    QStringList calls;
    /// What every change answers; empty for success.
    QString error;
    /// What listing answers; empty for success.
    QString listError;
    /// Where a removal says it kept unsynchronised changes.
    QString preserved;
    /// Whether it plays a system that offers the File Provider, with this channel to the extensions.
    bool supportedSystem = false;
    Qiv::Mac::FileProviderXpcTransport *transport = nullptr;
};

} // namespace GuiTest
