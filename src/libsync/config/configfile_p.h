#pragma once

// What the source files of ConfigFile share; not part of its interface.

#include <QLoggingCategory>

class QSettings;
class QString;
class QVariant;

Q_DECLARE_LOGGING_CATEGORY(lcConfigFile)

namespace Qiv::ConfigFileDetail {

/// Whether the settings hold the value already, as the file stores it (texts, numbers and booleans as
/// text): setting it again would rewrite the whole file, and wait for the disk, to change nothing.
[[nodiscard]] bool holdsValue(const QSettings &settings, const QString &key, const QVariant &value);

} // namespace Qiv::ConfigFileDetail
