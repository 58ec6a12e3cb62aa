#pragma once

#include <QDialog>

namespace Qiv {

/// Tells the user that a virtual file could not be downloaded: the file name, and the error message
/// behind "> More details", which opens the details once and for good.
class VfsDownloadErrorDialog : public QDialog
{
    Q_OBJECT
public:
    VfsDownloadErrorDialog(const QString &fileName, const QString &errorMessage, QWidget *parent = nullptr);
};

} // namespace Qiv
