#include "stylegallery.h"

#include "style/basetheme.h"
#include "style/buttonstyle.h"
#include "style/linkbutton.h"
#include "style/qprogressindicator.h"
#include "style/yubsnackbar.h"
#include "style/yubstyle.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QQuickView>
#include <QStyleOptionButton>
#include <QTreeWidget>

namespace Qiv::StyleTest {

namespace {

// The round more-options button as the folder list of the settings window draws it.
class MoreOptionsSample : public QWidget
{
public:
    MoreOptionsSample(QStyle::State state, QWidget *parent)
        : QWidget(parent)
        , _state(state)
    {
        setFixedSize(40, 40);
        setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::MoreOptions));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QStyleOptionButton option;
        option.initFrom(this);
        // initFrom() has just taken the state from the real widget; this must follow it, or the
        // sample would show the actual hover and enabled state instead of the requested one.
        option.state = _state;
        option.icon = QIcon(QStringLiteral(":/client/theme/yub/yub-more.svg"));
        option.iconSize = QSize(24, 24);
        QPainter painter(this);
        style()->drawControl(yubStyle::CE_MoreOptionsButton, &option, &painter, this);
    }

private:
    QStyle::State _state;
};

QPushButton *button(const QString &text, ButtonStyleName look, QWidget *parent)
{
    auto *pushButton = new QPushButton(text, parent);
    pushButton->setProperty("buttonStyle", QVariant::fromValue(look));
    return pushButton;
}

} // namespace

