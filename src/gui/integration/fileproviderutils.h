#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

namespace Qiv::Mac {

/// The path of the socket on which File Provider extensions ask for their account's details. Empty
/// on this system: no File Provider extension exists here, so no such socket listens.
[[nodiscard]] QString fileProviderSocketPath();

} // namespace Qiv::Mac

/// Where the program and its File Provider extensions share files, and the texts they share.
/// Pure look-ups: nothing here creates, checks or removes a folder.
namespace Qiv::Mac::FileProviderUtils {

/// The folder the program shares with its File Provider extensions. This system has no shared
/// application container: the temporary folder stands in, with a warning.
[[nodiscard]] QString applicationGroupContainer();
/// applicationGroupContainer() followed by "/File Provider Domains".
[[nodiscard]] QDir fileProviderDomainsSupportDirectory();
/// The support folder of one domain, named by its identifier inside the domains support folder.
/// Only for identifiers that isDomainIdentifier() accepts; anything else could name a folder
/// outside (an absolute path, "..").
[[nodiscard]] QDir fileProviderDomainSupportDirectory(const QString &domainIdentifier);
/// The "Logs" folder inside the domain's support folder.
[[nodiscard]] QDir fileProviderDomainLogDirectory(const QString &domainIdentifier);

/// Whether `identifier` has the form of the identifiers the program gives domains: a UUID of 36
/// characters without braces, lower-case hexadecimal digits in groups of 8, 4, 4, 4 and 12.
[[nodiscard]] bool isDomainIdentifier(const QString &identifier);

/// The exclusion patterns in force (the system's and the user's ignore lists), each once, in no
/// particular order; what the extensions are told to ignore.
[[nodiscard]] QStringList activeIgnorePatterns();

} // namespace Qiv::Mac::FileProviderUtils
