/*
 * Measures and paints the rows of the folder list and tracks the pointer for their options button.
 * sizeHint() adds up the parts that paint() stacks from top to bottom, namely title, two lines,
 * message boxes and the access button, so a change to one has to be matched in the other.
 * Positions are worked out from left to right and mirrored as a last step for right-to-left
 * layouts. editorEvent() records the pointer position and the pressed row and asks for a repaint,
 * in which drawMoreOptionsButton() turns them into the button's look. Subfolder rows are left to
 * the base class.
 */
#include "settings/folderstatusdelegate.h"

#include "config/theme.h"
#include "settings/folderstatusmodel.h"
#include "style/basetheme.h"
#include "style/iconutils.h"
#include "style/yubstyle.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QStyleOptionProgressBar>
#include <memory>

namespace Qiv {

namespace {

constexpr int subFontPixelSize = 16;

QFont subFont(const QFont &font)
{
    QFont result = font;
    result.setPixelSize(subFontPixelSize);
    return result;
}

QFont withWeightAndSize(QFont font, int weight, int pixelSize)
{
    font.setWeight(QFont::Weight(weight));
    font.setPixelSize(pixelSize);
    return font;
}

/// The style that draws progress bars, made once.
QStyle *progressBarStyle()
{
    // Made on first use, when the application object exists. Progress bars look the same whatever
    // style the application runs with.
    static const std::unique_ptr<QStyle> style(QStyleFactory::create(QStringLiteral("Fusion")));
    return style.get();
}

QPalette::ColorGroup colorGroup(const QStyleOptionViewItem &option)
{
    // Tested first, so a disabled row in an inactive window gets the disabled colours.
    if (!(option.state & QStyle::State_Enabled))
        return QPalette::Disabled;
    if (!(option.state & QStyle::State_Active))
        return QPalette::Inactive;
    return QPalette::Normal;
}

/// The height of each text wrapped at words in `width`.
int wrappedHeight(const QFontMetrics &metrics, const QStringList &texts, int width)
{
    int height = 0;
    // The rectangle has no height because only the width limits the wrapping; the result is as
    // high as the text needs. Texts of one and two lines at 20 pixels a line give 20 + 40 = 60.
    for (const QString &text : texts)
        height += metrics.boundingRect(QRect(0, 0, width, 0), Qt::TextWordWrap, text).height();
    return height;
}

// Used by both sizeHint() and drawGrantAccessButton(), so the space reserved and the button
// painted have the same height.
QSize grantAccessButtonSize()
{
    const QFont buttonFont = QApplication::font("QPushButton");
    QStyleOptionButton button;
    button.text = FolderStatusDelegate::tr("Grant access");
    const QSize text = QFontMetrics(buttonFont).size(Qt::TextShowMnemonic, button.text);
    return QApplication::style()->sizeFromContents(QStyle::CT_PushButton, &button, text);
}

/// The rectangle of a row's card as painted for the row's direction.
QRect mirroredInRow(const QStyleOptionViewItem &option, const QRect &rect)
{
    // In a row from 0 to 99, a rectangle from 10 to 29 moves to 70 to 89 when the direction is
    // right to left. Applying it twice gives the first rectangle back.
    return QStyle::visualRect(option.direction, option.rect, rect);
}

} // namespace

FolderStatusDelegate::FolderStatusDelegate()
{
    customizeStyle();
}

void FolderStatusDelegate::customizeStyle()
{
    // The icon is kept between paints and made again by slotStyleChanged(), since its colours
    // depend on the palette.
    _moreIcon = Theme::createColorAwareIcon(QStringLiteral(":/client/theme/yub/yub-more.svg"), QSize(128, 128));
}

void FolderStatusDelegate::slotStyleChanged()
{
    customizeStyle();
}

QString FolderStatusDelegate::addFolderText()
{
    return tr("Add Folder Sync");
}

QString FolderStatusDelegate::addInfoText()
{
    return tr("Synchronize any other local folder with your %1").arg(Theme::instance()->appNameGUI());
}

// The fixed part of a card: space above the title, the title, and two lines with a margin before
// each and after the last. With a title height of 32 and a line height of 20 the margins are 16
// and 5, which gives 16 + 32 + 15 + 40 = 103. paint() starts the message boxes where this height
// ends.
int FolderStatusDelegate::rootFolderHeightWithoutErrors(const QFontMetrics &fm, const QFontMetrics &aliasFm)
{
    const int aliasMargin = aliasFm.height() / 2;
    const int margin = fm.height() / 4;
    return aliasMargin + aliasFm.height() + 3 * margin + 2 * fm.height();
}

int FolderStatusDelegate::optionsButtonIconSize()
{
    const QStyle *style = QApplication::style();
    return style->pixelMetric(QStyle::PM_LargeIconSize) - style->pixelMetric(QStyle::PM_MenuScrollerHeight);
}

QRect FolderStatusDelegate::titleLine(QRect within)
{
    // Measured with the family of the painted texts at its default size, as the page sees a row.
    const QFontMetrics aliasFm(withWeightAndSize(QFont(QStringLiteral("Open Sans")), 600, 24));
    // setTop() keeps the bottom edge and so changes the height, which is why the height is set
    // afterwards. A row starting at 100 with a title height of 32 gives a line from 116 of height
    // 32.
    within.setTop(within.top() + aliasFm.height() / 2);
    within.setHeight(aliasFm.height());
    return within;
}

QRect FolderStatusDelegate::optionsButtonRect(QRect within, Qt::LayoutDirection direction)
{
    const QFont font(QStringLiteral("Open Sans"));
    const QFontMetrics fm(font);
    const QFontMetrics aliasFm(withWeightAndSize(font, 600, 24));
    const int aliasMargin = aliasFm.height() / 2;
    // Limited to the fixed part of the card, so message boxes below do not move the button.
    within.setHeight(rootFolderHeightWithoutErrors(fm, aliasFm));

    const int iconSize = optionsButtonIconSize();
    QStyleOptionButton button;
    button.rect = QRect(0, 0, iconSize, iconSize);
    const QSize size
        = QApplication::style()->sizeFromContents(yubStyle::CT_MoreOptionsButton, &button, QSize(iconSize, iconSize));
    // Beside the title, whatever the card holds below it.
    const QRect title = titleLine(within);
    // Centred on the title: a title at 116 of height 32 and a button 24 high put its top at 116 +
    // 16 - 12 = 120. The result is mirrored already, so callers must not mirror it again.
    const QRect buttonRect(within.right() - size.width() - aliasMargin,
        title.top() + title.height() / 2 - size.height() / 2, size.width(), size.height());
    return QStyle::visualRect(direction, within, buttonRect);
}

QRect FolderStatusDelegate::errorsListRect(QRect within)
{
    const QFont font(QStringLiteral("Open Sans"));
    const QFontMetrics fm(font);
    const QFontMetrics aliasFm(withWeightAndSize(font, 600, 24));
    // The bottom edge stays, so what remains is the part of the card below the title and its two
    // lines.
    within.setTop(within.top() + rootFolderHeightWithoutErrors(fm, aliasFm));
    return within;
}

QSize FolderStatusDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The cast gives null for an index of another model; such a row is then measured as a
    // subfolder, by the base class.
    const auto model = qobject_cast<const FolderStatusModel *>(index.model());
    const QFont font = subFont(option.font);
    const QFontMetrics fm(font);
    const QFontMetrics aliasFm(withWeightAndSize(font, 600, 24));
    const int margin = fm.height() / 4;
    const auto kind = model ? model->classify(index) : FolderStatusModel::SubfolderItem;
    if (kind == FolderStatusModel::AddFolderItem) {
        const QFont buttonFont = QApplication::font("QPushButton");
        QStyleOptionButton button;
        button.text = addInfoText();
        const QSize size = QApplication::style()->sizeFromContents(
            QStyle::CT_PushButton, &button, QFontMetrics(buttonFont).size(Qt::TextShowMnemonic, button.text));
        return {size.width(), aliasFm.height() + size.height()};
    }
    if (kind != FolderStatusModel::RootFolderItem)
        return QStyledItemDelegate::sizeHint(option, index);

