#pragma once

// Answers the next modal message box when it opens: a timer looks for it as the active modal widget,
// records what it showed and clicks the chosen button, once.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

class MessageBoxAnswer
{
public:
    explicit MessageBoxAnswer(QMessageBox::StandardButton answer)
    {
        QObject::connect(&_timer, &QTimer::timeout, [this, answer] {
            auto box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            _timer.stop();
            title = box->windowTitle();
            text = box->text();
            styleSheet = box->styleSheet();
            for (QAbstractButton *button : box->buttons())
                buttons.append(box->standardButton(button));
            primaryButtonStyle
                = box->button(QMessageBox::Yes) ? box->button(QMessageBox::Yes)->property("buttonStyle") : QVariant();
            answered = true;
            if (QAbstractButton *button = box->button(answer))
                button->click();
            else
                box->reject();
        });
        _timer.start(10);
    }

    bool answered = false;
    QString title;
    QString text;
    QString styleSheet;
    QList<QMessageBox::StandardButton> buttons;
    QVariant primaryButtonStyle;

private:
    QTimer _timer;
};
