#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QStringList>

namespace Qiv::StyleTest {

/// The URI of the program's QML module, which Style.qml and the vendor components import.
inline constexpr const char appQmlUri[] = "com.merrixdesk.desktopclient";

/// A tray user as the style singleton and the tray header read it.
class FakeUser : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QColor accentColor MEMBER accentColor NOTIFY changed)
    Q_PROPERTY(QColor headerColor MEMBER headerColor NOTIFY changed)
    Q_PROPERTY(bool hasLocalFolder MEMBER hasLocalFolder NOTIFY changed)
    Q_PROPERTY(bool isAssistantEnabled MEMBER isAssistantEnabled NOTIFY changed)
    Q_PROPERTY(QString featuredAppIcon MEMBER featuredAppIcon NOTIFY changed)
    Q_PROPERTY(QString featuredAppAccessibleName MEMBER featuredAppAccessibleName NOTIFY changed)

public:
    using QObject::QObject;

    QColor accentColor = QColor(0x12, 0x34, 0x56);
    QColor headerColor = QColor(0x65, 0x43, 0x21);
    bool hasLocalFolder = true;
    bool isAssistantEnabled = false;
    QString featuredAppIcon = QStringLiteral("image://svgimage-custom-color/yub/yub-activity.svg");
    QString featuredAppAccessibleName = QStringLiteral("Assistant");

Q_SIGNALS:
    void changed();
    /// A chat reply written in the activity list.
    void sendReplyMessage(
        int activityIndex, const QString &conversationToken, const QString &message, const QString &replyTo);
};

/// The tray's user model as far as the style singleton and the tray header use it: the current user
/// and the three open slots, which record their calls.
class FakeUserModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObject *currentUser READ currentUser NOTIFY currentUserChanged)

public:
    using QObject::QObject;

    [[nodiscard]] QObject *currentUser() const { return _currentUser; }
    void setCurrentUser(QObject *user)
    {
        _currentUser = user;
        Q_EMIT currentUserChanged();
    }

    QStringList calls;

public Q_SLOTS:
    void openCurrentAccountServer() { calls << QStringLiteral("server"); }
    void openCurrentAccountLocalFolder() { calls << QStringLiteral("localFolder"); }
    void openCurrentAccountFolderFromTrayInfo(const QString &fullRemotePath)
    {
        calls << QStringLiteral("trayInfo:") + fullRemotePath;
    }

Q_SIGNALS:
    void currentUserChanged();

private:
    QPointer<QObject> _currentUser;
};

/// Prepares `engine` as the tray host will: "qrc:/qml/theme" on the import path, the theme, the style
/// provider and `userModel` as singletons of the program's module, a recolouring image provider
/// "svgimage-custom-color", and the tray components that the vendor components use replaced by the
/// test's small stand-ins.
void setUpStyleEngine(QQmlEngine &engine, FakeUserModel *userModel);

} // namespace Qiv::StyleTest
