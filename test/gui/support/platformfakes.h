#pragma once

// Recording stand-ins for the desktop behind the platform interfaces. Each one takes the place of
// the desktop's while it lives, like InMemoryKeychain for the keychain, so that no test needs a
// browser, a notification server, a file manager, a system tray or an audio device.
#include "platform/desktopscreens.h"
#include "platform/filemanager.h"
#include "platform/fileproviderplatform.h"
#include "platform/notificationsink.h"
#include "platform/sound.h"
#include "platform/trayicon.h"
#include "platform/urlopener.h"

#include <QIcon>
#include <QList>
#include <QMenu>
#include <QStringList>
#include <QUrl>
#include <memory>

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

/// A register of File Provider domains that records every change asked of it, as "add <id>",
/// "remove <id>", "disconnect <id>: <reason>", "reconnect <id>" and "signal <id>".
class FakeFileProviderPlatform : public Qiv::Mac::FileProviderPlatform
{
public:
    FakeFileProviderPlatform() { install(this); }
    ~FakeFileProviderPlatform() override { install(nullptr); }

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

    QList<Qiv::Mac::FileProviderDomain> registered;
    QStringList calls;
    /// What every change answers; empty for success.
    QString error;
    /// What listing answers; empty for success.
    QString listError;
    /// Where a removal says it kept unsynchronised changes.
    QString preserved;
};

} // namespace GuiTest
