#pragma once

namespace Qiv {

/// Ids of the setup wizard's pages that the consent pages lead to and come from.
enum WizardPageId {
    DataProtectionPageId = 4,
    DataProtectionSettingsPageId = 5,
    AdvancedSetupPageId = 7,
};

} // namespace Qiv
