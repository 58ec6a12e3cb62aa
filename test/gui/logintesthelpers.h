#pragma once

// What the tests of the set-up and the logins share: a temporary configuration, an in-memory
// keychain, and countdowns that tick only when the test ticks them.
#include "common/timings.h"
#include "configfolders.h"
#include "inmemorykeychain.h"

#include <chrono>
#include <memory>

struct LoginTestEnvironment
{
    LoginTestEnvironment()
        : timings(noTicks())
    {
    }

    [[nodiscard]] bool isValid() const { return folders.isValid(); }

    static Qiv::Timings noTicks()
    {
        using namespace std::chrono_literals;
        Qiv::Timings value = Qiv::Timings::current();
        value.countdownTick = 24h;
        return value;
    }

    TemporaryConfigFolders folders;
    /// Reset by tests that talk to the system's keychain.
    std::unique_ptr<InMemoryKeychain> keychain = std::make_unique<InMemoryKeychain>();
    Qiv::Timings::Override timings;
};
