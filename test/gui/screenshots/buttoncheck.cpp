/*
 * Walks the visible top-level widgets and gathers one line of text for each button that breaks the
 * expected layout or look. The expected order is not written down anywhere: a throwaway button box
 * is laid out with the same roles, and its positions are compared with those on screen. Button
 * boxes and wizard rows take separate paths, since a wizard arranges its buttons itself, but both
 * measure against that same throwaway box and append to one shared list. The windows must already
 * be shown and laid out, because visibility and x positions are read as they are.
 */
#include "buttoncheck.h"

#include "style/buttonstylestrategy.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLayout>
#include <QMap>
#include <QPushButton>
#include <QWizard>
#include <algorithm>

using namespace Qiv;

namespace Screenshots {

namespace {

// The button's text in quotes without its mnemonic marks, so "&Save" is reported as "Save". The
// removal works on the returned copy and leaves the button unchanged.
QString describe(const QAbstractButton *button)
{
    return QStringLiteral("\"%1\"").arg(button->text().remove(QLatin1Char('&')));
}

/// The shown push buttons of the box, from left to right.
QList<QPushButton *> shownButtons(const QDialogButtonBox *box)
{
    QList<QPushButton *> shown;
    for (QAbstractButton *button : box->buttons())
        if (const auto push = qobject_cast<QPushButton *>(button); push && push->isVisible())
            shown.append(push);
    // The box lists its buttons grouped by role, not by place, so they are sorted by their x in
    // the box's coordinates.
    std::sort(shown.begin(), shown.end(), [box](const QPushButton *a, const QPushButton *b) {
        return a->mapTo(box, QPoint()).x() < b->mapTo(box, QPoint()).x();
    });
    return shown;
}

/// Where a plain box of the same orientation puts one button of each of the roles, left to right.
QMap<QDialogButtonBox::ButtonRole, int> platformPlaces(
    Qt::Orientation orientation, const QList<QDialogButtonBox::ButtonRole> &roles)
{
    QDialogButtonBox plain(orientation);
    QMap<QPushButton *, QDialogButtonBox::ButtonRole> added;
    // One button for each distinct role is enough: buttons that share a role get the same place
    // and so never count as misplaced among themselves.
    for (const QDialogButtonBox::ButtonRole role : roles)
        if (!added.values().contains(role))
            added.insert(plain.addButton(QStringLiteral("Button"), role), role);
    // The box is never shown, so its layout has to be run by hand; without this the buttons would
    // not have their final x positions.
    plain.resize(plain.sizeHint());
    plain.layout()->activate();
    QMap<QDialogButtonBox::ButtonRole, int> places;
    for (auto it = added.cbegin(); it != added.cend(); ++it)
        places.insert(it.value(), it.key()->geometry().x());
    return places;
}

void checkBox(const QDialogButtonBox *box, QStringList &faults)
{
    const QList<QPushButton *> shown = shownButtons(box);
    // A box without visible push buttons is passed over, or it would be reported for having no
    // primary button.
    if (shown.isEmpty())
        return;
    const QString where = box->window()->metaObject()->className();
    QList<QDialogButtonBox::ButtonRole> roles;
    for (QPushButton *button : shown)
        roles.append(box->buttonRole(button));
    if (box->orientation() == Qt::Horizontal) {
        const auto places = platformPlaces(box->orientation(), roles);
        for (qsizetype i = 1; i < shown.size(); ++i) {
            // With the rejecting role at 0 and the accepting one at 90, a row of accept then
            // reject gives 90 > 0 and is a fault; the reverse order passes.
            if (places.value(roles.at(i - 1)) > places.value(roles.at(i)))
                faults.append(QStringLiteral("%1: %2 stands left of %3, against the platform's order")
                                  .arg(where, describe(shown.at(i - 1)), describe(shown.at(i))));
        }
    }
    QList<QPushButton *> primaries;
    for (QPushButton *button : shown)
        if (ButtonStyleStrategy::getButtonStyleName(button) == ButtonStyleName::Primary)
            primaries.append(button);
    // None and several are both faults, and the check of the role below needs exactly one.
    if (primaries.size() != 1) {
        faults.append(QStringLiteral("%1: %2 primary buttons instead of one").arg(where).arg(primaries.size()));
        return;
    }
    QPushButton *primary = primaries.constFirst();
    const QDialogButtonBox::ButtonRole role = box->buttonRole(primary);
    // A lone button may have any role.
    if (shown.size() > 1 && !primary->isDefault() && role != QDialogButtonBox::AcceptRole
        && role != QDialogButtonBox::YesRole)
        faults.append(QStringLiteral("%1: the primary button %2 neither is the default nor accepts")
                          .arg(where, describe(primary)));
}

/// A wizard's row of buttons keeps the order of a button box: its cancelling button (Cancel, or a
/// button of its own named so) stands on the side of the platform's rejecting button, after every
/// button that goes on or before them all.
void checkWizard(const QWizard *wizard, QStringList &faults)
{
    // The row is reached through the Next button's parent; as direct children of it, the buttons
    // have x values that can be compared.
    const QWidget *row = wizard->button(QWizard::NextButton)->parentWidget();
    const QAbstractButton *back = wizard->button(QWizard::BackButton);
    const QPushButton *cancel = nullptr;
    QList<const QPushButton *> forward;
    for (const QPushButton *button : row->findChildren<QPushButton *>(Qt::FindDirectChildrenOnly)) {
        if (!button->isVisible() || button == back)
            continue;
        if (button == wizard->button(QWizard::CancelButton)
            || button->text().remove(QLatin1Char('&')) == QLatin1String("Cancel"))
            cancel = button;
        else
            forward.append(button);
    }
    if (!cancel)
        return;
    const auto places = platformPlaces(Qt::Horizontal, {QDialogButtonBox::AcceptRole, QDialogButtonBox::RejectRole});
    const bool cancelFirst = places.value(QDialogButtonBox::RejectRole) < places.value(QDialogButtonBox::AcceptRole);
    for (const QPushButton *button : std::as_const(forward)) {
        // If the platform puts reject first, a Cancel at 200 beside a button at 100 gives false
        // against true: a fault, reported as standing right.
        if ((cancel->x() < button->x()) != cancelFirst)
            faults.append(QStringLiteral("%1: %2 stands %3 of %4, against the platform's order")
                              .arg(wizard->metaObject()->className(), describe(cancel),
                                  cancelFirst ? QStringLiteral("right") : QStringLiteral("left"), describe(button)));
    }
}

} // namespace

QStringList buttonFaults()
{
    QStringList faults;
    for (const QWidget *window : QApplication::topLevelWidgets()) {
        if (!window->isVisible())
            continue;
        for (const QDialogButtonBox *box : window->findChildren<QDialogButtonBox *>())
            if (box->isVisible())
                checkBox(box, faults);
        // A wizard's own row is not a QDialogButtonBox, so the loop above does not find it.
        if (const auto wizard = qobject_cast<const QWizard *>(window))
            checkWizard(wizard, faults);
    }
    return faults;
}

} // namespace Screenshots
