/*
 * Turns command-line arguments into scenario runs, either one seed in this process or many seeds
 * in child processes. A child is this same program started with --seed, so both ways end in
 * runSeed(), which builds the scenario, attempts it and shrinks a failing one. runMany() learns a
 * child's result from its exit status and passes its standard output on, so the statuses of
 * runSeed() and the branches of runMany() must change together. Options must be added before
 * exec() parses the arguments, since the engine factory and the children's arguments read the
 * parsed values.
 */
#include "checkprogram.h"

#include "checkrun.h"
#include "checkscenario.h"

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
#include <memory>
#include <optional>

namespace Qiv::Testing {

namespace {

// Flushes after every text because a child's standard output is a pipe, where the C library would
// hold the text back until its buffer fills or the program ends.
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

// What one run of a scenario found. The report stays empty when no rule was broken.
struct Attempt
{
    QList<Violation> violations;
    QString report;
};

// Compares the rule alone and not the details, so a smaller scenario that breaks the same rule on
// another path still counts as the same failure.
bool breaks(const Attempt &attempt, const QString &rule)
{
    return std::any_of(attempt.violations.cbegin(), attempt.violations.cend(),
        [&](const Violation &violation) { return violation.rule == rule; });
}

// Writes the events' own numbers in the form that --keep reads back: events 0, 3 and 7 give
// "0,3,7".
QString indexList(const CheckScenario &scenario)
{
    QStringList indexes;
    for (const Event &event : scenario.events)
        indexes.append(QString::number(event.index));
    return indexes.join(u',');
}

/// The exit status of a scenario that could not be set up.
constexpr int notRun = 2;
/// How much of the end of a child's standard error a report of its abnormal end shows.
constexpr qsizetype maxErrorEnd = 16 * 1024;

/// Seeds from a list such as "1-8,20".
std::deque<quint64> seedList(const QString &text)
{
    // "1-8,20" gives nine seeds, 1 to 8 and then 20. A part without a dash is a range of one, and
    // a range whose end lies below its start, such as "5-3", adds nothing.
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

} // namespace

class CheckProgram::Private
{
public:
    Private(
        const CheckProgram &program, const QString &description, EngineFactory makeEngine, CheckScenario::Clock clock)
        : program(program)
        , makeEngine(std::move(makeEngine))
        , clock(clock)
    {
        // The option members declared below have their values by now, as member initializers run
        // before the constructor's body.
        parser.setApplicationDescription(description);
        parser.addHelpOption();
        parser.addOptions(
            {seedOption, keepOption, seedsOption, durationOption, firstSeedOption, jobsOption, noShrinkOption});
    }

    Attempt attempt(const CheckScenario &scenario) const;
    int runSeed(quint64 seed, const std::optional<QSet<int>> &keep, bool shrink) const;
    int runMany(std::deque<quint64> seeds, int jobs, qint64 durationSeconds, quint64 firstSeed, bool shrink) const;
    /// The arguments of a child process that runs one seed.
    [[nodiscard]] QStringList childArguments(quint64 seed, bool shrink) const;

