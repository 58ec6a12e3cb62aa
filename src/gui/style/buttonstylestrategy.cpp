/*
 * Picks one of the three shared looks for a widget: getButtonStyle() asks getButtonStyleName(),
 * which goes by the property first, then by the widget's place in a button box, then by its object
 * name. The box rule is worked out anew at each call from the box's present buttons, so a changed
 * default button counts from the next query on.
 */
#include "style/buttonstylestrategy.h"

#include "style/buttonstyle.h"

#include <QDialogButtonBox>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QVariant>
#include <QWidget>

namespace Qiv::ButtonStyleStrategy {

const ButtonStyle &getButtonStyle(const QWidget *widget)
{
    // getButtonStyleName() reads the widget without a null check, so null is answered here.
    if (!widget)
        return SecondaryButtonStyle::GetInstance();
    switch (getButtonStyleName(widget)) {
    case ButtonStyleName::Primary:
        return PrimaryButtonStyle::GetInstance();
    case ButtonStyleName::MoreOptions:
        return MoreOptionsButtonStyle::GetInstance();
    case ButtonStyleName::Secondary:
        break;
    }
    // Reached for Secondary and for any number that is none of the three enumerators.
    return SecondaryButtonStyle::GetInstance();
}

namespace {

bool isMarkedPrimary(const QAbstractButton *button)
{
    // The validity test must come first: for an unmarked button in a box getButtonStyleName()
    // would call primaryButtonOf(), which calls this function again, without end.
    const QVariant value = button->property("buttonStyle");
    return value.isValid() && getButtonStyleName(button) == ButtonStyleName::Primary;
}

/// The one button of a button box that looks primary: the one marked so, else the default button,
/// else the first accepting button (accept or yes role), else the only button. A message box's
/// buttons sit in a button box of its own, so this holds for message boxes too.
const QAbstractButton *primaryButtonOf(const QDialogButtonBox *box)
{
    const QList<QAbstractButton *> buttons = box->buttons();
    for (const QAbstractButton *button : buttons)
        if (isMarkedPrimary(button))
            return button;
    if (const auto messageBox = qobject_cast<const QMessageBox *>(box->window());
        messageBox && messageBox->defaultButton())
        return messageBox->defaultButton();
    for (const QAbstractButton *button : buttons)
        if (const auto push = qobject_cast<const QPushButton *>(button); push && push->isDefault())
            return button;
    // With Cancel, Yes and No in the box and no default, Yes is taken here.
    for (QAbstractButton *button : buttons) {
        const QDialogButtonBox::ButtonRole role = box->buttonRole(button);
        if (role == QDialogButtonBox::AcceptRole || role == QDialogButtonBox::YesRole)
            return button;
    }
    // A null result equals no widget, so each unmarked push button of such a box comes out
    // Secondary.
    return buttons.size() == 1 ? buttons.constFirst() : nullptr;
}

} // namespace

ButtonStyleName getButtonStyleName(const QWidget *widget)
{
    QVariant value = widget->property("buttonStyle");
    if (!value.isValid()) {
        if (const auto box = qobject_cast<const QDialogButtonBox *>(widget->parentWidget());
            box && qobject_cast<const QPushButton *>(widget))
            return primaryButtonOf(box) == widget ? ButtonStyleName::Primary : ButtonStyleName::Secondary;
        return getButtonStyleNameByObjectName(widget);
    }
    // convert() changes the value in place, so the return below reads the converted one: an int
    // property of 2 becomes MoreOptions.
    if (value.metaType() != QMetaType::fromType<ButtonStyleName>()
        && !value.convert(QMetaType::fromType<ButtonStyleName>()))
        return ButtonStyleName::Primary;
    return value.value<ButtonStyleName>();
}

ButtonStyleName getButtonStyleNameByObjectName(const QWidget *widget)
{
    static const QMap<QString, ButtonStyleName> buttonStyleMap = {
        {QStringLiteral("qt_wizard_finish"), ButtonStyleName::Primary},
    };
    return buttonStyleMap.value(widget->objectName(), ButtonStyleName::Secondary);
}

} // namespace Qiv::ButtonStyleStrategy
