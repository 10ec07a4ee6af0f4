#include "SyncEngine.h"

#include "core/base/NaturalOrder.h"
#include "core/compare/FileDiffEngine.h"
#include "platform/FileOps.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringDecoder>
#include <QTimeZone>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
QString tr(const char* text)
{
    return QCoreApplication::translate("SyncEngine", text);
}

struct Item {
    QByteArray name;
    // The name as text (stray bytes as U+FFFD), whether that text is the name exactly,
    // and its key in the file manager's order: made by the thread that lists the folder.
    QString text;
    bool exact = true;
    std::optional<QCollatorSortKey> key;
    bool isDirectory = false;
    bool isLink = false;
    qint64 size = 0;
    std::optional<qint64> mtimeNs;
    dev_t dev = 0;
    ino_t ino = 0;
};

struct Listing {
    std::vector<Item> items; // sorted by name bytes
    int error = 0;
    bool exists = true;
};

// Folders below the roots are opened without following a link, so a link swapped in
// for a folder during the scan is not walked into; the roots may be links.
// `keyed`: each name also gets its key in the file manager's order (the left side's
// names; the walk keys the few names found on the right only).
Listing list(const QByteArray& path, bool includeHidden, bool followLink, bool keyed)
{
    Listing out;
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        out.error = errno;
        out.exists = errno != ENOENT;
        return out;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        out.error = errno;
        ::close(fd);
        return out;
    }
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        if (std::strcmp(n, ".DS_Store") == 0 || (!includeHidden && n[0] == '.'))
            continue;
        Item item;
        item.name = QByteArray(n);
        struct stat st {
        };
        if (::fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            item.isLink = S_ISLNK(st.st_mode);
            item.isDirectory = S_ISDIR(st.st_mode);
            item.size = item.isDirectory ? 0 : qint64(st.st_size);
            item.mtimeNs = qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
            item.dev = st.st_dev;
            item.ino = st.st_ino;
        }
        out.items.push_back(std::move(item));
        errno = 0;
    }
    if (errno != 0)
        out.error = errno;
    ::closedir(dir);
    std::sort(out.items.begin(), out.items.end(), [](const Item& a, const Item& b) { return a.name < b.name; });
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    for (Item& item : out.items) {
        item.text = utf8.decode(item.name);
        item.exact = !utf8.hasError();
        utf8.resetState();
        if (keyed)
            item.key = NaturalOrder::sortKey(item.text);
    }
    return out;
}

// Lists folders ahead of the walk on a few threads. A comparison spends its time in the
// kernel's name lookups, one per item, and they run side by side on several cores: each
// level hands the folders it will walk into to the listers at once, and when the walk
// reaches a folder that no lister has begun, it lists that folder itself.
class Lister
{
public:
    struct Job {
        QByteArray path;
        bool followLink = false;
        bool keyed = false;
        bool started = false;
        bool done = false;
        Listing listing;
    };
    using Handle = std::shared_ptr<Job>;

    Lister(bool includeHidden, const std::atomic<bool>* cancel)
        : m_includeHidden(includeHidden)
        , m_cancel(cancel)
    {
        const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
        for (unsigned i = 0; i < threads; ++i)
            m_threads.emplace_back([this] { loop(); });
    }
    ~Lister()
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
            m_queue.clear();
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }

    static Handle job(QByteArray path, bool keyed, bool followLink = false)
    {
        auto job = std::make_shared<Job>();
        job->path = std::move(path);
        job->keyed = keyed;
        job->followLink = followLink;
        return job;
    }

    // Queues the folders of one level, in the order the walk will need them, ahead of
    // those queued before: the walk goes depth first, so what it needs next is always
    // among the folders it queued last.
    void submit(const std::vector<Handle>& jobs)
    {
        if (jobs.empty())
            return;
        {
            std::lock_guard lock(m_mutex);
            m_queue.insert(m_queue.begin(), jobs.begin(), jobs.end());
        }
        m_wake.notify_all();
    }

    Listing take(const Handle& job)
    {
        std::unique_lock lock(m_mutex);
        if (!job->started) {
            job->started = true;
            lock.unlock();
            Listing listing = list(job->path, m_includeHidden, job->followLink, job->keyed);
            lock.lock();
            job->done = true;
            return listing;
        }
        m_finished.wait(lock, [&job] { return job->done; });
        return std::move(job->listing);
    }

private:
    void loop()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_quit || !m_queue.empty(); });
            if (m_quit)
                return;
            const Handle job = std::move(m_queue.front());
            m_queue.pop_front();
            if (job->started)
                continue;
            job->started = true;
            lock.unlock();
            Listing listing;
            if (!(m_cancel && m_cancel->load(std::memory_order_relaxed)))
                listing = list(job->path, m_includeHidden, job->followLink, job->keyed);
            lock.lock();
            job->listing = std::move(listing);
            job->done = true;
            m_finished.notify_all();
        }
    }

    const bool m_includeHidden;
    const std::atomic<bool>* m_cancel;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_finished;
    std::deque<Handle> m_queue;
    bool m_quit = false;
    std::vector<std::thread> m_threads;
};

