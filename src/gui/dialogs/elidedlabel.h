#pragma once

#include <QLabel>

namespace Qiv {

/// A label that shortens its text with an ellipsis to fit its width. setText shows the full text;
/// the text is shortened, with the elide mode, from the next resize on. Qt::ElideNone (the default)
/// never shortens. With word wrap the text is shown whole, on several lines, while each of its words
/// fits the width; one that does not (a long path) is shortened to one line.
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);
    explicit ElidedLabel(const QString &text, QWidget *parent = nullptr);

    void setText(const QString &text);
    void setElideMode(Qt::TextElideMode elideMode);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QString _text;
    Qt::TextElideMode _elideMode = Qt::ElideNone;
};

} // namespace Qiv
