#pragma once

#include <QDialog>

class QLabel;

namespace Qiv {

/// Tells the user that a placeholder could not be downloaded. A plain dialog until the designed one
/// comes with the dialogs: the file name and the message, and a close button.
class VfsDownloadErrorDialog : public QDialog
{
    Q_OBJECT
public:
    VfsDownloadErrorDialog(const QString &fileName, const QString &errorMessage, QWidget *parent = nullptr);

    [[nodiscard]] QString fileName() const { return _fileName; }
    [[nodiscard]] QString errorMessage() const { return _errorMessage; }

private:
    QString _fileName;
    QString _errorMessage;
};

} // namespace Qiv
