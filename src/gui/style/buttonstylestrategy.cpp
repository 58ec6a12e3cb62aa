#include "style/buttonstylestrategy.h"

#include "style/buttonstyle.h"

#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QVariant>
#include <QWidget>

namespace Qiv::ButtonStyleStrategy {

const ButtonStyle &getButtonStyle(const QWidget *widget)
{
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
    return SecondaryButtonStyle::GetInstance();
}

namespace {

bool isMarkedPrimary(const QAbstractButton *button)
{
    const QVariant value = button->property("buttonStyle");
    return value.isValid() && getButtonStyleName(button) == ButtonStyleName::Primary;
}

/// The one button of a message box that looks primary: the one marked so, else its default button,
/// else its first accepting button (accept or yes role), else its only button.
const QAbstractButton *primaryButtonOf(const QMessageBox *box)
{
    const QList<QAbstractButton *> buttons = box->buttons();
    for (const QAbstractButton *button : buttons)
        if (isMarkedPrimary(button))
            return button;
    if (box->defaultButton())
        return box->defaultButton();
    for (QAbstractButton *button : buttons) {
        const QMessageBox::ButtonRole role = box->buttonRole(button);
        if (role == QMessageBox::AcceptRole || role == QMessageBox::YesRole)
            return button;
    }
    return buttons.size() == 1 ? buttons.constFirst() : nullptr;
}

} // namespace

ButtonStyleName getButtonStyleName(const QWidget *widget)
{
    QVariant value = widget->property("buttonStyle");
    if (!value.isValid()) {
        if (const auto box = qobject_cast<const QMessageBox *>(widget->window());
            box && qobject_cast<const QPushButton *>(widget))
            return primaryButtonOf(box) == widget ? ButtonStyleName::Primary : ButtonStyleName::Secondary;
        return getButtonStyleNameByObjectName(widget);
    }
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
