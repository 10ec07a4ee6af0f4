/*
 * Holds one job's state and the handshake by which its worker gets a conflict answered.
 * `askConflict` posts the question to the job's thread and sleeps on a future. There
 * `beginQuestion` either answers at once or parks the promise in `m_continuation` and publishes
 * `m_conflict`, and `resolve`, directly or through `cancel`, fulfils it later. A promise leaves
 * `m_continuation` as it is answered, so it is set only once. The setters signal only real
 * changes, and the text builders word the job's title and its closing report.
 */
#include "TransferJob.h"

#include "JobControl.h"
#include "TransferSettings.h"
#include "core/base/CountText.h"
#include "core/base/VolumeNames.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <chrono>

#include <sys/stat.h>

namespace
{
// The deleter of the pointers from `make`. The last reference may be dropped on a pool thread,
// where deleting a QObject that lives on another thread is not allowed.
void releaseOnOwnThread(TransferJob* job)
{
    // deleteLater reaches the GUI thread from anywhere; without an application (a tool
    // that has already left main) the object is simply deleted.
    if (QCoreApplication::instance())
        job->deleteLater();
    else
        delete job;
}

// An item's name as the user knows it: a mounted share's folder by its connection's name.
QString shownName(const QUrl& url)
{
    // Cleaning drops a trailing slash, so "/a/b/" gives "b" rather than an empty name. The root
    // "/" has no file name and is shown by its path.
    const QString path = QDir::cleanPath(url.toLocalFile());
    const QString name = QFileInfo(path).fileName();
    return VolumeNames::shown(url, name.isEmpty() ? path : name);
}
} // namespace

// The preset goes into the same field that `resolve` fills for "all", so `beginQuestion` treats
// both alike.
TransferJob::TransferJob(Kind kind, QList<Pair> pairs, std::optional<QString> title, std::optional<ConflictResolution> preset)
    : m_id(QUuid::createUuid())
    , m_kind(kind)
    , m_pairs(std::move(pairs))
    , m_customTitle(std::move(title))
    , m_control(std::make_shared<JobControl>())
    , m_applyToAll(preset)
{
}

TransferJob::TransferJob(Kind kind, const QList<QUrl>& sources, const QUrl& destination)
    : TransferJob(kind, QList<Pair>(), std::nullopt, TransferSettings::conflictPreset())
{
    m_pairs.reserve(sources.size());
    for (const QUrl& source : sources)
        m_pairs.append(Pair { source, destination });
}

TransferJob::~TransferJob()
{
    // Nothing can wait on a job that is gone.
    if (m_continuation)
        m_continuation->set_value(ConflictResolution::cancel);
}

std::shared_ptr<TransferJob> TransferJob::make(
    Kind kind, QList<Pair> pairs, std::optional<QString> title, std::optional<ConflictResolution> preset)
{
    // Built with `new` because `make_shared` takes no deleter.
    return std::shared_ptr<TransferJob>(new TransferJob(kind, std::move(pairs), std::move(title), preset), releaseOnOwnThread);
}

std::shared_ptr<TransferJob> TransferJob::make(Kind kind, const QList<QUrl>& sources, const QUrl& destination)
{
    return std::shared_ptr<TransferJob>(new TransferJob(kind, sources, destination), releaseOnOwnThread);
}

bool TransferJob::Compared::matches(const struct stat& st) const
{
    // An item compared as absent matches nothing, so whether a free name is still free is for the
    // caller to check.
    if (!present || S_ISDIR(st.st_mode) != isDirectory)
        return false;
    if (!isDirectory && size != qint64(st.st_size))
        return false;
    // Summed in nanoseconds before the one division, which cuts toward zero: 12 s and 345,678,901
    // ns give 12345 ms. Before 1970 the order shows: -1 s and 999,500,000 ns give 0, while
    // dividing the nanoseconds alone would give -1.
    const qint64 ms = (qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec) / 1'000'000;
    return modifiedMs == ms;
}

QString TransferJob::changedSinceComparison(qsizetype count)
{
    return CountText::of(count, tr("%1 elemento è cambiato dopo il confronto e non è stato toccato"),
        tr("%1 elementi sono cambiati dopo il confronto e non sono stati toccati"));
}

QString TransferJob::changedSinceComparison(const QStringList& names)
{
    return changedSinceComparison(names.size()) + QLatin1String(":\n") + names.join(QLatin1Char('\n'));
}

QString TransferJob::problemsText(
    Kind kind, const QStringList& failures, const QStringList& otherSpellings, const QStringList& changed)
{
    QStringList parts;
    // A single failure stands without a heading, since its line already carries name and reason.
    // The two groups below have a heading even for one item.
    if (failures.size() == 1)
        parts << failures.first();
    else if (failures.size() > 1)
        parts << (kind == Kind::move ? CountText::of(
                      failures.size(), tr("%1 elemento non è stato spostato:"), tr("%1 elementi non sono stati spostati:"))
                                     : CountText::of(failures.size(), tr("%1 elemento non è stato copiato:"),
                                         tr("%1 elementi non sono stati copiati:")))
                + QLatin1Char('\n') + failures.join(QLatin1Char('\n'));
    if (!otherSpellings.isEmpty())
        parts << CountText::of(otherSpellings.size(),
                     tr("%1 elemento non è stato copiato: nella destinazione il suo nome è già di un elemento che differisce "
                        "solo per maiuscole e minuscole, e il volume non le distingue:"),
                     tr("%1 elementi non sono stati copiati: nella destinazione il loro nome è già di elementi che "
                        "differiscono solo per maiuscole e minuscole, e il volume non le distingue:"))
                + QLatin1Char('\n') + otherSpellings.join(QLatin1Char('\n'));
    if (!changed.isEmpty())
        parts << changedSinceComparison(changed);
    return parts.join(QLatin1Char('\n'));
}

