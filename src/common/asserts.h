/*
 * Tests conditions at run time and reports a false one through Qt's logging with its source text,
 * file and line. Two of the macros log and carry on, the other two end the process. The condition
 * is evaluated exactly once, so it may have side effects, and the do/while wrapper makes a use one
 * statement that can stand without braces before an else.
 */
#pragma once

#include <QtGlobal>

// Soft assertions hold in release builds: a failed condition is logged at critical level with the
// source path (relative to the repository root) and line, and execution goes on.
// Enforcement checks guard preconditions callers must respect: they log at fatal level and end the process.

#define QIV_ASSERT(cond)                                                                                               \
    do {                                                                                                               \
        if (!(cond))                                                                                                   \
            qCritical("ASSERT: \"%s\" in file %s, line %d", #cond, __FILE__, __LINE__);                                \
    } while (false)

// The message is evaluated only when the condition fails, so it must not have side effects that
// the program needs. The UTF-8 text is a temporary that lives until the logging call returns.
#define QIV_ASSERT_X(cond, message)                                                                                    \
    do {                                                                                                               \
        if (!(cond))                                                                                                   \
            qCritical("ASSERT: \"%s\" in file %s, line %d with message: %s", #cond, __FILE__, __LINE__,                \
                qUtf8Printable(QString(message)));                                                                     \
    } while (false)

// Code after this check can rely on the condition, since qFatal() does not return. It aborts
// without unwinding the stack, so destructors of the callers do not run.
#define QIV_ENFORCE(cond)                                                                                              \
    do {                                                                                                               \
        if (!(cond))                                                                                                   \
            qFatal("ENFORCE: \"%s\" in file %s, line %d", #cond, __FILE__, __LINE__);                                  \
    } while (false)

// The condition's text is passed as an argument and not as part of the format, so a percent sign
// in it, as in "i % 2", is printed as it stands.
#define QIV_ENFORCE_X(cond, message)                                                                                   \
    do {                                                                                                               \
        if (!(cond))                                                                                                   \
            qFatal("ENFORCE: \"%s\" in file %s, line %d with message: %s", #cond, __FILE__, __LINE__,                  \
                qUtf8Printable(QString(message)));                                                                     \
    } while (false)
