// The randomized sync checker: scenarios made from seeds (a synced tree, changes on both sides as
// real tools make them, agitations of the runs), run with the command-line client against the test
// server, and the end state checked against the rules of InvariantCheck. A failing scenario is
// shrunk to the fewest events that still break the same rule; the output names the seed and the
// events kept, and `--seed N --keep LIST` replays exactly that.

#include "checkrun.h"
#include "checkscenario.h"
#include "clientengine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QSet>
#include <QThread>
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>

using namespace Qiv::Testing;

namespace {

void print(const QString &text)
{
    std::fputs(qPrintable(text + u'\n'), stdout);
    std::fflush(stdout);
}

QString violationsText(const QList<Violation> &violations)
{
    QStringList lines;
    for (const Violation &violation : violations)
        lines.append(QStringLiteral("  %1: %2").arg(violation.rule, violation.details));
    return lines.join(u'\n');
}

struct Attempt
{
    QList<Violation> violations;
    QString report;
};

/// The command-line client that the scenarios run.
QString clientProgram = QStringLiteral(MERRIXDESKCMD_PATH);

Attempt attempt(const CheckScenario &scenario)
{
    ClientEngine engine(clientProgram);
    CheckRun run(scenario, engine);
    Attempt result;
    result.violations = run.run();
    if (!result.violations.isEmpty())
        result.report = run.report();
    return result;
}

bool breaks(const Attempt &attempt, const QString &rule)
{
    return std::any_of(attempt.violations.cbegin(), attempt.violations.cend(),
        [&](const Violation &violation) { return violation.rule == rule; });
}

QString indexList(const CheckScenario &scenario)
{
    QStringList indexes;
    for (const Event &event : scenario.events)
        indexes.append(QString::number(event.index));
    return indexes.join(u',');
}

/// The exit status of a scenario that could not be set up.
constexpr int notRun = 2;

/// Runs one seed (with only the kept events, when given); on a failure shrinks it unless told
/// not to. Returns 0 when it passed, notRun when it could not be set up, 1 when it failed.
int runSeed(quint64 seed, const std::optional<QSet<int>> &keep, bool shrink)
{
    CheckScenario scenario = CheckScenario::generate(seed);
    if (keep)
        scenario = scenario.restrictedTo(*keep);
    const Attempt first = attempt(scenario);
    if (first.violations.isEmpty()) {
        print(QStringLiteral("PASS seed %1 (%2 events)").arg(seed).arg(scenario.events.size()));
        return 0;
    }
    print(QStringLiteral("FAIL seed %1\nevents:\n%2\nviolations:\n%3")
              .arg(seed)
              .arg(scenario.describeEvents(), violationsText(first.violations)));
    if (first.violations.first().rule == QLatin1String("set-up")) {
        // The scenario never ran (its start tree did not sync: a full disk, say): no finding.
        print(first.report);
        return notRun;
    }
    if (!shrink) {
        print(first.report);
        return 1;
    }
    // Drops events one by one while the scenario still breaks the first rule it broke, pass after
    // pass until a pass drops none (an event may matter only beside one dropped later).
    const QString rule = first.violations.first().rule;
    Attempt smallest = first;
    for (bool dropped = true; dropped;) {
        dropped = false;
        for (qsizetype i = scenario.events.size() - 1; i >= 0; --i) {
            QSet<int> without;
            for (const Event &event : std::as_const(scenario.events))
                without.insert(event.index);
            without.remove(scenario.events[i].index);
            const CheckScenario candidate = scenario.restrictedTo(without);
            Attempt tried = attempt(candidate);
            if (breaks(tried, rule)) {
                scenario = candidate;
                smallest = tried;
                dropped = true;
            }
        }
    }
    print(QStringLiteral("shrunk seed %1 (\"%2\"), replay with --seed %1 --keep %3:\n%4\nviolations:\n%5\n%6")
              .arg(seed)
              .arg(rule, indexList(scenario), scenario.describeEvents(), violationsText(smallest.violations),
                  smallest.report));
    return 1;
}

/// Seeds from a list such as "1-8,20".
std::deque<quint64> seedList(const QString &text)
{
    std::deque<quint64> seeds;
    for (const QString &part : text.split(u',', Qt::SkipEmptyParts)) {
        const QStringList bounds = part.split(u'-');
        const quint64 from = bounds.first().toULongLong();
        const quint64 to = bounds.size() > 1 ? bounds.last().toULongLong() : from;
        for (quint64 seed = from; seed <= to; ++seed)
            seeds.push_back(seed);
    }
    return seeds;
}

/// Runs seeds in child processes of this program, `jobs` at a time: the listed ones, or new ones
/// from `firstSeed` on until the duration is over. Prints each child's findings as it ends.
int runMany(std::deque<quint64> seeds, int jobs, qint64 durationSeconds, quint64 firstSeed, bool shrink)
{
    QElapsedTimer clock;
    clock.start();
    const bool timed = seeds.empty();
    quint64 nextSeed = firstSeed;
    int running = 0;
    int ran = 0;
    QList<quint64> failed;
    QList<quint64> notSetUp;
    QEventLoop loop;
    std::function<void()> startNext = [&] {
        while (running < jobs) {
            quint64 seed = 0;
            if (timed) {
                if (clock.elapsed() / 1000 >= durationSeconds)
                    break;
                seed = nextSeed++;
            } else {
                if (seeds.empty())
                    break;
                seed = seeds.front();
                seeds.pop_front();
            }
            auto *child = new QProcess(&loop);
            child->setProcessChannelMode(QProcess::MergedChannels);
            ++running;
            QObject::connect(
                child, &QProcess::finished, &loop, [&, child, seed](int exitCode, QProcess::ExitStatus status) {
                    --running;
                    ++ran;
                    const QString output = QString::fromUtf8(child->readAll()).trimmed();
                    if (exitCode == notRun && status == QProcess::NormalExit) {
                        notSetUp.append(seed);
                        print(output);
                    } else if (exitCode != 0 || status != QProcess::NormalExit) {
                        failed.append(seed);
                        print(output.isEmpty() ? QStringLiteral("FAIL seed %1: the checker ended abnormally").arg(seed)
                                               : output);
                    } else {
                        print(output);
                    }
                    child->deleteLater();
                    startNext();
                    if (running == 0)
                        loop.quit();
                });
            QStringList arguments
                = {QStringLiteral("--seed"), QString::number(seed), QStringLiteral("--client"), clientProgram};
            if (!shrink)
                arguments.append(QStringLiteral("--no-shrink"));
            child->start(QCoreApplication::applicationFilePath(), arguments);
        }
    };
    startNext();
    if (running > 0)
        loop.exec();
    std::sort(failed.begin(), failed.end());
    QStringList failedText;
    for (const quint64 seed : std::as_const(failed))
        failedText.append(QString::number(seed));
    print(QStringLiteral("ran %1 scenarios in %2 s, %3 failed%4, %5 could not be set up")
              .arg(ran - notSetUp.size())
              .arg(clock.elapsed() / 1000)
              .arg(failed.size())
              .arg(failed.isEmpty() ? QString() : QStringLiteral(": seeds ") + failedText.join(u','))
              .arg(notSetUp.size()));
    return failed.isEmpty() && notSetUp.isEmpty() ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Randomized sync checks of the command-line client."));
    parser.addHelpOption();
    const QCommandLineOption seedOption(
        QStringLiteral("seed"), QStringLiteral("Runs the scenario of this seed."), QStringLiteral("N"));
    const QCommandLineOption keepOption(QStringLiteral("keep"),
        QStringLiteral("With --seed: keeps only these events (numbers separated by commas), as a shrunk scenario."),
        QStringLiteral("LIST"));
    const QCommandLineOption seedsOption(QStringLiteral("seeds"),
        QStringLiteral("Runs the scenarios of these seeds (\"1-8,20\")."), QStringLiteral("LIST"));
    const QCommandLineOption durationOption(QStringLiteral("duration"),
        QStringLiteral("Runs scenarios of new seeds for this long."), QStringLiteral("SECONDS"));
    const QCommandLineOption firstSeedOption(QStringLiteral("first-seed"),
        QStringLiteral("With --duration: the first seed (default: one from the clock)."), QStringLiteral("N"));
    const QCommandLineOption jobsOption(QStringLiteral("jobs"),
        QStringLiteral("Scenarios run at once (default: half the cores)."), QStringLiteral("N"));
    const QCommandLineOption noShrinkOption(QStringLiteral("no-shrink"), QStringLiteral("Reports failures unshrunk."));
    const QCommandLineOption clientOption(QStringLiteral("client"),
        QStringLiteral("The command-line client to run (default: the one built with the checker)."),
        QStringLiteral("PATH"));
    parser.addOptions({seedOption, keepOption, seedsOption, durationOption, firstSeedOption, jobsOption, noShrinkOption,
        clientOption});
    parser.process(app);
    if (parser.isSet(clientOption))
        clientProgram = parser.value(clientOption);

    const bool shrink = !parser.isSet(noShrinkOption);
    if (parser.isSet(seedOption)) {
        std::optional<QSet<int>> keep;
        if (parser.isSet(keepOption)) {
            keep.emplace();
            for (const QString &index : parser.value(keepOption).split(u',', Qt::SkipEmptyParts))
                keep->insert(index.toInt());
        }
        return runSeed(parser.value(seedOption).toULongLong(), keep, shrink && !keep);
    }
    const int jobs
        = parser.isSet(jobsOption) ? parser.value(jobsOption).toInt() : std::max(1, QThread::idealThreadCount() / 2);
    if (parser.isSet(seedsOption))
        return runMany(seedList(parser.value(seedsOption)), jobs, 0, 0, shrink);
    if (parser.isSet(durationOption)) {
        const quint64 firstSeed = parser.isSet(firstSeedOption) ? parser.value(firstSeedOption).toULongLong()
                                                                : quint64(QDateTime::currentSecsSinceEpoch());
        print(QStringLiteral("seeds from %1 on, %2 at once").arg(firstSeed).arg(jobs));
        return runMany({}, jobs, parser.value(durationOption).toLongLong(), firstSeed, shrink);
    }
    parser.showHelp(2);
    return 2;
}
