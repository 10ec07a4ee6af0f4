/*
 * Exercises the transfer queue and its jobs: titles, stored settings, the limit on concurrent
 * jobs, pausing, reordering, outcomes, cancelling, quitting and questions about name conflicts.
 * Tasks enqueued here run off the test's thread, held at a gate, so a test can look at the queue
 * while work is known to be unfinished and then let it go. Results are read back from the job's
 * state, the completion callback, the activity log and the filesChanged signal. Settings, log and
 * events are shared objects that outlive a single test, so settings are cleared before each run
 * and log checks rely on distinct titles or on a size taken beforehand.
 */
#include "TestEnvironment.h"

#include "core/activity/ActivityLog.h"
#include "core/base/AppError.h"
#include "core/base/AppEvents.h"
#include "core/transfers/JobControl.h"
#include "core/transfers/TransferQueue.h"
#include "core/transfers/TransferSettings.h"
#include "platform/UserDefaults.h"

#include <QSemaphore>
#include <QSignalSpy>

#include <atomic>
#include <memory>
#include <thread>

using Kind = TransferJob::Kind;
using State = TransferJob::State;

namespace
{
// A task whose work runs until the test lets it go (or the job is cancelled).
struct Gate {
    // One permit ends one work, whichever running one takes it first. Permits released early are
    // kept, so a work started later passes straight through.
    QSemaphore open;
    // Counts works that have begun, raised before the wait. A test that must act on work in
    // progress waits for this number, since a job's state can say running before its work has been
    // entered.
    std::atomic<int> runs { 0 };
    TransferQueue::Work work(bool failing = false)
    {
        // The work keeps a pointer to its Gate, so the Gate must outlive it. Tests therefore drain
        // the queue before their locals go out of scope.
        return [this, failing](JobControl& control) {
            ++runs;
            // Waits in steps of 5 ms instead of blocking for good, so a cancel is noticed even if
            // no permit comes. Only cancelled() is looked at: a paused job's work keeps looping
            // here and can still take a permit.
            while (!open.tryAcquire(1, 5)) {
                if (control.cancelled())
                    throw CancelledError();
            }
            if (failing)
                throw AppError(QStringLiteral("Il server ha chiuso la connessione."));
        };
    }
};

int activeCount(const TransferQueue& queue)
{
    int n = 0;
    for (const auto& job : queue.jobs())
        n += job->isActive() ? 1 : 0;
    return n;
}

void setLimit(const QJsonValue& value)
{
    // An undefined value stands for a setting that was never stored, which is different from
    // storing some empty value, so the key is removed.
    if (value.isUndefined())
        UserDefaults::shared().remove(TransferSettings::maxConcurrentKey);
    else
        UserDefaults::shared().setValue(TransferSettings::maxConcurrentKey, value);
}
} // namespace

