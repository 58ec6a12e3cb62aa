#pragma once

#include <QObject>

class QUrl;

namespace Qiv {

/// Opens files for editing on request of the server's web interface ("palvor://open..." URLs).
/// Until editing locally is built, a request is only logged.
class EditLocallyManager : public QObject
{
    Q_OBJECT
public:
    static EditLocallyManager *instance();

    void handleRequest(const QUrl &url);

private:
    using QObject::QObject;
};

} // namespace Qiv
