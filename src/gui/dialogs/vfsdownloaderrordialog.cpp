#include "dialogs/vfsdownloaderrordialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace Qiv {

VfsDownloadErrorDialog::VfsDownloadErrorDialog(const QString &fileName, const QString &errorMessage, QWidget *parent)
    : QDialog(parent)
    , _fileName(fileName)
    , _errorMessage(errorMessage)
{
    setWindowTitle(tr("Error downloading"));
    auto layout = new QVBoxLayout(this);
    auto title = new QLabel(tr("%1 could not be downloaded.").arg(fileName), this);
    title->setTextFormat(Qt::PlainText);
    auto details = new QLabel(errorMessage, this);
    details->setTextFormat(Qt::PlainText);
    details->setWordWrap(true);
    auto buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(title);
    layout->addWidget(details);
    layout->addWidget(buttons);
}

} // namespace Qiv