    int height = rootFolderHeightWithoutErrors(fm, aliasFm);
    const int viewWidth = option.widget ? option.widget->width() : option.rect.width();
    // At least 1, so that a very narrow view does not pass a zero or negative width to the text
    // wrapping.
    const int textWidth = std::max(1, viewWidth - 3 * margin - aliasFm.height() / 2);
    for (const int role : {FolderStatusModel::ConflictMessagesRole, FolderStatusModel::ErrorMessagesRole,
             FolderStatusModel::InfoMessagesRole}) {
        const QStringList texts = index.data(role).toStringList();
        // Three margins for each box: one above and one below the text inside it, and one as the
        // gap to what follows. With a margin of 5, a text 40 high adds 55.
        if (!texts.isEmpty())
            height += 3 * margin + wrappedHeight(fm, texts, textWidth);
    }
    // Again three margins, matching drawGrantAccessButton(): two above the button and one below.
    if (index.data(FolderStatusModel::NeedsBookmarkRole).toBool())
        height += 3 * margin + grantAccessButtonSize().height();
    return {0, height};
}

void FolderStatusDelegate::drawElidedText(QPainter *painter, const QStyleOptionViewItem &option,
    const QFontMetrics &metrics, const QFont &font, const QString &text, const QRect &rect)
{
    painter->setFont(font);
    // Shortened to the width before mirroring, which does not change it. The metrics have to
    // belong to the given font, or the text would be cut at the wrong place.
    const QString elided = metrics.elidedText(text, Qt::ElideRight, rect.width());
    painter->drawText(QStyle::visualRect(option.direction, option.rect, rect), Qt::AlignLeft | Qt::AlignTop, elided);
}

void FolderStatusDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem subOption = option;
    subOption.font = subFont(option.font);
    // The base class paints the row's background and selection, and for a subfolder the complete
    // row; the card's content is drawn on top of this.
    QStyledItemDelegate::paint(painter, subOption, index);

    if (index.data(FolderStatusModel::AddFolderButtonRole).toBool()) {
        drawAddButton(painter, subOption);
        return;
    }
    const auto model = qobject_cast<const FolderStatusModel *>(index.model());
    if (!model || model->classify(index) != FolderStatusModel::RootFolderItem)
        return;

    // Paired with the restore() at the end of the method, so no return may be added in between
    // without one.
    painter->save();
    const QFont font = subOption.font;
    const QFont aliasFont = withWeightAndSize(font, 600, 24);
    const QFontMetrics fm(font);
    const QFontMetrics aliasFm(aliasFont);
    const int aliasMargin = aliasFm.height() / 2;
    const int margin = fm.height() / 4;
    const QRect row = option.rect;
    const auto mirrored = [&option](const QRect &rect) { return mirroredInRow(option, rect); };

    const auto statusIcon = index.data(FolderStatusModel::StatusIconRole).value<QIcon>();
    const bool connected = index.data(FolderStatusModel::AccountConnectedRole).toBool();
    const QRect iconRect(QPoint(row.left() + aliasMargin, row.top() + aliasMargin + 4), QSize(24, 24));
    statusIcon.paint(painter, mirrored(iconRect), Qt::AlignCenter, connected ? QIcon::Normal : QIcon::Disabled);

    const auto group = colorGroup(option);
    painter->setPen(option.palette.color(
        group, (option.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));

    // One title margin past the icon: with a margin of 16 the icon covers 16 to 39, and the texts
    // start at 2 * 16 + 23 = 55.
    const int x = row.left() + 2 * aliasMargin + 23;
    const QRect titleRect(QPoint(x, row.top() + aliasMargin),
        QPoint(row.right() - aliasMargin, row.top() + aliasMargin + aliasFm.height()));
    drawElidedText(
        painter, option, aliasFm, aliasFont, index.data(FolderStatusModel::HeaderTextRole).toString(), titleRect);

    const int lineOneTop = row.top() + aliasMargin + aliasFm.height() + margin;
    const QRect lineOne(QPoint(x, lineOneTop), QPoint(row.right() - aliasMargin, lineOneTop + fm.height()));
    const int lineTwoTop = lineOne.bottom() + margin;
    const QRect lineTwo(QPoint(x, lineTwoTop), QPoint(row.right() - aliasMargin, lineTwoTop + fm.height()));
    // Progress takes the place of both lines. Their space is reserved either way, so the row keeps
    // its height when a sync starts or ends.
    if (!showsProgress(index)) {
        drawElidedText(painter, option, fm, font, index.data(FolderStatusModel::SyncModeTextRole).toString(), lineOne);
        drawElidedText(painter, option, fm, font, index.data(FolderStatusModel::LocalPathRole).toString(), lineTwo);
    }

    // The running position for the parts below the lines: drawBox moves it down by reference, and
    // drawGrantAccessButton() returns the new value.
    int y = lineTwo.bottom() + margin;
    const auto theme = BaseTheme::instance();
    const auto drawBox = [&](const QStringList &texts, const QColor &color) {
        const QRect box(QPoint(row.left() + aliasMargin, y), QPoint(row.right() - aliasMargin, y));
        const int textWidth = std::max(1, box.width() - 2 * margin);
        // The corner points are inclusive, hence the - 1: from y = 100, with 40 of text and a
        // margin of 5, the box ends at 149, is 50 high, and the next part starts at 154.
        const QRect boxRect(
            box.topLeft(), QPoint(box.right(), y + wrappedHeight(fm, texts, textWidth) + 2 * margin - 1));
        painter->save();
        QColor fill = color;
        // One colour serves twice: as a faint fill of one fifth opacity and, in full, as the
        // outline.
        fill.setAlphaF(0.2f);
        painter->setBrush(fill);
        painter->setPen(color);
        painter->drawRoundedRect(mirrored(boxRect), 4, 4);
        painter->setPen(option.palette.color(group, QPalette::Text));
        painter->setFont(font);
        int textTop = y + margin;
        for (const QString &text : texts) {
            // Measured with the same width as in wrappedHeight(), so the stacked texts fill
            // exactly the height given to the box.
            const int height = fm.boundingRect(QRect(0, 0, textWidth, 0), Qt::TextWordWrap, text).height();
            const QRect textRect(row.left() + aliasMargin + margin, textTop, textWidth, height);
            painter->drawText(mirrored(textRect), Qt::AlignLeft | Qt::TextWordWrap, text);
            textTop += height;
        }
        painter->restore();
        y = boxRect.bottom() + margin;
    };
    const QStringList conflicts = index.data(FolderStatusModel::ConflictMessagesRole).toStringList();
    if (!conflicts.isEmpty())
        drawBox(conflicts, QColor(theme->warningSurfaceColor()));
    const QStringList errors = index.data(FolderStatusModel::ErrorMessagesRole).toStringList();
    if (!errors.isEmpty())
        drawBox(errors, QColor(theme->errorSurfaceColor()));
    // The button stands between the errors and the infos. sizeHint() adds the parts in another
    // order, which makes no difference to the sum.
    if (index.data(FolderStatusModel::NeedsBookmarkRole).toBool())
        y = drawGrantAccessButton(painter, option, y, aliasMargin, margin);
    const QStringList infos = index.data(FolderStatusModel::InfoMessagesRole).toStringList();
    if (!infos.isEmpty())
        drawBox(infos, QColor(theme->infoSurfaceColor()));

    if (const auto bar = progressBarOption(option, index))
        drawProgress(painter, option, index, *bar, font, margin);

    drawMoreOptionsButton(painter, option, index);
    painter->restore();
}

