/*
 * Runs a text search as producer and consumer: a walker thread drives the folder walk, whose
 * callback tests the files and queues matching paths, while the calling thread takes them off the
 * queue and calls the closures. The consumer keeps at most `limit` paths in walk order; once full,
 * it publishes the last one as a cutoff by which the walk skips later entries. The walker is
 * joined before the function returns, since it works on the function's locals.
 */
#include "ContentSearch.h"

#include "ByteFolding.h"
#include "SearchMatcher.h"
#include "SearchWalk.h"
#include "platform/FileOps.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

namespace ContentSearch
{
const QSet<QByteArray>& skippedFolders()
{
    static const QSet<QByteArray> names = { ".git", "node_modules", ".build", "DerivedData", ".svn", ".hg" };
    return names;
}

int scan(const QUrl& root, const QString& query, bool showHidden, int limit, const std::function<bool()>& isCancelled,
    const std::function<void(const QUrl& url)>& onMatch, const std::function<void(const QUrl& url)>& onDropped)
{
    if (query.isEmpty() || !root.isLocalFile() || limit <= 0)
        return 0;
    const std::string folded = ByteFolding::fold(query);
    if (folded.empty())
        return 0;
    const ByteFolding::Needle needle(folded);

    SearchWalk::Options options;
    options.roots = { FileOps::nativePath(root) };
    options.showHidden = showHidden;
    options.skippedFolders = skippedFolders();
    options.ordered = true;

    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::string> matches;
    bool walkDone = false;
    std::atomic<bool> stop { false };
    // Once `limit` matches are kept, the last of them: what sorts after it is not looked at.
    std::atomic<bool> bounded { false };
    // Not taken while `mutex` is held, nor the other way round, so the two cannot deadlock.
    std::mutex cutoffMutex;
    std::string cutoff;

    std::thread walker([&] {
        SearchWalk::run(
            options,
            [&](const SearchWalk::Entry& entry) {
                // Seeing the flag late costs a needless file read and nothing more: the consumer
                // compares the path again.
                if (bounded.load(std::memory_order_relaxed)) {
                    const std::string path = entry.path();
                    std::lock_guard lock(cutoffMutex);
                    if (!SearchWalk::pathLess(path, cutoff)) {
                        entry.skip = true;
                        return;
                    }
                }
                if (!entry.isRegularFile() || !FileText::contains(entry.dirFd, entry.name.data(), needle))
                    return;
                std::lock_guard lock(mutex);
                matches.push_back(entry.path());
                arrived.notify_one();
            },
            stop);
        std::lock_guard lock(mutex);
        walkDone = true;
        arrived.notify_one();
    });

    // The results name their files by the bytes the disk has, which may not be text.
    auto urlOf = [](const std::string& path) { return FileOps::localUrl(QByteArray::fromStdString(path)); };
    auto less = [](const std::string& a, const std::string& b) { return SearchWalk::pathLess(a, b); };
    std::set<std::string, decltype(less)> kept(less);
    std::unique_lock lock(mutex);
    for (;;) {
        if (isCancelled())
            break;
        if (matches.empty()) {
            // Asked only when the queue is empty, so matches queued just before the walk ended are
            // still reported.
            if (walkDone)
                break;
            // Wakes on a match, or now and then to ask whether the scan was cancelled.
            arrived.wait_for(lock, std::chrono::milliseconds(20));
            continue;
        }
        std::string path = std::move(matches.front());
        matches.pop_front();
        // The closures run unlocked, so slow ones do not hold up the walk's threads.
        lock.unlock();
        if (qsizetype(kept.size()) < limit) {
            onMatch(urlOf(path));
            kept.insert(std::move(path));
        } else if (less(path, *kept.rbegin())) {
            // With a limit of 2 and a, c kept, b replaces c: c is dropped, b is reported and the
            // cutoff becomes b.
            const auto last = std::prev(kept.end());
            if (onDropped)
                onDropped(urlOf(*last));
            kept.erase(last);
            onMatch(urlOf(path));
            kept.insert(std::move(path));
        }
        if (qsizetype(kept.size()) >= limit) {
            std::lock_guard cut(cutoffMutex);
            cutoff = *kept.rbegin();
            bounded = true;
        }
        lock.lock();
    }
    stop = true;
    // The walker may be waiting for this mutex to queue a match; joining it with the lock held
    // would hang.
    lock.unlock();
    walker.join();
    return int(kept.size());
}
} // namespace ContentSearch
