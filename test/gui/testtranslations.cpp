// The interface language: the choice among the user's languages, and the catalogues that are
// loaded for it (small catalogues built from test/gui/data).
#include "app/translations.h"
#include "configfolders.h"
#include "guitestmain.h"
#include "utility.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

using namespace Qiv;

// Follows the interface language through its stages: the choice of one language from the user's
// list, the loading of catalogues for it, and the search for their folder. setupTranslations()
// leaves its result on the application, as installed translators and as the property "ui_lang",
// and the tests read both back. Because that state outlives a test, cleanup() takes it away after
// each one.
class TestTranslations : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        // The catalogues installed by a test are children of the application: deleting them
        // uninstalls them.
        qDeleteAll(qApp->findChildren<QTranslator *>(QString(), Qt::FindDirectChildrenOnly));
        // Setting an invalid value removes a dynamic property. noTranslationFolder() depends on
        // this, as it expects the property not to exist.
        qApp->setProperty("ui_lang", QVariant());
    }

    void languageChoice_data()
    {
        // The tags are in the order of the user's preference, and `language` is the one that must
        // be chosen.
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<QString>("language");
        QTest::newRow("German of Germany") << QStringList {QStringLiteral("de_DE")} << QStringLiteral("de");
        QTest::newRow("German without territory") << QStringList {QStringLiteral("de")} << QStringLiteral("de");
        // Alone, "de" gives German, as the row above shows. After de_AT it is passed over, and
        // with nothing else in the list the choice falls back to en_GB; the next row goes on to
        // Italian instead.
        QTest::newRow("Austrian German, then German")
            << QStringList {QStringLiteral("de_AT"), QStringLiteral("de")} << QStringLiteral("en_GB");
        QTest::newRow("Austrian German, then German, then Italian") << QStringList {QStringLiteral("de_AT"),
            QStringLiteral("de"), QStringLiteral("it_IT")} << QStringLiteral("it");
        QTest::newRow("Swiss French, then Italian")
            << QStringList {QStringLiteral("fr_CH"), QStringLiteral("it_IT")} << QStringLiteral("it");
        // This territory has a language of its own in the program, unlike the Swiss French above,
        // so the full tag is kept.
        QTest::newRow("Canadian French") << QStringList {QStringLiteral("fr_CA")} << QStringLiteral("fr_CA");
        QTest::newRow("Mexican Spanish before German")
            << QStringList {QStringLiteral("es_MX"), QStringLiteral("de_DE")} << QStringLiteral("es_MX");
        QTest::newRow("American English") << QStringList {QStringLiteral("en_US")} << QStringLiteral("en_US");
        QTest::newRow("nothing supported")
            << QStringList {QStringLiteral("ja_JP"), QStringLiteral("C")} << QStringLiteral("en_GB");
        QTest::newRow("no language") << QStringList() << QStringLiteral("en_GB");
    }

    void languageChoice()
    {
        QFETCH(QStringList, tags);
        QFETCH(QString, language);
        QCOMPARE(palvorUiLanguage(tags), language);
    }

    void cataloguesOfTheChosenLanguage_data()
    {
        // "Hello" shows which catalogue was chosen, and "Sidewalk" whether the English one stands
        // behind it: the British text is Pavement.
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<QString>("uiLanguage");
        QTest::addColumn<QString>("hello");
        QTest::addColumn<QString>("sidewalk");
        // The English catalogue answers what the chosen one lacks.
        QTest::newRow("German") << QStringList {QStringLiteral("de_DE")} << QStringLiteral("de")
                                << QStringLiteral("Hallo") << QStringLiteral("Pavement");
        QTest::newRow("enforced Mexican Spanish") << QStringList {QStringLiteral("es_MX")} << QStringLiteral("es_MX")
                                                  << QStringLiteral("Hola") << QStringLiteral("Pavement");
        // No catalogue of its own: the British one, and the language becomes en_GB.
        QTest::newRow("American English") << QStringList {QStringLiteral("en_US")} << QStringLiteral("en_GB")
                                          << QStringLiteral("Hello") << QStringLiteral("Pavement");
        // Italian can be chosen, as languageChoice() shows, but has no catalogue among those of
        // this test, so the texts and "ui_lang" both end up British.
        QTest::newRow("Italian without catalogue") << QStringList {QStringLiteral("it_IT")} << QStringLiteral("en_GB")
                                                   << QStringLiteral("Hello") << QStringLiteral("Pavement");
    }

    void cataloguesOfTheChosenLanguage()
    {
        QFETCH(QStringList, tags);
        QFETCH(QString, uiLanguage);
        QFETCH(QString, hello);
        QFETCH(QString, sidewalk);
        setupTranslations(QStringLiteral(TEST_CATALOGUE_FOLDER), tags);
        QCOMPARE(qApp->property("ui_lang").toString(), uiLanguage);
        // The first argument is the context under which the test catalogues keep these texts, so
        // it must stay the same as there.
        QCOMPARE(QCoreApplication::translate("TestTranslations", "Hello"), hello);
        QCOMPARE(QCoreApplication::translate("TestTranslations", "Sidewalk"), sidewalk);
    }

    void noCatalogueAtAll()
    {
        QTemporaryDir empty;
        // Has to be announced before the call that warns. The test also fails if the message does
        // not come.
        QTest::ignoreMessage(QtWarningMsg, "translation catalog failed to load");
        setupTranslations(empty.path(), {QStringLiteral("de_DE")});
        // The folder exists but is empty. "C" marks that the texts of the source are shown,
        // whereas a missing folder, tested next, leaves the property unset.
        QCOMPARE(qApp->property("ui_lang").toString(), QStringLiteral("C"));
        QCOMPARE(QCoreApplication::translate("TestTranslations", "Hello"), QStringLiteral("Hello"));
    }

    void noTranslationFolder()
    {
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(
                QStringLiteral("folder containing translations is missing. Impossible to load translations")));
        setupTranslations(QStringLiteral("/nonexistent/i18n"), {QStringLiteral("de_DE")});
        QVERIFY(!qApp->property("ui_lang").isValid());
    }

    void translationFolderOfBuildAndInstallation()
    {
        // The order of the steps is the test: with just bin in place the installed folder is the
        // answer, though it was not created here. Once src/gui exists beside bin, the build's
        // folder wins and a warning is logged. The paths are compared as text, with their dots
        // unresolved.
        QTemporaryDir prefix;
        QVERIFY(QDir().mkpath(prefix.filePath(QStringLiteral("bin"))));
        const QString bin = prefix.filePath(QStringLiteral("bin"));
        QCOMPARE(translationFolder(bin), bin + QStringLiteral("/../share/merrixdesk/i18n"));
        QVERIFY(QDir().mkpath(prefix.filePath(QStringLiteral("src/gui"))));
        QTest::ignoreMessage(QtWarningMsg, "Running from build location! Translations may be incomplete!");
        QCOMPARE(translationFolder(bin), bin + QStringLiteral("/../src/gui/"));
    }

    void englishPluralsOfTheProgramCatalogue_data()
    {
        // The times are in milliseconds: 3600000 is 60 × 60 × 1000, one hour, and the singular or
        // plural form follows from the count.
        QTest::addColumn<QString>("language");
        QTest::addColumn<quint64>("msecs");
        QTest::addColumn<QString>("text");
        QTest::newRow("one second, British") << QStringLiteral("en_GB") << quint64(1000) << "1 second";
        QTest::newRow("two seconds, American") << QStringLiteral("en_US") << quint64(2000) << "2 seconds";
        QTest::newRow("one hour") << QStringLiteral("en_US") << quint64(3600000) << "1 hour";
        QTest::newRow("two hours") << QStringLiteral("en_GB") << quint64(7200000) << "2 hours";
    }

    void englishPluralsOfTheProgramCatalogue()
    {
        QFETCH(QString, language);
        QFETCH(quint64, msecs);
        QFETCH(QString, text);
        // The catalogue the program finds from its own folder in the build, for the language its
        // settings enforce, loaded as the program and its pictures load it.
        const TemporaryConfigFolders config;
        // The settings go to a temporary folder, so the language written next does not touch those
        // of the user running the test.
        QVERIFY(config.isValid());
        ConfigFile().setLanguage(language);
        QTest::ignoreMessage(QtWarningMsg, "Running from build location! Translations may be incomplete!");
        setupProgramTranslations();
        // Holds for both languages of the table: American English has no catalogue of its own and
        // is served by the British one.
        QCOMPARE(qApp->property("ui_lang").toString(), QStringLiteral("en_GB"));
        QCOMPARE(Utility::durationToDescriptiveString1(msecs), text);
        // The last argument is the count. It replaces %n and picks the singular form; without a
        // catalogue the text would read "1 hour(s) ago".
        QCOMPARE(QCoreApplication::translate(
                     "Qiv::FileDetails", "%n hour(s) ago", "hours elapsed since file last modified", 1),
            QStringLiteral("1 hour ago"));
        // A source text that is not English reads in English.
        QCOMPARE(
            QCoreApplication::translate("Qiv::FolderWizardSelectiveSync", "Step 3 of 3: Selektive Synchronisation"),
            QStringLiteral("Step 3 of 3: Selective synchronisation"));
    }
};

// Stands after the class, with the generated code included last, since the class with Q_OBJECT is
// defined in this source file.
MERRIXDESK_GUI_TEST_MAIN(TestTranslations)
#include "testtranslations.moc"
