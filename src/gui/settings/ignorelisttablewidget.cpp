/*
 * Loads exclude list files into table rows, lets the user edit them and writes them back. Rows are
 * created only in addPattern(), whether they come from a file, from the dialog's built-in patterns
 * or from the Add button. The enabled flag of the cells doubles as the read-only mark: the writer
 * skips disabled rows and the Remove button is off for them. Nothing reaches the disk until
 * slotWriteIgnoreFile(), which afterwards marks the folders for a new remote discovery and
 * schedules them.
 */
#include "settings/ignorelisttablewidget.h"

#include "folders/folderman.h"
#include "style/basetheme.h"
#include "syncjournaldb.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QVBoxLayout>

namespace Qiv {

// Messages from info level up are on by default; debug output has to be switched on by a logging
// rule.
Q_LOGGING_CATEGORY(lcIgnoreList, "corvyn.gui.ignorelist", QtInfoMsg)

namespace {

// The order must match the header labels set in the constructor.
constexpr int patternCol = 0;
constexpr int deletableCol = 1;
/// The "#!version" line that applies to the row's pattern, on the pattern cell.
constexpr int directiveRole = Qt::UserRole + 1;

QString ignoreListFontStyle()
{
    const auto theme = BaseTheme::instance();
    return theme->fontStyleSheet(
        QStringLiteral("Open Sans"), theme->fontSizeMediumPx(), QStringLiteral("400"), theme->fontColor());
}

} // namespace

IgnoreListTableWidget::IgnoreListTableWidget(FolderMan *folderMan, QWidget *parent)
    : QWidget(parent)
    , _folderMan(folderMan)
    , _tableWidget(new QTableWidget(this))
    , _addPushButton(new QPushButton(tr("Add"), this))
    , _removePushButton(new QPushButton(tr("Remove"), this))
    , _removeAllPushButton(new QPushButton(tr("Remove all"), this))
    , _verticalButtonLayout(new QVBoxLayout)
    , _descriptionLabel(new QLabel(this))
{
    auto layout = new QVBoxLayout(this);
    // Only the bottom margin changes; the other three are passed back as they were.
    layout->setContentsMargins(
        layout->contentsMargins().left(), layout->contentsMargins().top(), layout->contentsMargins().right(), 40);
    auto row = new QHBoxLayout;
    row->setSpacing(24);
    row->setContentsMargins(0, 0, 0, 15);
    _tableWidget->setObjectName(QStringLiteral("tableWidget"));
    row->addWidget(_tableWidget);
    _verticalButtonLayout->setObjectName(QStringLiteral("verticalButtonLayout"));
    _verticalButtonLayout->setAlignment(Qt::AlignTop);
    _addPushButton->setObjectName(QStringLiteral("addPushButton"));
    _removePushButton->setObjectName(QStringLiteral("removePushButton"));
    _removeAllPushButton->setObjectName(QStringLiteral("removeAllPushButton"));
    for (QPushButton *button : {_addPushButton, _removePushButton, _removeAllPushButton}) {
        button->setMinimumSize(114, 40);
        _verticalButtonLayout->addWidget(button);
    }
    // The button layout was created without a parent; adding it here gives it to the row, which
    // the next line gives to the widget's own layout.
    row->addLayout(_verticalButtonLayout);
    layout->addLayout(row);
    _descriptionLabel->setObjectName(QStringLiteral("descriptionLabel"));
    // As plain text, the "\n\n" shows as a blank line and any markup in a translation appears
    // literally.
    _descriptionLabel->setTextFormat(Qt::PlainText);
    _descriptionLabel->setWordWrap(true);
    _descriptionLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    _descriptionLabel->setText(tr("Files or folders matching a pattern will not be synchronized.\n\nItems where "
                                  "deletion is allowed will be deleted if they prevent a directory from being "
                                  "removed. This is useful for meta data."));
    layout->addWidget(_descriptionLabel);

    // The one primary button is the dialog's own: the one that takes the list.
    for (QPushButton *button : {_addPushButton, _removePushButton, _removeAllPushButton})
        button->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Secondary));
    // Nothing is selected yet; slotItemSelectionChanged() turns the button on once an editable row
    // is current.
    _removePushButton->setEnabled(false);

    // The columns have to exist before they can be given labels and a resize mode.
    _tableWidget->setColumnCount(2);
    _tableWidget->setHorizontalHeaderLabels({tr("Pattern"), tr("Allow Deletion")});
    _tableWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    _tableWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
    _tableWidget->verticalHeader()->setVisible(false);
    _tableWidget->resizeColumnsToContents();
    _tableWidget->horizontalHeader()->setSectionResizeMode(patternCol, QHeaderView::Stretch);

    connect(_tableWidget, &QTableWidget::itemSelectionChanged, this, &IgnoreListTableWidget::slotItemSelectionChanged);
    connect(_removePushButton, &QAbstractButton::clicked, this, &IgnoreListTableWidget::slotRemoveCurrentItem);
    connect(_addPushButton, &QAbstractButton::clicked, this, &IgnoreListTableWidget::slotAddPattern);
    connect(_removeAllPushButton, &QAbstractButton::clicked, this, &IgnoreListTableWidget::slotRemoveAllItems);

    customizeIgnoreListDialogStyle();
}