// Everything made here belongs to the page, directly or through the tree, so deleting the page
// frees it all.
QWidget *buildWidgetGallery()
{
    auto *page = new QWidget;
    page->setAutoFillBackground(true);
    // These explicit colours do not follow the application palette: after a switch between light
    // and dark mode a new page must be built.
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, QColor(BaseTheme::instance()->dialogBackgroundColor()));
    palette.setColor(QPalette::WindowText, QColor(BaseTheme::instance()->fontColor()));
    page->setPalette(palette);
    auto *grid = new QGridLayout(page);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(12);

    int row = 0;
    const QStringList states {
        QStringLiteral("Normal"), QStringLiteral("Hovered"), QStringLiteral("Pressed"), QStringLiteral("Disabled")};
    // Column 0 is kept for the row names, so a state's grid column is its index plus one:
    // Disabled, index 3, goes to column 4.
    for (int column = 0; column < states.size(); ++column)
        grid->addWidget(new QLabel(states[column], page), row, column + 1);
    // The more-options look is drawn only as the round button below.
    const std::pair<QString, ButtonStyleName> looks[] = {{QStringLiteral("Primary"), ButtonStyleName::Primary},
        {QStringLiteral("Secondary"), ButtonStyleName::Secondary}};
    for (const auto &[name, look] : looks) {
        ++row;
        grid->addWidget(new QLabel(name, page), row, 0);
        for (int column = 0; column < states.size(); ++column) {
            QPushButton *sample
                = button(column == 3 ? QStringLiteral("Cancel") : QStringLiteral("Continue"), look, page);
            // Style options take their hover state from this attribute, so the button looks
            // hovered wherever the pointer is.
            if (column == 1)
                sample->setAttribute(Qt::WA_UnderMouse);
            // setDown() changes the look only; neither pressed() nor clicked() is emitted.
            if (column == 2)
                sample->setDown(true);
            if (column == 3)
                sample->setEnabled(false);
            grid->addWidget(sample, row, column + 1);
        }
    }
    ++row;
    grid->addWidget(new QLabel(QStringLiteral("More options"), page), row, 0);
    // One entry for each state title, in the same order. State_None gives the disabled look
    // because it lacks State_Enabled; the pressed entry is hovered too, as under a real pointer.
    const QStyle::State roundStates[] = {QStyle::State_Enabled, QStyle::State_Enabled | QStyle::State_MouseOver,
        QStyle::State_Enabled | QStyle::State_Sunken | QStyle::State_MouseOver, QStyle::State_None};
    for (int column = 0; column < 4; ++column)
        grid->addWidget(new MoreOptionsSample(roundStates[column], page), row, column + 1);

    ++row;
    auto *checked = new QCheckBox(QStringLiteral("Checked"), page);
    checked->setChecked(true);
    auto *unchecked = new QCheckBox(QStringLiteral("Unchecked"), page);
    auto *partial = new QCheckBox(QStringLiteral("Partly"), page);
    partial->setTristate(true);
    partial->setCheckState(Qt::PartiallyChecked);
    auto *disabled = new QCheckBox(QStringLiteral("Disabled"), page);
    disabled->setChecked(true);
    disabled->setEnabled(false);
    grid->addWidget(new QLabel(QStringLiteral("Check boxes"), page), row, 0);
    grid->addWidget(checked, row, 1);
    grid->addWidget(unchecked, row, 2);
    grid->addWidget(partial, row, 3);
    grid->addWidget(disabled, row, 4);

    auto *error = new yubSnackBar(page);
    error->setError(QStringLiteral("The folder could not be created."));
    auto *warning = new yubSnackBar(page);
    warning->setWarning(QStringLiteral("This folder is already being synced."));
    auto *success = new yubSnackBar(page);
    success->setSuccess(QStringLiteral("The folder will be synced."));
    for (yubSnackBar *bar : {error, warning, success})
        grid->addWidget(bar, ++row, 0, 1, 5);

    ++row;
    auto *indicator = new QProgressIndicator(page);
    // The indicators are never started here, so they must stay visible while stopped; a still one
    // also gives the same picture each time.
    indicator->setDisplayedWhenStopped(true);
    indicator->setColor(QColor(BaseTheme::instance()->fontColor()));
    indicator->setFixedSize(40, 40);
    auto *smallIndicator = new QProgressIndicator(page);
    smallIndicator->setDisplayedWhenStopped(true);
    smallIndicator->setColor(QColor(BaseTheme::instance()->fontColor()));
    auto *link = new LinkButton(page);
    link->setText(QStringLiteral("Choose a different folder"));
    grid->addWidget(new QLabel(QStringLiteral("Busy and link"), page), row, 0);
    grid->addWidget(indicator, row, 1);
    grid->addWidget(smallIndicator, row, 2);
    grid->addWidget(link, row, 3, 1, 2);

    ++row;
    auto *tree = new QTreeWidget(page);
    tree->header()->hide();
    tree->setFixedHeight(130);
    auto *documents = new QTreeWidgetItem(tree, {QStringLiteral("Documents")});
    new QTreeWidgetItem(documents, {QStringLiteral("Letters")});
    new QTreeWidgetItem(documents, {QStringLiteral("Invoices")});
    auto *photos = new QTreeWidgetItem(tree, {QStringLiteral("Photos")});
    new QTreeWidgetItem(photos, {QStringLiteral("2024")});
    new QTreeWidgetItem(tree, {QStringLiteral("notes.txt")});
    // Documents is open and Photos stays closed, so both branch states are in view.
    documents->setExpanded(true);
    grid->addWidget(tree, row, 0, 1, 5);
    return page;
}

std::unique_ptr<QQuickView> buildQmlGallery()
{
    auto view = std::make_unique<QQuickView>();
    // Both objects are children of the view and go with it; the model itself keeps only a guarded
    // pointer to the user.
    auto *userModel = new FakeUserModel(view.get());
    auto *user = new FakeUser(view.get());
    // Writing the member emits no changed(), so it is set before any QML can bind to it.
    user->isAssistantEnabled = true;
    userModel->setCurrentUser(user);
    // Must precede setSource(), which loads the page and needs the singletons, import path and
    // interceptor in place.
    setUpStyleEngine(*view->engine(), userModel);
    view->setResizeMode(QQuickView::SizeViewToRootObject);
    view->setSource(QUrl(QStringLiteral("qrc:/test/style/StyleGallery.qml")));
    return view;
}

} // namespace Qiv::StyleTest
