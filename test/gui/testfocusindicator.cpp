// The keyboard focus of the widgets: every kind of control shows a ring of two pixels that stands
// out by 3:1 from its surroundings when Tab brings the focus, in light and dark mode, and none after
// a click; the focused control is scrolled into sight, in the settings window too.

#include "accounts/accountmanager.h"
#include "configfolders.h"
#include "folders/folderman.h"
#include "guitestmain.h"
#include "settings/settingsdialog.h"
#include "style/vendorlook.h"
#include "styletesthelpers.h"
#include "tray/systray.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>
#include <QVBoxLayout>

using namespace Qiv;

namespace {

/// The room around a control that its pictures include.
constexpr int margin = 4;

/// The widget with the surroundings it sits in, in the picture of its window.
QImage pictureInWindow(QWidget *widget)
{
    QWidget *window = widget->window();
    const QRect area(widget->mapTo(window, QPoint(0, 0)), widget->size());
    return window->grab(area.adjusted(-margin, -margin, margin, margin)).toImage();
}

/// A dialog with one control of each kind, in their tab order, after a field that has the focus
/// first.
struct ControlsDialog
{
    ControlsDialog()
    {
        auto *layout = new QVBoxLayout(&dialog);
        layout->addWidget(start);
        auto *primary = new QPushButton(QStringLiteral("Connect"));
        primary->setProperty("buttonStyle", 0);
        auto *link = new QLabel(QStringLiteral("Read the <a href=\"https://example.org/help\">help</a> first"));
        link->setTextInteractionFlags(Qt::TextBrowserInteraction);
        auto *view = new QTreeView;
        view->setHeaderHidden(true);
        auto *model = new QStandardItemModel(view);
        for (const QString &name : {QStringLiteral("Documents"), QStringLiteral("Photos")})
            model->appendRow(new QStandardItem(name));
        view->setModel(model);
        view->setFixedHeight(80);
        auto *proxies = new QComboBox;
        proxies->addItems({QStringLiteral("No proxy"), QStringLiteral("HTTP(S) proxy")});
        auto *port = new QSpinBox;
        port->setRange(1, 65535);
        port->setValue(8080);
        controls = {primary, new QPushButton(QStringLiteral("Cancel")),
            new QCheckBox(QStringLiteral("Launch on start")), new QRadioButton(QStringLiteral("Keep both")), link,
            new QLineEdit(QStringLiteral("alice")), proxies, port, view};
        for (QWidget *control : std::as_const(controls))
            layout->addWidget(control);
        dialog.show();
        if (!QTest::qWaitForWindowActive(&dialog))
            qWarning("The dialog did not become active");
    }

    [[nodiscard]] QImage picture(QWidget *control) { return pictureInWindow(control); }

    QDialog dialog;
    QLineEdit *start = new QLineEdit;
    QList<QWidget *> controls;
};

/// What the focus adds to a control's picture: empty when it shows a ring, else what is missing.
/// The ring is what differs from the picture without focus; across the middle of each of its
/// sides, its two outermost pixels both differ and stand out by 3:1 from the pixel just outside.
QString ringProblem(const QImage &focused, const QImage &unfocused)
{
    const auto changed = [&](int x, int y) {
        return StyleTest::contrastRatio(focused.pixelColor(x, y), unfocused.pixelColor(x, y)) > 1.2;
    };
    QRect ring;
    for (int y = 0; y < focused.height(); ++y)
        for (int x = 0; x < focused.width(); ++x)
            if (changed(x, y))
                ring |= QRect(x, y, 1, 1);
    if (ring.isEmpty())
        return QStringLiteral("the focus changes nothing");
    if (ring.left() < 1 || ring.top() < 1 || ring.right() >= focused.width() - 1
        || ring.bottom() >= focused.height() - 1)
        return QStringLiteral("the focus changes pixels outside the control");
    const QPoint middle = ring.center();
    struct Side
    {
        const char *name;
        QPoint outside, first, second;
    };
    const Side sides[] = {
        {"left", {ring.left() - 1, middle.y()}, {ring.left(), middle.y()}, {ring.left() + 1, middle.y()}},
        {"right", {ring.right() + 1, middle.y()}, {ring.right(), middle.y()}, {ring.right() - 1, middle.y()}},
        {"top", {middle.x(), ring.top() - 1}, {middle.x(), ring.top()}, {middle.x(), ring.top() + 1}},
        {"bottom", {middle.x(), ring.bottom() + 1}, {middle.x(), ring.bottom()}, {middle.x(), ring.bottom() - 1}},
    };
    for (const Side &side : sides) {
        const QColor outside = focused.pixelColor(side.outside);
        for (const QPoint &point : {side.first, side.second}) {
            const double contrast = StyleTest::contrastRatio(focused.pixelColor(point), outside);
            if (!changed(point.x(), point.y()) || contrast < 3) {
                return QStringLiteral("%1 side at (%2, %3): %4 against %5 (%6:1)")
                    .arg(QLatin1String(side.name))
                    .arg(point.x())
                    .arg(point.y())
                    .arg(focused.pixelColor(point).name(), outside.name())
                    .arg(contrast, 0, 'f', 2);
            }
        }
    }
    return QString();
}

} // namespace

