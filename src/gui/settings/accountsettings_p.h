#pragma once

// The helpers that the account settings page's source files share; not part of its interface.

#include "folders/folder.h"
#include "folders/folderman.h"
#include "style/basetheme.h"

#include <QString>

namespace Qiv::AccountSettingsDetail {

inline QString fontStyleSheet()
{
    const auto theme = BaseTheme::instance();
    return theme->fontStyleSheet(
        QStringLiteral("Open Sans"), theme->fontSizeMediumPx(), QStringLiteral("400"), theme->fontColor());
}

/// The style sheet of the page's questions: their texts in the page's font on the dialogs' background.
inline QString questionStyleSheet()
{
    return QStringLiteral("QMessageBox QLabel { %1; } QDialog { background-color: %2; }")
        .arg(fontStyleSheet(), BaseTheme::instance()->dialogBackgroundColor());
}

/// The folders of the page's folder manager; none for a page made without one.
inline Folder::Map folderMap(const FolderMan *folderMan)
{
    return folderMan ? folderMan->map() : Folder::Map();
}

inline Folder *folderByAlias(const FolderMan *folderMan, const QString &alias)
{
    return folderMan ? folderMan->folder(alias) : nullptr;
}

} // namespace Qiv::AccountSettingsDetail
