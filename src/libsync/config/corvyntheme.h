#pragma once

#include "config/theme.h"

namespace Qiv {

/// The vendor theme of this build: the base theme with a demo server as the wizard's address hint.
class CorvynTheme : public Theme
{
    Q_OBJECT

public:
    CorvynTheme();

    [[nodiscard]] QString wizardUrlHint() const override;
};

} // namespace Qiv
