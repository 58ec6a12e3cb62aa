#pragma once

// Settings that a process reads once (environment switches cached in function-local statics) are
// tested in a fresh process: the running test function re-runs itself, with the same data row, in a
// child process of the test executable whose environment holds the variable under test. Checks of
// missing file permissions run the same way as an unprivileged user, since root overrides them.

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <pwd.h>
#include <unistd.h>

namespace TestHelpers {

inline constexpr char childRunVariable[] = "MERRIXDESK_TEST_CHILD_RUN";

/// True inside the child process, where the test body runs against the prepared environment.
inline bool isChildRun()
{
    return qEnvironmentVariableIsSet(childRunVariable);
}

/// The argument that selects the current test function and data row of the test executable.
inline QString currentTestSelector()
{
    const QString function = QString::fromLatin1(QTest::currentTestFunction());
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    return tag.isEmpty() ? function : function + QLatin1Char(':') + tag;
}

/// Starts the current test function and data row in a child process with the environment, its
/// output forwarded to the test's. The caller waits for its end with the event loop running, so
/// that it can serve what the child asks of this process (a test server).
inline void startCurrentTestInChild(QProcess &child, QProcessEnvironment environment)
{
    environment.insert(QString::fromLatin1(childRunVariable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {currentTestSelector()});
}

/// Runs the current test function and data row in a child process with the environment, through
/// the wrapper command when one is given. Returns an empty text when the child ran that test and it
/// passed, otherwise a description of what went wrong.
inline QString runCurrentTestInChild(QProcessEnvironment environment, const QStringList &wrapper = {})
{
    const QString function = QString::fromLatin1(QTest::currentTestFunction());
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    const QString selector = currentTestSelector();

    environment.insert(QString::fromLatin1(childRunVariable), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    const QStringList command = wrapper + QStringList {QCoreApplication::applicationFilePath(), selector};
    child.start(command.first(), command.mid(1));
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

/// Runs the current test function and data row in a child process with `variable` set to `value`
/// (removed when `value` is null).
inline QString runCurrentTestInChild(const QString &variable, const QByteArray &value)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (value.isNull())
        environment.remove(variable);
    else
        environment.insert(variable, QString::fromUtf8(value));
    return runCurrentTestInChild(environment);
}

inline constexpr char unprivilegedFolderVariable[] = "MERRIXDESK_TEST_FOLDER";

/// Runs the current test function and data row in a child process that cannot override file
/// permissions: as the user nobody when the tests run as root (as they do in CI), which then owns
/// `folder`. The child finds the folder in MERRIXDESK_TEST_FOLDER and as its HOME.
inline QString runCurrentTestUnprivileged(const QString &folder)
{
    QStringList wrapper;
    if (::geteuid() == 0) {
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            return QStringLiteral("setpriv is needed to drop root");
        const struct passwd *nobody = ::getpwnam("nobody");
        if (!nobody || ::chown(QFile::encodeName(folder).constData(), nobody->pw_uid, nobody->pw_gid) != 0)
            return QStringLiteral("cannot give %1 to the user nobody").arg(folder);
        wrapper = QStringList {QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"),
            QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups")};
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(unprivilegedFolderVariable), folder);
    environment.insert(QStringLiteral("HOME"), folder);
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    return runCurrentTestInChild(environment, wrapper);
}

} // namespace TestHelpers

/// In the parent process: re-runs the current test row in a child process that cannot override file
/// permissions (see runCurrentTestUnprivileged), fails unless that child passed, and returns from the
/// test function. In the child: does nothing, so the rest of the test function runs there.
#define MERRIXDESK_RUN_UNPRIVILEGED(folder)                                                                            \
    do {                                                                                                               \
        if (!TestHelpers::isChildRun()) {                                                                              \
            const QString childFailure = TestHelpers::runCurrentTestUnprivileged(folder);                              \
            QVERIFY2(childFailure.isEmpty(), qPrintable(childFailure));                                                \
            return;                                                                                                    \
        }                                                                                                              \
    } while (false)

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
