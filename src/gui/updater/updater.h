#pragma once

#include <QLoggingCategory>
#include <QObject>
#include <QUrl>
#include <QUrlQuery>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcUpdater)

/// The process-wide updater: asks the update server whether a newer client exists.
///
/// instance() makes the updater on its first call and keeps it until the process ends. The update
/// server is reached at updateUrl(): the built-in base address, or the one in the environment
/// variable BRIVEL_UPDATE_URL, with the client's version, platform and update channel as query.
class Updater : public QObject
{
    Q_OBJECT
public:
    /// Version numbers as 64-bit values that compare like the versions: major in bits 56 to 63,
    /// minor in bits 48 to 55, patch in bits 40 to 47, build in bits 0 to 39.
    class Helper
    {
    public:
        static qint64 versionToInt(qint64 major, qint64 minor, qint64 patch, qint64 build);
        /// This client's version number.
        static qint64 currentVersionToInt();
        /// The number of a dotted version text such as "33.0.7.1": up to four decimal parts,
        /// separated by full stops, read from the start of the text up to the first part that is no
        /// number (parts not given count as 0, text after them is ignored). A text that gives no
        /// part, or a part out of its range (major 0 to 127, minor and patch 0 to 255, build 0 to
        /// 2^40 - 1), is no version: 0, older than every release.
        static qint64 stringVersionToInt(const QString &version);
    };

    /// The update check's address, or an empty URL when the base address is not usable.
    static QUrl updateUrl();
    /// The query of the update check: version, platform, system, branding and update channel.
    static QUrlQuery getQueryParams();

    /// The process-wide updater, made on the first call; null when none can be made (no usable
    /// update address), in which case every call tries again.
    static Updater *instance();
    /// Deletes the updater, with its network access; a later instance() makes a new one. The program
    /// calls it before the application object goes.
    static void destroy();

    /// Checks now, on the user's request or after a change of update channel.
    virtual void checkForUpdate() = 0;
    /// The periodic check; the updater decides whether it runs.
    virtual void backgroundCheckForUpdate() = 0;
    /// Asked once at start-up: true ends the program with exit status 1.
    virtual bool handleStartup() = 0;

protected:
    using QObject::QObject;

private:
    static Updater *create();
    static Updater *_instance;
};

} // namespace Qiv