// The style sheets are filled with the theme's colours as they are at the time of the call.
void IgnoreListTableWidget::customizeIgnoreListDialogStyle()
{
    const auto theme = BaseTheme::instance();
    const QString fontStyle = ignoreListFontStyle();
    _tableWidget->setStyleSheet(QStringLiteral("QTableWidget { background-color: %1; color: %2; } ")
                                    .arg(theme->dialogBackgroundColor(), theme->fontColor())
        + fontStyle);
    _descriptionLabel->setStyleSheet(fontStyle);
    _tableWidget->horizontalHeader()->setStyleSheet(
        QStringLiteral("QHeaderView::section { background-color: %1; color: %2; border-bottom: none; %3; }")
            .arg(theme->dialogBackgroundColor(), theme->fontColor(), fontStyle));
    _tableWidget->setMinimumSize(374, 424);
    _verticalButtonLayout->setSpacing(30);
    setFixedWidth(584);
}

void IgnoreListTableWidget::customizeAddIgnorePatternDialogStyle(QInputDialog *dialog)
{
    const auto theme = BaseTheme::instance();
    const QString fontStyle = ignoreListFontStyle();
    dialog->setWindowTitle(tr("Ignore Pattern"));
    dialog->setLabelText(tr("Add a new ignore pattern:"));
    dialog->setTextValue(QString());
    dialog->resize(626, 196);
    dialog->setContentsMargins(12, 0, 12, 12);
    dialog->setStyleSheet(QStringLiteral("QDialog { %1; }").arg(fontStyle));
    // QInputDialog has no accessors for its inner widgets, so they are looked up by type, and a
    // lookup that finds nothing is skipped.
    if (auto label = dialog->findChild<QLabel *>()) {
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(fontStyle);
    }
    if (auto lineEdit = dialog->findChild<QLineEdit *>()) {
        // The arg() call with several arguments replaces all markers in one pass, so a "%" inside
        // an inserted value is not taken for another marker.
        lineEdit->setStyleSheet(
            QStringLiteral("color: %1; font-family: %2; font-size: %3; font-weight: %4; border-radius: %5; border: 1px "
                           "solid %6; padding: 0px 12px; text-align: left; vertical-align: middle; height: 40px; "
                           "background: %7; ")
                .arg(theme->fontColor(), QStringLiteral("Open Sans"), theme->fontSizeMediumPx(), QStringLiteral("400"),
                    QStringLiteral("4px"), theme->borderColor(), theme->dialogBackgroundColor()));
    }
    if (auto buttonBox = dialog->findChild<QDialogButtonBox *>()) {
        buttonBox->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        if (auto boxLayout = buttonBox->layout())
            boxLayout->setSpacing(32);
        if (auto ok = buttonBox->button(QDialogButtonBox::Ok))
            ok->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
    }
}

int IgnoreListTableWidget::addPattern(const QString &pattern, bool deletable, bool readOnly, const QString &directive)
{
    // The old row count is the index of the new row: with three rows present, the new one gets
    // index 3 and the count becomes 4.
    const int newRow = _tableWidget->rowCount();
    _tableWidget->setRowCount(newRow + 1);

    auto patternItem = new QTableWidgetItem;
    patternItem->setText(pattern);
    if (!directive.isEmpty())
        patternItem->setData(directiveRole, directive);
    // The table takes ownership of the item, here and for the check cell below.
    _tableWidget->setItem(newRow, patternCol, patternItem);

    auto deletableItem = new QTableWidgetItem;
    // Neither editable nor selectable: the cell can be ticked, but its text cannot be changed.
    deletableItem->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    deletableItem->setCheckState(deletable ? Qt::Checked : Qt::Unchecked);
    _tableWidget->setItem(newRow, deletableCol, deletableItem);

    if (readOnly) {
        // The ^ toggles the flag. It disables the cells only because both items are enabled at
        // this point; a second toggle would enable them again.
        patternItem->setFlags(patternItem->flags() ^ Qt::ItemIsEnabled);
        patternItem->setToolTip(_readOnlyTooltip);
        deletableItem->setFlags(deletableItem->flags() ^ Qt::ItemIsEnabled);
    }

    // slotRemoveCurrentItem() may have disabled the button.
    _removeAllPushButton->setEnabled(true);
    return newRow;
}

