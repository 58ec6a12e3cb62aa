#pragma once

#include <QDialog>
#include <QUrl>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace Qiv {

/// Asks for a TLS client certificate: a PKCS#12 file (certificate and key) and its password. It only
/// collects them; the caller imports the file, reports a failure with showErrorMessage() and shows
/// the dialog again. The password stays in the line edit (password echo) until reinit(); nothing
/// here logs or stores it. Application-modal; accepting or rejecting only hides it.
class AddCertificateDialog : public QDialog
{
    Q_OBJECT
public:
    /// Asks for one existing file (parent, caption, name filter) without waiting; `chosen` runs with
    /// its URL, empty when cancelled.
    using FileChooser = std::function<void(QWidget *parent, const QString &caption, const QString &filter,
        const std::function<void(const QUrl &)> &chosen)>;

    explicit AddCertificateDialog(QWidget *parent = nullptr);
    ~AddCertificateDialog() override;

    [[nodiscard]] QString getCertificatePath() const;
    [[nodiscard]] QString getCertificatePasswd() const;
    void showErrorMessage(const QString &message);
    /// Clears the error line, the path and the password.
    void reinit();

    /// Replaces the file dialog of the browse button (tests).
    void setFileChooser(FileChooser chooser);

private Q_SLOTS:
    void on_pushButtonBrowseCertificate_clicked();

private:
    QLabel *_labelErrorCertif;
    QLineEdit *_lineEditCertificatePath;
    QLineEdit *_lineEditPWDCertificate;
    FileChooser _chooseFile;
};

} // namespace Qiv
