/*
 * Chooses the interface language from a list of language tags and installs the matching
 * translation catalogues in the application. At start, setupProgramTranslations() gathers the tags
 * from the settings or the system, translationFolder() gives the folder, and setupTranslations()
 * turns the tags into one code through palvorUiLanguage() and builds the catalogue names from it.
 * The outcome is kept in the application property "ui_lang". The application object must exist
 * first, because the translators and that property are attached to it.
 */
#include "app/translations.h"

#include "config/configfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QTranslator>
#include <memory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcTranslations, "corvyn.gui.application.translations", QtInfoMsg)

namespace {

struct SupportedLanguage
{
    QLocale::Language language;
    QLocale::Territory territory;
    const char *code;
};

// An entry matches only when both language and territory agree, so "de_AT" finds nothing although
// German is listed. The code also forms the catalogue names: "it" gives "client_it".
constexpr SupportedLanguage supportedLanguages[] = {
    {QLocale::German, QLocale::Germany, "de"},
    {QLocale::English, QLocale::UnitedKingdom, "en_GB"},
    {QLocale::English, QLocale::UnitedStates, "en_US"},
    {QLocale::English, QLocale::Canada, "en_CA"},
    {QLocale::French, QLocale::France, "fr"},
    {QLocale::French, QLocale::Canada, "fr_CA"},
    {QLocale::Spanish, QLocale::Spain, "es"},
    {QLocale::Spanish, QLocale::Mexico, "es_MX"},
    {QLocale::Italian, QLocale::Italy, "it"},
};

const QString fallbackLanguage = QStringLiteral("en_GB");

/// Loads the catalogue from the first folder that has it.
bool loadFromFirst(QTranslator &translator, const QString &name, const QStringList &folders)
{
    return std::any_of(
        folders.cbegin(), folders.cend(), [&](const QString &folder) { return translator.load(name, folder); });
}

} // namespace

QString palvorUiLanguage(const QStringList &languageTags)
{
    QList<QLocale::Language> languagesSeen;
    for (const QString &tag : languageTags) {
        const QLocale locale(tag);
        // Only an underscore marks a territory here, so hyphenated tags must be converted before
        // the call. Example: {"es_AR", "es", "it"} gives "it", because "es_AR" records Spanish but
        // has no entry, "es" is then passed over, and "it" resolves to Italy.
        if (tag.contains(QLatin1Char('_'))) {
            languagesSeen.append(locale.language());
        } else if (languagesSeen.contains(locale.language())) {
            continue;
        }
        const auto found = std::find_if(std::begin(supportedLanguages), std::end(supportedLanguages),
            [&locale](const SupportedLanguage &supported) {
                return supported.language == locale.language() && supported.territory == locale.territory();
            });
        if (found != std::end(supportedLanguages))
            return QString::fromLatin1(found->code);
        qCDebug(lcTranslations) << "skipping unsupported language" << tag;
    }
    qCInfo(lcTranslations) << "no supported language in" << languageTags << "- falling back to en_GB";
    return fallbackLanguage;
}

QString translationFolder(const QString &applicationDirPath)
{
    const QString buildFolder = applicationDirPath + QStringLiteral("/../src/gui/");
    if (QFileInfo(buildFolder).isDir()) {
        qCWarning(lcTranslations) << "Running from build location! Translations may be incomplete!";
        return buildFolder;
    }
    return applicationDirPath + QStringLiteral("/../share/merrixdesk/i18n");
}

