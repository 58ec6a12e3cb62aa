#pragma once

// The program opens its message boxes and dialogs with open() and goes on: a test finds the one that
// is open, reads it and answers it with a click on one of its buttons, as the user would.
#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>

namespace GuiTest {

/// The dialog of that kind that is open now, on top of the modal windows; none when there is none.
template<typename Dialog>
Dialog *openModal()
{
    auto dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget());
    return dialog && dialog->isVisible() ? dialog : nullptr;
}

/// The message box that is open now, on top of the modal windows; none when no box is open.
inline QMessageBox *openMessageBox()
{
    return openModal<QMessageBox>();
}

/// What a message box showed when it was answered.
struct AnsweredMessageBox
{
    bool answered = false;
    QString title;
    QString text;
    QString styleSheet;
    QList<QMessageBox::StandardButton> buttons;
    /// The "buttonStyle" property of the Yes button, when the box has one.
    QVariant primaryButtonStyle;
};

/// Answers the open message box with a click on its standard button, or closes it as Escape does
/// when it has no such button; `answered` is false when no box is open.
inline AnsweredMessageBox answerMessageBox(QMessageBox::StandardButton answer)
{
    AnsweredMessageBox shown;
    QMessageBox *box = openMessageBox();
    if (!box)
        return shown;
    shown.answered = true;
    shown.title = box->windowTitle();
    shown.text = box->text();
    shown.styleSheet = box->styleSheet();
    for (QAbstractButton *button : box->buttons())
        shown.buttons.append(box->standardButton(button));
    if (QAbstractButton *yes = box->button(QMessageBox::Yes))
        shown.primaryButtonStyle = yes->property("buttonStyle");
    if (QAbstractButton *button = box->button(answer))
        button->click();
    else
        box->reject();
    return shown;
}

/// Clicks the button of the open message box that carries the text; false when there is none.
inline bool clickMessageBoxButton(const QString &text)
{
    QMessageBox *box = openMessageBox();
    if (!box)
        return false;
    for (QAbstractButton *button : box->buttons()) {
        if (button->text() == text) {
            button->click();
            return true;
        }
    }
    return false;
}

/// Clicks the button of the file dialog (Qt's own, not the system's) that takes what it shows: Open,
/// Choose or Save. False when it has none.
inline bool clickFileDialogAccept(QFileDialog *dialog)
{
    const auto box = dialog ? dialog->findChild<QDialogButtonBox *>() : nullptr;
    if (!box)
        return false;
    for (QAbstractButton *button : box->buttons()) {
        if (box->buttonRole(button) == QDialogButtonBox::AcceptRole && button->isEnabled()) {
            button->click();
            return true;
        }
    }
    return false;
}

} // namespace GuiTest