    // Handed to the engine factory, which can read the program's own options through value().
    const CheckProgram &program;
    EngineFactory makeEngine;
    CheckScenario::Clock clock;
    QCommandLineParser parser;
    // The options added through addOption(), kept apart from the built-in ones because only these
    // are copied to the children as they were given.
    QList<QCommandLineOption> ownOptions;
    const QCommandLineOption seedOption {
        QStringLiteral("seed"), QStringLiteral("Runs the scenario of this seed."), QStringLiteral("N")};
    const QCommandLineOption keepOption {QStringLiteral("keep"),
        QStringLiteral("With --seed: keeps only these events (numbers separated by commas), as a shrunk scenario."),
        QStringLiteral("LIST")};
    const QCommandLineOption seedsOption {QStringLiteral("seeds"),
        QStringLiteral("Runs the scenarios of these seeds (\"1-8,20\")."), QStringLiteral("LIST")};
    const QCommandLineOption durationOption {QStringLiteral("duration"),
        QStringLiteral("Runs scenarios of new seeds for this long."), QStringLiteral("SECONDS")};
    const QCommandLineOption firstSeedOption {QStringLiteral("first-seed"),
        QStringLiteral("With --duration: the first seed (default: one from the clock)."), QStringLiteral("N")};
    const QCommandLineOption jobsOption {QStringLiteral("jobs"),
        QStringLiteral("Scenarios run at once (default: half the cores)."), QStringLiteral("N")};
    const QCommandLineOption noShrinkOption {QStringLiteral("no-shrink"), QStringLiteral("Reports failures unshrunk.")};
};

// The private part only stores the reference to this object, which is still being built; the
// factory first uses it in attempt().
CheckProgram::CheckProgram(const QString &description, EngineFactory makeEngine, CheckScenario::Clock clock)
    : d(std::make_unique<Private>(*this, description, std::move(makeEngine), clock))
{
}

CheckProgram::~CheckProgram() = default;

// Registers the option twice: with the parser, so that it is accepted, and in the list that
// childArguments() goes through.
void CheckProgram::addOption(const QCommandLineOption &option)
{
    d->parser.addOption(option);
    d->ownOptions.append(option);
}

QString CheckProgram::value(const QCommandLineOption &option) const
{
    return d->parser.value(option);
}

Attempt CheckProgram::Private::attempt(const CheckScenario &scenario) const
{
    // The engine is declared before the run and so destroyed after it: the destructor of CheckRun
    // still calls release() on the engine.
    const std::unique_ptr<CheckEngine> engine = makeEngine(program);
    CheckRun run(scenario, *engine);
    Attempt result;
    result.violations = run.run();
    // The report reads both file trees as they are at the end, so it must be taken before the run
    // goes out of scope and removes its temporary folder.
    if (!result.violations.isEmpty())
        result.report = run.report();
    return result;
}

/// Runs one seed (with only the kept events, when given); on a failure shrinks it unless told
/// not to. Returns 0 when it passed, notRun when it could not be set up, 1 when it failed.
int CheckProgram::Private::runSeed(quint64 seed, const std::optional<QSet<int>> &keep, bool shrink) const
{
    // A child gets the seed and not the events, so it builds the scenario here again from the seed
    // and the program's clock setting.
    CheckScenario scenario = CheckScenario::generate(seed, clock);
    if (keep)
        scenario = scenario.restrictedTo(*keep);
    const Attempt first = attempt(scenario);
    if (first.violations.isEmpty()) {
        const auto clockMoves = std::count_if(
            scenario.events.cbegin(), scenario.events.cend(), [](const Event &event) { return event.isClockMove(); });
        print(QStringLiteral("PASS seed %1 (%2 events%3)")
                  .arg(seed)
                  .arg(scenario.events.size())
                  .arg(clockMoves == 0 ? QString() : QStringLiteral(", %1 moving the clock").arg(clockMoves)));
        return 0;
    }
    print(QStringLiteral("FAIL seed %1\nevents:\n%2\nviolations:\n%3")
              .arg(seed)
              .arg(scenario.describeEvents(), violationsText(first.violations)));
    // A failed set-up is returned as the sole violation, so looking at the first one is enough.
    // This comes before the shrinking, which would otherwise repeat a set-up that says nothing
    // about the events.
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
    // Always the attempt that belongs to the present scenario, so that the violations and the
    // report printed at the end match the events listed with them.
    Attempt smallest = first;
    for (bool dropped = true; dropped;) {
        dropped = false;
        // Goes from the last event to the first, so that dropping one does not shift those still
        // to be tried. With events 0, 1 and 2, where only 1 matters, the first pass drops 2, keeps
        // 1 and drops 0; the second pass drops nothing and ends the loop.
        for (qsizetype i = scenario.events.size() - 1; i >= 0; --i) {
            QSet<int> without;
            for (const Event &event : std::as_const(scenario.events))
                without.insert(event.index);
            // Takes out the event's number, not its position: after a drop the two differ, and
            // restrictedTo() selects by number.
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
    // The texts go in through one arg() call, which fills all its places at once, so a "%1" inside
    // an event or a report is not taken for a place to fill.
    print(QStringLiteral("shrunk seed %1 (\"%2\"), replay with --seed %1 --keep %3:\n%4\nviolations:\n%5\n%6")
              .arg(seed)
              .arg(rule, indexList(scenario), scenario.describeEvents(), violationsText(smallest.violations),
                  smallest.report));
    return 1;
}

QStringList CheckProgram::Private::childArguments(quint64 seed, bool shrink) const
{
    // Neither --jobs nor the seed list is passed on: with --seed the child runs its one scenario
    // itself and starts no children.
    QStringList arguments = {QStringLiteral("--seed"), QString::number(seed)};
    if (!shrink)
        arguments.append(QStringLiteral("--no-shrink"));
    for (const QCommandLineOption &option : ownOptions) {
        if (!parser.isSet(option))
            continue;
        arguments.append(QStringLiteral("--") + option.names().first());
        // An option without a value name is a mere switch; for others the value follows as an
        // argument of its own.
        if (!option.valueName().isEmpty())
            arguments.append(parser.value(option));
    }
    return arguments;
}

/// Runs seeds in child processes of this program, `jobs` at a time: the listed ones, or new ones
/// from `firstSeed` on until the duration is over. Prints each child's findings as it ends.
int CheckProgram::Private::runMany(
    std::deque<quint64> seeds, int jobs, qint64 durationSeconds, quint64 firstSeed, bool shrink) const
{
    QElapsedTimer clock;
    clock.start();
    // An empty list means running by time. exec() passes a duration of 0 along with a list, so an
    // empty --seeds list starts nothing.
    const bool timed = seeds.empty();
    quint64 nextSeed = firstSeed;
    int running = 0;
    int ran = 0;
    QList<quint64> failed;
    QList<quint64> notSetUp;
    QEventLoop loop;
    // Fills the free places and is called again whenever a child ends. It captures the local
    // variables by reference, which holds because the loop runs inside this function.
    std::function<void()> startNext = [&] {
        while (running < jobs) {
            quint64 seed = 0;
            if (timed) {
                // The time limits only the starting of scenarios; those under way run to their
                // end. Whole seconds are compared, so with a duration of 10 a scenario may still
                // start at 9999 ms.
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
            // The findings come on the standard output; of what an engine in the child logs on the
            // standard error, the end is kept for a child that ends abnormally.
            auto errorEnd = std::make_shared<QByteArray>();
            QObject::connect(child, &QProcess::readyReadStandardError, child, [child, errorEnd] {
                errorEnd->append(child->readAllStandardError());
                // Cuts only once the text has passed twice the limit, so that not every read moves
                // the bytes: at 33000 bytes the first 16616 go and 16384 stay.
                if (errorEnd->size() > 2 * maxErrorEnd)
                    errorEnd->remove(0, errorEnd->size() - maxErrorEnd);
            });
            ++running;
            QObject::connect(child, &QProcess::finished, &loop,
                [&, child, seed, errorEnd](int exitCode, QProcess::ExitStatus status) {
                    // The place must be free before startNext() is called below, or no child would
                    // follow this one.
                    --running;
                    ++ran;
                    // Read in one piece at the end, so the findings of children that run side by
                    // side do not mix.
                    QString output = QString::fromUtf8(child->readAllStandardOutput()).trimmed();
                    if (exitCode == notRun && status == QProcess::NormalExit) {
                        notSetUp.append(seed);
                        print(output);
                    } else if (exitCode != 0 || status != QProcess::NormalExit) {
                        failed.append(seed);
                        // A child that ends normally with 1 has printed its own findings. For a
                        // crash or any other status the seed and the end of the standard error are
                        // added, the error text last so that a "%1" in it stays as it is.
                        if (status != QProcess::NormalExit || exitCode != 1)
                            output += QStringLiteral("\nFAIL seed %1: the checker ended abnormally; the end of its "
                                                     "standard error:\n%2")
                                          .arg(seed)
                                          .arg(QString::fromUtf8(errorEnd->right(maxErrorEnd)));
                        print(output);
                    } else {
                        print(output);
                    }
                    // Deleted later because this code runs inside the child's own signal.
                    child->deleteLater();
                    startNext();
                    // Checked after startNext(), so the loop ends only when no child runs and none
                    // was left to start.
                    if (running == 0)
                        loop.quit();
                });
            child->start(QCoreApplication::applicationFilePath(), childArguments(seed, shrink));
        }
    };
    startNext();
    // With no child started nothing would ever end the loop.
    if (running > 0)
        loop.exec();
    // Children end in any order; sorting makes the summary's list easy to compare.
    std::sort(failed.begin(), failed.end());
    QStringList failedText;
    for (const quint64 seed : std::as_const(failed))
        failedText.append(QString::number(seed));
    // Scenarios that were not set up do not count as run: ten children with one of those and two
    // failures print "ran 9 scenarios", "2 failed" and "1 could not be set up".
    print(QStringLiteral("ran %1 scenarios in %2 s, %3 failed%4, %5 could not be set up")
              .arg(ran - notSetUp.size())
              .arg(clock.elapsed() / 1000)
              .arg(failed.size())
              .arg(failed.isEmpty() ? QString() : QStringLiteral(": seeds ") + failedText.join(u','))
              .arg(notSetUp.size()));
    return failed.isEmpty() && notSetUp.isEmpty() ? 0 : 1;
}

int CheckProgram::exec(const QStringList &arguments)
{
    QCommandLineParser &parser = d->parser;
    parser.process(arguments);
    const bool shrink = !parser.isSet(d->noShrinkOption);
    // The modes are tried in a fixed order: --seed wins over --seeds, and --seeds over --duration.
    if (parser.isSet(d->seedOption)) {
        std::optional<QSet<int>> keep;
        if (parser.isSet(d->keepOption)) {
            keep.emplace();
            for (const QString &index : parser.value(d->keepOption).split(u',', Qt::SkipEmptyParts))
                keep->insert(index.toInt());
        }
        // A kept list is replayed exactly as given, so a failure there is reported without
        // shrinking again.
        return d->runSeed(parser.value(d->seedOption).toULongLong(), keep, shrink && !keep);
    }
    // The lower bound matters on a single core, where half of 1 rounds down to 0.
    const int jobs = parser.isSet(d->jobsOption) ? parser.value(d->jobsOption).toInt()
                                                 : std::max(1, QThread::idealThreadCount() / 2);
    if (parser.isSet(d->seedsOption))
        return d->runMany(seedList(parser.value(d->seedsOption)), jobs, 0, 0, shrink);
    if (parser.isSet(d->durationOption)) {
        const quint64 firstSeed = parser.isSet(d->firstSeedOption) ? parser.value(d->firstSeedOption).toULongLong()
                                                                   : quint64(QDateTime::currentSecsSinceEpoch());
        // Printed first so that a start seed taken from the clock can be given again with
        // --first-seed.
        print(QStringLiteral("seeds from %1 on, %2 at once").arg(firstSeed).arg(jobs));
        return d->runMany({}, jobs, parser.value(d->durationOption).toLongLong(), firstSeed, shrink);
    }
    // Reached when no mode was chosen; showHelp() ends the program with this status itself.
    parser.showHelp(2);
    return 2;
}

} // namespace Qiv::Testing
