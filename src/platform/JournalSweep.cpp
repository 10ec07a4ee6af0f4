#include "JournalSweep.h"

#include "ClaimJournal.h"
#include "FileOps.h"
#include "JournalRecord.h"
#include "OwnTemporary.h"
#include "RecordFile.h"
#include "UniqueFd.h"

#include <QDateTime>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Kind = JournalRecord::Kind;
using Entry = JournalRecord::Entry;
using Why = JournalSweep::Why;

std::atomic<qint64> g_lifeMarginMs { 2000 };

// A record under its dot name that nobody locks, that is not whole and that is this old
// was left by a process killed while it wrote it: it never had an item.
constexpr qint64 stagedAge = 60;
// A record whose volume stays away this long is given up (its items are not touched).
constexpr qint64 awayLimit = 30 * 24 * 3600;
// The records one sweep looks at; the rest wait for the next.
constexpr int recordsPerSweep = 256;
// A claim is made right after its record is written: an empty item made more than this
// after it (or before it) is not that claim. Times on FAT are kept to 2 s.
constexpr qint64 claimMadeWithin = 30;
constexpr qint64 clockGrain = 2;
// How deep a temporary folder is looked into for changes; deeper counts as changed.
constexpr int changeDepth = 128;

// Our hidden name forms: an item under one of them that no record names was left by a run
// whose record was lost.
constexpr const char* hiddenForms[] = { ".brivel-rename-", ".brivel-partial-", ".brivel-extract-", ".brivel-save-" };

