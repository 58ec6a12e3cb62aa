#pragma once

#include <QFrame>
#include <QLabel>

namespace Qiv {

/// An inline message bar: a bold caption, the message and a state icon on a background tinted in
/// the colour of its look (error, warning or success). The look follows the style provider: it is
/// applied again on palette, style and theme changes and whenever the provider's colours change
/// (also while the bar is hidden), so a switch between light and dark mode recolours it. Texts are
/// shown as plain text.
class yubSnackBar : public QFrame
{
    Q_OBJECT
    Q_PROPERTY(QString caption READ caption WRITE setCaption NOTIFY captionChanged)
    Q_PROPERTY(QString message READ message)
    Q_PROPERTY(bool wordWrap READ wordWrap WRITE setWordWrap)

public:
    enum class Look {
        Error = 0,
        Warning = 1,
        Success = 2,
    };

    /// Empty texts in the error look.
    explicit yubSnackBar(QWidget *parent = nullptr);

    [[nodiscard]] QString caption() const;
    [[nodiscard]] QString message() const;
    [[nodiscard]] bool wordWrap() const;
    [[nodiscard]] Look look() const;
    /// Shows `message` without changing look or caption; emits nothing.
    void setMessage(const QString &message);
    /// Empties the caption (emitting captionChanged() when it changes) and the message, stored and
    /// shown, so that the next message shows its caption again, also one of the same look.
    void clearMessage();

public Q_SLOTS:
    /// Does nothing when `captionText` is the current caption; otherwise shows it and emits
    /// captionChanged().
    void setCaption(const QString &captionText);
    /// The error look with the caption "Error" and `errorMessage`; emits errorChanged().
    void setError(const QString &errorMessage);
    /// The warning look with the caption "Warning" and `warningMessage`; emits warningChanged().
    void setWarning(const QString &warningMessage);
    /// The success look with the caption "Success" and `successMessage`; emits successChanged().
    void setSuccess(const QString &successMessage);
    void setWordWrap(bool on);

Q_SIGNALS:
    void captionChanged(const QString &captionText);
    void errorChanged(const QString &errorText);
    void warningChanged(const QString &warningText);
    void successChanged(const QString &successText);

protected:
    void changeEvent(QEvent *event) override;

private:
    /// Icon and colours of `look`, which becomes the current one.
    void applyLook(Look look);
    void updateStyleSheet(const QColor &color);

    QString _caption;
    QString _message;
    Look _look = Look::Error;
    QLabel _messageLabel;
    QLabel _captionLabel;
    QLabel _iconLabel;
};

} // namespace Qiv