int FolderStatusDelegate::drawGrantAccessButton(
    QPainter *painter, const QStyleOptionViewItem &option, int y, int aliasMargin, int margin)
{
    const QRect row = option.rect;
    QStyleOptionButton button;
    // Copies just the part both option types share, such as direction, palette and state, since a
    // view item option is no button option.
    button.QStyleOption::operator=(option);
    button.state |= QStyle::State_Raised;
    button.text = tr("Grant access");
    const QRect buttonRect(QPoint(row.left() + aliasMargin, y + 2 * margin), grantAccessButtonSize());
    button.rect = mirroredInRow(option, buttonRect);
    painter->save();
    painter->setFont(QApplication::font("QPushButton"));
    QApplication::style()->drawControl(QStyle::CE_PushButton, &button, painter, option.widget);
    painter->restore();
    // Taken from the unmirrored rectangle, as mirroring leaves the vertical position alone. From y
    // = 100 with a margin of 5 and a height of 30, the button covers 110 to 139 and 144 is
    // returned.
    return buttonRect.bottom() + margin;
}

std::optional<QStyleOptionProgressBar> FolderStatusDelegate::progressBarOption(
    const QStyleOptionViewItem &option, const QModelIndex &index)
{
    const auto model = qobject_cast<const FolderStatusModel *>(index.model());
    // Anything but a root folder with progress to show gives no bar, and paint() then skips
    // drawProgress().
    if (!model || model->classify(index) != FolderStatusModel::RootFolderItem || !showsProgress(index))
        return std::nullopt;
    const QFont font = subFont(option.font);
    const QFontMetrics fm(font);
    const QFontMetrics aliasFm(withWeightAndSize(font, 600, 24));
    const int aliasMargin = aliasFm.height() / 2;
    const int margin = fm.height() / 4;
    const QRect row = option.rect;
    const int x = row.left() + 2 * aliasMargin + 23;
    // The bar takes the place of the first line under the title.
    const int top = row.top() + aliasMargin + aliasFm.height() + margin;
    // Just the width is used: this rectangle is mirrored already, while the bar is still laid out
    // from left to right.
    const QRect optionsRect = optionsButtonRect(row, option.direction);
    const auto theme = BaseTheme::instance();
    QStyleOptionProgressBar bar;
    // Set afresh instead of copied from the row, so the bar is drawn as enabled and unselected
    // whatever the row's state.
    bar.state = QStyle::State_Enabled | QStyle::State_Horizontal;
    bar.minimum = 0;
    bar.maximum = 100;
    bar.progress = index.data(FolderStatusModel::OverallPercentRole).toInt();
    // Ends two margins before the options button and is 12 pixels high, as the lower corner at top
    // + 11 is included. The rectangle stored in the option is the mirrored one.
    bar.rect = mirroredInRow(option,
        QRect(QPoint(x, top), QPoint(row.right() - optionsRect.width() - aliasMargin - 2 * margin - 1, top + 11)));
    QPalette palette;
    palette.setColor(QPalette::Base, QColor(theme->dialogBackgroundColor()));
    palette.setColor(QPalette::Highlight, QColor(QStringLiteral("#009850")));
    bar.palette = palette;
    return bar;
}

