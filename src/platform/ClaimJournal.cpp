#include "ClaimJournal.h"

#include "AppPaths.h"
#include "FileOps.h"
#include "JournalSweep.h"
#include "RecordFile.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace
{
std::atomic<void (*)(ClaimJournal::Step, const QByteArray&)> g_hook { nullptr };
std::atomic<qint64> g_checkBoundMs { 5000 };

// Never freed: a sweep's thread may still wait on a volume while the program ends.
struct Held {
    std::mutex lock;
    std::set<QByteArray> names;
};

Held& held()
{
    static Held* const instance = new Held;
    return *instance;
}

// Renews the time of every record this process holds, every second, as a sign that its
// maker lives: a sweep after a kill knows from it until when the maker could still have
// made the items it recorded. Never freed, like the set of names.
struct Heartbeat {
    std::mutex lock;
    std::condition_variable wake;
    std::set<int> records;
    bool running = false;

    void add(int fd)
    {
        std::lock_guard guard(lock);
        records.insert(fd);
        if (!running) {
            running = true;
            std::thread([this] { beat(); }).detach();
        }
        wake.notify_all();
    }
    // Before the descriptor is closed: it is never touched once it may name another file.
    void remove(int fd)
    {
        std::lock_guard guard(lock);
        records.erase(fd);
    }
    void beat()
    {
        std::unique_lock guard(lock);
        for (;;) {
            wake.wait(guard, [this] { return !records.empty(); });
            for (const int fd : records)
                ::futimens(fd, nullptr);
            wake.wait_for(guard, std::chrono::seconds(1));
        }
    }
};

Heartbeat& heartbeat()
{
    static Heartbeat* const instance = new Heartbeat;
    return *instance;
}

// Writes a record under the name `name` of the journal, held by this process while it is
// under its dot name too.
int publishRecord(const QByteArray& journal, const QByteArray& name, const QByteArray& text, bool durable, bool replacing)
{
    RecordFile::Options options;
    options.durable = durable;
    options.replacing = replacing;
    options.stagedName = RecordFile::stagedPrefix + FileOps::randomTag();
    options.created = [](const QByteArray& staged) { ClaimJournal::reach(ClaimJournal::Step::created, staged); };
    ClaimJournal::hold(options.stagedName);
    const int fd = RecordFile::publish(journal, name, text, options);
    const int error = errno;
    ClaimJournal::letGo(options.stagedName);
    errno = error;
    return fd;
}
} // namespace

bool ClaimJournal::hold(const QByteArray& name)
{
    std::lock_guard guard(held().lock);
    return held().names.insert(name).second;
}

void ClaimJournal::letGo(const QByteArray& name)
{
    std::lock_guard guard(held().lock);
    held().names.erase(name);
}

bool ClaimJournal::holds(const QByteArray& name)
{
    std::lock_guard guard(held().lock);
    return held().names.count(name) != 0;
}

