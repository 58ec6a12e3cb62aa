#pragma once

#include "jobs/probes/determineauthtypejob.h"
#include "wizard/wizardproxysettings.h"

#include <QWizardPage>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;

namespace Qiv {

class AddCertificateDialog;
class BrivelWizard;
class QProgressIndicator;

/// The setup wizard's server address page. It normalises the typed address while the user edits
/// ("index.php" and the WebDAV path cut off, "https://" put in front of an address without scheme
/// when editing ends) and on Next asks the setup flow to check the server (determineAuthType); the
/// flow answers with an error (setConnectionError) or the login kind (setAuthType), after which the
/// wizard moves on to the matching login page. A vendor may pre-set the address, lock it, or offer
/// a fixed list of servers.
class BrivelSetupPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit BrivelSetupPage(QWidget *parent);

    void initializePage() override;
    bool validatePage() override;
    [[nodiscard]] bool isComplete() const override;
    [[nodiscard]] int nextId() const override;

    void setServerUrl(const QString &url);
    void setAuthType(Qiv::DetermineAuthTypeJob::AuthType type);
    /// Shows the page again with the message in its error label (hidden when empty).
    void setConnectionError(const QString &message);
    /// The address to check: the chosen list entry's URL, or the typed text, simplified.
    [[nodiscard]] QString url() const;

    void startSpinner();
    void stopSpinner();

    /// Opens the client certificate dialog (QDialog::open, no nested event loop) for a server that
    /// asks for a certificate. The chosen PKCS#12 file is imported when the dialog is accepted:
    /// on success the wizard keeps it and the page submits the address again; a file that does not
    /// open with the password is reported in the dialog, which opens again.
    void askForClientCertificate();
    [[nodiscard]] AddCertificateDialog *clientCertificateDialog() const { return _addCertDial; }

    [[nodiscard]] QLineEdit *urlEdit() const { return _leUrl; }
    [[nodiscard]] QComboBox *serverList() const { return _comboBox; }
    [[nodiscard]] QLabel *errorLabel() const { return _errorLabel; }

public Q_SLOTS:
    void slotStyleChanged();

Q_SIGNALS:
    void determineAuthType(
        const QUrl &serverUrl, const Qiv::WizardProxySettingsDialog::WizardProxySettings &proxySettings);

private Q_SLOTS:
    void slotUrlChanged(const QString &url);
    void slotUrlEditFinished();
    void slotCertificateAccepted();

private:
    void customizeStyle();
    void setDefaultNext();

    QLabel *_topLabel;
    QLabel *_serverAddressLabel;
    QComboBox *_comboBox;
    QLineEdit *_leUrl;
    QLabel *_descriptionLabel;
    QLabel *_errorLabel;
    QHBoxLayout *_progressLayout;
    QLabel *_bottomLabel;

    QString _vuUrl;
    bool _authTypeKnown = false;
    bool _checking = false;
    DetermineAuthTypeJob::AuthType _authType = DetermineAuthTypeJob::Basic;
    QProgressIndicator *_progressIndi;
    AddCertificateDialog *_addCertDial;
    BrivelWizard *_vuWizard;
    WizardProxySettingsDialog::WizardProxySettings _proxySettings;
};

} // namespace Qiv
