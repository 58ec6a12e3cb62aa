#pragma once

#include <QIcon>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QStyleOptionProgressBar>
#include <QStyledItemDelegate>
#include <optional>

namespace Qiv {

/// Paints the rows of the account page's folder list: each sync folder as a card (status icon,
/// title, sync mode and local path or a progress bar, message boxes, "Grant access" and a
/// more-options button), the add-folder row, and subfolders as plain items. Its geometry functions
/// tell the page where the clickable areas of a row lie.
class FolderStatusDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    FolderStatusDelegate();

    void customizeStyle();
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
        const QModelIndex &index) override;

    /// The title line of a root row: the row's width, the title's height and place.
    [[nodiscard]] static QRect titleLine(QRect within);
    /// The more-options button of a root row, level with its title and mirrored for the direction.
    [[nodiscard]] static QRect optionsButtonRect(QRect within, Qt::LayoutDirection direction);
    /// The message area of a root row: the row below its header.
    [[nodiscard]] static QRect errorsListRect(QRect within);
    /// The progress bar of a root row that shows progress, as it is painted in the row of the option
    /// (its rectangle, font and direction): rectangle, range, percentage and colours.
    [[nodiscard]] static std::optional<QStyleOptionProgressBar> progressBarOption(
        const QStyleOptionViewItem &option, const QModelIndex &index);
    [[nodiscard]] static int rootFolderHeightWithoutErrors(const QFontMetrics &fm, const QFontMetrics &aliasFm);
    [[nodiscard]] static int optionsButtonIconSize();
    [[nodiscard]] static QString addFolderText();
    [[nodiscard]] static QString addInfoText();

    /// Last pointer position seen, in viewport coordinates; the page resets it to (-1, -1) when a
    /// folder's context menu closes.
    QPoint _pointerPos;

public Q_SLOTS:
    void slotStyleChanged();

private:
    static void drawElidedText(QPainter *painter, const QStyleOptionViewItem &option, const QFontMetrics &metrics,
        const QFont &font, const QString &text, const QRect &rect);
    void drawMoreOptionsButton(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const;
    void drawAddButton(QPainter *painter, const QStyleOptionViewItem &option) const;
    /// The "Grant access" button of a root row at y; returns where the next part of the card starts.
    static int drawGrantAccessButton(
        QPainter *painter, const QStyleOptionViewItem &option, int y, int aliasMargin, int margin);
    /// Whether a root row shows its progress in place of the sync mode and path lines.
    static bool showsProgress(const QModelIndex &index);
    /// The overall progress bar and its text below it.
    static void drawProgress(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index,
        const QStyleOptionProgressBar &bar, const QFont &font, int margin);

    QPersistentModelIndex _pressedIndex;
    QPersistentModelIndex _hoveredOptionsIndex;
    QIcon _moreIcon;
};

} // namespace Qiv