bool FolderStatusDelegate::showsProgress(const QModelIndex &index)
{
    // One non-empty text is enough. paint() and progressBarOption() both ask here, so the two
    // lines and the bar are not drawn over each other.
    return !index.data(FolderStatusModel::OverallTextRole).toString().isEmpty()
        || !index.data(FolderStatusModel::ItemTextRole).toString().isEmpty();
}

void FolderStatusDelegate::drawProgress(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index,
    const QStyleOptionProgressBar &bar, const QFont &font, int margin)
{
    const QFontMetrics fm(font);
    const int fileHeight = fm.boundingRect(tr("File")).height();
    painter->save();
    progressBarStyle()->drawControl(QStyle::CE_ProgressBar, &bar, painter, option.widget);
    // The track is the page's colour: its outline, in the border colour, sets it off from the page.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QColor(BaseTheme::instance()->borderColor()));
    painter->setBrush(Qt::NoBrush);
    // Moved in by half a pixel, so that the one-pixel pen runs through pixel centres and stays
    // sharp with antialiasing on.
    painter->drawRoundedRect(QRectF(bar.rect).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
    painter->restore();
    QFont progressFont = withWeightAndSize(font, 400, subFontPixelSize);
    painter->setFont(progressFont);
    // The option's rectangle is mirrored already, so mirroring it again gives the left-to-right
    // one, from which the text's place is worked out before it is mirrored in turn.
    const QRect barRect = mirroredInRow(option, bar.rect);
    const QRect textRect(QPoint(barRect.left(), barRect.bottom() + margin),
        QPoint(barRect.right(), barRect.bottom() + margin + fileHeight - 1));
    painter->drawText(mirroredInRow(option, textRect), Qt::AlignLeft | Qt::AlignVCenter,
        index.data(FolderStatusModel::OverallTextRole).toString());
    painter->restore();
}

void FolderStatusDelegate::drawMoreOptionsButton(
    QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionButton button;
    button.rect = optionsButtonRect(option.rect, option.direction);
    // Selection, hover and focus in the option describe the row as a whole. They are removed here,
    // and hover is set again below if the pointer is over the button itself.
    button.state = (option.state & ~(QStyle::State_Selected | QStyle::State_MouseOver | QStyle::State_HasFocus))
        | QStyle::State_Raised;
    if (button.rect.contains(_pointerPos))
        button.state |= QStyle::State_MouseOver;
    // Sunken needs the pointer on the button as well as this row being the pressed one, so a press
    // elsewhere in the row leaves the button raised.
    if ((button.state & QStyle::State_Enabled) && (button.state & QStyle::State_MouseOver) && _pressedIndex == index) {
        button.state &= ~QStyle::State_Raised;
        button.state |= QStyle::State_Sunken;
    }
    button.icon = _moreIcon;
    const int iconSize = optionsButtonIconSize();
    button.iconSize = QSize(iconSize, iconSize);
    // The style receives the button's kind as a property of a widget, so a temporary one, which is
    // not shown, is passed along for this call.
    QWidget styled;
    styled.setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::MoreOptions));
    QApplication::style()->drawControl(yubStyle::CE_MoreOptionsButton, &button, painter, &styled);
}

