#include "style/buttonstylestrategy.h"

#include "style/buttonstyle.h"

#include <QMap>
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

ButtonStyleName getButtonStyleName(const QWidget *widget)
{
    QVariant value = widget->property("buttonStyle");
    if (!value.isValid())
        return getButtonStyleNameByObjectName(widget);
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