QString TransferJob::title() const
{
    // A custom title wins even when it is empty; only an absent one is built from the pairs.
    if (m_customTitle)
        return *m_customTitle;
    const QString verb = m_kind == Kind::copy ? tr("Copia") : tr("Sposta");
    QString object;
    if (m_pairs.size() == 1)
        object = QStringLiteral("«") + shownName(m_pairs.first().source) + QStringLiteral("»");
    else
        object = tr("%1 elementi").arg(m_pairs.size());
    // Counted by cleaned path, so "/a/b" and "/a/b/" are one folder. With two or more the title
    // names no place.
    QSet<QString> folders;
    for (const Pair& pair : m_pairs)
        folders.insert(QDir::cleanPath(pair.folder.toLocalFile()));
    QString place;
    if (folders.size() == 1)
        place = tr(" in «%1»").arg(shownName(m_pairs.first().folder));
    return verb + QLatin1Char(' ') + object + place;
}

void TransferJob::togglePause()
{
    if (!isActive())
        return;
    // The flag is written before the state is published, so a slot on `stateChanged` finds both in
    // agreement.
    const bool paused = !m_control->paused();
    m_control->setPaused(paused);
    setState(paused ? State::paused : State::running);
}

void TransferJob::cancel()
{
    // Cancelled is set before the pause is lifted: in the other order, work waking from its pause
    // could see neither flag and carry on.
    m_control->setCancelled(true);
    m_control->setPaused(false);
    if (m_continuation)
        resolve(ConflictResolution::cancel, false);
}

void TransferJob::resolve(ConflictResolution answer, bool all)
{
    // Cancel is never remembered as the answer for all; an earlier choice or preset stays as it
    // was.
    if (all && answer != ConflictResolution::cancel)
        m_applyToAll = answer;
    if (m_conflict) {
        m_conflict.reset();
        emit conflictChanged();
    }
    if (m_continuation) {
        // Taken out of the member before it is answered: a promise set twice throws, and a second
        // `resolve` now finds nothing to do.
        const auto continuation = std::move(m_continuation);
        m_continuation.reset();
        continuation->set_value(answer);
    }
}

void TransferJob::beginQuestion(
    const QString& name, bool isDirectory, const std::shared_ptr<std::promise<ConflictResolution>>& answer)
{
    // Checked ahead of the preset, or a cancelled job with one would be told to go on with the
    // item.
    if (m_control->cancelled()) {
        answer->set_value(ConflictResolution::cancel);
        return;
    }
    if (m_applyToAll) {
        answer->set_value(*m_applyToAll);
        return;
    }
    if (m_dismissed) { // nobody would ever see the question
        answer->set_value(ConflictResolution::cancel);
        return;
    }
    if (m_continuation) // cannot happen: one worker per job asks one question at a time
        m_continuation->set_value(ConflictResolution::cancel);
    m_continuation = answer;
    m_conflict = Conflict { name, isDirectory };
    emit conflictChanged();
}

ConflictResolution TransferJob::askConflict(const QString& name, bool isDirectory)
{
    // On the job's own thread the loop below would block the event loop that has to deliver the
    // question.
    Q_ASSERT(QThread::currentThread() != thread());
    // Shared with the posted call, which may run after this function has returned on a cancel;
    // setting the answer is then harmless.
    auto answer = std::make_shared<std::promise<ConflictResolution>>();
    std::future<ConflictResolution> future = answer->get_future();
    QMetaObject::invokeMethod(
        this, [this, name, isDirectory, answer] { beginQuestion(name, isDirectory, answer); }, Qt::QueuedConnection);
    // The answer normally comes from the GUI thread; the cancel flag is looked at too, so
    // a worker is never left waiting on a GUI thread that has stopped.
    for (;;) {
        // The 100 ms slice bounds how long a cancel set only on the control goes unnoticed.
        if (future.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready)
            return future.get();
        if (m_control->cancelled())
            return ConflictResolution::cancel;
    }
}

void TransferJob::setState(const State& state)
{
    // States other than `failed` compare without their message, so a notice must come with the
    // change to `finished` or `cancelled`; sent afterwards in the same state, it is dropped.
    if (m_state == state)
        return;
    m_state = state;
    // Only the first start counts: resuming from a pause keeps the time, so the duration logged by
    // the queue includes pauses.
    if (m_state.value == State::running && !m_startedAt)
        m_startedAt = QDateTime::currentDateTimeUtc();
    emit stateChanged();
}

void TransferJob::setProgress(double progress)
{
    if (qFuzzyCompare(m_progress + 1.0, progress + 1.0) && m_progress == progress)
        return;
    m_progress = progress;
    emit progressChanged();
}

// A task's report posts fraction and name together; while the item stays the same, the repeated
// name ends here without a signal.
void TransferJob::setCurrentName(const QString& name)
{
    if (m_currentName == name)
        return;
    m_currentName = name;
    emit currentNameChanged();
}
