#pragma once

// Shared by the fuzz targets. Each target defines LLVMFuzzerTestOneInput for one kind of outside input;
// libFuzzer calls it in a fuzzing build, the replay driver in the normal build.

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <utility>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace Qiv::Fuzz {

/// Prepares the process on the first call: an application object, settings in test mode, and quiet
/// logging in which a soft assertion still ends the run as a finding.
void setUp();

/// The input as bytes; not copied, so valid during the call only.
QByteArray bytes(const uint8_t *data, size_t size);

/// The input split at its first line feed: the first line and the rest (empty without a line feed).
std::pair<QByteArray, QByteArray> splitFirstLine(const QByteArray &input);

/// A folder for the files a target writes, the same during the whole run.
QString scratchFolder();

/// Ends the run as a finding: a property that must hold for every input does not.
[[noreturn]] void fail(const char *condition, const char *file, int line);

} // namespace Qiv::Fuzz

#define FUZZ_CHECK(cond)                                                                                               \
    do {                                                                                                               \
        if (!(cond))                                                                                                   \
            Qiv::Fuzz::fail(#cond, __FILE__, __LINE__);                                                                \
    } while (false)
