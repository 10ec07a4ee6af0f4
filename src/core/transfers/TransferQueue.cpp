#include "TransferQueue.h"

#include "JobControl.h"
#include "TransferSettings.h"
#include "TransferWorker.h"

#include "core/activity/ActivityLog.h"
#include "core/base/AppError.h"
#include "core/base/AppEvents.h"
#include "core/base/ArchiveCache.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace
{
constexpr int finishedDismissMs = 3000;
constexpr int cancelledWaitingDismissMs = 2000;
} // namespace

TransferQueue& TransferQueue::shared()
{
    // Lives for the whole run; at quit every job still running is cancelled and waited for,
    // so no copy is cut off half-written by the process ending.
    static TransferQueue* instance = new TransferQueue();
    return *instance;
}

TransferQueue::TransferQueue(QObject* parent)
    : QObject(parent)
{
    // One thread per started job: "start now" may exceed the concurrency limit.
    m_pool.setMaxThreadCount(std::numeric_limits<int>::max());
    m_pool.setExpiryTimeout(10000);
    if (QCoreApplication::instance()) {
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
            // Whatever way the program ends, each job it ends is logged, and the log written.
            endAll();
            if (ActivityLog::shared().isSavePending())
                ActivityLog::shared().saveNow();
        });
    }
}

TransferQueue::~TransferQueue()
{
    cancelStarted();
    m_pool.waitForDone();
}

void TransferQueue::cancelStarted()
{
    // Closed jobs too: their work runs on, and nothing must be cut off half-written.
    for (const auto& job : m_started)
        job->cancel();
}

std::shared_ptr<TransferJob> TransferQueue::job(const QUuid& id) const
{
    for (const auto& job : m_jobs)
        if (job->id() == id)
            return job;
    return nullptr;
}

qsizetype TransferQueue::indexOf(const TransferJob* job) const
{
    if (!job)
        return -1;
    for (qsizetype i = 0; i < m_jobs.size(); ++i)
        if (m_jobs.at(i)->id() == job->id())
            return i;
    return -1;
}

void TransferQueue::enqueue(const std::shared_ptr<TransferJob>& job)
{
    if (!job || job->kind() == TransferJob::Kind::task || job->pairs().isEmpty())
        return;
    TransferJob* raw = job.get();
    // The last guard: a job that would put items into a browsed archive's temporary copy,
    // emptied with the cache, fails at once and leaves every item where it is.
    // Each folder asked once: a job's items mostly go to one.
    QSet<QUrl> folders;
    for (const TransferJob::Pair& pair : job->pairs())
        folders.insert(pair.folder);
    const bool intoArchiveCopy = std::any_of(
        folders.cbegin(), folders.cend(), [](const QUrl& folder) { return ArchiveCache::refusal(folder).has_value(); });
    if (intoArchiveCopy) {
        job->m_runner = [raw] {
            QMetaObject::invokeMethod(
                raw, [raw] { raw->setState(TransferJob::State::failure(ArchiveCache::refusalText())); }, Qt::QueuedConnection);
        };
    } else {
        job->m_runner = [raw] { TransferWorker::run(*raw); };
    }
    m_jobs.append(job);
    emit jobsChanged();
    pump();
}

