// merrixdesk-screenshots: pictures every window of screenshotList() in the light and the dark
// palette, headless (offscreen, software Quick), to "<folder>/<name>-light.png" and "-dark.png".
//
//   merrixdesk-screenshots --out <folder> [--window <name>]
//
// Quick and the translations are set up as the program sets them up. Without --window every window
// is pictured in a child process of its own, so that the QML registrations and singletons of one
// window do not meet those of another. The exit code is 0 only when every picture was written, is
// not blank, every text and icon in it is readable and every control of a Quick window that Tab
// reaches shows the focus (contrastcheck.h), every button box keeps the
// platform's order and one primary button and every wizard its Cancel where a button box puts it
// (buttoncheck.h), and no critical message was logged on the way.

#include "app/translations.h"
#include "buttoncheck.h"
#include "config/logger.h"
#include "configfolders.h"
#include "contrastcheck.h"
#include "guitestmain.h"
#include "platformfakes.h"
#include "screenshotlist.h"
#include "style/vendorlook.h"
#include "styletesthelpers.h"

#include <QCommandLineParser>
#include <QDir>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QWidget>
#include <cstdio>

namespace {

bool criticalLogged = false;
QtMessageHandler previousHandler = nullptr;

void recordCritical(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        criticalLogged = true;
    previousHandler(type, context, message);
}

void fail(const QString &message)
{
    std::fprintf(stderr, "%s\n", qPrintable(message));
}

/// Written, not empty, and with more than one colour in it.
bool isPicture(const QString &path)
{
    const QImage image(path);
    if (image.isNull() || image.width() < 8 || image.height() < 8)
        return false;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            if (image.pixel(x, y) != first)
                return true;
    return false;
}

/// Whether an image of the window's items is still being loaded (an avatar, a thumbnail).
bool imagesLoading(QQuickWindow *window)
{
    QList<QQuickItem *> pending {window->contentItem()};
    while (!pending.isEmpty()) {
        QQuickItem *item = pending.takeFirst();
        pending.append(item->childItems());
        // QQuickImageBase::Loading
        if (item->isVisible() && item->inherits("QQuickImageBase") && item->property("status").toInt() == 2)
            return true;
    }
    return false;
}

QImage picture(Screenshots::Sample &sample)
{
    if (sample.widget) {
        sample.widget->show();
        if (!QTest::qWaitForWindowExposed(sample.widget))
            return {};
        return sample.widget->grab().toImage();
    }
    if (sample.window) {
        sample.window->show();
        if (!QTest::qWaitForWindowExposed(sample.window))
            return {};
        // The picture shows what the window shows once its images arrived.
        if (!QTest::qWaitFor([&sample] { return !imagesLoading(sample.window); }))
            fail(QStringLiteral("Images still loading in %1").arg(sample.window->objectName()));
        return sample.window->grabWindow();
    }
    return {};
}

/// Pictures one window in both palettes; false after any failure.
bool pictureWindow(const Screenshots::Entry &entry, const QDir &folder)
{
    bool ok = true;
    for (const bool dark : {false, true}) {
        Qiv::StyleTest::setDarkMode(dark);
        Screenshots::Sample sample = entry.build();
        const QString path
            = folder.filePath(entry.name + (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png")));
        QFile::remove(path);
        const QImage image = picture(sample);
        if (image.isNull() || !image.save(path) || !isPicture(path)) {
            fail(QStringLiteral("%1: no picture or a blank one").arg(path));
            ok = false;
        } else {
            const QString pictureName = QFileInfo(path).completeBaseName();
            QStringList faults = sample.window ? Screenshots::contrastFaults(pictureName, image, sample.window)
                                               : Screenshots::contrastFaults(pictureName, image, sample.widget);
            // The buttons are the same in both palettes.
            if (!dark)
                faults.append(Screenshots::buttonFaults());
            // Last: it moves the focus about.
            if (sample.window)
                faults.append(Screenshots::focusFaults(pictureName, sample.window));
            for (const QString &fault : faults)
                fail(QStringLiteral("%1: %2").arg(path, fault));
            ok = ok && faults.isEmpty();
        }
        while (!sample.owned.empty())
            sample.owned.pop_back();
    }
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    GuiTest::prepareHeadlessEnvironment();
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    QCommandLineParser parser;
    const QCommandLineOption outOption(
        QStringLiteral("out"), QStringLiteral("Folder of the pictures"), QStringLiteral("folder"));
    const QCommandLineOption windowOption(
        QStringLiteral("window"), QStringLiteral("Picture only this window"), QStringLiteral("name"));
    parser.addOptions({outOption, windowOption});
    parser.addHelpOption();
    parser.process(app);
    if (!parser.isSet(outOption)) {
        fail(QStringLiteral("--out is missing"));
        return 2;
    }
    const QDir folder(parser.value(outOption));
    if (!QDir().mkpath(folder.path())) {
        fail(QStringLiteral("Cannot make %1").arg(folder.path()));
        return 2;
    }
    const std::vector<Screenshots::Entry> &list = Screenshots::screenshotList();

    if (!parser.isSet(windowOption)) {
        int failures = 0;
        for (const Screenshots::Entry &entry : list) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--out"), folder.path(), QStringLiteral("--window"), entry.name});
            if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
                fail(QStringLiteral("%1: failed").arg(entry.name));
                ++failures;
            }
        }
        std::printf("%d of %d windows pictured in %s\n", int(list.size()) - failures, int(list.size()),
            qPrintable(folder.absolutePath()));
        return failures == 0 ? 0 : 1;
    }

    const QString name = parser.value(windowOption);
    const auto entry
        = std::find_if(list.cbegin(), list.cend(), [&name](const Screenshots::Entry &e) { return e.name == name; });
    if (entry == list.cend()) {
        fail(QStringLiteral("No window named %1").arg(name));
        return 2;
    }
    // Settings, caches and accounts of the samples stay in a temporary folder.
    const TemporaryConfigFolders config;
    // The texts the program shows: its catalogues, loaded as it loads them ("1 second", not "1 second(s)").
    Qiv::setupProgramTranslations();
    Qiv::installVendorLook();
    // Pictures are taken in silence: the call dialog rings as it shows.
    const GuiTest::RecordingSoundOutput silence;
    // The program's logger takes every message; the check goes in front of it.
    Qiv::Logger::instance();
    previousHandler = qInstallMessageHandler(recordCritical);
    const bool ok = pictureWindow(*entry, folder);
    if (criticalLogged)
        fail(QStringLiteral("%1: a critical message was logged").arg(name));
    return ok && !criticalLogged ? 0 : 1;
}
