#include "ContentSearch.h"

#include "SearchMatcher.h"
#include "SearchWalk.h"
#include "TextFolding.h"

#include <QFile>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace ContentSearch
{
const QSet<QByteArray>& skippedFolders()
{
    static const QSet<QByteArray> names = { ".git", "node_modules", ".build", "DerivedData", ".svn", ".hg" };
    return names;
}

int scan(const QUrl& root, const QString& query, bool showHidden, int limit, const std::function<bool()>& isCancelled,
    const std::function<void(const QUrl& url)>& onMatch)
{
    if (query.isEmpty() || !root.isLocalFile() || limit <= 0)
        return 0;
    const TextFolding::Needle needle(TextFolding::fold(query));

    SearchWalk::Options options;
    options.roots = { QFile::encodeName(root.toLocalFile()) };
    options.showHidden = showHidden;
    options.skippedFolders = skippedFolders();

    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::string> matches;
    bool walkDone = false;
    std::atomic<bool> stop { false };

    std::thread walker([&] {
        SearchWalk::run(
            options,
            [&](const SearchWalk::Entry& entry) {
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

    int count = 0;
    std::unique_lock lock(mutex);
    for (;;) {
        if (count >= limit || isCancelled())
            break;
        if (matches.empty()) {
            if (walkDone)
                break;
            // Wakes on a match, or now and then to ask whether the scan was cancelled.
            arrived.wait_for(lock, std::chrono::milliseconds(20));
            continue;
        }
        const std::string path = std::move(matches.front());
        matches.pop_front();
        lock.unlock();
        onMatch(QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path))));
        ++count;
        lock.lock();
    }
    stop = true;
    lock.unlock();
    walker.join();
    return count;
}
} // namespace ContentSearch