void FolderStatusDelegate::drawAddButton(QPainter *painter, const QStyleOptionViewItem &option) const
{
    // paint() passes the option with the smaller font already set, which the second line uses
    // unchanged.
    const QFont titleFont = withWeightAndSize(option.font, 600, 20);
    const QFontMetrics titleFm(titleFont);
    const QFontMetrics infoFm(option.font);
    const int t = titleFm.height() / 2;
    const QRect row = option.rect;
    const QRect iconRect(row.left() + t, row.top() + t, 33, 33);
    // The icon's own navy in the tray's text colour: the same in the light palette, readable in the dark.
    const BaseTheme *theme = BaseTheme::instance();
    const QPixmap pixmap = QPixmap::fromImage(Ui::IconUtils::drawSvgWithCustomFillColor(
        theme->addLiveBackupIcon(), QColor(theme->trayFontColor()), nullptr, iconRect.size()));
    painter->save();
    painter->drawPixmap(QPoint(QStyle::visualRect(option.direction, row, iconRect).left(), iconRect.top()), pixmap);
    // The icon is 33 pixels wide, so its last column is at t + 32; adding t again leaves the same
    // space after the icon as before it.
    const int textLeft = row.left() + 2 * t + 32;
    drawElidedText(painter, option, titleFm, titleFont, addFolderText(),
        QRect(QPoint(textLeft, row.top() + t), QPoint(row.right() - t, row.top() + t + 32 - infoFm.height() / 4)));
    drawElidedText(painter, option, infoFm, option.font, addInfoText(),
        QRect(QPoint(textLeft, row.top() + t + 32),
            QPoint(row.right() - t, row.top() + t + 32 + 4 * (infoFm.height() / 4))));
    painter->restore();
}

bool FolderStatusDelegate::editorEvent(
    QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option, const QModelIndex &index)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
        if (auto view = qobject_cast<const QAbstractItemView *>(option.widget)) {
            const auto mouse = static_cast<QMouseEvent *>(event);
            const QPoint position = mouse->position().toPoint();
            // buttons() gives the buttons held down, also during a move, so the pressed row
            // follows the pointer while dragging and is cleared by a move with none held.
            const QModelIndex pressed = mouse->buttons() != Qt::NoButton ? view->indexAt(position) : QModelIndex();
            if (pressed != _pressedIndex) {
                _pressedIndex = pressed;
                view->viewport()->update();
            }
            // Stored in the view's viewport coordinates, the ones that the row rectangles use too,
            // so painting can compare them directly.
            _pointerPos = position;
            if (optionsButtonRect(view->visualRect(index), option.direction).contains(position)) {
                _hoveredOptionsIndex = index;
                view->viewport()->update();
            } else if (_hoveredOptionsIndex.isValid()) {
                _hoveredOptionsIndex = QPersistentModelIndex();
                view->viewport()->update();
            }
        }
        break;
    case QEvent::MouseButtonRelease:
        // The pressed row is forgotten on any release, wherever the pointer is by then.
        _pressedIndex = QPersistentModelIndex();
        break;
    default:
        break;
    }
    // Reached for every event, so the base class still handles its own input, such as ticking a
    // subfolder's check box.
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

} // namespace Qiv

#include "moc_folderstatusdelegate.cpp"