void TransferQueue::enqueueTask(const QString& title, Work work, OnFinish onFinish, bool reportsProgress)
{
    auto job = TransferJob::make(TransferJob::Kind::task, {}, title, TransferSettings::conflictPreset());
    job->m_indeterminate = !reportsProgress;
    job->m_onFinish = std::move(onFinish);
    TransferJob* raw = job.get();
    if (reportsProgress) {
        // The job outlives its running work, which alone reports.
        job->control().setProgressSink([raw](double fraction, const QString& item) {
            QMetaObject::invokeMethod(
                raw,
                [raw, fraction, item] {
                    raw->setProgress(fraction);
                    raw->setCurrentName(item);
                },
                Qt::QueuedConnection);
        });
    }
    job->m_runner = [raw, work = std::move(work)] {
        TransferJob::State end = TransferJob::State::finished;
        try {
            if (work)
                work(raw->control());
            end.message = raw->control().notices().join(QLatin1Char('\n'));
        } catch (const CancelledError&) {
            // What the work left behind when it stopped (a temporary file on a server) is said.
            end = TransferJob::State::cancelled;
            end.message = raw->control().notices().join(QLatin1Char('\n'));
        } catch (const AppError& error) {
            end = TransferJob::State::failure(error.message());
        } catch (const std::exception& error) {
            end = TransferJob::State::failure(QString::fromUtf8(error.what()));
        } catch (...) {
            end = TransferJob::State::failure(QObject::tr("Errore sconosciuto."));
        }
        // What the work told before it failed (a temporary copy left on a server) stays
        // with the failure: the job's entry in the activity log is the one place left.
        if (const QStringList notices = raw->control().notices(); end.value == TransferJob::State::failed && !notices.isEmpty())
            end.message += QLatin1Char('\n') + notices.join(QLatin1Char('\n'));
        QMetaObject::invokeMethod(
            raw,
            [raw, end] {
                if (end.value == TransferJob::State::finished)
                    raw->setProgress(1.0);
                raw->setState(end);
                if (raw->m_onFinish) {
                    const auto onFinish = std::move(raw->m_onFinish);
                    raw->m_onFinish = nullptr;
                    onFinish(end.value == TransferJob::State::finished);
                }
            },
            Qt::QueuedConnection);
    };
    m_jobs.append(job);
    emit jobsChanged();
    pump();
}

int TransferQueue::unfinishedCount() const
{
    int count = 0;
    for (const auto& job : m_jobs)
        count += job->state().isFinal() ? 0 : 1;
    for (const auto& job : m_started) // started jobs no longer listed still run
        count += m_jobs.contains(job) ? 0 : 1;
    return count;
}

void TransferQueue::endAll()
{
    const QString detail = tr("Annullato all'uscita dal programma");
    m_ending = true;
    const auto jobs = m_jobs;
    for (const auto& job : jobs) {
        if (job->state().value == TransferJob::State::waiting)
            cancelWaiting(job.get(), detail);
    }
    cancelStarted();
    // A job stops at its next check; one inside a call that hangs (a volume whose server
    // stopped) would hold the quit for as long as the server does.
    m_pool.waitForDone(endWaitMs);
    // Each runner's last words (its end state, then finished()) wait in the event queue:
    // delivered now, so every job is logged before the program goes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    m_ending = false;
}

void TransferQueue::pump()
{
    if (m_ending)
        return;
    int active = 0;
    for (const auto& job : m_jobs)
        if (job->isActive())
            ++active;
    // A copy of the list: starting a job never changes it, but stay safe against re-entry.
    const auto jobs = m_jobs;
    for (const auto& job : jobs) {
        if (job->state().value != TransferJob::State::waiting)
            continue;
        if (active < TransferSettings::maxConcurrent()) {
            startJob(job);
            ++active;
        }
    }
}

void TransferQueue::start(TransferJob* job)
{
    const qsizetype i = indexOf(job);
    if (i < 0)
        return;
    startJob(m_jobs.at(i));
}

void TransferQueue::startJob(const std::shared_ptr<TransferJob>& job)
{
    if (job->state().value != TransferJob::State::waiting || !job->runner())
        return;
    job->m_startedAt = QDateTime::currentDateTimeUtc();
    job->setState(TransferJob::State::running);
    m_started.append(job);
    TransferQueue* queue = this;
    m_pool.start([queue, job] {
        try {
            job->runner()();
        } catch (...) {
            // Runners catch their own errors; nothing may escape a thread.
        }
        QMetaObject::invokeMethod(
            queue, [queue, job] { queue->finished(job); }, Qt::QueuedConnection);
    });
}

