// Every resource that the program's sources name literally exists in the resources it is built with:
// ":/…" and "qrc:/…" paths (a path ending in "/" names a folder), and the icon files that the
// "svgimage-custom-color" image provider is asked to paint; and every QML file of the resources
// compiles on the tray's engine without a warning (a singleton through its module) and comes compiled
// with the program.
#include "app/brivelgui.h"
#include "folderfixture.h"
#include "guitestmain.h"
#include "platformfakes.h"
#include "tray/systray.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

/// Where the "svgimage-custom-color" provider looks for an icon file, in its order.
const QStringList iconFolders {QStringLiteral(":/client/theme/"), QStringLiteral(":/client/theme/black/"),
    QStringLiteral(":/client/theme/white/"), QStringLiteral(":/client/theme/colored/")};

bool iconExists(const QString &fileName)
{
    return std::any_of(iconFolders.cbegin(), iconFolders.cend(),
        [&](const QString &folder) { return QFile::exists(folder + fileName); });
}

/// Literals that look like resource paths and are none: the tray image provider's prefix for the
/// icons of file types.
const QStringList notResources {QStringLiteral(":/fileicon")};

/// A path ending in "/" must be a folder; any other a file or a folder (QML imports name folders).
bool resourceExists(const QString &path)
{
    const QFileInfo info(path);
    return path.endsWith(QLatin1Char('/')) ? info.isDir() : info.exists();
}

/// The literal resource references of one source file, each as "line: reference".
QStringList missingIn(const QString &sourcePath)
{
    // A string literal that starts with a resource path; "%" marks a text that is filled in later.
    static const QRegularExpression resourcePath(QStringLiteral("\"(?:qrc)?(:/[^\"%\\s]*)\""));
    static const QRegularExpression customColourIcon(
        QStringLiteral("\"image://svgimage-custom-color/([^\"%\\s]+\\.svg)(?:/[^\"]*)?\""));
    QFile file(sourcePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {sourcePath + QStringLiteral(": unreadable")};
    QStringList missing;
    int lineNumber = 0;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine());
        ++lineNumber;
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1String("//")) || trimmed.startsWith(QLatin1Char('*')))
            continue;
        const QString where = sourcePath + QLatin1Char(':') + QString::number(lineNumber) + QStringLiteral(": ");
        for (const QRegularExpressionMatch &match : resourcePath.globalMatch(line)) {
            if (!notResources.contains(match.captured(1)) && !resourceExists(match.captured(1)))
                missing += where + match.captured(1);
        }
        for (const QRegularExpressionMatch &match : customColourIcon.globalMatch(line)) {
            if (!iconExists(match.captured(1)))
                missing += where + match.captured(1);
        }
    }
    return missing;
}

/// Loads a QML file of the resources into the component. A singleton, which its folder's qmldir
/// declares ("singleton Style 1.0 Style.qml" below "module Style"), can not be a component of its
/// own: a view that imports its module and reads it is compiled in its place, which compiles it.
void loadQmlFile(QQmlComponent &component, const QString &path)
{
    const QFileInfo file(path);
    QFile qmldir(file.path() + QStringLiteral("/qmldir"));
    if (qmldir.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QString module;
        const QStringList lines = QString::fromUtf8(qmldir.readAll()).split(QLatin1Char('\n'));
        for (const QString &line : lines) {
            const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (words.size() == 2 && words.at(0) == QLatin1String("module"))
                module = words.at(1);
            if (words.size() == 4 && words.at(0) == QLatin1String("singleton") && words.at(3) == file.fileName()) {
                component.setData(QStringLiteral("import QtQml\nimport %1\nQtObject { property var instance: %2 }\n")
                                      .arg(module, words.at(1))
                                      .toUtf8(),
                    QUrl(QStringLiteral("qrc") + file.path() + QStringLiteral("/SingletonUse.qml")));
                return;
            }
        }
    }
    component.loadUrl(QUrl(QStringLiteral("qrc") + path));
}

} // namespace

class TestResourcePaths : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void literalPathsResolve_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("desktop program") << QStringLiteral(MERRIXDESK_SOURCE_DIR "/src/gui");
        QTest::newRow("sync library") << QStringLiteral(MERRIXDESK_SOURCE_DIR "/src/libsync");
    }

    void literalPathsResolve()
    {
        QFETCH(QString, folder);
        QStringList missing;
        int sources = 0;
        QDirIterator files(folder,
            {QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.qml"), QStringLiteral("*.js")},
            QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            missing += missingIn(files.next());
            ++sources;
        }
        QVERIFY(sources > 0);
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n'))));
    }

    // Each QML file compiles (imports, types and bindings known) on the engine the tray sets up, and
    // comes compiled with the program: loading them all writes nothing into the cache where Qt keeps
    // the QML it has to compile at run time.
    void qmlFilesCompile()
    {
        // That cache lies below the home folder, which is this test's own while it runs.
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QByteArray homeBefore = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(home.path()));
        const auto restoreHome = qScopeGuard([&] { qputenv("HOME", homeBefore); });
        QVERIFY(QStandardPaths::writableLocation(QStandardPaths::CacheLocation).startsWith(home.path()));
        FolderTest::FolderFixture fixture;
        GuiTest::FakeTrayIcon trayIcon;
        Qiv::BrivelGui gui(fixture.manager.get(), Qiv::AccountManager::instance(), nullptr);
        // Any warning about a QML file (they name its URL); the program's other warnings, such as a
        // socket of another test in the same run-time folder, are no concern here.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/")));
        QQmlEngine *engine = Qiv::Systray::instance()->trayEngine();
        QVERIFY(engine);
        int files = 0;
        QDirIterator qml(QStringLiteral(":/qml"), {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories);
        while (qml.hasNext()) {
            const QString path = qml.next();
            QQmlComponent component(engine);
            loadQmlFile(component, path);
            QTRY_VERIFY2(!component.isLoading(), qPrintable(path));
            QVERIFY2(component.isReady(), qPrintable(path + QLatin1Char(' ') + component.errorString()));
            ++files;
        }
        QVERIFY(files > 50);
        QDirIterator compiledAtRunTime(
            home.path(), {QStringLiteral("*.qmlc")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        const QString written = compiledAtRunTime.hasNext() ? compiledAtRunTime.next() : QString();
        QVERIFY2(written.isEmpty(), qPrintable(QStringLiteral("a view was compiled at run time: ") + written));
    }

    // The check itself: a file that is there, one that is not, a folder, and a provider icon.
    void checkSeesMissingResources()
    {
        QVERIFY(resourceExists(QStringLiteral(":/client/theme/search.svg")));
        QVERIFY(!resourceExists(QStringLiteral(":/client/theme/no-such-icon.svg")));
        QVERIFY(resourceExists(QStringLiteral(":/client/theme/white/")));
        QVERIFY(!resourceExists(QStringLiteral(":/client/theme/search.svg/")));
        QVERIFY(resourceExists(QStringLiteral(":/qml/theme")));
        QVERIFY(iconExists(QStringLiteral("change.svg")));
        QVERIFY(!iconExists(QStringLiteral("no-such-icon.svg")));
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestResourcePaths)
#include "testresourcepaths.moc"
