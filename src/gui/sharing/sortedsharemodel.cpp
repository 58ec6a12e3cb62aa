/*
 * Orders share rows by comparing two source rows at a time. The constructor asks once for sorting
 * by column 0, and from then on the proxy calls lessThan() when it has to place rows. The
 * comparison goes from the fixed places of certain link types, over the share type, to a text, and
 * returns as soon as one step decides.
 */
#include "sharing/sortedsharemodel.h"

#include "sharing/share.h"

namespace Qiv {

Q_LOGGING_CATEGORY(lcSortedShareModel, "corvyn.gui.sortedsharemodel", QtDebugMsg)

SortedShareModel::SortedShareModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    // Without this call the proxy would keep the source's order and not use lessThan() at all.
    sort(0, Qt::AscendingOrder);
}

bool SortedShareModel::lessThan(const QModelIndex &sourceLeft, const QModelIndex &sourceRight) const
{
    if (!sourceLeft.isValid() || !sourceRight.isValid())
        return false;
    const auto leftShare = sourceLeft.data(shareRole).value<SharePtr>();
    const auto rightShare = sourceRight.data(shareRole).value<SharePtr>();
    if (!leftShare || !rightShare)
        return false;

    const Share::ShareType leftType = leftShare->getShareType();
    const Share::ShareType rightType = rightShare->getShareType();
    if (leftType == Share::TypeInternalLink)
        return false;
    if (leftType == Share::TypePlaceholderLink)
        return true;
    if (rightType == Share::TypeInternalLink)
        return true;
    if (rightType == Share::TypePlaceholderLink)
        return false;
    if (leftType != rightType) {
        if (leftType == Share::TypeLink)
            return true;
        if (rightType == Share::TypeLink)
            return false;
        return leftType < rightType;
    }

    if (leftType == Share::TypeLink) {
        const auto leftLink = leftShare.objectCast<LinkShare>();
        const auto rightLink = rightShare.objectCast<LinkShare>();
        if (!leftLink || !rightLink) {
            qCWarning(lcSortedShareModel) << "One of compared shares is a null pointer after conversion despite "
                                             "having same share type. Left link share is null:"
                                          << !leftLink << "Right link share is null: " << !rightLink;
            return false;
        }
        return leftLink->getLabel() < rightLink->getLabel();
    }

    const ShareePtr leftSharee = leftShare->getShareWith();
    const ShareePtr rightSharee = rightShare->getShareWith();
    // Rows without a recipient go behind those with one. Two such rows count as equal, since this
    // returns false whichever of them is on the left.
    if (!leftSharee)
        return false;
    if (!rightSharee)
        return true;
    return leftSharee->format() < rightSharee->format();
}

} // namespace Qiv