class TestFocusIndicator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { installVendorLook(); }
    void cleanup() { StyleTest::setDarkMode(false); }

    void tabShowsARing_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    // Tab reaches every control in order, and each shows the ring while it has the focus. A click
    // gives the focus without a ring.
    void tabShowsARing()
    {
        QFETCH(bool, dark);
        StyleTest::setDarkMode(dark);
        ControlsDialog dialog;
        QCOMPARE(QApplication::focusWidget(), dialog.start);
        QList<QImage> unfocused;
        for (QWidget *control : std::as_const(dialog.controls))
            unfocused.append(dialog.picture(control));
        for (int i = 0; i < dialog.controls.size(); ++i) {
            QWidget *control = dialog.controls.at(i);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), control);
            const QString problem = ringProblem(dialog.picture(control), unfocused.at(i));
            QVERIFY2(
                problem.isEmpty(), qPrintable(control->metaObject()->className() + QStringLiteral(": ") + problem));
        }

        for (int i = 0; i < dialog.controls.size(); ++i) {
            QWidget *control = dialog.controls.at(i);
            const bool checkBox = qobject_cast<QCheckBox *>(control);
            if (!qobject_cast<QPushButton *>(control) && !checkBox)
                continue;
            // A check box is clicked twice, back to where it was.
            for (int click = 0; click < (checkBox ? 2 : 1); ++click)
                QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(8, control->height() / 2));
            QCOMPARE(QApplication::focusWidget(), control);
            QVERIFY2(
                !ringProblem(dialog.picture(control), unfocused.at(i)).isEmpty(), control->metaObject()->className());
        }
    }

    // The control that Tab brings the focus to comes into sight, also from outside its scroll area.
    void focusedControlIsScrolledIntoSight()
    {
        QDialog dialog;
        auto *layout = new QVBoxLayout(&dialog);
        auto *before = new QPushButton(QStringLiteral("Before"));
        layout->addWidget(before);
        auto *page = new QWidget;
        auto *pageLayout = new QVBoxLayout(page);
        auto *spacer = new QWidget;
        spacer->setFixedHeight(600);
        pageLayout->addWidget(spacer);
        auto *far = new QCheckBox(QStringLiteral("Launch on start"));
        pageLayout->addWidget(far);
        auto *area = new QScrollArea;
        area->setWidget(page);
        area->setWidgetResizable(true);
        area->setFixedHeight(150);
        // Not a stop of its own: the focus goes from outside straight to its first control.
        area->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(area);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        before->setFocus(Qt::TabFocusReason);
        QVERIFY(far->visibleRegion().isEmpty());
        QTest::keyClick(before, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), far);
        QVERIFY(area->verticalScrollBar()->value() > 0);
        QCOMPARE(far->visibleRegion().boundingRect(), far->rect());
    }

    void settingsWindowByKeyboard_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    // Every Tab in the settings window, lower than its page, lands on a control that is in sight and
    // shows the ring (fields and links are seen above): its picture then against the one after the
    // next Tab, where it has not moved.
    void settingsWindowByKeyboard()
    {
        QFETCH(bool, dark);
        StyleTest::setDarkMode(dark);
        TemporaryConfigFolders config;
        QVERIFY(config.isValid());
        // No update check leaves the process.
        qputenv("BRIVEL_UPDATE_URL", "http://127.0.0.1:1/client/");
        const auto restore = qScopeGuard([] { qunsetenv("BRIVEL_UPDATE_URL"); });
        SettingsDialog dialog(FolderMan::instance(), AccountManager::instance(), Systray::instance());
        dialog.resize(700, 360);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        const auto nameOf = [](const QWidget *widget) {
            return QStringLiteral("%1 %2").arg(QLatin1String(widget->metaObject()->className()), widget->objectName());
        };
        QWidget *previous = nullptr;
        QPoint previousPlace;
        QImage previousPicture;
        QSet<QWidget *> reached;
        int rings = 0;
        for (int press = 0; press < 16; ++press) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &dialog, Qt::Key_Tab);
            QWidget *focused = QApplication::focusWidget();
            QVERIFY(focused);
            QVERIFY2(focused->visibleRegion().boundingRect() == focused->rect(), qPrintable(nameOf(focused)));
            reached.insert(focused);
            if (previous && previous != focused && previous->mapTo(&dialog, QPoint(0, 0)) == previousPlace) {
                const QString problem = ringProblem(previousPicture, pictureInWindow(previous));
                QVERIFY2(problem.isEmpty(), qPrintable(nameOf(previous) + QStringLiteral(": ") + problem));
                ++rings;
            }
            previous = qobject_cast<QLineEdit *>(focused) || qobject_cast<QLabel *>(focused) ? nullptr : focused;
            previousPlace = focused->mapTo(&dialog, QPoint(0, 0));
            previousPicture = pictureInWindow(focused);
        }
        QVERIFY(reached.size() > 4);
        QVERIFY(rings > 4);
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestFocusIndicator)
#include "testfocusindicator.moc"
