#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <functional>

namespace Qiv {

/// Work of an image response that must run on the GUI thread, where the accounts, the user model,
/// the network access managers and pixmaps live. The task lives there and never touches the
/// response: it only emits delivered once and deletes itself; the response receives through a
/// connection with itself as context, which ends when the QML engine frees the response first.
class GuiThreadTask : public QObject
{
    Q_OBJECT
public:
    enum class Outcome {
        /// An image, ready to show.
        Image,
        /// A reply body, to be turned into an image by the response.
        Body,
        /// Nothing was asked: the address belongs to no account.
        Refused,
        /// The reply was larger than allowed.
        TooLarge,
    };
    Q_ENUM(Outcome)

    /// `work` runs on the GUI thread once run() is called, and calls deliver() once.
    explicit GuiThreadTask(std::function<void(GuiThreadTask *)> work);

    /// Hands the task to the GUI thread; call it after connecting to delivered.
    void run();
    /// Emits delivered and ends the task; later calls do nothing.
    void deliver(Qiv::GuiThreadTask::Outcome outcome, const QByteArray &body = {}, const QImage &image = {});

Q_SIGNALS:
    void delivered(Qiv::GuiThreadTask::Outcome outcome, const QByteArray &body, const QImage &image);

private:
    std::function<void(GuiThreadTask *)> _work;
    bool _delivered = false;
};

} // namespace Qiv
