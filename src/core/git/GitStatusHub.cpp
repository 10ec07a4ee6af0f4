/*
 * Reads repository states on worker threads and lets requests for the same root share one run.
 * state() finds the root on a worker and posts back to join(), which adds the request to a current
 * run or starts one; the finished run posts back again to answer its waiters. The run table and
 * the waiters stay on the GUI thread and need no lock, while the cancel flags are also read by the
 * worker and sit behind the run's mutex. Separately, begin() and end() mark a root as busy.
 */
#include "GitStatusHub.h"

#include "core/base/AppEvents.h"
#include "platform/FileOps.h"
#include "platform/MainThread.h"

#include <QMutex>
#include <QtConcurrent>

struct GitStatusHub::Run {
    struct Waiter {
        QPointer<QObject> context;
        Flag cancelled;
        std::function<void(std::optional<GitState>)> done;
    };
    quint64 sequence = 0;
    bool finished = false;
    // Stopped because every waiter had gone; a waiter that joined just then asks again.
    std::atomic_bool aborted = false;
    QList<Waiter> waiters; // GUI thread only
    // The waiters' flags, read by the worker: the run stops once every one is set.
    QMutex mutex;
    QList<Flag> flags;

    bool allCancelled()
    {
        QMutexLocker lock(&mutex);
        for (const Flag& flag : std::as_const(flags)) {
            // A waiter without a flag can't cancel, so it keeps the run going for as long as it
            // takes.
            if (!flag || !flag->load())
                return false;
        }
        return true;
    }
};

GitStatusHub& GitStatusHub::shared()
{
    // Never deleted, so the workers' captured `this` stays valid.
    static GitStatusHub* hub = new GitStatusHub;
    return *hub;
}

GitStatusHub::GitStatusHub()
{
    connect(&AppEvents::shared(), &AppEvents::filesChanged, this, [this] { invalidate(); });
}

// `done` gets no value when the folder has no repository, and is not called at all once the
// context is gone or the flag is set.
void GitStatusHub::state(
    const QString& folder, QObject* context, const Flag& cancelled, std::function<void(std::optional<GitState>)> done)
{
    // Finding the repository is cheap and per folder; the status is what panes share.
    QPointer<QObject> guard(context);
    const GitCancel stop = [cancelled] { return cancelled && cancelled->load(); };
    (void)QtConcurrent::run([this, folder, guard, cancelled, stop, done = std::move(done)]() mutable {
        const std::optional<QUrl> root = GitTool::root(folder, stop);
        MainThread::post(this, [this, root, guard, cancelled, done = std::move(done)]() mutable {
            if (!guard || (cancelled && cancelled->load()))
                return;
            if (!root) {
                done(std::nullopt);
                return;
            }
            join(*root, guard, cancelled, std::move(done));
        });
    });
}

void GitStatusHub::join(
    const QUrl& root, QObject* context, const Flag& cancelled, std::function<void(std::optional<GitState>)> done)
{
    const QString key = FileOps::localPath(root);
    std::shared_ptr<Run> run = m_runs.value(key);
    // A run started under an older m_sequence may have read the repository before the latest
    // change, and one whose waiters have all cancelled is about to stop; neither can serve a new
    // request.
    const bool shareable = run && !run->finished && run->sequence == m_sequence && !run->allCancelled();
    if (!shareable) {
        run = std::make_shared<Run>();
        run->sequence = m_sequence;
        // This may replace an older run for the same root, which still finishes and answers its
        // own waiters, kept alive by its lambdas.
        m_runs.insert(key, run);
        ++m_statusRuns;
        (void)QtConcurrent::run([this, run, root] {
            const std::optional<GitState> state = GitTool::stateOfRoot(root, [run] {
                const bool stop = run->allCancelled();
                if (stop)
                    run->aborted = true;
                return stop;
            });
            MainThread::post(this, [this, run, root, state] {
                // The run is marked finished and taken out of the table before anyone is answered:
                // a waiter that asks again must not be appended to the list being walked.
                run->finished = true;
                const QString key = FileOps::localPath(root);
                // A newer run may hold this key by now and must stay in the table.
                if (m_runs.value(key) == run)
                    m_runs.remove(key);
                for (const Run::Waiter& waiter : std::as_const(run->waiters)) {
                    if (!waiter.context || (waiter.cancelled && waiter.cancelled->load()))
                        continue;
                    if (run->aborted)
                        join(root, waiter.context, waiter.cancelled, waiter.done);
                    else
                        waiter.done(state);
                }
            });
        });
    }
    {
        QMutexLocker lock(&run->mutex);
        run->flags.append(cancelled);
    }
    run->waiters.append({ context, cancelled, std::move(done) });
}

int GitStatusHub::waiting(const QUrl& root) const
{
    const std::shared_ptr<Run> run = m_runs.value(FileOps::localPath(root));
    // Cancelled waiters are still counted until the run finishes.
    return run && !run->finished ? int(run->waiters.size()) : 0;
}

// True makes the caller the holder of this root, who must call end() with the same string; until
// then further calls for it are refused.
bool GitStatusHub::begin(const QString& root)
{
    if (m_busy.contains(root))
        return false;
    m_busy.insert(root);
    return true;
}

void GitStatusHub::end(const QString& root)
{
    m_busy.remove(root);
    invalidate();
}