class TransferQueueTest : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and again before each data row, so a limit or
    // conflict rule stored by one row can't leak into the next.
    void init()
    {
        UserDefaults::shared().remove(TransferSettings::maxConcurrentKey);
        UserDefaults::shared().remove(TransferSettings::conflictRuleKey);
        UserDefaults::shared().remove(TransferSettings::maxKBpsKey);
    }

    void title_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QString>("title");
        QTest::newRow("one copy") << int(Kind::copy) << QStringList { "/home/u/a.txt" } << QStringList { "/home/u/Documenti" }
                                  << "Copia «a.txt» in «Documenti»";
        // The same folder written with and without a trailing slash counts as one target, so the
        // title can still name it.
        QTest::newRow("many moves") << int(Kind::move) << QStringList { "/a/1", "/a/2", "/a/3" }
                                    << QStringList { "/home/u/Scrivania", "/home/u/Scrivania/", "/home/u/Scrivania" }
                                    << "Sposta 3 elementi in «Scrivania»";
        // With targets /x and /y there is no single folder to name, and the title stops after the
        // count.
        QTest::newRow("two folders") << int(Kind::move) << QStringList { "/a/1", "/a/2" } << QStringList { "/x", "/y" }
                                     << "Sposta 2 elementi";
        // The root has no last path component to show, so the title must fall back to the slash
        // itself.
        QTest::newRow("root folder") << int(Kind::copy) << QStringList { "/tmp/è così.txt" } << QStringList { "/" }
                                     << "Copia «è così.txt» in «/»";
    }
    void title()
    {
        QFETCH(int, kind);
        QFETCH(QStringList, sources);
        QFETCH(QStringList, folders);
        QFETCH(QString, title);
        QList<TransferJob::Pair> pairs;
        // Sources and folders are paired by index, so both lists in a row need the same length.
        for (int i = 0; i < sources.size(); ++i)
            pairs.append({ QUrl::fromLocalFile(sources[i]), QUrl::fromLocalFile(folders[i]) });
        QCOMPARE(TransferJob::make(Kind(kind), pairs)->title(), title);
        // A title given to make() replaces the one built from the pairs, whatever the kind.
        QCOMPARE(TransferJob::make(Kind(kind), pairs, QStringLiteral("Sincronizza"))->title(), QStringLiteral("Sincronizza"));
    }

    void conflictPreset_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<int>("preset"); // -1: ask
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << -1;
        QTest::newRow("ask") << QJsonValue("ask") << -1;
        QTest::newRow("replace") << QJsonValue("replace") << int(ConflictResolution::replace);
        QTest::newRow("keepBoth") << QJsonValue("keepBoth") << int(ConflictResolution::keepBoth);
        QTest::newRow("skip") << QJsonValue("skip") << int(ConflictResolution::skip);
        // The stored word is matched with its exact case; anything unknown means ask.
        QTest::newRow("case differs") << QJsonValue("Replace") << -1;
        // Cancel is a possible answer to a question but not a standing rule, since it would end a
        // job at its first conflict.
        QTest::newRow("cancel is no preset") << QJsonValue("cancel") << -1;
        // Only text is accepted: a number must not be taken as an enum value.
        QTest::newRow("number") << QJsonValue(1) << -1;
    }
    void conflictPreset()
    {
        QFETCH(QJsonValue, stored);
        QFETCH(int, preset);
        // For the absent row nothing is written, so the key stays removed as init() left it.
        if (!stored.isUndefined())
            UserDefaults::shared().setValue(TransferSettings::conflictRuleKey, stored);
        // Minus one becomes an empty optional, meaning no preset and therefore a question; other
        // numbers are cast back to the enum.
        const auto expected = preset < 0 ? std::nullopt : std::optional<ConflictResolution>(ConflictResolution(preset));
        QCOMPARE(TransferSettings::conflictPreset(), expected);
        // Read once, when the job is made: a later change leaves the job as it was.
        const auto job = TransferJob::make(Kind::copy, QList<QUrl> { QUrl::fromLocalFile("/a") }, QUrl::fromLocalFile("/b"));
        // The preset enters the job through the same field that an answer given for all conflicts
        // fills in later.
        QCOMPARE(job->applyToAll(), expected);
        UserDefaults::shared().setString(TransferSettings::conflictRuleKey, QStringLiteral("skip"));
        QCOMPARE(job->applyToAll(), expected);
    }

    void concurrencyLimit_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<int>("limit");
        // The default is 2. Tests that set no limit, such as reorder(), count on it.
        QTest::newRow("unset") << QJsonValue(QJsonValue::Undefined) << 2;
        QTest::newRow("zero") << QJsonValue(0) << 1;
        QTest::newRow("negative") << QJsonValue(-5) << 1;
        QTest::newRow("three") << QJsonValue(3) << 3;
        // Numbers are clamped to the range 1 to 8: 0 and -5 give 1, 20 gives 8, and 3 stays as it
        // is.
        QTest::newRow("twenty") << QJsonValue(20) << 8;
        // Text is not converted, even when it reads as a number: "4" gives the default 2, not 4.
        QTest::newRow("text") << QJsonValue("4") << 2;
        // The result 2 equals both the default and the whole part of 2.5, so this row fixes the
        // value and not the way it is reached.
        QTest::newRow("fraction") << QJsonValue(2.5) << 2;
    }
    void concurrencyLimit()
    {
        QFETCH(QJsonValue, stored);
        QFETCH(int, limit);
        setLimit(stored);
        QCOMPARE(TransferSettings::maxConcurrent(), limit);
        TransferQueue queue;
        Gate gate;
        // Ten jobs are more than the highest limit, 8, so at least two are left waiting in any row
        // and index limit is valid below.
        for (int i = 0; i < 10; ++i)
            queue.enqueueTask(QStringLiteral("t%1").arg(i), gate.work());
        // Checked without a retry: enqueueing marks jobs active at once. Their works begin on
        // other threads a little later, which is why the next check has to wait.
        QCOMPARE(activeCount(queue), limit);
        QTRY_COMPARE(gate.runs.load(), limit);
        // The jobs started are the first ones in list order.
        for (int i = 0; i < 10; ++i)
            QCOMPARE(queue.jobs().at(i)->state().value, i < limit ? State::running : State::waiting);
        // One ending frees one slot for the next waiting job.
        gate.open.release(1);
        // Any of the running jobs may take the permit, but the one to start next is the first
        // waiting one, at index limit. The index still fits because a finished job stays in the
        // list for a while.
        QTRY_COMPARE(queue.jobs().at(limit)->state().value, State::running);
        QCOMPARE(activeCount(queue), limit);
        // More permits than jobs left, so those still waiting also run through as soon as they
        // start.
        gate.open.release(100);
        QVERIFY(queue.waitForIdle());
    }

    void raisedLimitAppliesAtTheNextStart()
    {
        // A new limit starts no job by itself; the queue reads it when it next looks for
        // a job to start.
        setLimit(1);
        TransferQueue queue;
        Gate gate;
        for (const char* t : { "a", "b", "c", "d" })
            queue.enqueueTask(QString::fromLatin1(t), gate.work());
        QCOMPARE(activeCount(queue), 1);
        setLimit(3);
        // Runs the event loop for a moment, so that a start triggered by the changed setting would
        // have had time to show.
        QTest::qWait(50);
        QCOMPARE(activeCount(queue), 1);
        gate.open.release(1); // a ends: the pass after it fills up to the new limit
        // With the limit now 3, the end of a starts b, c and d in one pass. Waiting for d, the
        // last of them, shows that the pass fills more than the one freed slot.
        QTRY_COMPARE(queue.jobs().at(3)->state().value, State::running);
        QCOMPARE(activeCount(queue), 3);
        gate.open.release(100);
        QVERIFY(queue.waitForIdle());
    }

    void pausedJobKeepsItsSlot()
    {
        setLimit(1);
        TransferQueue queue;
        Gate gate;
        queue.enqueueTask(QStringLiteral("a"), gate.work());
        queue.enqueueTask(QStringLiteral("b"), gate.work());
        const auto a = queue.jobs().at(0);
        const auto b = queue.jobs().at(1);
        // Pausing changes the state and sets the flag on the control that the work sees. This gate
        // ignores the flag, so the test covers the bookkeeping and not a halt of the work.
        a->togglePause();
        QCOMPARE(a->state().value, State::paused);
        QVERIFY(a->control().paused());
        // Asks for a scheduling pass explicitly. If a paused job gave up its slot, b would start
        // here, and resuming a would then put two jobs on a limit of one.
        queue.pump();
        QCOMPARE(b->state().value, State::waiting);
        a->togglePause();
        QCOMPARE(a->state().value, State::running);
        QVERIFY(!a->control().paused());
        // Pausing means nothing to a job that has not started.
        b->togglePause();
        QCOMPARE(b->state().value, State::waiting);

        // Start now: beyond the limit, and no other job starts until a slot is free.
        queue.enqueueTask(QStringLiteral("c"), gate.work());
        const auto c = queue.jobs().at(2);
        // A direct start skips the limit check, so a and b are now both active with a limit of 1.
        queue.start(b);
        QCOMPARE(b->state().value, State::running);
        QCOMPARE(c->state().value, State::waiting);
        gate.open.release(1);
        // Both works wait on the same semaphore, so either may have taken the permit.
        QTRY_VERIFY(a->state().isFinal() || b->state().isFinal());
        QCOMPARE(c->state().value, State::waiting); // still one active, the limit is one
        // The second permit brings the active count from 1 to 0, below the limit, and only then
        // may c start.
        gate.open.release(1);
        QTRY_COMPARE(c->state().value, State::running);
        gate.open.release(1);
        QVERIFY(queue.waitForIdle());
        QCOMPARE(c->state().value, State::finished);
        // A task that measures no progress still ends at 1.0, set by its success.
        QCOMPARE(c->progress(), 1.0);
    }

    void reorder_data()
    {
        QTest::addColumn<int>("moved");
        // Minus one moves towards the front of the list, plus one towards the end.
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("order");
        // Jobs a and b run (limit 2); c, d, e wait.
        QTest::newRow("first waiting up") << 2 << -1 << "abcde";
        // There is nothing below e, so the move does nothing instead of wrapping round or failing.
        QTest::newRow("last waiting down") << 4 << 1 << "abcde";
        // d, at index 3, changes places with c above it; the running a and b keep theirs.
        QTest::newRow("waiting up") << 3 << -1 << "abdce";
        QTest::newRow("waiting down") << 2 << 1 << "abdce";
        // Order only matters for jobs that have yet to start, so moving a running one changes
        // nothing.
        QTest::newRow("running ignored") << 0 << 1 << "abcde";
    }
    void reorder()
    {
        QFETCH(int, moved);
        QFETCH(int, step);
        QFETCH(QString, order);
        TransferQueue queue;
        Gate gate;
        for (const char* t : { "a", "b", "c", "d", "e" })
            queue.enqueueTask(QString::fromLatin1(t), gate.work());
        // Safe to index by enqueue order, because the gate is closed and no job can have ended or
        // left the list.
        queue.move(queue.jobs().at(moved), step);
        QString got;
        for (const auto& job : queue.jobs())
            got += job->title();
        QCOMPARE(got, order);
        // The gate is never opened in this test, so cancelling is what lets the two running works
        // end; without it the wait below could not succeed.
        for (const auto& job : queue.jobs())
            queue.cancel(job);
        QVERIFY(queue.waitForIdle());
    }

    void waitingJobPassesRunningOnes()
    {
        // With a running job between two waiting ones, the waiting ones swap, the running stays.
        setLimit(1);
        TransferQueue queue;
        Gate gate;
        for (const char* t : { "a", "b", "c" })
            queue.enqueueTask(QString::fromLatin1(t), gate.work());
        // Started past the limit of 1, so that two running jobs stand above the waiting c.
        queue.start(queue.jobs().at(1)); // b runs too
        queue.move(queue.jobs().at(2), -1);
        QString got;
        for (const auto& job : queue.jobs())
            got += job->title();
        QCOMPARE(got, QStringLiteral("abc")); // a runs, b runs: c has no waiting job above
        queue.enqueueTask(QStringLiteral("d"), gate.work());
        // d now has a waiting neighbour, c, so the two swap and the result is abdc.
        queue.move(queue.jobs().at(3), -1);
        got.clear();
        for (const auto& job : queue.jobs())
            got += job->title();
        QCOMPARE(got, QStringLiteral("abdc"));
        for (const auto& job : queue.jobs())
            queue.cancel(job);
        QVERIFY(queue.waitForIdle());
    }

    void taskOutcomes_data()
    {
        // Read by the work as a small script: a leading "notice" adds a notice and a trailing
        // "fail" throws, so "notice, then fail" does both, in that order. "return" matches nothing
        // and simply returns.
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("outcome");
        QTest::newRow("returns") << "return" << int(State::finished) << "" << int(ActivityEntry::Outcome::ok);
        QTest::newRow("returns with a notice")
            << "notice" << int(State::finished) << "«a.txt» è stato copiato, non spostato: il server non lo lascia togliere."
            << int(ActivityEntry::Outcome::ok);
        QTest::newRow("app error") << "fail" << int(State::failed) << "Il server ha chiuso la connessione."
                                   << int(ActivityEntry::Outcome::failed);
        // What the work told before it failed is not lost with its success.
        QTest::newRow("fails after a notice")
            << "notice, then fail" << int(State::failed)
            << "Il server ha chiuso la connessione.\n«a.txt» è stato copiato, non spostato: il server non lo lascia togliere."
            << int(ActivityEntry::Outcome::failed);
        // An exception that is not an AppError still ends the job as failed, with its what() text
        // as the message.
        QTest::newRow("std error") << "std" << int(State::failed) << "disk on fire" << int(ActivityEntry::Outcome::failed);
        QTest::newRow("cancelled") << "cancel" << int(State::cancelled) << "" << int(ActivityEntry::Outcome::cancelled);
    }
    void taskOutcomes()
    {
        QFETCH(QString, how);
        QFETCH(int, state);
        QFETCH(QString, message);
        QFETCH(int, outcome);
        TransferQueue queue;
        QSignalSpy changed(&AppEvents::shared(), &AppEvents::filesChanged);
        // Optional, so that a completion never called can be told from one called with false.
        std::optional<bool> reported;
        int logBefore = 0;
        bool loggedBeforeFinish = true;
        // The log is shared between rows, so the title includes the row's script; otherwise an
        // entry of an earlier row could pass for this one.
        const QString title = QStringLiteral("Comprimi «Foto» ") + how;
        queue.enqueueTask(
            title,
            [how](JobControl& control) {
                if (how.startsWith(QLatin1String("notice")))
                    control.addNotice(QStringLiteral("«a.txt» è stato copiato, non spostato: il server non lo lascia togliere."));
                if (how.endsWith(QLatin1String("fail")))
                    throw AppError(QStringLiteral("Il server ha chiuso la connessione."));
                if (how == QLatin1String("std"))
                    throw std::runtime_error("disk on fire");
                if (how == QLatin1String("cancel"))
                    throw CancelledError();
            },
            [&](bool ok) {
                // The completion writes to locals of this function by reference, so the function
                // must not return normally before it has run.
                reported = ok;
                // The completion runs before the activity entry is written.
                loggedBeforeFinish
                    = !ActivityLog::shared().entries().isEmpty() && ActivityLog::shared().entries().first().title == title;
                // Holds the number of filesChanged signals seen at completion. It must be 0, as
                // the signal comes after the callback.
                logBefore = changed.count();
            });
        const auto job = queue.jobs().first();
        QVERIFY(job->indeterminate());
        QCOMPARE(job->kind(), Kind::task);
        QVERIFY(queue.waitForIdle());
        QTRY_VERIFY(reported.has_value());
        // The callback gets true only for a finished job; failure and cancellation both arrive as
        // false, and the state tells them apart.
        QCOMPARE(*reported, state == State::finished);
        QVERIFY(!loggedBeforeFinish);
        QCOMPARE(logBefore, 0);
        QCOMPARE(int(job->state().value), state);
        QCOMPARE(job->state().message, message);
        QCOMPARE(job->progress(), state == State::finished ? 1.0 : 0.0);
        // The signal is sent once for each outcome, failed and cancelled ones included: work that
        // stopped halfway may already have changed files.
        QTRY_COMPARE(changed.count(), 1);
        // The newest entry comes first in the log.
        const ActivityEntry entry = ActivityLog::shared().entries().first();
        QCOMPARE(entry.title, title);
        QCOMPARE(int(entry.outcome), outcome);
        // A missing detail and an empty message count as equal here, which suits the rows that
        // have nothing to tell.
        QCOMPARE(entry.detail.value_or(QString()), message);
        QVERIFY(entry.duration.has_value());
        QVERIFY(*entry.duration >= 0);
        // A finished job leaves the list after a while; others, and a finished one with a
        // notice, stay until closed.
        if (state == State::finished && message.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(queue.jobs().isEmpty(), 10000);
        } else {
            // Proving that a job stays needs a measure of time. The extra job finishes later and
            // without a notice, so once it has gone, this one has outlived its own turn to leave.
            // Failed and cancelled jobs are only checked to be present now.
            if (state == State::finished) {
                // A job that finished later has left by the time this one would have.
                queue.enqueueTask(QStringLiteral("dopo"), [](JobControl&) {});
                QVERIFY(queue.waitForIdle());
                QTRY_VERIFY_WITH_TIMEOUT(queue.jobs().size() == 1, 10000);
                QCOMPARE(queue.jobs().first(), job);
            }
            QCOMPARE(queue.jobs().size(), 1);
            queue.dismiss(job);
            QVERIFY(queue.jobs().isEmpty());
        }
    }

    void cancelWaitingTask()
    {
        setLimit(1);
        TransferQueue queue;
        Gate gate;
        QSignalSpy changed(&AppEvents::shared(), &AppEvents::filesChanged);
        std::optional<bool> reported;
        std::atomic<bool> secondRan { false };
        queue.enqueueTask(QStringLiteral("primo"), gate.work());
        queue.enqueueTask(
            QStringLiteral("Estrai «a.zip»"), [&](JobControl&) { secondRan = true; }, [&](bool ok) { reported = ok; });
        const auto waiting = queue.jobs().at(1);
        QCOMPARE(waiting->state().value, State::waiting);
        // Cancelling a job that has not started is complete when the call returns: state, callback
        // and log entry are all checked below without running the event loop.
        queue.cancel(waiting);
        QCOMPARE(waiting->state().value, State::cancelled);
        // Its caller hears that it ended, unsuccessfully, so nobody waits forever.
        QVERIFY(reported.has_value());
        QCOMPARE(*reported, false);
        const ActivityEntry entry = ActivityLog::shared().entries().first();
        QCOMPARE(entry.title, QStringLiteral("Estrai «a.zip»"));
        QCOMPARE(entry.outcome, ActivityEntry::Outcome::cancelled);
        QCOMPARE(entry.detail, std::optional<QString>(QStringLiteral("Annullato prima di iniziare")));
        // No duration, since the job never started; a job that ran has one, even when it failed.
        QCOMPARE(entry.duration, std::optional<double>());
        // It never runs, even when a slot frees; it leaves the list by itself.
        gate.open.release(1);
        QVERIFY(queue.waitForIdle());
        // Looked up by id, because the first job leaves the list too and positions shift.
        QTRY_VERIFY_WITH_TIMEOUT(queue.job(waiting->id()) == nullptr, 10000);
        QVERIFY(!secondRan);
        // Cancelling the waiting job sends no signal, as it can't have touched any file.
        QCOMPARE(changed.count(), 1); // only the first job's end
    }

    void cancelRunningTask()
    {
        TransferQueue queue;
        Gate gate;
        std::optional<bool> reported;
        queue.enqueueTask(QStringLiteral("scarica"), gate.work(), [&](bool ok) { reported = ok; });
        const auto job = queue.jobs().first();
        // Makes sure the work has been entered, so the cancel has to reach it through its control
        // and not stop it before it begins.
        QTRY_COMPARE(gate.runs.load(), 1);
        // Only a request: it sets the flag, and the job becomes cancelled when the work throws
        // CancelledError in response.
        queue.cancel(job);
        QVERIFY(job->control().cancelled());
        QCOMPARE(job->state().value, State::running); // until the work has stopped
        QVERIFY(queue.waitForIdle());
        QCOMPARE(job->state().value, State::cancelled);
        QTRY_VERIFY(reported.has_value());
        QCOMPARE(*reported, false);
        QCOMPARE(ActivityLog::shared().entries().first().outcome, ActivityEntry::Outcome::cancelled);
        // A job cancelled while running gets no detail, unlike one cancelled before its start or
        // by quitting, which both say so.
        QCOMPARE(ActivityLog::shared().entries().first().detail, std::optional<QString>());
    }

    void quittingEndsEveryJobWithItsEntry()
    {
        // Quitting ends running, paused and waiting jobs alike, each logged as cancelled
        // before the call returns, and nothing waiting starts on the way out.
        setLimit(2);
        TransferQueue queue;
        Gate gate;
        std::atomic<bool> thirdRan { false };
        queue.enqueueTask(QStringLiteral("in corso"), gate.work());
        queue.enqueueTask(QStringLiteral("in pausa"), gate.work());
        queue.enqueueTask(QStringLiteral("in attesa"), [&](JobControl&) { thirdRan = true; });
        QTRY_COMPARE(gate.runs.load(), 2);
        queue.jobs().at(1)->togglePause();
        QCOMPARE(queue.jobs().at(1)->state().value, State::paused);
        // Running, paused and waiting jobs all count as unfinished, one of each here.
        QCOMPARE(queue.unfinishedCount(), 3);
        // Earlier tests have left entries in the shared log, so only the growth can be checked.
        const qsizetype before = ActivityLog::shared().entries().size();
        // Must do its work before returning, since no event loop can be relied on at exit. The
        // checks that follow therefore use no retry.
        queue.endAll();
        QCOMPARE(queue.unfinishedCount(), 0);
        for (const auto& job : queue.jobs())
            QCOMPARE(job->state().value, State::cancelled);
        QVERIFY(!thirdRan);
        QCOMPARE(ActivityLog::shared().entries().size(), before + 3);
        QStringList titles;
        for (const ActivityEntry& entry : ActivityLog::shared().entries().mid(0, 3)) {
            titles << entry.title;
            QCOMPARE(entry.outcome, ActivityEntry::Outcome::cancelled);
            QCOMPARE(entry.detail, std::optional<QString>(QStringLiteral("Annullato all'uscita dal programma")));
        }
        // The order in which the three jobs end is not part of the rule, so titles are compared
        // sorted.
        titles.sort();
        QCOMPARE(titles, QStringList({ "in attesa", "in corso", "in pausa" }));
    }

    void enqueueRefusesEmptyJobs()
    {
        TransferQueue queue;
        // A refused job must not even announce a change of the list.
        QSignalSpy spy(&queue, &TransferQueue::jobsChanged);
        queue.enqueue(TransferJob::make(Kind::copy, QList<TransferJob::Pair> {}));
        // A null job is ignored in the same way as one without pairs.
        queue.enqueue(nullptr);
        QVERIFY(queue.jobs().isEmpty());
        QCOMPARE(spy.count(), 0);
    }

    void conflictQuestion_data()
    {
        QTest::addColumn<QString>("how"); // how the question is ended
        QTest::newRow("answered") << "answer";
        QTest::newRow("job cancelled") << "cancel";
        QTest::newRow("job dismissed") << "dismiss";
    }
    void conflictQuestion()
    {
        // A worker thread asks; the answer comes from the GUI thread.
        QFETCH(QString, how);
        TransferQueue queue;
        // Written by the worker alone and read only after join(), so it needs no lock.
        std::vector<ConflictResolution> answers;
        const auto job = TransferJob::make(
            Kind::copy, QList<TransferJob::Pair> { { QUrl::fromLocalFile("/a"), QUrl::fromLocalFile("/b") } });
        std::atomic<bool> done { false };
        // The job is never enqueued: this thread plays the part of its worker, calling
        // askConflict(), which blocks until the question is settled.
        std::thread worker([&] {
            answers.push_back(job->askConflict(QStringLiteral("a.txt"), false));
            if (answers.back() != ConflictResolution::cancel)
                answers.push_back(job->askConflict(QStringLiteral("b"), true));
            done = true;
        });
        // The retry keeps the GUI thread's event loop running while the worker's question arrives.
        QTRY_VERIFY(job->conflict().has_value());
        QCOMPARE(job->conflict()->name, QStringLiteral("a.txt"));
        QCOMPARE(job->conflict()->isDirectory, false);
        QVERIFY(job->hasPendingQuestion());
        if (how == QLatin1String("answer")) {
            // The second argument applies the answer to later conflicts too, so asking about "b"
            // returns keepBoth with no further call from here.
            job->resolve(ConflictResolution::keepBoth, true);
            QVERIFY(!job->conflict());
        } else if (how == QLatin1String("cancel")) {
            job->cancel();
        } else {
            // Dismissing must release the worker just as cancelling does, because the question
            // disappears with the row.
            queue.dismiss(job); // closing its row
        }
        // Waits with the event loop running; going straight to join() would block this thread
        // while the worker might still need it.
        QTRY_VERIFY(done.load());
        worker.join();
        QVERIFY(!job->hasPendingQuestion());
        QVERIFY(!job->conflict());
        if (how == QLatin1String("answer")) {
            // The answer given for all settles the next question without asking.
            QCOMPARE(answers, (std::vector<ConflictResolution> { ConflictResolution::keepBoth, ConflictResolution::keepBoth }));
            QCOMPARE(job->applyToAll(), std::optional<ConflictResolution>(ConflictResolution::keepBoth));
        } else {
            QCOMPARE(answers, std::vector<ConflictResolution> { ConflictResolution::cancel });
            QCOMPARE(job->applyToAll(), std::optional<ConflictResolution>()); // cancel is never stored
            // Both ways of ending the question also cancel the job itself, so its work stops at
            // its next check and not only at this file.
            QVERIFY(job->control().cancelled());
        }
        QVERIFY(queue.waitForIdle());
    }

    void closedJobIsNeverAsked()
    {
        // A job closed while its work still runs answers a later question with cancel:
        // no row is left to show it, and its worker must not wait forever.
        TransferQueue queue;
        const auto job = TransferJob::make(
            Kind::copy, QList<TransferJob::Pair> { { QUrl::fromLocalFile("/a"), QUrl::fromLocalFile("/b") } });
        queue.dismiss(job);
        // Minus one means no answer yet and can't be mistaken for the expected cancel.
        std::atomic<int> got { -1 };
        std::thread worker([&] { got = int(job->askConflict(QStringLiteral("a.txt"), false)); });
        // A failing QTRY check would return from the function at once, and destroying a thread
        // that is still joinable ends the whole program. The result is kept and checked after
        // join().
        const bool answered = QTest::qWaitFor([&] { return got.load() != -1; }, 5000);
        if (!answered)
            job->cancel(); // let the worker go before failing
        worker.join();
        QVERIFY(answered);
        QCOMPARE(got.load(), int(ConflictResolution::cancel));
        QVERIFY(!job->conflict());
        QVERIFY(!job->hasPendingQuestion());
    }

    void cancelAnswerIsNotRemembered()
    {
        const auto job = TransferJob::make(
            Kind::copy, QList<TransferJob::Pair> { { QUrl::fromLocalFile("/a"), QUrl::fromLocalFile("/b") } });
        std::thread worker([&] { job->askConflict(QStringLiteral("a"), false); });
        QTRY_VERIFY(job->hasPendingQuestion());
        // Asks for cancel to be applied to all, the one combination that must leave no stored rule
        // behind.
        job->resolve(ConflictResolution::cancel, true);
        worker.join();
        QCOMPARE(job->applyToAll(), std::optional<ConflictResolution>());
    }
};

BRIVEL_TEST_MAIN(TransferQueueTest)
#include "tst_transferqueue.moc"