void TransferQueue::finished(const std::shared_ptr<TransferJob>& job)
{
    m_started.removeOne(job);
    AppEvents::postFilesChanged();
    std::optional<double> duration;
    if (job->startedAt())
        duration = job->startedAt()->msecsTo(QDateTime::currentDateTimeUtc()) / 1000.0;
    const TransferJob::State state = job->state();
    switch (state.value) {
    case TransferJob::State::finished:
        ActivityLog::shared().add(ActivityEntry(job->title(), ActivityEntry::Outcome::ok,
            state.message.isEmpty() ? std::nullopt : std::optional(state.message), duration));
        break;
    case TransferJob::State::cancelled: {
        QStringList detail;
        if (m_ending)
            detail << tr("Annullato all'uscita dal programma");
        if (!state.message.isEmpty())
            detail << state.message;
        ActivityLog::shared().add(ActivityEntry(job->title(), ActivityEntry::Outcome::cancelled,
            detail.isEmpty() ? std::nullopt : std::optional(detail.join(QLatin1Char('\n'))), duration));
        break;
    }
    case TransferJob::State::failed:
        ActivityLog::shared().add(ActivityEntry(job->title(), ActivityEntry::Outcome::failed, state.message, duration));
        break;
    default:
        break;
    }
    pump();
    // A job that ended well leaves the panel by itself, unless it has something to say (an
    // item copied rather than moved, a name a server changed): that stays until closed.
    if (state.value == TransferJob::State::finished && state.message.isEmpty())
        dismissLater(job, finishedDismissMs);
}

void TransferQueue::cancel(TransferJob* job)
{
    if (!job)
        return;
    if (job->state().value != TransferJob::State::waiting) {
        job->cancel();
        return;
    }
    cancelWaiting(job, tr("Annullato prima di iniziare"));
}

void TransferQueue::cancelWaiting(TransferJob* job, const QString& detail)
{
    const qsizetype i = indexOf(job);
    const std::shared_ptr<TransferJob> held = i >= 0 ? m_jobs.at(i) : nullptr;
    job->control().setCancelled(true);
    job->setState(TransferJob::State::cancelled);
    ActivityLog::shared().add(ActivityEntry(job->title(), ActivityEntry::Outcome::cancelled, detail, std::nullopt));
    // The caller of a task that never ran still learns that it ended, unsuccessfully.
    if (job->m_onFinish) {
        const auto onFinish = std::move(job->m_onFinish);
        job->m_onFinish = nullptr;
        onFinish(false);
    }
    if (held)
        dismissLater(held, cancelledWaitingDismissMs);
}

void TransferQueue::dismissLater(const std::shared_ptr<TransferJob>& job, int ms)
{
    std::weak_ptr<TransferJob> weak = job;
    QTimer::singleShot(ms, this, [this, weak] {
        if (const auto job = weak.lock())
            dismiss(job.get());
    });
}

void TransferQueue::dismiss(TransferJob* job)
{
    if (!job)
        return;
    // A worker blocked on this job's question must not wait for a row that is gone.
    job->m_dismissed = true;
    if (job->hasPendingQuestion())
        job->cancel();
    const QUuid id = job->id();
    const qsizetype before = m_jobs.size();
    m_jobs.removeIf([&](const std::shared_ptr<TransferJob>& j) { return j->id() == id; });
    if (m_jobs.size() != before)
        emit jobsChanged();
}

void TransferQueue::move(TransferJob* job, int step)
{
    if (!job || step == 0 || job->state().value != TransferJob::State::waiting)
        return;
    const qsizetype i = indexOf(job);
    if (i < 0)
        return;
    qsizetype j = i + step;
    while (j >= 0 && j < m_jobs.size() && m_jobs.at(j)->state().value != TransferJob::State::waiting)
        j += step;
    if (j < 0 || j >= m_jobs.size())
        return;
    m_jobs.swapItemsAt(i, j);
    emit jobsChanged();
}

bool TransferQueue::waitForIdle(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        bool busy = m_pool.activeThreadCount() > 0;
        for (const auto& job : m_jobs)
            busy = busy || job->isActive();
        if (!busy) {
            QCoreApplication::processEvents();
            return true;
        }
        if (timer.elapsed() > timeoutMs)
            return false;
        m_pool.waitForDone(10);
    }
}
