#include "SpotlightSearch.h"

#include "SearchMatcher.h"
#include "SearchRoots.h"
#include "SearchWalk.h"
#include "core/base/FinderOrder.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QThreadPool>

#include <mutex>

struct SpotlightSearch::Run {
    std::atomic<bool> stop { false };
    std::mutex mutex;
    std::vector<std::string> paths;
    size_t reported = 0;
    bool reportedOnce = false;
    bool finished = false;
    Update update;
};

namespace
{
QThreadPool& searchPool()
{
    // One coordinating thread per running search; the walk makes its own workers.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(8);
        return p;
    }();
    return *pool;
}

QList<QUrl> sortedURLs(std::vector<std::string> paths)
{
    std::vector<QString> names;
    names.reserve(paths.size());
    for (const std::string& p : paths)
        names.push_back(QFile::decodeName(QByteArray::fromStdString(p)));
    FinderOrder::sort(names, [](const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); });
    QList<QUrl> urls;
    urls.reserve(qsizetype(names.size()));
    for (const QString& n : names)
        urls.append(QUrl::fromLocalFile(n));
    return urls;
}
} // namespace

SpotlightSearch::SpotlightSearch(QObject* parent)
    : QObject(parent)
{
    m_poll.setInterval(reportIntervalMs);
    connect(&m_poll, &QTimer::timeout, this, &SpotlightSearch::poll);
}

SpotlightSearch::~SpotlightSearch()
{
    stop();
}

int SpotlightSearch::runBlocking(const SearchPredicate& predicate, const QByteArrayList& roots, bool showHidden, int maxResults,
    std::atomic<bool>& stop, const std::function<void(const std::string& path)>& onMatch)
{
    const SearchMatcher matcher(SearchPredicate::normalized(predicate));
    SearchWalk::Options options;
    options.roots = roots;
    options.showHidden = showHidden;
    std::atomic<int> count { 0 };
    SearchWalk::run(
        options,
        [&](const SearchWalk::Entry& entry) {
            if (!matcher.matches(entry))
                return;
            const int n = ++count;
            if (n > maxResults) {
                stop = true;
                return;
            }
            onMatch(entry.path());
            if (n == maxResults)
                stop = true;
        },
        stop);
    return std::min(count.load(), maxResults);
}

void SpotlightSearch::start(const SearchPredicate& predicate, const std::optional<QUrl>& folder, bool showHidden, Update update)
{
    stop();
    auto run = std::make_shared<Run>();
    run->update = std::move(update);
    m_run = run;
    QPointer<SpotlightSearch> self(this);
    auto post = [self, run](bool finished) {
        // Called with the run's mutex held, from any thread.
        run->reported = run->paths.size();
        run->reportedOnce = true;
        std::vector<std::string> snapshot = run->paths;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, run, snapshot = std::move(snapshot), finished]() mutable {
                if (self)
                    self->deliver(run, sortedURLs(std::move(snapshot)), finished);
            },
            Qt::QueuedConnection);
    };
    if (folder && !folder->isLocalFile()) {
        std::lock_guard lock(run->mutex);
        post(true);
        return;
    }
    m_poll.start();
    const QByteArrayList roots
        = folder ? QByteArrayList { QFile::encodeName(folder->toLocalFile()) } : SearchRoots::wholeComputer();
    searchPool().start([run, roots, predicate, showHidden, post] {
        runBlocking(predicate, roots, showHidden, limit, run->stop, [&](const std::string& path) {
            std::lock_guard lock(run->mutex);
            run->paths.push_back(path);
            // The first result goes out at once; later ones with the next poll.
            if (!run->reportedOnce)
                post(false);
        });
        std::lock_guard lock(run->mutex);
        run->finished = true;
        post(true);
    });
}

void SpotlightSearch::poll()
{
    if (!m_run) {
        m_poll.stop();
        return;
    }
    std::lock_guard lock(m_run->mutex);
    if (m_run->finished) {
        m_poll.stop();
        return;
    }
    if (m_run->paths.size() == m_run->reported)
        return;
    m_run->reported = m_run->paths.size();
    m_run->reportedOnce = true;
    std::vector<std::string> snapshot = m_run->paths;
    const auto run = m_run;
    // Delivered after the lock is released: the callback may stop this search.
    QMetaObject::invokeMethod(
        this, [this, run, snapshot = std::move(snapshot)]() mutable { deliver(run, sortedURLs(std::move(snapshot)), false); },
        Qt::QueuedConnection);
}

void SpotlightSearch::deliver(const std::shared_ptr<Run>& run, const QList<QUrl>& urls, bool finished)
{
    if (run != m_run || !run->update)
        return;
    // The callback may start or stop a search: keep this run's callback alive meanwhile.
    const Update update = run->update;
    update(urls, finished);
}

void SpotlightSearch::stop()
{
    m_poll.stop();
    if (m_run) {
        m_run->stop = true;
        m_run.reset();
    }
}
