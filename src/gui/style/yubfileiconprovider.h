#pragma once

#include <QFileIconProvider>

namespace Qiv {

/// File icons in the vendor look: folders get the vendor folder icon in the style provider's icon
/// colour, files without an extension the vendor file icon, other files the platform's icon.
class YubFileIconProvider : public QFileIconProvider
{
public:
    using QFileIconProvider::icon;
    [[nodiscard]] QIcon icon(const QFileInfo &info) const override;
};

} // namespace Qiv
