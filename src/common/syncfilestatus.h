#pragma once

#include <QByteArray>
#include <QMetaType>

namespace Qiv {

/// The status of one path as shown to the file manager.
class SyncFileStatus
{
public:
    enum SyncFileStatusTag : quint32 {
        TagNone = 0,
        TagSyncing = 1,
        TagWarning = 2,
        TagUpToDate = 3,
        TagError = 4,
        TagExcluded = 5,
    };

    SyncFileStatus() = default;
    // A status made from a tag never carries the shared flag.
    SyncFileStatus(SyncFileStatusTag tag);

    void set(SyncFileStatusTag tag);
    [[nodiscard]] SyncFileStatusTag tag() const;

    void setShared(bool isShared);
    [[nodiscard]] bool shared() const;

    /// The word of the file-manager socket protocol, with "+SWM" appended for shared items.
    [[nodiscard]] QByteArray toSocketAPIString() const;

    friend bool operator==(const SyncFileStatus &a, const SyncFileStatus &b) = default;

private:
    SyncFileStatusTag _tag = TagNone;
    bool _shared = false;
};

} // namespace Qiv

Q_DECLARE_METATYPE(Qiv::SyncFileStatus)
