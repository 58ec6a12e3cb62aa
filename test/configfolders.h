#pragma once

// A fresh configuration folder and a fresh folder for the system-wide settings file, both inside one
// temporary folder, made the process-wide folders of ConfigFile for as long as the object lives.
#include "config/configfile.h"

#include <QStandardPaths>
#include <QTemporaryDir>

class TemporaryConfigFolders
{
public:
    TemporaryConfigFolders()
    {
        QStandardPaths::setTestModeEnabled(true);
        _valid = _dir.isValid() && Qiv::ConfigFile::setConfDir(confDir());
        Qiv::ConfigFile::setSystemConfDir(systemDir());
    }
    ~TemporaryConfigFolders() { Qiv::ConfigFile::setSystemConfDir(QString()); }
    TemporaryConfigFolders(const TemporaryConfigFolders &) = delete;
    TemporaryConfigFolders &operator=(const TemporaryConfigFolders &) = delete;

    [[nodiscard]] bool isValid() const { return _valid; }
    [[nodiscard]] QString confDir() const { return filePath(QStringLiteral("conf")); }
    [[nodiscard]] QString systemDir() const { return filePath(QStringLiteral("system")); }
    /// A path inside the temporary folder, for the test's own files.
    [[nodiscard]] QString filePath(const QString &name) const { return _dir.filePath(name); }

private:
    QTemporaryDir _dir;
    bool _valid = false;
};
