#pragma once

#include "checkengine.h"

#include <QProcess>
#include <memory>

namespace Qiv::Testing {

/// The command-line client as the checker's engine: a process of its own for every run, uploads in
/// chunks of the scenarios' size, killed with SIGKILL.
class ClientEngine : public CheckEngine
{
public:
    explicit ClientEngine(const QString &program);
    ~ClientEngine() override;

    Outcome run(const Target &target) override;
    void kill() override;

private:
    QString _program;
    std::unique_ptr<QProcess> _process;
};

} // namespace Qiv::Testing
