#pragma once

#include <QString>
#include <QStringList>

namespace Qiv {

/// The code of the first supported interface language among the language tags ("de_DE", "fr"), in
/// order of preference, or "en_GB" when none is supported. A tag without territory stands for its
/// language's main territory, unless a tag with a territory of the same language came before it.
QString palvorUiLanguage(const QStringList &languageTags);

/// The folder of the translation catalogues: the build folder of the program's sources when it
/// runs from a build tree ("<program folder>/../src/gui"), else "<program folder>/../share/merrixdesk/i18n".
QString translationFolder(const QString &applicationDirPath);

/// Loads and installs the catalogues of the interface language chosen from `languageTags` (the
/// enforced language alone, or the system's languages in order of preference), with the English
/// catalogue as fallback, Qt's own and the keychain library's. Sets the application property
/// "ui_lang" to the language, or "C" when no catalogue fitted; leaves it unset when the folder is missing.
void setupTranslations(const QString &folder, const QStringList &languageTags);

/// The program's own catalogues, as the program loads them at start: those of the language the
/// settings enforce, else of the system's interface languages in order of preference, from the
/// program's translation folder (setupTranslations() with translationFolder() of the running program).
void setupProgramTranslations();

} // namespace Qiv
