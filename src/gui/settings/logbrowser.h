#pragma once

#include <QDialog>

class QCheckBox;
class QPushButton;

namespace Qiv {

/// The "Log Output" window: explains the debug logging into the private temporary log folder,
/// switches it on or off for good and opens that folder in the file manager. Without a private
/// runtime folder there is no such log folder: the check box and "Open folder" are then disabled.
class LogBrowser : public QDialog
{
    Q_OBJECT
public:
    explicit LogBrowser(QWidget *parent = nullptr);

    [[nodiscard]] QCheckBox *permanentLoggingCheckBox() const { return _permanentLogging; }
    [[nodiscard]] QPushButton *openFolderButton() const { return _openFolderButton; }

protected Q_SLOTS:
    void togglePermanentLogging(bool enabled);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void openFolder();

    QCheckBox *_permanentLogging;
    QPushButton *_openFolderButton;
};

} // namespace Qiv
