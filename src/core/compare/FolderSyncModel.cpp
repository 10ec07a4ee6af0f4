#include "FolderSyncModel.h"

#include "core/activity/ActivityLog.h"
#include "core/base/AppError.h"
#include "core/base/AppEvents.h"
#include "core/base/ArchiveCache.h"
#include "core/base/CountText.h"
#include "core/transfers/TransferJob.h"
#include "core/transfers/TransferQueue.h"
#include "core/transfers/TransferWorker.h"
#include "platform/FileOps.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace
{
QString tr(const char* text)
{
    return QCoreApplication::translate("FolderSyncModel", text);
}

QUrl standardized(const QUrl& url)
{
    if (!url.isLocalFile())
        return url;
    // The path's own bytes: a folder whose name is not UTF-8 keeps it.
    return FileOps::localUrl(FileOps::cleanPath(FileOps::nativePath(url)));
}

struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const Identity&) const = default;
};

std::optional<Identity> identity(const QByteArray& path)
{
    struct stat st {
    };
    if (::stat(path.constData(), &st) != 0)
        return std::nullopt;
    return Identity { st.st_dev, st.st_ino };
}

// Whether `inner` lies inside `outer`: some folder on the way from `inner` up to the
// root folder is `outer` itself (links in the path resolved, mounts compared by device
// and inode).
bool isInside(const QByteArray& inner, const std::optional<Identity>& outer)
{
    if (!outer)
        return false;
    char* resolved = ::realpath(inner.constData(), nullptr);
    if (!resolved)
        return false;
    QByteArray path(resolved);
    ::free(resolved);
    while (path != "/") {
        const qsizetype slash = path.lastIndexOf('/');
        path = slash > 0 ? path.left(slash) : QByteArray("/");
        if (identity(path) == outer)
            return true;
    }
    return false;
}

// Why two folders can't be synchronised with each other: they are one folder, or one lies
// inside the other (by their paths, or through links and mounts); none when they can.
std::optional<QString> foldersRefusal(const QByteArray& leftPath, const QByteArray& rightPath)
{
    const auto leftId = identity(leftPath);
    const auto rightId = identity(rightPath);
    if (leftPath == rightPath || (leftId && leftId == rightId))
        return tr("Le due cartelle sono la stessa.");
    const QByteArray leftSlash = leftPath.endsWith('/') ? leftPath : leftPath + '/';
    const QByteArray rightSlash = rightPath.endsWith('/') ? rightPath : rightPath + '/';
    if (leftPath.startsWith(rightSlash) || rightPath.startsWith(leftSlash) || isInside(leftPath, rightId)
        || isInside(rightPath, leftId))
        return tr("Una cartella è dentro l'altra: non si possono sincronizzare.");
    return std::nullopt;
}

// The entry at `rawId` (the relative path as the file system spells it) under the root
// folder `root`: the bytes find it whether or not its name is text.
QByteArray childPath(const QByteArray& root, const QByteArray& rawId)
{
    return rawId.isEmpty() ? root : root + '/' + rawId;
}

// The folder that holds the entry at `rawId` under `root`.
QByteArray parentPath(const QByteArray& root, const QByteArray& rawId)
{
    const qsizetype slash = rawId.lastIndexOf('/');
    return slash < 0 ? root : root + '/' + rawId.left(slash);
}

// A heading, then the first few of `items`, one a line (the activity log keeps them all).
QString listed(const QString& heading, const QStringList& items)
{
    constexpr qsizetype shown = 5;
    QString text = heading;
    for (qsizetype i = 0; i < items.size() && i < shown; ++i)
        text += QLatin1Char('\n') + items.at(i);
    if (items.size() > shown)
        text += QLatin1Char('\n')
            + CountText::of(items.size() - shown, tr("e %1 altro (nel registro delle attività)."),
                tr("e altri %1 (nel registro delle attività)."));
    return text;
}

// What the sheet says of removals that failed: how many, then which and why («name»:
// reason).
QString removalFailures(const QStringList& failures)
{
    return listed(
        CountText::of(failures.size(), tr("%1 elemento non è stato tolto:"), tr("%1 elementi non sono stati tolti:")), failures);
}

