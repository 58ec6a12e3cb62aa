#pragma once

// Settings that a process reads once (environment switches cached in function-local statics) are
// tested in a fresh process: the running test function re-runs itself, with the same data row, in a
// child process of the test executable whose environment holds the variable under test.

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

namespace TestHelpers {

inline constexpr char childRunVariable[] = "MERRIXDESK_TEST_CHILD_RUN";

/// True inside the child process, where the test body runs against the prepared environment.
inline bool isChildRun()
{
    return qEnvironmentVariableIsSet(childRunVariable);
}

/// Runs the current test function and data row in a child process with `variable` set to `value`
/// (removed when `value` is null). Returns an empty text when the child ran that test and it passed,
/// otherwise a description of what went wrong.
inline QString runCurrentTestInChild(const QString &variable, const QByteArray &value)
{
    const QString function = QString::fromLatin1(QTest::currentTestFunction());
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    const QString selector = tag.isEmpty() ? function : function + QLatin1Char(':') + tag;

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childRunVariable), QStringLiteral("1"));
    if (value.isNull())
        environment.remove(variable);
    else
        environment.insert(variable, QString::fromUtf8(value));

    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {selector});
    if (!child.waitForFinished(120000))
        return QStringLiteral("child run of %1 did not finish: %2").arg(selector, child.errorString());

    const QString output = QString::fromLocal8Bit(child.readAll());
    const QRegularExpression passLine(QStringLiteral("^PASS   : \\w+::%1\\(%2\\)$")
                                          .arg(QRegularExpression::escape(function), QRegularExpression::escape(tag)),
        QRegularExpression::MultilineOption);
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 || !output.contains(passLine))
        return QStringLiteral("child run of %1 failed:\n%2").arg(selector, output);
    return {};
}

} // namespace TestHelpers

/// In the parent process: re-runs the current test row in a child process with `variable` set to
/// `value` (removed when null), fails unless that child passed, and returns from the test function.
/// In the child: does nothing, so the rest of the test function runs there.
#define MERRIXDESK_RUN_IN_CHILD_PROCESS(variable, value)                                                               \
    do {                                                                                                               \
        if (!TestHelpers::isChildRun()) {                                                                              \
            const QString childFailure = TestHelpers::runCurrentTestInChild(variable, value);                          \
            QVERIFY2(childFailure.isEmpty(), qPrintable(childFailure));                                                \
            return;                                                                                                    \
        }                                                                                                              \
    } while (false)