// Compares the contents of file pairs on a few threads while the walk goes on: reading
// files is most of a comparison with "Confronta il contenuto", and the reads of many
// small files run side by side on several cores. The walk hands pairs over in batches
// and the threads take a few at a time, so that they seldom meet on the lock; each
// thread keeps its own buffers.
class Comparer
{
public:
    struct Pair {
        qsizetype entry;
        QByteArray relative;
        FileDiffEngine::ContentMatch match = FileDiffEngine::ContentMatch::different;
        int error = 0;
    };

    Comparer(QByteArray leftRoot, QByteArray rightRoot, const std::atomic<bool>* cancel)
        : m_leftRoot(std::move(leftRoot))
        , m_rightRoot(std::move(rightRoot))
        , m_cancel(cancel)
    {
    }
    ~Comparer() { stop(); }

    // Queues the pair of `relative` for entry `entry`; handed to the threads at the next
    // flush, or once enough are waiting.
    void add(qsizetype entry, const QByteArray& relative)
    {
        m_waiting.push_back({ entry, relative });
        if (m_waiting.size() >= 64)
            flush();
    }

    void flush()
    {
        if (m_waiting.empty())
            return;
        {
            std::lock_guard lock(m_mutex);
            for (Pair& pair : m_waiting)
                m_pairs.push_back(std::move(pair));
            if (m_threads.empty()) {
                const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
                for (unsigned i = 0; i < threads; ++i)
                    m_threads.emplace_back([this] { loop(); });
            }
        }
        m_waiting.clear();
        m_wake.notify_all();
    }

    // Every pair, compared (or skipped once the scan is cancelled).
    const std::deque<Pair>& finish()
    {
        flush();
        {
            std::unique_lock lock(m_mutex);
            m_finished.wait(lock, [this] { return m_done == m_pairs.size(); });
        }
        stop();
        return m_pairs;
    }

private:
    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads)
            t.join();
        m_threads.clear();
    }

    // `root`/`relative` in `buffer`, whose room serves the next path again.
    static const QByteArray& pathIn(QByteArray& buffer, const QByteArray& root, const QByteArray& relative)
    {
        buffer.resize(0);
        buffer.append(root).append('/').append(relative);
        return buffer;
    }

    void loop()
    {
        constexpr size_t batch = 8;
        QByteArray left;
        QByteArray right;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_quit || m_next < m_pairs.size(); });
            if (m_next >= m_pairs.size())
                return; // quitting with nothing left
            // Found under the lock; a deque keeps its items in place as it grows.
            Pair* taken[batch];
            size_t count = 0;
            while (count < batch && m_next < m_pairs.size())
                taken[count++] = &m_pairs[m_next++];
            lock.unlock();
            for (size_t i = 0; i < count; ++i) {
                Pair& pair = *taken[i];
                if (!(m_cancel && m_cancel->load(std::memory_order_relaxed)))
                    pair.match = FileDiffEngine::compareContentAt(pathIn(left, m_leftRoot, pair.relative),
                        pathIn(right, m_rightRoot, pair.relative), m_cancel, &pair.error);
            }
            lock.lock();
            m_done += count;
            if (m_done == m_pairs.size())
                m_finished.notify_all();
        }
    }

    const QByteArray m_leftRoot;
    const QByteArray m_rightRoot;
    const std::atomic<bool>* m_cancel;
    std::vector<Pair> m_waiting; // the walk's own, not yet handed over
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_finished;
    std::deque<Pair> m_pairs;
    size_t m_next = 0;
    size_t m_done = 0;
    bool m_quit = false;
    std::vector<std::thread> m_threads;
};

SyncSide sideOf(const Item& item)
{
    SyncSide side;
    if (!item.isDirectory)
        side.size = item.size;
    if (item.mtimeNs)
        side.modified = QDateTime::fromMSecsSinceEpoch(*item.mtimeNs / 1'000'000, Qt::UTC);
    return side;
}

QByteArray linkText(const QByteArray& path)
{
    QByteArray buffer(4096, Qt::Uninitialized);
    const ssize_t n = ::readlink(path.constData(), buffer.data(), size_t(buffer.size()));
    return n < 0 ? QByteArray() : buffer.left(n);
}

struct Walker {
    QByteArray leftRoot;
    QByteArray rightRoot;
    bool compareContent;
    bool includeHidden;
    const std::atomic<bool>* cancel;
    dev_t leftDev;
    ino_t leftIno;
    dev_t rightDev;
    ino_t rightIno;
    SyncEngine::Result result;
    Lister lister;
    Comparer comparer;

    bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }

    // The status by sizes and dates; `compare` is set when the contents decide it once
    // they are compared (the same bytes make the pair identical).
    SyncStatus fileStatus(const Item& l, const Item& r, const QByteArray& relative, bool& compare)
    {
        const double leftSeconds = l.mtimeNs ? double(*l.mtimeNs) / 1e9 : -1e18;
        const double rightSeconds = r.mtimeNs ? double(*r.mtimeNs) / 1e9 : -1e18;
        const bool sameTime = std::fabs(leftSeconds - rightSeconds) <= SyncEngine::dateTolerance;
        const SyncStatus newer = leftSeconds > rightSeconds ? SyncStatus::leftNewer : SyncStatus::rightNewer;
        if (l.size == r.size) {
            // A link is compared by the text it holds, never by what it points to.
            if (l.isLink || r.isLink) {
                const bool same
                    = l.isLink && r.isLink && linkText(leftRoot + '/' + relative) == linkText(rightRoot + '/' + relative);
                if (same && compareContent)
                    return SyncStatus::identical;
                if (!compareContent)
                    return sameTime ? SyncStatus::identical : newer;
                return sameTime ? SyncStatus::different : newer;
            }
            if (compareContent) {
                compare = true;
                return sameTime ? SyncStatus::different : newer;
            }
            return sameTime ? SyncStatus::identical : newer;
        }
        return sameTime ? SyncStatus::different : newer;
    }

    // The relative path is taken by value: the entry it comes from may move as the list
    // grows.
    void walk(const QByteArray relative, int depth, const QString relativeText, const Lister::Handle& leftJob,
        const Lister::Handle& rightJob)
    {
        const Listing l = lister.take(leftJob);
        Listing r = lister.take(rightJob);
        if (l.error || r.error) {
            const int error = l.error ? l.error : r.error;
            const QString reason = FileOps::errorText(error);
            if (depth == 0)
                result.rootError = reason;
            else if (!result.entries.isEmpty())
                result.entries.last().error = reason;
            return;
        }
        // Union of the names, matched by their bytes.
        struct Pair {
            const Item* left;
            const Item* right;
        };
        std::vector<Pair> pairs;
        pairs.reserve(std::max(l.items.size(), r.items.size()));
        size_t i = 0, j = 0;
        while (i < l.items.size() || j < r.items.size()) {
            if (j >= r.items.size() || (i < l.items.size() && l.items[i].name < r.items[j].name))
                pairs.push_back({ &l.items[i++], nullptr });
            else if (i >= l.items.size() || r.items[j].name < l.items[i].name) {
                Item& right = r.items[j++];
                right.key = NaturalOrder::sortKey(right.text);
                pairs.push_back({ nullptr, &right });
            } else
                pairs.push_back({ &l.items[i++], &r.items[j++] });
        }
        // The file manager's order; equal names (case twins, canonical twins) by bytes.
        // Both sides' items of a pair have the same name, and so the same text and key.
        auto itemOf = [](const Pair& p) { return p.left ? p.left : p.right; };
        std::vector<size_t> order(pairs.size());
        for (size_t k = 0; k < order.size(); ++k)
            order[k] = k;
        std::sort(order.begin(), order.end(), [&pairs, &itemOf](size_t a, size_t b) {
            const Item* ia = itemOf(pairs[a]);
            const Item* ib = itemOf(pairs[b]);
            const int c = ia->key->compare(*ib->key);
            return c != 0 ? c < 0 : ia->name < ib->name;
        });
        // The folders this level walks into are listed ahead, in the order they come.
        std::vector<std::pair<Lister::Handle, Lister::Handle>> below(order.size());
        std::vector<Lister::Handle> ahead;
        for (size_t k = 0; k < order.size(); ++k) {
            const Pair& p = pairs[order[k]];
            if (p.left && p.right && p.left->isDirectory && p.right->isDirectory) {
                const QByteArray child = relative.isEmpty() ? p.left->name : relative + '/' + p.left->name;
                below[k] = { Lister::job(leftRoot + '/' + child, true), Lister::job(rightRoot + '/' + child, false) };
                ahead.push_back(below[k].first);
                ahead.push_back(below[k].second);
            }
        }
        lister.submit(ahead);
        for (size_t k = 0; k < order.size(); ++k) {
            if (cancelled())
                return;
            const Pair& pair = pairs[order[k]];
            const Item* li = pair.left;
            const Item* ri = pair.right;
            const Item* named = itemOf(pair);
            SyncEntry e;
            e.rawId = relative.isEmpty() ? named->name : relative + '/' + named->name;
            e.id = relativeText.isEmpty() ? named->text : relativeText + QLatin1Char('/') + named->text;
            e.name = named->text;
            e.depth = depth;
            e.exactName = named->exact && parentExact;
            if (li)
                e.left = sideOf(*li);
            if (ri)
                e.right = sideOf(*ri);
            bool descend = false;
            if (li && !ri) {
                e.status = SyncStatus::onlyLeft;
                e.isDirectory = li->isDirectory;
            } else if (!li && ri) {
                e.status = SyncStatus::onlyRight;
                e.isDirectory = ri->isDirectory;
            } else if (li->isDirectory && ri->isDirectory) {
                e.status = SyncStatus::folder;
                e.isDirectory = true;
                descend = true;
            } else if (li->isDirectory || ri->isDirectory) {
                e.status = SyncStatus::typeMismatch;
            } else {
                bool compare = false;
                e.status = fileStatus(*li, *ri, e.rawId, compare);
                if (compare)
                    comparer.add(result.entries.size(), e.rawId);
            }
            result.entries.append(std::move(e));
            if (!descend)
                continue;
            // A folder met on the way that is the other root (a bind mount, or a link
            // given as a root) would make the sync copy a tree into itself.
            if ((li->dev == rightDev && li->ino == rightIno) || (ri->dev == leftDev && ri->ino == leftIno)) {
                result.nested = true;
                return;
            }
            const qsizetype at = result.entries.size() - 1;
            const bool saved = parentExact;
            parentExact = result.entries[at].exactName;
            walk(result.entries[at].rawId, depth + 1, result.entries[at].id, below[k].first, below[k].second);
            parentExact = saved;
            if (result.nested)
                return;
        }
        comparer.flush();
    }

    // The contents compared: the same bytes make a pair identical; a pair that could not
    // be read is an error, never a difference to act on.
    void settleContents()
    {
        for (const Comparer::Pair& pair : comparer.finish()) {
            SyncEntry& e = result.entries[pair.entry];
            if (pair.match == FileDiffEngine::ContentMatch::same)
                e.status = SyncStatus::identical;
            else if (pair.match == FileDiffEngine::ContentMatch::failed)
                e.error = pair.error == EINVAL ? tr("non è un file normale.") : FileOps::errorText(pair.error);
        }
    }

    // A folder has changes when anything inside it, at any depth, differs or could not be
    // read. One pass from the end: what lies inside a folder follows it directly.
    void markChanges()
    {
        std::vector<char> changedBelow; // per depth: something at that depth or deeper changed
        for (qsizetype k = result.entries.size() - 1; k >= 0; --k) {
            SyncEntry& e = result.entries[k];
            const size_t d = size_t(e.depth);
            if (changedBelow.size() < d + 2)
                changedBelow.resize(d + 2, 0);
            bool changed = !e.error.isEmpty();
            if (e.status == SyncStatus::folder) {
                e.hasChanges = changed || changedBelow[d + 1];
                changed = e.hasChanges;
            } else {
                changed = changed || e.status != SyncStatus::identical;
            }
            changedBelow[d + 1] = 0; // what followed at deeper levels belonged to this entry
            for (size_t deeper = d + 2; deeper < changedBelow.size(); ++deeper)
                changedBelow[deeper] = 0;
            changedBelow[d] = changedBelow[d] || changed;
        }
    }
    bool parentExact = true;
};
} // namespace