qint64 nanoseconds(const struct timespec& time)
{
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

bool isEmptyItem(const QByteArray& path, char type)
{
    if (type != 'd') {
        struct stat st {
        };
        return ::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
    }
    DIR* dir = ::opendir(path.constData());
    if (!dir)
        return false;
    bool empty = true;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return empty;
}

// Whether anything in the folder open as `folder` changed after `limit` (nanoseconds since
// the epoch), looked at through the folder's own descriptors, never through a link.
bool changedAfter(int folder, qint64 limit, int depth)
{
    if (depth > changeDepth)
        return true;
    QList<QByteArray> names;
    if (FileOps::namesIn(folder, &names) != 0)
        return true;
    for (const QByteArray& name : std::as_const(names)) {
        struct stat st {
        };
        if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return true;
        if (nanoseconds(st.st_ctim) > limit)
            return true;
        if (S_ISDIR(st.st_mode)) {
            const UniqueFd inner(::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!inner.isOpen() || changedAfter(inner.get(), limit, depth + 1))
                return true;
        }
    }
    return false;
}

// Whether the temporary folder `path` (the item `now`) holds anything changed after its
// maker's last sign of life.
bool holdsChanges(const QByteArray& path, const ItemIdentity& now, qint64 touched)
{
    const UniqueFd folder(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {
    };
    if (!folder.isOpen() || ::fstat(folder.get(), &st) != 0 || !ItemIdentity::of(st).isSameItem(now))
        return true;
    return changedAfter(folder.get(), touched + g_lifeMarginMs.load() * 1000000, 0);
}

// Whether the folder stands on a file system of the type recorded.
bool sameVolumeKind(const QByteArray& folder, const ItemIdentity& recorded)
{
    struct statfs fs {
    };
    return recorded.fileSystem != 0 && ::statfs(folder.constData(), &fs) == 0
        && quint64(quint32(fs.f_type)) == recorded.fileSystem;
}

// What a sweep's look at one record came to.
struct Outcome {
    int removed = 0;
    int putBack = 0;
    bool keep = false; // the record waits for a later sweep
    QList<JournalSweep::Left> left;
    QList<JournalSweep::Restored> restored;
    QList<Entry> waiting; // its entries that wait
};

enum class Verdict {
    done, // nothing more to do: the record may go
    wait, // to be looked at again by a later sweep
    act, // acted on: the record may go
    left, // named: the record may go
    leftWaiting, // named, and to be looked at (and named) again
};

// Looks at one entry and acts on it when it is provably the item recorded, as the class
// says. `stop` says the sweep no longer waits for this record: nothing more is done then.
// `quiet`: only a claim or a temporary that can be released is acted on; nothing is named
// and whatever is in doubt waits for a sweep.
class Settler final
{
public:
    Settler(const JournalRecord& record, const Entry& entry, Outcome& out, const std::function<bool()>& stop, bool quiet)
        : m_record(record)
        , m_entry(entry)
        , m_out(out)
        , m_stop(stop)
        , m_quiet(quiet)
    {
    }

    Verdict settle()
    {
        ClaimJournal::reach(ClaimJournal::Step::checking, m_entry.path);
        if (m_stop())
            return Verdict::wait;
        if (m_record.kind == Kind::remote)
            return leave(Why::remote);
        if (m_quiet && m_record.kind != Kind::claim && m_record.kind != Kind::temporary)
            return Verdict::wait;
        const std::optional<ItemIdentity> now = ItemIdentity::of(m_entry.path);
        const int lookError = errno;
        if (m_stop())
            return Verdict::wait;
        if (!now)
            return gone(lookError);
        m_now = *now;
        m_judged = m_entry.identity && m_entry.identity->isComparable(m_now, m_record.boot);
        switch (m_record.kind) {
        case Kind::claim:
            return claim();
        case Kind::temporary:
            return temporary();
        case Kind::hidden:
            return hidden();
        case Kind::replaced:
            return replaced();
        case Kind::remote:
            break;
        }
        return Verdict::done;
    }

private:
    Verdict leave(Why why, const QByteArray& former = {}, int error = 0, bool again = false)
    {
        if (m_quiet)
            return Verdict::wait;
        m_out.left.append({ m_entry.path, former, why, error });
        return again ? Verdict::leftWaiting : Verdict::left;
    }

    // The item is not there: used, put back or removed already, unless its volume is away.
    Verdict gone(int lookError)
    {
        if (lookError != ENOENT && lookError != ENOTDIR)
            return Verdict::wait; // the volume answers with a fault: later
        const QByteArray folder = FileOps::folderPath(m_entry.path);
        struct stat st {
        };
        const bool folderHere = ::stat(folder.constData(), &st) == 0 && S_ISDIR(st.st_mode);
        if (m_stop())
            return Verdict::wait;
        // A volume mounted again may have another device number: the folder then stands on
        // a file system of the kind recorded.
        if (folderHere
            && (!m_entry.identity || quint64(st.st_dev) == m_entry.identity->device || sameVolumeKind(folder, *m_entry.identity)))
            return Verdict::done;
        const bool tooOld = m_record.made > 0 && QDateTime::currentSecsSinceEpoch() - m_record.made > awayLimit;
        return tooOld ? Verdict::done : Verdict::wait;
    }

    // Right before acting: still the very item looked at, untouched.
    bool stillAsSeen(bool empty)
    {
        const std::optional<ItemIdentity> again = ItemIdentity::of(m_entry.path);
        return !m_stop() && again && again->isUntouched(m_now) && (!empty || isEmptyItem(m_entry.path, again->type));
    }

    Verdict removeIt(bool empty, Why failure)
    {
        if (!stillAsSeen(empty))
            return m_quiet ? Verdict::wait : Verdict::done;
        if (OwnTemporary::remove(m_entry.path, m_now)) {
            ++m_out.removed;
            return Verdict::act;
        }
        return leave(failure, {}, errno);
    }

    // An empty item whose record has no identity that can be judged: the claim made, when
    // it is of the kind made for the item that was to take its place, that item still
    // stands where it was (so it never took the claim's place), and it was made when the
    // record was written.
    bool isUnjudgedClaimOurs() const
    {
        if (m_entry.home.isEmpty() || m_record.made <= 0)
            return false;
        const std::optional<ItemIdentity> source = ItemIdentity::of(m_entry.home);
        if (!source)
            return false;
        if (m_entry.homeIdentity && m_entry.homeIdentity->isComparable(*source, m_record.boot)
            && !m_entry.homeIdentity->isSameItem(*source))
            return false;
        if (m_now.type != (source->type == 'd' ? 'd' : 'f'))
            return false;
        auto madeThen = [this](qint64 seconds) {
            return seconds >= m_record.made - clockGrain && seconds <= m_record.made + claimMadeWithin;
        };
        return madeThen(m_now.changedSeconds) && (m_now.bornSeconds == 0 || madeThen(m_now.bornSeconds));
    }

    Verdict claim()
    {
        const bool empty = isEmptyItem(m_entry.path, m_now.type);
        if (m_judged) {
            const ItemIdentity& was = *m_entry.identity;
            if (!was.isSameItem(m_now))
                return Verdict::done; // another item has the name: ours is gone
            if (!was.isUntouched(m_now))
                return leave(Why::unprovenClaim);
            if (!empty)
                return leave(Why::filledClaim);
        } else if (!empty) {
            // The item that was to take the claim's place did, or the claim was filled since.
            const bool sourceStands = !m_entry.home.isEmpty() && FileOps::entryExists(m_entry.home);
            return sourceStands ? leave(Why::filledClaim) : Verdict::done;
        } else if (!isUnjudgedClaimOurs()) {
            // Gone from where it was: the item that was to take the claim's place may be
            // this very empty item, moved there.
            const bool sourceGone = !m_entry.home.isEmpty() && !FileOps::entryExists(m_entry.home);
            return sourceGone ? Verdict::done : leave(Why::unprovenClaim);
        }
        return removeIt(true, Why::claimNotRemoved);
    }

    Verdict temporary()
    {
        if (m_judged && !m_entry.identity->isSameItem(m_now))
            return Verdict::done; // another item took the name since
        // Ours: by its identity, or by the random name given it before anything stood there
        // (nothing but the temporary ever stands under it: what a replacement swaps in is
        // written down as the replaced item first).
        if (m_now.type == 'd' && holdsChanges(m_entry.path, m_now, m_record.touched))
            return leave(Why::changedTemporary, {}, 0, true);
        return removeIt(false, Why::temporaryNotRemoved);
    }

    Verdict hidden()
    {
        // What stands under the hidden name is the empty claim made to move the item there,
        // while the item itself never left its name: seen so by identity, or, where that
        // can't be judged, because an item stands at its name and the item recorded was
        // not an empty one of that kind.
        bool strayClaim = false;
        if (m_judged && !m_entry.identity->isSameItem(m_now)) {
            const std::optional<ItemIdentity> home = ItemIdentity::of(m_entry.home);
            strayClaim = home && m_entry.identity->isComparable(*home, m_record.boot) && m_entry.identity->isSameItem(*home);
            if (strayClaim && !isEmptyItem(m_entry.path, m_now.type))
                return leave(Why::strayUnderHiddenName, m_entry.home);
        } else if (!m_judged && m_entry.identity && isEmptyItem(m_entry.path, m_now.type) && FileOps::entryExists(m_entry.home)
            && (m_entry.identity->type != m_now.type || m_entry.identity->size > 0)) {
            strayClaim = true;
        }
        if (strayClaim)
            return removeIt(true, Why::claimNotRemoved);
        return putBack(m_entry.home, m_entry.also);
    }

    // Moves the item to `home`, or `also` when that is taken, never replacing anything.
    Verdict putBack(const QByteArray& home, const QByteArray& also)
    {
        if (m_stop())
            return Verdict::wait;
        QByteArray at = home;
        int result = home.isEmpty() ? EINVAL : FileOps::renameNoReplace(m_entry.path, home);
        if ((result == EEXIST || home.isEmpty()) && !also.isEmpty()) {
            at = also;
            result = FileOps::renameNoReplace(m_entry.path, also);
        }
        if (result == 0) {
            ++m_out.putBack;
            m_out.restored.append({ at, false });
            return Verdict::act;
        }
        return leave(result == EEXIST ? Why::namesTaken : Why::notPutBack, home.isEmpty() ? also : home, result, true);
    }

    // The old item of a replacement goes to the Trash as the item of its name. Written down
    // before the two items swap names, the record also names the new item: found still
    // under the hidden name, the swap never happened, and the new item goes back where it
    // came from (the source of a move) or, a copy, goes.
    Verdict replaced()
    {
        const bool newItem = m_entry.homeIdentity && m_entry.homeIdentity->isComparable(m_now, m_record.boot)
            && m_entry.homeIdentity->isSameItem(m_now);
        if (newItem)
            return m_entry.also.isEmpty() ? removeIt(false, Why::temporaryNotRemoved) : putBack(m_entry.also, {});
        if (m_judged && !m_entry.identity->isSameItem(m_now))
            return leave(Why::unknownUnderOurName, m_entry.home);
        if (m_stop())
            return Verdict::wait;
        const int trashed = FileOps::moveToTrash(m_entry.path, m_entry.home);
        if (trashed != 0)
            return leave(Why::notTrashed, m_entry.home, trashed, true);
        ++m_out.putBack;
        m_out.restored.append({ m_entry.home, true });
        return Verdict::act;
    }

    const JournalRecord& m_record;
    const Entry& m_entry;
    Outcome& m_out;
    const std::function<bool()>& m_stop;
    const bool m_quiet;
    ItemIdentity m_now;
    bool m_judged = false;
};

// The items under our hidden name forms in the folders of `record` that no record names.
void nameUnrecorded(const JournalRecord& record, const std::set<QByteArray>& recorded, Outcome& out)
{
    if (record.kind == Kind::claim || record.kind == Kind::remote)
        return;
    std::set<QByteArray> folders;
    for (const Entry& entry : record.entries)
        folders.insert(FileOps::folderPath(entry.path));
    for (const QByteArray& folder : folders) {
        DIR* dir = ::opendir(folder.constData());
        if (!dir)
            continue;
        QList<QByteArray> found;
        while (const dirent* item = ::readdir(dir)) {
            const QByteArray name(item->d_name);
            if (std::any_of(std::begin(hiddenForms), std::end(hiddenForms),
                    [&name](const char* form) { return name.startsWith(form) && name.size() > qsizetype(std::strlen(form)); }))
                found.append(FileOps::joinedPath(folder, name));
        }
        ::closedir(dir);
        for (const QByteArray& path : std::as_const(found)) {
            // Named only when no record names it, an operation under way included.
            if (recorded.count(FileOps::cleanPath(path)) == 0 && !ClaimJournal::heldAt(path))
                out.left.append({ path, {}, Why::unrecorded, 0 });
        }
    }
}

Outcome settleRecord(const JournalRecord& record, const std::set<QByteArray>& recorded, const std::function<bool()>& stop)
{
    Outcome out;
    for (const Entry& entry : record.entries) {
        const Verdict verdict = Settler(record, entry, out, stop, false).settle();
        if (verdict == Verdict::wait || verdict == Verdict::leftWaiting) {
            out.keep = true;
            out.waiting.append(entry);
        }
    }
    if (!stop())
        nameUnrecorded(record, recorded, out);
    return out;
}

// A record a sweep has locked.
struct Locked {
    QByteArray name;
    QByteArray path;
    int fd = -1;
    JournalRecord record;
    bool staged = false; // found under its dot name
};

// Opens and locks the record `name` unless a live process holds it; marks it held by this
// process. None when it is not to be looked at now.
std::optional<Locked> lockAndRead(const QByteArray& journal, const QByteArray& name)
{
    if (!ClaimJournal::hold(name))
        return std::nullopt;
    Locked locked { name, journal + '/' + name, -1, {}, false };
    struct stat st {
    };
    locked.fd = RecordFile::openUnheld(locked.path, ClaimJournal::recordLimit, &st);
    if (locked.fd < 0) {
        ClaimJournal::letGo(name);
        return std::nullopt;
    }
    locked.record = JournalRecord::fromText(RecordFile::readAll(locked.fd, ClaimJournal::recordLimit));
    locked.record.touched = nanoseconds(st.st_mtim);
    return locked;
}

void release(Locked& locked)
{
    ::close(locked.fd);
    ClaimJournal::letGo(locked.name);
}

// The records of the journal, and its dot names apart.
void listJournal(const QByteArray& journal, std::vector<QByteArray>* records, std::vector<QByteArray>* staged)
{
    DIR* dir = ::opendir(journal.constData());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.startsWith(RecordFile::stagedPrefix))
            staged->push_back(name);
        else if (!name.startsWith('.'))
            records->push_back(name);
    }
    ::closedir(dir);
    std::sort(records->begin(), records->end());
}

