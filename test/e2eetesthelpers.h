#pragma once

// Helpers of the end-to-end-encryption tests: the independent reference (Python's cryptography
// package and hashlib, run as a process), the test certificates it makes, and a log capture.

#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace TestHelpers {

/// One run of the reference script.
struct ReferenceRun
{
    bool ok = false;
    QByteArray output; // standard output, trimmed
    QByteArray errors;
};

/// Runs test/e2eereference.py with the arguments (see the script for its commands).
inline ReferenceRun runReference(const QStringList &arguments)
{
    QProcess process;
    process.start(
        QStringLiteral("/usr/bin/python3"), QStringList {QStringLiteral(MERRIXDESK_E2EE_REFERENCE)} + arguments);
    const bool finished = process.waitForFinished(120000);
    ReferenceRun run;
    run.ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    run.output = process.readAllStandardOutput().trimmed();
    run.errors = process.readAllStandardError() + process.errorString().toUtf8();
    return run;
}

/// `size` bytes of a fixed pattern that does not repeat within small distances.
inline QByteArray patternBytes(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = static_cast<char>(i * 13 + i / 509);
    return data;
}

/// The data with one bit of the byte at `index` flipped.
inline QByteArray flipped(QByteArray data, qsizetype index)
{
    data[index] = static_cast<char>(data.at(index) ^ 0x04);
    return data;
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.flush();
}

/// Collects the messages of the log categories whose names start with the prefix (by default those
/// of end-to-end encryption), debug lines included, while it lives; other categories keep their
/// settings.
class CryptoLogCapture
{
public:
    explicit CryptoLogCapture(const char *categoryPrefix = "corvyn.sync.clientsideencryption")
    {
        messages().clear();
        prefix() = categoryPrefix;
        QLoggingCategory::setFilterRules(QString::fromLatin1(categoryPrefix) + QStringLiteral("*=true"));
        _previous = qInstallMessageHandler(&CryptoLogCapture::handler);
    }
    ~CryptoLogCapture()
    {
        qInstallMessageHandler(_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    CryptoLogCapture(const CryptoLogCapture &) = delete;
    CryptoLogCapture &operator=(const CryptoLogCapture &) = delete;

    [[nodiscard]] QStringList all() const { return messages(); }
    /// True when a captured message contains the text.
    [[nodiscard]] bool contains(const QString &text) const
    {
        const QStringList &list = messages();
        return std::any_of(
            list.cbegin(), list.cend(), [&text](const QString &message) { return message.contains(text); });
    }

private:
    static QStringList &messages()
    {
        static QStringList list;
        return list;
    }
    static const char *&prefix()
    {
        static const char *categoryPrefix = nullptr;
        return categoryPrefix;
    }
    static void handler(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        if (QByteArrayView(context.category).startsWith(prefix()))
            messages().append(message);
    }

    QtMessageHandler _previous = nullptr;
};

} // namespace TestHelpers

/// Fails the test with the reference's error output when its run failed.
#define QVERIFY_REFERENCE(run) QVERIFY2((run).ok, (run).errors.constData())
