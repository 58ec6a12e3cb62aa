#pragma once

#include "updater/vuupdater.h"

namespace Qiv {

/// The updater of this program: it compares the feed's version with its own and points the user to
/// the new version's web page. It never downloads anything.
class PassiveUpdateNotifier : public VuUpdater
{
    Q_OBJECT
public:
    explicit PassiveUpdateNotifier(const QUrl &url);

    bool handleStartup() override { return false; }

protected:
    void versionInfoArrived(const UpdateInfo &info) override;
};

} // namespace Qiv