// What the sheet says of items left alone because they changed since the comparison.
QString changedItems(const QStringList& names)
{
    return listed(TransferJob::changedSinceComparison(names.size()) + QLatin1Char(':'), names);
}

// One side of a planned action as the comparison found it: the item at `path`, with the
// kind, size (files) and date of the comparison; not present: nothing stood there.
struct Expected {
    QByteArray path;
    TransferJob::Compared item;
};

Expected expected(const QByteArray& path, const SyncEntry& entry, const std::optional<SyncSide>& side)
{
    TransferJob::Compared item { side.has_value(), entry.isDirectory, {}, {}, entry.id };
    if (side) {
        item.size = side->size;
        if (side->modified)
            item.modifiedMs = side->modified->toMSecsSinceEpoch();
    }
    return { path, item };
}

enum class Found { asPlanned, gone, changed };

// Whether the item still is what the plan was made for.
Found check(const Expected& expected)
{
    struct stat st {
    };
    if (::lstat(expected.path.constData(), &st) != 0)
        return errno == ENOENT && !expected.item.present ? Found::asPlanned : Found::gone;
    return expected.item.matches(st) ? Found::asPlanned : Found::changed;
}

// The real-time clock now, in nanoseconds: what change times are written in.
qint64 clockNow()
{
    struct timespec now {
    };
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Whether `name` in the folder `at`, and everything inside it at any depth, is as it was
// at `since`: no change time later than that, which no program can set back (a file
// written, added, removed or renamed, deep inside too, moves the change time of the item
// or of the folder that holds it). Links are never followed, folders are opened without
// following one. 0 with `*changed` empty: unchanged; 0 with `*changed` set: the first
// item found changed (its path below the item, "." for the item itself); else the errno
// of what could not be looked at, which can't be proven unchanged either.
int unchangedSince(int at, const QByteArray& name, const QByteArray& below, qint64 since, QByteArray* changed)
{
    struct stat st {
    };
    if (::fstatat(at, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (qint64(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec > since) {
        *changed = below.isEmpty() ? QByteArray(".") : below;
        return 0;
    }
    if (!S_ISDIR(st.st_mode))
        return 0;
    const int fd = ::openat(at, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat opened {
    };
    if (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
        ::close(fd);
        *changed = below.isEmpty() ? QByteArray(".") : below; // replaced while looked at
        return 0;
    }
    QList<QByteArray> names;
    const int listed = FileOps::namesIn(fd, &names);
    int error = listed;
    for (qsizetype i = 0; error == 0 && changed->isEmpty() && i < names.size(); ++i)
        error = unchangedSince(fd, names.at(i), below.isEmpty() ? names.at(i) : below + '/' + names.at(i), since, changed);
    ::close(fd);
    return error;
}

// What a sync's copies failed to do and why, kept on their job as it ends (before the
// removals' failures join its text), without the items left because they changed before
// the job was queued, which the sheet names already: the sheet, still open, tells the rest.
constexpr char kCopyFailure[] = "brivelCopyFailure";

void keepCopyFailure(TransferJob* job)
{
    QObject::connect(job, &TransferJob::stateChanged, job, [job] {
        const TransferJob::State state = job->state();
        if (!state.isFinal() || job->property(kCopyFailure).isValid())
            return;
        QString own = state.value == TransferJob::State::failed ? state.message : QString();
        // The items left as changed come last: when they are only those named before, the
        // sheet has them.
        const QStringList before = job->changedBeforeQueued();
        const QString named = TransferJob::changedSinceComparison(before);
        if (!before.isEmpty() && own.endsWith(named))
            own.chop(named.size());
        job->setProperty(kCopyFailure, own.trimmed());
    });
}

// The copies' job of a sync whose removals failed ends failed, its text naming those
// items after its own: the queue writes the sync's one entry from it. Its end is
// changed as it is published, before the queue reads it. A job cancelled by the user stays
// cancelled.
void reportProblemsWith(TransferJob* job, const QString& notRemoved)
{
    auto told = std::make_shared<bool>(false);
    QObject::connect(job, &TransferJob::stateChanged, job, [job, notRemoved, told] {
        const TransferJob::State state = job->state();
        if (*told || (state.value != TransferJob::State::finished && state.value != TransferJob::State::failed))
            return;
        *told = true;
        job->setState(TransferJob::State::failure(
            state.value == TransferJob::State::failed ? state.message + QLatin1Char('\n') + notRemoved : notRemoved));
    });
}
} // namespace

QList<SyncMode> SyncModes::all()
{
    return { SyncMode::updateRight, SyncMode::mirrorRight, SyncMode::twoWay, SyncMode::updateLeft };
}

QString SyncModes::title(SyncMode mode)
{
    switch (mode) {
    case SyncMode::updateRight:
        return tr("Aggiorna destra (sinistra → destra)");
    case SyncMode::mirrorRight:
        return tr("Specchio a destra (elimina i file in più)");
    case SyncMode::twoWay:
        return tr("Bidirezionale");
    case SyncMode::updateLeft:
        return tr("Aggiorna sinistra (destra → sinistra)");
    }
    return {};
}

QString SyncModes::rawValue(SyncMode mode)
{
    static const char* names[] = { "updateRight", "mirrorRight", "twoWay", "updateLeft" };
    return QString::fromLatin1(names[int(mode)]);
}

std::optional<SyncMode> SyncModes::fromRawValue(const QString& raw)
{
    for (SyncMode mode : all())
        if (rawValue(mode) == raw)
            return mode;
    return std::nullopt;
}

FolderSyncModel::FolderSyncModel(const QUrl& left, const QUrl& right, QObject* parent)
    : QObject(parent)
    , m_left(standardized(left))
    , m_right(standardized(right))
{
    analyze();
}

FolderSyncModel::~FolderSyncModel()
{
    if (m_scanCancel)
        m_scanCancel->store(true);
}

void FolderSyncModel::setMode(SyncMode mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    emit changed();
}

void FolderSyncModel::setCompareContent(bool on)
{
    if (on == m_compareContent)
        return;
    m_compareContent = on;
    emit changed();
    analyze();
}

void FolderSyncModel::setIncludeHidden(bool on)
{
    if (on == m_includeHidden)
        return;
    m_includeHidden = on;
    emit changed();
    analyze();
}

void FolderSyncModel::setShowIdentical(bool on)
{
    if (on == m_showIdentical)
        return;
    m_showIdentical = on;
    emit changed();
}

void FolderSyncModel::setMessage(std::optional<QString> message)
{
    m_message = std::move(message);
}

void FolderSyncModel::analyze()
{
    startAnalysis(false);
}

void FolderSyncModel::startAnalysis(bool afterSync)
{
    ++m_generation;
    if (!afterSync)
        m_syncProblems.reset();
    if (m_scanCancel)
        m_scanCancel->store(true);
    m_scanCancel.reset();
    m_excluded.clear();
    // The sync reads and writes through the local file system only.
    if (!m_left.isLocalFile() || !m_right.isLocalFile()) {
        m_entries.clear();
        m_isAnalyzing = false;
        m_message = tr("Si possono sincronizzare solo cartelle locali.");
        emit changed();
        return;
    }
    m_message = m_syncProblems;
    m_isAnalyzing = true;
    // Copies of the last sync still to run would show as differences and be planned
    // again: the comparison waits until they have ended.
    QObject::disconnect(m_syncJobWatch);
    if (const std::shared_ptr<TransferJob> job = m_syncJob.lock(); job && !job->state().isFinal()) {
        const quint64 generation = m_generation;
        m_syncJobWatch = connect(job.get(), &TransferJob::stateChanged, this, [this, generation] {
            const std::shared_ptr<TransferJob> waited = m_syncJob.lock();
            if (generation != m_generation || (waited && !waited->state().isFinal()))
                return;
            // Files the copies left as they were show as differences again: the sheet says why.
            if (const QString failed = waited ? waited->property(kCopyFailure).toString() : QString(); !failed.isEmpty()) {
                const QString copies = tr("Alcuni file non sono stati copiati:") + QLatin1Char('\n') + failed;
                m_syncProblems = m_syncProblems ? *m_syncProblems + QLatin1Char('\n') + copies : copies;
            }
            startAnalysis(true);
        });
        emit changed();
        return;
    }
    m_syncJob.reset();
    emit changed();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    m_scanCancel = cancel;
    const quint64 generation = m_generation;
    const bool content = m_compareContent;
    const bool hidden = m_includeHidden;
    const QByteArray leftPath = FileOps::nativePath(m_left);
    const QByteArray rightPath = FileOps::nativePath(m_right);
    QPointer<FolderSyncModel> self(this);
    // Even the look at the two folders runs here: a folder on a volume that does not
    // answer holds this thread, never the window.
    QThreadPool::globalInstance()->start([self, leftPath, rightPath, content, hidden, cancel, generation] {
        Analysis analysis;
        analysis.comparedAt = clockNow();
        analysis.refusal = foldersRefusal(leftPath, rightPath);
        if (!analysis.refusal)
            analysis.result = SyncEngine::scan(leftPath, rightPath, content, hidden, cancel.get());
        if (cancel->load())
            return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, analysis = std::move(analysis), generation]() mutable {
                if (self)
                    self->finishAnalysis(std::move(analysis), generation);
            },
            Qt::QueuedConnection);
    });
}

void FolderSyncModel::finishAnalysis(Analysis analysis, quint64 generation)
{
    if (generation != m_generation)
        return;
    m_scanCancel.reset();
    m_isAnalyzing = false;
    m_planSpent = false;
    if (analysis.refusal) {
        m_entries.clear();
        m_message = analysis.refusal;
        emit changed();
        return;
    }
    SyncEngine::Result& result = analysis.result;
    QStringList problems;
    if (m_syncProblems)
        problems << *m_syncProblems;
    if (result.nested) {
        m_entries.clear();
        problems << tr("Una cartella è dentro l'altra: non si possono sincronizzare.");
    } else if (!result.rootError.isEmpty()) {
        m_entries.clear();
        problems << tr("Impossibile leggere le cartelle: %1").arg(result.rootError);
    } else {
        m_entries = std::move(result.entries);
        m_entriesLeft = m_left;
        m_entriesRight = m_right;
        m_comparedAt = analysis.comparedAt;
        int folders = 0;
        int files = 0;
        for (const SyncEntry& e : std::as_const(m_entries))
            if (!e.error.isEmpty())
                ++(e.status == SyncStatus::folder ? folders : files);
        if (folders > 0)
            problems << CountText::of(folders, tr("%1 cartella non si può leggere: resta com'è."),
                tr("%1 cartelle non si possono leggere: restano come sono."));
        if (files > 0)
            problems << CountText::of(
                files, tr("%1 file non si può leggere: resta com'è."), tr("%1 file non si possono leggere: restano come sono."));
    }
    m_message = problems.isEmpty() ? std::nullopt : std::optional(problems.join(QLatin1Char(' ')));
    emit changed();
}

void FolderSyncModel::swap()
{
    std::swap(m_left, m_right);
    emit changed();
    analyze();
}

SyncAction FolderSyncModel::action(SyncStatus status, SyncMode mode)
{
    using A = SyncAction;
    using M = SyncMode;
    switch (status) {
    case SyncStatus::onlyLeft:
        return mode == M::updateLeft ? A::none : A::copyRight;
    case SyncStatus::onlyRight:
        return mode == M::updateRight ? A::none : mode == M::mirrorRight ? A::deleteRight : A::copyLeft;
    case SyncStatus::leftNewer:
        return mode == M::updateLeft ? A::none : A::copyRight;
    case SyncStatus::rightNewer:
        return mode == M::updateRight ? A::none : mode == M::mirrorRight ? A::copyRight : A::copyLeft;
    case SyncStatus::different:
        return mode == M::twoWay ? A::none : mode == M::updateLeft ? A::copyLeft : A::copyRight;
    case SyncStatus::typeMismatch:
    case SyncStatus::identical:
    case SyncStatus::folder:
        return A::none;
    }
    return A::none;
}

SyncAction FolderSyncModel::action(const SyncEntry& entry) const
{
    // What could not be read is left as it is: a copy would replace a file that may
    // differ from nothing, or one whose source can't be read.
    if (!entry.error.isEmpty())
        return SyncAction::none;
    return action(entry.status, m_mode);
}

QList<SyncEntry> FolderSyncModel::visibleEntries() const
{
    if (m_showIdentical)
        return m_entries;
    QList<SyncEntry> out;
    for (const SyncEntry& e : m_entries) {
        if (e.status == SyncStatus::identical || (e.status == SyncStatus::folder && !e.hasChanges))
            continue;
        out.append(e);
    }
    return out;
}

QList<FolderSyncModel::PlanItem> FolderSyncModel::plan() const
{
    QList<PlanItem> out;
    if (m_planSpent)
        return out;
    for (const SyncEntry& e : m_entries) {
        const SyncAction a = action(e);
        if (a != SyncAction::none && !m_excluded.contains(e.rawId))
            out.append({ e, a });
    }
    return out;
}

void FolderSyncModel::toggle(const SyncEntry& entry)
{
    if (!m_excluded.remove(entry.rawId))
        m_excluded.insert(entry.rawId);
    emit changed();
}

void FolderSyncModel::execute(std::function<void(bool)> done)
{
    const QList<PlanItem> items = plan();
    // A plan made for other folders (the sides were just swapped and the new comparison
    // is still running) would copy the wrong way round.
    if (items.isEmpty() || m_isAnalyzing || m_isApplying || m_entriesLeft != m_left || m_entriesRight != m_right) {
        if (done)
            done(false);
        return;
    }
    // A browsed archive's entries are a temporary copy: a plan that would change that side
    // (copies into it, removals from it) is refused whole, before anything is done.
    // Each side asked once, not once per item.
    const auto changesLeft
        = [](const PlanItem& item) { return item.action == SyncAction::copyLeft || item.action == SyncAction::deleteLeft; };
    std::optional<QString> refused;
    if (std::any_of(items.cbegin(), items.cend(), changesLeft))
        refused = ArchiveCache::refusal(m_left);
    if (!refused && std::any_of(items.cbegin(), items.cend(), std::not_fn(changesLeft)))
        refused = ArchiveCache::refusal(m_right);
    if (refused) {
        setMessage(refused);
        emit changed();
        if (done)
            done(false);
        return;
    }
    m_isApplying = true;
    emit changed();
    const QUrl left = m_left;
    const QUrl right = m_right;
    const QString title
        = CountText::of(items.size(), tr("Sincronizza «%2» ↔ «%3» (%1 azione)"), tr("Sincronizza «%2» ↔ «%3» (%1 azioni)"))
              .arg(left.fileName(), right.fileName());

    // Paths are built from the bytes the disk has, and copies travel as URLs that keep
    // them: names that are not UTF-8 are synchronised like any other.
    const QByteArray leftRoot = FileOps::nativePath(left);
    const QByteArray rightRoot = FileOps::nativePath(right);
    // The plan was made when the folders were compared, maybe long ago: each action is
    // taken only while what it acts on is still as compared. An item to remove, an item to
    // copy and the item a copy replaces (or the free name it takes) are checked right
    // before; one that changed meanwhile is left alone and named.
    struct Removal {
        Expected item;
        QString shown; // the entry's path as shown
    };
    struct Copy {
        TransferJob::Pair pair;
        Expected source;
        Expected target;
        QString shown;
    };
    QList<Removal> removals;
    QList<Copy> copies;
    for (const PlanItem& item : items) {
        const SyncEntry& entry = item.entry;
        const QByteArray& id = entry.rawId;
        const Expected leftSide = expected(childPath(leftRoot, id), entry, entry.left);
        const Expected rightSide = expected(childPath(rightRoot, id), entry, entry.right);
        switch (item.action) {
        case SyncAction::deleteRight:
            removals.append({ rightSide, entry.id });
            break;
        case SyncAction::deleteLeft:
            removals.append({ leftSide, entry.id });
            break;
        case SyncAction::copyRight:
            copies.append({ { FileOps::localUrl(leftSide.path), FileOps::localUrl(parentPath(rightRoot, id)), rightSide.item },
                leftSide, rightSide, entry.id });
            break;
        case SyncAction::copyLeft:
            copies.append({ { FileOps::localUrl(rightSide.path), FileOps::localUrl(parentPath(leftRoot, id)), leftSide.item },
                rightSide, leftSide, entry.id });
            break;
        case SyncAction::none:
            break;
        }
    }

    QPointer<FolderSyncModel> self(this);
    const qint64 comparedAt = m_comparedAt;
    QThreadPool::globalInstance()->start([self, removals, copies, title, done, comparedAt] {
        QStringList failures;
        QStringList changed;
        for (const Removal& removal : removals) {
            // One gone meanwhile is tried all the same: the failure says it is not there.
            const Found found = check(removal.item);
            if (found == Found::changed) {
                changed << tr("«%1»").arg(removal.shown);
                continue;
            }
            // A folder's own date says nothing of a file written deep inside it: everything
            // it holds must be as it was when the folders were compared.
            if (found == Found::asPlanned) {
                QByteArray inside;
                const int error = unchangedSince(AT_FDCWD, removal.item.path, {}, comparedAt, &inside);
                if (error != 0) {
                    failures << tr("«%1»: impossibile controllare che cosa contiene (%2).")
                                    .arg(removal.shown, clauseOf(FileOps::errorText(error)));
                    continue;
                }
                if (inside == ".") {
                    changed << tr("«%1»").arg(removal.shown);
                    continue;
                }
                if (!inside.isEmpty()) {
                    changed << tr("«%1» (dentro è cambiato «%2»)")
                                   .arg(removal.shown, FileOps::displayPath(FileOps::pathText(inside)));
                    continue;
                }
            }
            if (const int error = FileOps::moveToTrash(removal.item.path))
                failures << tr("«%1»: %2").arg(removal.shown, FileOps::errorText(error));
        }
        // A copy whose source is gone is handed on all the same: its job says so. A target
        // gone meanwhile loses nothing to the copy. A free name held now by another spelling
        // of it, on a volume that ignores letter case, is handed on too: the job, which
        // looks at it again, says so, rather than calling it a change.
        QList<TransferJob::Pair> pairs;
        for (const Copy& copy : copies) {
            const bool targetChanged = check(copy.target) == Found::changed
                && (copy.target.item.present || !TransferWorker::otherSpelling(copy.target.path));
            if (targetChanged || check(copy.source) == Found::changed)
                changed << tr("«%1»").arg(copy.shown);
            else
                pairs.append(copy.pair);
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, pairs, title, failures, changed, done] {
                // One sync, one entry in the activity log. Removals that failed and items left
                // because they changed make it a failure naming each of them: the copies' job,
                // when there is one, ends failed with them (and writes the entry); else the
                // entry is written here. The job may wait in the queue while the user works on:
                // it checks each target again right before it copies, and names what it left
                // under the same heading as the items left here.
                const QString notRemoved = failures.isEmpty()
                    ? QString()
                    : CountText::of(
                          failures.size(), tr("%1 elemento non è stato tolto:"), tr("%1 elementi non sono stati tolti:"))
                        + QLatin1Char('\n') + failures.join(QLatin1Char('\n'));
                std::shared_ptr<TransferJob> job;
                if (!pairs.isEmpty()) {
                    job = TransferJob::make(TransferJob::Kind::copy, pairs, title, ConflictResolution::replace);
                    job->setChangedBeforeQueued(changed);
                    keepCopyFailure(job.get());
                    if (!notRemoved.isEmpty())
                        reportProblemsWith(job.get(), notRemoved);
                    TransferQueue::shared().enqueue(job);
                } else {
                    QStringList logged;
                    if (!notRemoved.isEmpty())
                        logged << notRemoved;
                    if (!changed.isEmpty())
                        logged << TransferJob::changedSinceComparison(changed);
                    const QString problems = logged.join(QLatin1Char('\n'));
                    ActivityLog::shared().add(
                        ActivityEntry(title, problems.isEmpty() ? ActivityEntry::Outcome::ok : ActivityEntry::Outcome::failed,
                            problems.isEmpty() ? std::nullopt : std::optional(problems)));
                }
                AppEvents::postFilesChanged();
                if (self) {
                    self->m_isApplying = false;
                    self->m_planSpent = true; // a plan never runs twice
                    self->m_syncJob = job;
                    if (!failures.isEmpty() || !changed.isEmpty()) {
                        // The sheet stays open to tell which items and why; what is left to
                        // do is compared anew once the copies have ended.
                        QStringList sheet;
                        if (!failures.isEmpty())
                            sheet << removalFailures(failures);
                        if (!changed.isEmpty())
                            sheet << changedItems(changed);
                        self->m_syncProblems = sheet.join(QLatin1Char('\n'));
                        self->startAnalysis(true);
                    } else {
                        emit self->changed();
                    }
                }
                if (done)
                    done(true);
            },
            Qt::QueuedConnection);
    });
}
