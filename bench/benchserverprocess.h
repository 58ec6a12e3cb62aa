#pragma once

// The standalone test server as a child process of a benchmark with an account on it, a bare walk
// of a local tree (the reference that discovery and sync runs are measured against) and the
// process's resident memory.

#include "account/account.h"
#include "creds/httpcredentials.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <dirent.h>
#include <sys/stat.h>

namespace BenchHelpers {

/// The server's user and password; nobody is asked for anything.
class BenchmarkCredentials : public Qiv::HttpCredentials
{
public:
    using HttpCredentials::HttpCredentials;
    void askFromUser() override { }
};

/// Runs merrixdesk-testserver from the benchmark's folder and reads the address and login it prints.
struct ServerProcess
{
    bool start(const QStringList &arguments, int startMsecs)
    {
        process.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/merrixdesk-testserver"));
        process.setArguments(arguments);
        process.start();
        if (!process.waitForStarted() || !process.waitForReadyRead(startMsecs))
            return false;
        const QString line = QString::fromUtf8(process.readLine()).trimmed();
        for (const QString &field : line.split(QLatin1Char(' '))) {
            const QString value = field.section(QLatin1Char('='), 1);
            if (field.startsWith(QLatin1String("url=")))
                url = QUrl(value);
            else if (field.startsWith(QLatin1String("user=")))
                user = value;
            else if (field.startsWith(QLatin1String("password=")))
                password = value;
        }
        return url.isValid() && !user.isEmpty();
    }

    ~ServerProcess()
    {
        process.terminate();
        process.waitForFinished();
    }

    /// An account of the server's user.
    [[nodiscard]] Qiv::AccountPtr makeAccount() const
    {
        auto account = Qiv::Account::create();
        account->setUrl(url);
        account->setCredentials(new BenchmarkCredentials(user, password));
        account->setDavUser(user);
        return account;
    }

    [[nodiscard]] QString davUrl(const QString &path) const
    {
        return url.toString() + QStringLiteral("remote.php/dav/files/") + user + QLatin1Char('/') + path;
    }

    QProcess process;
    QUrl url;
    QString user;
    QString password;
};

/// Entries below path, each looked at with lstat, as a bare walk of the tree does.
inline qint64 walk(const QByteArray &path)
{
    qint64 entries = 0;
    DIR *dir = opendir(path.constData());
    if (!dir)
        return 0;
    while (const dirent *entry = readdir(dir)) {
        if (qstrcmp(entry->d_name, ".") == 0 || qstrcmp(entry->d_name, "..") == 0)
            continue;
        const QByteArray child = path + '/' + entry->d_name;
        struct stat status = {};
        if (lstat(child.constData(), &status) != 0)
            continue;
        ++entries;
        if (S_ISDIR(status.st_mode))
            entries += walk(child);
    }
    closedir(dir);
    return entries;
}

/// A field of /proc/self/status in KiB: "VmRSS:" the resident memory now, "VmHWM:" its peak since
/// the last resetPeakMemory().
inline qint64 statusField(const char *name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(qstrlen(name)).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

inline void resetPeakMemory()
{
    // Writing 5 to clear_refs resets the peak resident size to the current one.
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

} // namespace BenchHelpers