QByteArray ClaimJournal::folder()
{
    const QByteArray journal = QFile::encodeName(AppPaths::dataDir()) + "/claims";
    if (::mkdir(journal.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    return journal;
}

// ---- records ----------------------------------------------------------------------------

ClaimJournal::Record::Record(Record&& other) noexcept
{
    *this = std::move(other);
}

ClaimJournal::Record& ClaimJournal::Record::operator=(Record&& other) noexcept
{
    if (this != &other) {
        drop();
        m_kind = other.m_kind;
        m_entries = std::move(other.m_entries);
        m_path = std::move(other.m_path);
        m_name = std::move(other.m_name);
        m_fd = std::exchange(other.m_fd, -1);
        m_durable = other.m_durable;
    }
    return *this;
}

ClaimJournal::Record::~Record()
{
    drop();
}

int ClaimJournal::Record::open(Kind kind, QList<Entry> entries, bool durable)
{
    drop();
    const QByteArray journal = folder();
    if (journal.isEmpty())
        return errno ? errno : ENOENT;
    m_kind = kind;
    m_entries = std::move(entries);
    m_durable = durable;
    const QByteArray text = JournalRecord { true, m_kind, 0, {}, m_entries, 0 }.toText();
    int error = EEXIST;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray name = FileOps::randomTag();
        hold(name);
        const int fd = publishRecord(journal, name, text, durable, false);
        if (fd >= 0) {
            m_name = name;
            m_path = journal + '/' + name;
            m_fd = fd;
            heartbeat().add(fd);
            reach(Step::published, m_path);
            return 0;
        }
        error = errno;
        letGo(name);
        // A name taken or a lock refused (a sweep took a dot name it thought left over): another name.
        if (error != EEXIST && error != EAGAIN && error != ENOENT)
            break;
    }
    m_entries.clear();
    return error;
}

int ClaimJournal::Record::write()
{
    if (m_fd < 0)
        return EBADF;
    // A new locked file takes the record's name in one step: the record is never seen half
    // written, and never unlocked.
    const QByteArray journal = m_path.left(m_path.size() - m_name.size() - 1);
    const int fd = publishRecord(journal, m_name, JournalRecord { true, m_kind, 0, {}, m_entries, 0 }.toText(), m_durable, true);
    if (fd < 0)
        return errno;
    heartbeat().add(fd);
    heartbeat().remove(m_fd);
    ::close(std::exchange(m_fd, fd));
    return 0;
}

int ClaimJournal::Record::setIdentity(qsizetype index, const std::optional<Identity>& identity)
{
    if (index < 0 || index >= m_entries.size())
        return EINVAL;
    m_entries[index].identity = identity;
    return write();
}

int ClaimJournal::Record::setEntry(qsizetype index, const Entry& entry)
{
    if (index < 0 || index >= m_entries.size())
        return EINVAL;
    m_entries[index] = entry;
    return write();
}

int ClaimJournal::Record::rewrite(Kind kind, QList<Entry> entries)
{
    m_kind = kind;
    m_entries = std::move(entries);
    return write();
}

void ClaimJournal::Record::drop()
{
    if (m_fd < 0)
        return;
    ::unlink(m_path.constData()); // while still locked: no sweep can have it meanwhile
    heartbeat().remove(m_fd);
    ::close(m_fd);
    m_fd = -1;
    letGo(m_name);
    m_entries.clear();
}

void ClaimJournal::Record::leave()
{
    if (m_fd < 0)
        return;
    heartbeat().remove(m_fd);
    ::close(m_fd);
    m_fd = -1;
    letGo(m_name);
    m_entries.clear();
}

// ---- queries ----------------------------------------------------------------------------

bool ClaimJournal::heldAt(const QByteArray& given)
{
    const QByteArray path = FileOps::cleanPath(given);
    const QByteArray journal = folder();
    if (journal.isEmpty() || path.isEmpty())
        return false;
    DIR* dir = ::opendir(journal.constData());
    if (!dir)
        return false;
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            names.append(QByteArray(entry->d_name));
    }
    ::closedir(dir);
    for (const QByteArray& name : std::as_const(names)) {
        const QByteArray recordPath = journal + '/' + name;
        const int fd = ::open(recordPath.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Held by this process, or locked by another: its maker lives.
        if (!holds(name) && RecordFile::lock(fd)) {
            ::close(fd);
            continue;
        }
        const QByteArray text = RecordFile::readAll(fd, recordLimit);
        ::close(fd);
        for (const Entry& entry : JournalRecord::fromText(text).entries) {
            if (FileOps::cleanPath(entry.path) == path)
                return true;
        }
    }
    return false;
}

bool ClaimJournal::releaseStaleAt(const QByteArray& path)
{
    return JournalSweep::releaseAt(path);
}

void ClaimJournal::setHook(void (*hook)(Step step, const QByteArray& path))
{
    g_hook.store(hook, std::memory_order_relaxed);
}

void ClaimJournal::reach(Step step, const QByteArray& path)
{
    if (auto* hook = g_hook.load(std::memory_order_relaxed))
        hook(step, path);
}

void ClaimJournal::setCheckBound(std::chrono::milliseconds bound)
{
    g_checkBoundMs.store(bound.count());
}

std::chrono::milliseconds ClaimJournal::checkBound()
{
    return std::chrono::milliseconds(g_checkBoundMs.load());
}
