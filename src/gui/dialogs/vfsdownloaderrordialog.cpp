/*
 * Builds a dialog that reports a failed download, with its widgets stacked in one column. The
 * error message waits in a hidden label until a click on the details button shows it and hides the
 * button. OK closes the dialog as accepted.
 */
#include "dialogs/vfsdownloaderrordialog.h"

#include "dialogs/errorlabel.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace Qiv {

namespace {

// Plain text is set explicitly because QLabel otherwise guesses the format: a file name or error
// message that looks like HTML would be rendered instead of shown as it is.
QLabel *plainLabel(QWidget *parent, const QString &objectName, const QString &text)
{
    auto label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

} // namespace

VfsDownloadErrorDialog::VfsDownloadErrorDialog(const QString &fileName, const QString &errorMessage, QWidget *parent)
    : QDialog(parent)
{
    // Takes the help button out of the title bar, as the dialog offers no context help.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(tr("Download error"));
    auto description = plainLabel(this, QStringLiteral("descriptionLabel"), tr("Error downloading %1").arg(fileName));
    auto explanation
        = plainLabel(this, QStringLiteral("explanationLabel"), tr("%1 could not be downloaded.").arg(fileName));
    auto moreDetailsButton = new QPushButton(tr("> More details"), this);
    moreDetailsButton->setObjectName(QStringLiteral("moreDetailsButton"));
    auto moreDetails = plainLabel(this, QStringLiteral("moreDetailsLabel"), errorMessage);
    moreDetails->setWordWrap(true);
    // A hidden widget takes no room in the layout, so the dialog opens without a gap.
    moreDetails->hide();
    auto buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    auto errorLabel = plainLabel(this, QStringLiteral("errorLabel"), QString());
    setErrorLabelPalette(errorLabel);

    auto layout = new QVBoxLayout(this);
    layout->addWidget(description);
    layout->addWidget(explanation);
    layout->addWidget(moreDetailsButton, 0, Qt::AlignLeft);
    layout->addWidget(moreDetails);
    layout->addWidget(errorLabel);
    layout->addWidget(buttonBox);

    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // Both captured widgets are children of the dialog, which is also the context object, so the
    // lambda does not run after the dialog is gone.
    connect(moreDetailsButton, &QPushButton::clicked, this, [moreDetails, moreDetailsButton] {
        moreDetails->show();
        moreDetailsButton->hide();
    });
}

} // namespace Qiv

#include "moc_vfsdownloaderrordialog.cpp"
