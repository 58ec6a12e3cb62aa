/*
 * Lets the user enter the path and password of a PKCS#12 bundle. It does not load the bundle: the
 * caller reads both values through the getters, can show an error in the dialog and can empty it
 * with reinit(). Browsing goes through the replaceable _chooseFile, whose default opens a
 * QFileDialog, and the chosen file comes back through a callback.
 */
#include "dialogs/addcertificatedialog.h"

#include "common/macsandboxsecurityscopedaccess.h"
#include "dialogs/errorlabel.h"
#include "helpers/guiutility.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace Qiv {

AddCertificateDialog::AddCertificateDialog(QWidget *parent)
    : QDialog(parent)
    , _labelErrorCertif(new QLabel(this))
    , _lineEditCertificatePath(new QLineEdit(this))
    , _lineEditPWDCertificate(new QLineEdit(this))
    , _chooseFile([this](QWidget *dialogParent, const QString &caption, const QString &filter,
                      const std::function<void(const QUrl &)> &chosen) {
        Utility::openFileDialog(
            dialogParent, caption, this,
            [&filter](QFileDialog &dialog) {
                dialog.setFileMode(QFileDialog::ExistingFile);
                dialog.setNameFilter(filter);
            },
            chosen);
    })
{
    setObjectName(QStringLiteral("Qiv__AddCertificateDialog"));
    // Blocks the application's other windows while the dialog is open. Modality has to be set
    // before the window is shown to take effect.
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(tr("SSL client certificate authentication"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));

    auto labelErrorMessage = new QLabel(tr("This server probably requires a SSL client certificate."), this);
    labelErrorMessage->setObjectName(QStringLiteral("labelErrorMessage"));
    labelErrorMessage->setWordWrap(true);
    layout->addWidget(labelErrorMessage);

    auto form = new QFormLayout;
    form->setObjectName(QStringLiteral("formLayout"));
    auto labelCertificateFile = new QLabel(tr("Certificate & Key (pkcs12):"), this);
    labelCertificateFile->setObjectName(QStringLiteral("labelCertificateFile"));
    auto fileRow = new QHBoxLayout;
    fileRow->setObjectName(QStringLiteral("horizontalLayout"));
    _lineEditCertificatePath->setObjectName(QStringLiteral("lineEditCertificatePath"));
    auto browse = new QPushButton(tr("Browse …"), this);
    // The slot on_pushButtonBrowseCertificate_clicked() is found by this name; if only one of the
    // two is renamed, the button does nothing.
    browse->setObjectName(QStringLiteral("pushButtonBrowseCertificate"));
    fileRow->addWidget(_lineEditCertificatePath);
    fileRow->addWidget(browse);
    form->addRow(labelCertificateFile, fileRow);
    auto labelPassword = new QLabel(tr("Certificate password:"), this);
    labelPassword->setObjectName(QStringLiteral("labelPWDCertificate"));
    _lineEditPWDCertificate->setObjectName(QStringLiteral("lineEditPWDCertificate"));
    _lineEditPWDCertificate->setEchoMode(QLineEdit::Password);
    form->addRow(labelPassword, _lineEditPWDCertificate);
    layout->addLayout(form);

    auto label = new QLabel(
        tr("An encrypted pkcs12 bundle is strongly recommended as a copy will be stored in the configuration file."),
        this);
    label->setObjectName(QStringLiteral("label"));
    label->setWordWrap(true);
    layout->addWidget(label);

    // Stays in the layout without text until showErrorMessage() or an inaccessible file sets one.
    _labelErrorCertif->setObjectName(QStringLiteral("labelErrorCertif"));
    _labelErrorCertif->setWordWrap(true);
    setErrorLabelPalette(_labelErrorCertif);
    layout->addWidget(_labelErrorCertif);
    layout->addStretch(1);

    auto buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    // OK accepts the dialog without checking the fields, so an empty path can reach the caller.
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttonBox);

    // Has to come after the children are created and named, since it matches the slots against the
    // object names that exist at this moment.
    QMetaObject::connectSlotsByName(this);
}

AddCertificateDialog::~AddCertificateDialog() = default;

// The text as it stands in the editable field, whether typed or picked.
QString AddCertificateDialog::getCertificatePath() const
{
    return _lineEditCertificatePath->text();
}

QString AddCertificateDialog::getCertificatePasswd() const
{
    return _lineEditPWDCertificate->text();
}

void AddCertificateDialog::showErrorMessage(const QString &message)
{
    _labelErrorCertif->setText(message);
}

// Empties the error along with both inputs, so that a dialog used again does not show the failure
// of the attempt before.
void AddCertificateDialog::reinit()
{
    _labelErrorCertif->clear();
    _lineEditCertificatePath->clear();
    _lineEditPWDCertificate->clear();
}

// The chooser is called on each click on the browse button and has to report through the callback
// it is given; an empty URL counts as no choice.
void AddCertificateDialog::setFileChooser(FileChooser chooser)
{
    _chooseFile = std::move(chooser);
}

void AddCertificateDialog::on_pushButtonBrowseCertificate_clicked()
{
    // The answer may come after this dialog is gone, so the callback holds a QPointer and checks
    // it first. With an empty URL the fields stay as they are.
    _chooseFile(this, tr("Select a certificate"), tr("Certificate files (*.p12 *.pfx)"),
        [dialog = QPointer<AddCertificateDialog>(this)](const QUrl &url) {
            if (!dialog || url.isEmpty())
                return;
            // The path is taken over only when access to the file is granted. Otherwise the
            // earlier path stays and only the error text changes.
            const auto access = Utility::MacSandboxSecurityScopedAccess::create(url);
            if (access->isValid())
                dialog->_lineEditCertificatePath->setText(url.toLocalFile());
            else
                dialog->_labelErrorCertif->setText(tr("Could not access the selected certificate file."));
        });
}

} // namespace Qiv