// Every path a record of the journal names, held or not.
std::set<QByteArray> recordedPaths(const QByteArray& journal)
{
    std::vector<QByteArray> names;
    std::vector<QByteArray> staged;
    listJournal(journal, &names, &staged);
    names.insert(names.end(), staged.begin(), staged.end());
    std::set<QByteArray> paths;
    for (const QByteArray& name : names) {
        const UniqueFd fd(::open((journal + '/' + name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd.isOpen())
            continue;
        for (const Entry& entry : JournalRecord::fromText(RecordFile::readAll(fd.get(), ClaimJournal::recordLimit)).entries)
            paths.insert(FileOps::cleanPath(entry.path));
    }
    return paths;
}

bool isUnder(const JournalRecord& record, const QList<QByteArray>& roots)
{
    if (roots.isEmpty())
        return true;
    return std::any_of(record.entries.cbegin(), record.entries.cend(), [&roots](const Entry& entry) {
        const QByteArray path = FileOps::cleanPath(entry.path);
        return std::any_of(roots.cbegin(), roots.cend(),
            [&path](const QByteArray& root) { return path == root || path.startsWith(root == "/" ? root : root + '/'); });
    });
}

// One record looked at on a thread of its own, so that a volume that does not answer holds
// up only its own record.
struct Task {
    Locked locked;
    std::atomic<bool> abandoned { false };
    bool finished = false;
    Outcome outcome;
};

struct Phase {
    std::mutex lock;
    std::condition_variable ended;
    int running = 0;
};

// Writes what waits of a record in place of the record (a record found under its dot name
// gets a name of its own), keeping its maker's time, boot and last sign of life.
void keepWaiting(const Locked& locked, const QList<Entry>& waiting)
{
    const QByteArray journal = locked.path.left(locked.path.size() - locked.name.size() - 1);
    JournalRecord record = locked.record;
    record.entries = waiting;
    RecordFile::Options options;
    options.replacing = !locked.staged;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
        fd = RecordFile::publish(journal, locked.staged ? FileOps::randomTag() : locked.name, record.toText(), options);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return;
    const struct timespec touched[2] = { { time_t(record.touched / 1000000000), long(record.touched % 1000000000) },
        { time_t(record.touched / 1000000000), long(record.touched % 1000000000) } };
    ::futimens(fd, touched);
    ::close(fd);
    if (locked.staged)
        ::unlink(locked.path.constData());
}

void finish(Task& task)
{
    const Locked& locked = task.locked;
    if (!task.abandoned.load()) {
        if (!task.outcome.keep)
            ::unlink(locked.path.constData());
        else if (locked.staged || task.outcome.waiting.size() != locked.record.entries.size())
            keepWaiting(locked, task.outcome.waiting); // what was done is not done or told again
    }
    release(task.locked);
}

// Looks at the records, each on a thread of its own, and waits for them at most the bound.
void runPhase(
    std::vector<Locked> records, const std::shared_ptr<const std::set<QByteArray>>& recorded, JournalSweep::Report& report)
{
    if (records.empty())
        return;
    auto phase = std::make_shared<Phase>();
    std::vector<std::shared_ptr<Task>> tasks;
    for (Locked& locked : records) {
        auto task = std::make_shared<Task>();
        task->locked = std::move(locked);
        tasks.push_back(task);
        {
            std::lock_guard guard(phase->lock);
            ++phase->running;
        }
        std::thread([task, phase, recorded] {
            task->outcome = settleRecord(task->locked.record, *recorded, [&task] { return task->abandoned.load(); });
            finish(*task);
            std::lock_guard guard(phase->lock);
            task->finished = true;
            --phase->running;
            phase->ended.notify_all();
        }).detach();
    }
    std::unique_lock guard(phase->lock);
    phase->ended.wait_for(guard, ClaimJournal::checkBound(), [&phase] { return phase->running == 0; });
    for (const std::shared_ptr<Task>& task : tasks) {
        if (!task->finished) {
            task->abandoned.store(true);
            ++report.waiting;
            continue;
        }
        report.removed += task->outcome.removed;
        report.putBack += task->outcome.putBack;
        for (const JournalSweep::Left& left : std::as_const(task->outcome.left)) {
            const bool told = std::any_of(report.left.cbegin(), report.left.cend(),
                [&left](const JournalSweep::Left& other) { return other.path == left.path; });
            if (!told)
                report.left.append(left);
        }
        report.restored += task->outcome.restored;
        if (task->outcome.keep)
            ++report.waiting;
    }
}

struct Background {
    std::mutex lock;
    bool running = false;
    bool whole = false; // a request for every record waits
    QList<QByteArray> roots; // else the roots asked for
    std::vector<std::function<void(const JournalSweep::Report&)>> waiting;
};

Background& background()
{
    static Background* const instance = new Background;
    return *instance;
}
} // namespace

JournalSweep::Report JournalSweep::run(const QList<QByteArray>& given)
{
    Report report;
    const QByteArray journal = ClaimJournal::folder();
    if (journal.isEmpty())
        return report;
    QList<QByteArray> roots;
    for (const QByteArray& root : given)
        roots.append(FileOps::cleanPath(root));
    std::vector<QByteArray> names;
    std::vector<QByteArray> stagedNames;
    listJournal(journal, &names, &stagedNames);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Claims first: a claim may stand where an item under a hidden name goes back to. Whole
    // records found under their dot names last: one may be a newer writing of a record
    // looked at before.
    std::vector<Locked> claims;
    std::vector<Locked> others;
    std::vector<Locked> staged;
    int taken = 0;
    for (const QByteArray& name : names) {
        if (taken >= recordsPerSweep)
            break;
        std::optional<Locked> locked = lockAndRead(journal, name);
        if (!locked)
            continue;
        if (!locked->record.valid) {
            // Damaged: it proves nothing and names nothing that can be trusted.
            ::unlink(locked->path.constData());
            release(*locked);
            continue;
        }
        if (!isUnder(locked->record, roots)) {
            release(*locked);
            continue;
        }
        ++taken;
        (locked->record.kind == Kind::claim ? claims : others).push_back(std::move(*locked));
    }
    for (const QByteArray& name : stagedNames) {
        std::optional<Locked> locked = lockAndRead(journal, name);
        if (!locked)
            continue;
        locked->staged = true;
        struct stat st {
        };
        if (locked->record.valid && isUnder(locked->record, roots) && taken < recordsPerSweep) {
            ++taken;
            staged.push_back(std::move(*locked));
            continue;
        }
        if (!locked->record.valid && ::fstat(locked->fd, &st) == 0 && now - st.st_mtim.tv_sec > stagedAge)
            ::unlink(locked->path.constData());
        release(*locked);
    }
    const auto recorded = std::make_shared<const std::set<QByteArray>>(recordedPaths(journal));
    runPhase(std::move(claims), recorded, report);
    runPhase(std::move(others), recorded, report);
    runPhase(std::move(staged), recorded, report);
    return report;
}

void JournalSweep::runInBackground(std::function<void(const Report&)> done, const QList<QByteArray>& roots)
{
    Background& state = background();
    {
        std::lock_guard guard(state.lock);
        state.waiting.push_back(std::move(done));
        state.whole = state.whole || roots.isEmpty();
        state.roots += roots;
        if (state.running)
            return;
        state.running = true;
    }
    std::thread([&state] {
        for (;;) {
            std::vector<std::function<void(const Report&)>> callers;
            QList<QByteArray> asked;
            {
                std::lock_guard guard(state.lock);
                if (state.waiting.empty()) {
                    state.running = false;
                    return;
                }
                callers.swap(state.waiting);
                if (!state.whole)
                    asked = state.roots;
                state.whole = false;
                state.roots.clear();
            }
            const Report report = run(asked);
            for (const auto& caller : callers) {
                if (caller)
                    caller(report);
            }
        }
    }).detach();
}

bool JournalSweep::releaseAt(const QByteArray& given)
{
    const QByteArray path = FileOps::cleanPath(given);
    const QByteArray journal = ClaimJournal::folder();
    if (journal.isEmpty() || path.isEmpty())
        return false;
    std::vector<QByteArray> names;
    std::vector<QByteArray> staged;
    listJournal(journal, &names, &staged);
    for (const QByteArray& name : names) {
        std::optional<Locked> locked = lockAndRead(journal, name);
        if (!locked)
            continue;
        const JournalRecord& record = locked->record;
        if (!record.valid || (record.kind != Kind::claim && record.kind != Kind::temporary)) {
            release(*locked);
            continue;
        }
        bool released = false;
        bool all = true;
        Outcome out;
        const std::function<bool()> never = [] { return false; };
        for (const Entry& entry : record.entries) {
            if (FileOps::cleanPath(entry.path) != path) {
                all = false;
                continue;
            }
            const Verdict verdict = Settler(record, entry, out, never, true).settle();
            released = released || verdict == Verdict::act || verdict == Verdict::done;
            all = all && (verdict == Verdict::act || verdict == Verdict::done);
        }
        if (released && all)
            ::unlink(locked->path.constData());
        release(*locked);
    }
    return !FileOps::entryExists(path);
}

void JournalSweep::setLifeMargin(std::chrono::milliseconds margin)
{
    g_lifeMarginMs.store(margin.count());
}
