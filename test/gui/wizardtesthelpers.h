#pragma once

#include "settings/selectivesyncdialog.h"
#include "settings/selectivesyncwidget.h"
#include "wizard/briveladvancedsetuppage.h"

#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

namespace Qiv::Testing {

/// On the set-up's folder options page: opens "Choose what to sync", waits for the server's listing,
/// leaves the server folder `name` out and confirms; true when the page took the selection.
inline bool chooseToLeaveOut(BrivelAdvancedSetupPage *page, const QString &name, int timeoutMsec = 5000)
{
    page->selectiveSyncButton()->click();
    const auto dialog = page->findChild<SelectiveSyncDialog *>();
    if (!dialog || !dialog->isVisible()
        || !QTest::qWaitFor([dialog] { return dialog->okButton()->isEnabled(); }, timeoutMsec))
        return false;
    QTreeWidgetItem *root = dialog->chooser()->folderTree()->topLevelItem(0);
    for (int i = 0; i < root->childCount(); ++i) {
        if (root->child(i)->text(0) == name)
            root->child(i)->setCheckState(0, Qt::Unchecked);
    }
    dialog->okButton()->click();
    return page->selectiveSyncButton()->isChecked();
}

} // namespace Qiv::Testing
