#pragma once

// Answers the folder's "Remove all files?" box when it opens: a timer looks for the box among the
// top-level windows and clicks the button with the given text, once.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

class RemoveAllBoxAnswer
{
public:
    explicit RemoveAllBoxAnswer(const QString &label)
    {
        QObject::connect(&_timer, &QTimer::timeout, [this, label] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto box = qobject_cast<QMessageBox *>(widget);
                if (!box || box->objectName() != QLatin1String("removeAllFilesBox") || !box->isVisible())
                    continue;
                _seenText = box->text();
                for (QAbstractButton *button : box->buttons()) {
                    if (button->text() == label) {
                        _timer.stop();
                        _answered = true;
                        button->click();
                        return;
                    }
                }
            }
        });
        _timer.start(20);
    }

    [[nodiscard]] bool answered() const { return _answered; }
    /// The text of the box that was answered.
    [[nodiscard]] QString text() const { return _seenText; }

private:
    QTimer _timer;
    bool _answered = false;
    QString _seenText;
};
