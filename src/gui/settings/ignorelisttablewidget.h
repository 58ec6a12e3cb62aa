#pragma once

#include <QPointer>
#include <QWidget>

class QInputDialog;
class QLabel;
class QPushButton;
class QTableWidget;
class QVBoxLayout;

namespace Qiv {

class FolderMan;

/// The patterns of one exclude list file in a two-column table ("Pattern", "Allow Deletion"),
/// with buttons to add, remove and clear them, and the writer of the table back into a file.
///
/// Reading keeps what the exclusion engine needs of the file: a "]" mark becomes the
/// "Allow Deletion" check, a leading "\" stays part of the pattern, and a "#!version" directive
/// travels with the row of the line right after it (it applies to that line): writing puts it
/// right before that row's line, removing the row drops it. Other comments and empty lines are
/// not kept.
class IgnoreListTableWidget : public QWidget
{
    Q_OBJECT
public:
    /// A successful write has the folders of the folder manager it is handed (none when null)
    /// discover the server anew.
    explicit IgnoreListTableWidget(FolderMan *folderMan, QWidget *parent = nullptr);

    /// The tool tip that read-only rows added from now on carry.
    void setReadOnlyTooltip(const QString &tooltip) { _readOnlyTooltip = tooltip; }

    /// Appends a row and returns its index. `directive` is the "#!version" line that applies to
    /// this pattern, empty for none.
    int addPattern(const QString &pattern, bool deletable, bool readOnly, const QString &directive = QString());
    /// Appends a row for every pattern line of the file; a file that cannot be read adds none.
    void readIgnoreFile(const QString &file, bool readOnly);

    [[nodiscard]] QTableWidget *table() const { return _tableWidget; }

public Q_SLOTS:
    /// Replaces the file with the editable rows, atomically: on any failure the file stays as it
    /// was, a warning is shown and false is returned. After a successful write every folder
    /// rediscovers its remote tree with its next sync, which rereads the lists.
    bool slotWriteIgnoreFile(const QString &file);
    /// Asks for a new pattern (window-modal, without blocking) and appends it when given.
    void slotAddPattern();
    void slotRemoveCurrentItem();
    void slotRemoveAllItems();
    void slotItemSelectionChanged();

private:
    void customizeIgnoreListDialogStyle();
    static void customizeAddIgnorePatternDialogStyle(QInputDialog *dialog);

    QPointer<FolderMan> _folderMan;
    QTableWidget *_tableWidget;
    QPushButton *_addPushButton;
    QPushButton *_removePushButton;
    QPushButton *_removeAllPushButton;
    QVBoxLayout *_verticalButtonLayout;
    QLabel *_descriptionLabel;
    QString _readOnlyTooltip;
};

} // namespace Qiv