SyncEngine::Result SyncEngine::scan(
    const QString& left, const QString& right, bool compareContent, bool includeHidden, const std::atomic<bool>* cancel)
{
    return scan(FileOps::pathBytes(left), FileOps::pathBytes(right), compareContent, includeHidden, cancel);
}

SyncEngine::Result SyncEngine::scan(
    const QByteArray& left, const QByteArray& right, bool compareContent, bool includeHidden, const std::atomic<bool>* cancel)
{
    Walker w { left, right, compareContent, includeHidden, cancel, 0, 0, 0, 0, {}, Lister(includeHidden, cancel),
        Comparer(left, right, cancel) };
    struct stat ls {
    }, rs {};
    if (::stat(w.leftRoot.constData(), &ls) == 0) {
        w.leftDev = ls.st_dev;
        w.leftIno = ls.st_ino;
    }
    if (::stat(w.rightRoot.constData(), &rs) == 0) {
        w.rightDev = rs.st_dev;
        w.rightIno = rs.st_ino;
    }
    const Lister::Handle leftRoot = Lister::job(w.leftRoot, true, true);
    const Lister::Handle rightRoot = Lister::job(w.rightRoot, false, true);
    w.lister.submit({ leftRoot, rightRoot });
    w.walk({}, 0, {}, leftRoot, rightRoot);
    w.settleContents();
    if (w.result.nested)
        w.result.entries.clear();
    w.markChanges();
    return w.result;
}
