#pragma once

#include <QLabel>

/// A label that reports presses of the left mouse button, for the text of a check box that is
/// laid out beside it.
class ClickableLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ClickableLabel(const QString &text, QWidget *parent = nullptr, Qt::WindowFlags flags = {});

Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
};
