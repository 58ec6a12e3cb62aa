#pragma once

#include <QLabel>

namespace Qiv {

/// A label that looks like an underlined link in the style provider's link colour and emits
/// clicked() when the left mouse button goes down on it. The look is applied again on palette,
/// style and theme changes and whenever the provider's colours change.
class LinkButton : public QLabel
{
    Q_OBJECT

public:
    explicit LinkButton(QWidget *parent = nullptr);

Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void customizeStyle();
};

} // namespace Qiv