void setupTranslations(const QString &folder, const QStringList &languageTags)
{
    const auto app = QCoreApplication::instance();
    // The unique pointers own the translators until each is installed; one that stays empty, or is
    // left behind by an early return, is deleted with its pointer.
    auto clientTranslator = std::make_unique<QTranslator>();
    auto qtTranslator = std::make_unique<QTranslator>();
    auto keychainTranslator = std::make_unique<QTranslator>();
    auto englishTranslator = std::make_unique<QTranslator>();

    if (!QFileInfo(folder).isDir()) {
        qCWarning(lcTranslations) << folder
                                  << "folder containing translations is missing. Impossible to load translations";
        return;
    }

    QString language = palvorUiLanguage(languageTags);
    // An English interface shows the program's own texts when no catalogue fits; any other language
    // needs one, at least the English fallback.
    const bool englishChosen = language.startsWith(QLatin1String("en"));
    const QString clientCatalogue = QStringLiteral("client_") + language;
    qCDebug(lcTranslations) << "trying to load" << language << "in" << clientCatalogue << "from" << folder;
    // QTranslator::load() also tries shorter names, cut at "_" and ".", so "client_fr_CA" can be
    // satisfied by "client_fr" while the language stays "fr_CA".
    if (!clientTranslator->load(clientCatalogue, folder) || clientTranslator->isEmpty()) {
        qCInfo(lcTranslations) << "no supported translation catalog matched, falling back to en_GB";
        language = fallbackLanguage;
        std::ignore = clientTranslator->load(QStringLiteral("client_") + language, folder);
    }
    qCInfo(lcTranslations) << "selected application language:" << language;

    if (!clientTranslator->isEmpty() || englishChosen) {
        qCInfo(lcTranslations) << "Using" << language << "translation";
        app->setProperty("ui_lang", language);

        // Texts that the chosen catalogue lacks come from the en_GB one. It is not loaded a second
        // time when en_GB is itself the language.
        if (language != fallbackLanguage
            && englishTranslator->load(QStringLiteral("client_") + fallbackLanguage, folder)
            && !englishTranslator->isEmpty()) {
            // Installed first, it is searched after the others.
            englishTranslator->setParent(app);
            QCoreApplication::installTranslator(englishTranslator.release());
        }

        const QString qtFolder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        // Qt's own folder is tried before the program's, and the "qt_" name in both before
        // "qtbase_" in either. A failed load leaves the translator empty, which the loop below
        // relies on.
        if (!loadFromFirst(*qtTranslator, QStringLiteral("qt_") + language, {qtFolder, folder})
            && !loadFromFirst(*qtTranslator, QStringLiteral("qtbase_") + language, {qtFolder, folder}))
            qCDebug(lcTranslations) << "impossible to load Qt translation catalog"
                                    << QStringLiteral("qtbase_") + language;

        const QString keychainCatalogue = QStringLiteral("qtkeychain_") + language;
        if (!loadFromFirst(*keychainTranslator, keychainCatalogue, {qtFolder, folder}))
            qCDebug(lcTranslations) << "impossible to load QtKeychain translation catalog" << keychainCatalogue;

        // Qt asks the translator installed last first, so this order is also the reverse search
        // order. The application becomes the parent before release() gives up ownership.
        for (auto *translator : {&clientTranslator, &qtTranslator, &keychainTranslator}) {
            if ((*translator)->isEmpty())
                continue;
            (*translator)->setParent(app);
            QCoreApplication::installTranslator(translator->release());
        }
    } else {
        qCWarning(lcTranslations) << "translation catalog failed to load";
        qCDebug(lcTranslations) << "folder content" << QDir(folder).entryList().join(QStringLiteral(", "));
    }

    // Reached without a value only when no catalogue fitted; a value set by an earlier call stays.
    if (!app->property("ui_lang").isValid())
        app->setProperty("ui_lang", QStringLiteral("C"));
}

void setupProgramTranslations()
{
    const QString enforced = ConfigFile().language();
    QStringList languages;
    if (!enforced.isEmpty()) {
        // The enforced language stands alone: if it is unsupported, the result is en_GB and the
        // system's languages are not consulted.
        languages = {enforced};
    } else {
        const QStringList uiLanguages = QLocale::system().uiLanguages();
        qCInfo(lcTranslations) << "System UI languages are:" << uiLanguages;
        // Qt reports tags as "de-DE", while palvorUiLanguage() recognises a territory by the
        // underscore, hence "de_DE".
        for (const QString &language : uiLanguages)
            languages.append(QString(language).replace(QLatin1Char('-'), QLatin1Char('_')));
    }
    setupTranslations(translationFolder(QCoreApplication::applicationDirPath()), languages);
}

} // namespace Qiv
