#pragma once

// How long a test waits for something that must happen. On a loaded machine (CI on two cores, the
// suite repeated with many test programs at once, sanitizers on) an answer can take far longer than
// Qt Test's default of five seconds. A wait ends as soon as its condition holds, so a long limit
// costs a passing test nothing. Every test program gets this header with its precompiled header.

#include <QTest>

namespace TestTimeouts {
inline constexpr int wait = 120000;
}

#undef QTRY_VERIFY
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, TestTimeouts::wait)
#undef QTRY_VERIFY2
#define QTRY_VERIFY2(expr, messageExpression) QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, TestTimeouts::wait)
#undef QTRY_COMPARE
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, TestTimeouts::wait)
