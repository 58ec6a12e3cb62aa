/*
 * Queues a piece of work on the GUI thread and signals its outcome at most once.
 */
#include "tray/guithreadtask.h"

#include <QCoreApplication>

namespace Qiv {

GuiThreadTask::GuiThreadTask(std::function<void(GuiThreadTask *)> work)
    : _work(std::move(work))
{
}

void GuiThreadTask::run()
{
    // Only the thread a QObject lives in may move it, so run() must be called from the task's
    // current thread.
    moveToThread(qApp->thread());
    QMetaObject::invokeMethod(
        this, [this] { _work(this); }, Qt::QueuedConnection);
}

void GuiThreadTask::deliver(Outcome outcome, const QByteArray &body, const QImage &image)
{
    if (_delivered)
        return;
    _delivered = true;
    Q_EMIT delivered(outcome, body, image);
    deleteLater();
}

} // namespace Qiv

#include "moc_guithreadtask.cpp"
