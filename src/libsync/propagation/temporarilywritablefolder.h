#pragma once

#include <QString>

namespace Qiv {

class BrivelPropagator;

/// Makes a read-only folder writable while it lives, for a change the propagation makes inside it,
/// and read-only again when it goes, also after a failure. Both changes are announced through the
/// propagator's touchedFile, so that they are not taken for the user's. A folder that is writable
/// already, or missing, is left alone.
class TemporarilyWritableFolder
{
public:
    TemporarilyWritableFolder(BrivelPropagator *propagator, const QString &folder);
    ~TemporarilyWritableFolder();
    Q_DISABLE_COPY_MOVE(TemporarilyWritableFolder)

private:
    BrivelPropagator *_propagator;
    QString _folder;
    bool _restoreReadOnly = false;
};

} // namespace Qiv