// Appends to the rows already there, so a caller that wants to replace them clears the table
// first. For example, a "#!version" line followed by "]*.tmp" gives one row: pattern "*.tmp", box
// ticked, with the directive stored on it.
void IgnoreListTableWidget::readIgnoreFile(const QString &file, bool readOnly)
{
    QFile ignores(file);
    if (!ignores.open(QIODevice::ReadOnly))
        return;
    QString directive;
    while (!ignores.atEnd()) {
        QString line = QString::fromUtf8(ignores.readLine());
        if (line.endsWith(QLatin1Char('\n')))
            line.chop(1);
        // A directive applies to the line right after it, whatever that line holds.
        const QString pendingDirective = std::exchange(directive, QString());
        // Tested before the general "#" check, which would drop the line as a comment. Of two
        // directives in a row, the second wins: the first is taken out as pending and discarded by
        // the continue.
        if (line.startsWith(QLatin1String("#!version"))) {
            directive = line;
            continue;
        }
        // A pattern that starts with an escaped hash gets through, since its first character is
        // the backslash; only the exact line \#*# gets no row. A directive in front of a skipped
        // line is lost, having already been taken above.
        if (line.isEmpty() || line == QLatin1String("\\#*#") || line.startsWith(QLatin1Char('#')))
            continue;
        const bool deletable = line.startsWith(QLatin1Char(']'));
        addPattern(deletable ? line.mid(1) : line, deletable, readOnly, pendingDirective);
    }
}

bool IgnoreListTableWidget::slotWriteIgnoreFile(const QString &file)
{
    // Output goes to a temporary file that replaces the target only in commit().
    QSaveFile ignores(file);
    bool written = ignores.open(QIODevice::WriteOnly);
    for (int row = 0; written && row < _tableWidget->rowCount(); ++row) {
        const QTableWidgetItem *patternItem = _tableWidget->item(row, patternCol);
        const QTableWidgetItem *deletableItem = _tableWidget->item(row, deletableCol);
        // Disabled rows are the read-only ones; they are shown in the table but never saved to the
        // file.
        if (!patternItem->flags().testFlag(Qt::ItemIsEnabled))
            continue;
        QByteArray lines;
        if (const QString directive = patternItem->data(directiveRole).toString(); !directive.isEmpty())
            lines = directive.toUtf8() + '\n';
        const QString pattern = patternItem->text();
        // An unticked "#notes" is written as "\#notes", or it would be read back as a comment.
        // When ticked it becomes "]#notes", which needs no escape because the line no longer
        // starts with "#". Read back, "\#notes" keeps its backslash, so saving again does not add
        // a second one.
        if (deletableItem->checkState() == Qt::Checked)
            lines += ']';
        else if (pattern.startsWith(QLatin1Char('#')))
            lines += '\\';
        lines += pattern.toUtf8() + '\n';
        // A short write counts as a failure and ends the loop.
        written = ignores.write(lines) == lines.size();
    }
    // A write that fails in the buffer shows only when it is flushed; commit() must not take it.
    written = written && ignores.flush();
    if (!written)
        ignores.cancelWriting();
    // After a failed write the || skips commit(), and the uncommitted temporary file is discarded
    // when the QSaveFile is destroyed.
    if (!written || !ignores.commit()) {
        qCWarning(lcIgnoreList) << "Could not write the ignore list" << file << ignores.errorString();
        auto box = new QMessageBox(QMessageBox::Warning, tr("Could not open file"),
            tr("Cannot write changes to \"%1\".").arg(file), QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // open() does not block: false is returned while the warning is still showing, and the box
        // deletes itself when closed.
        box->open();
        return false;
    }

    // The QPointer is null when no manager was given or when it has since been destroyed.
    if (_folderMan) {
        for (Folder *folder : _folderMan->map()) {
            // The journal is marked before the folder is scheduled, so that the sync this queues
            // already finds the mark.
            folder->journalDb().forceRemoteDiscoveryNextSync();
            _folderMan->scheduleFolder(folder);
        }
    }
    return true;
}

void IgnoreListTableWidget::slotAddPattern()
{
    auto dialog = new QInputDialog(this);
    customizeAddIgnorePatternDialogStyle(dialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Emitted only when the dialog is accepted, so Cancel adds nothing. With this widget as
    // context object, the connection goes away if the widget is destroyed first.
    connect(dialog, &QInputDialog::textValueSelected, this, [this](const QString &pattern) {
        if (pattern.isEmpty())
            return;
        addPattern(pattern, false, false);
        // New rows go to the end, which may be out of view.
        _tableWidget->scrollToBottom();
    });
    dialog->open();
}

// Does not check for read-only rows itself; it relies on slotItemSelectionChanged() keeping the
// button disabled for them.
void IgnoreListTableWidget::slotRemoveCurrentItem()
{
    _tableWidget->removeRow(_tableWidget->currentRow());
    if (_tableWidget->rowCount() == 3)
        _removeAllPushButton->setEnabled(false);
}

void IgnoreListTableWidget::slotRemoveAllItems()
{
    // Deletes the items of the read-only rows too. The file is untouched until the next write.
    _tableWidget->setRowCount(0);
}

// The two cells of a row are enabled or disabled together, so whichever one is current gives the
// right answer. With no current item the button is turned off.
void IgnoreListTableWidget::slotItemSelectionChanged()
{
    const QTableWidgetItem *item = _tableWidget->currentItem();
    _removePushButton->setEnabled(item && item->flags().testFlag(Qt::ItemIsEnabled));
}

} // namespace Qiv

#include "moc_ignorelisttablewidget.cpp"
