/*
 * Connects each pane to its searches through a hook that calls State::rebuild() on a helper object
 * owned by the pane. A rebuild cancels what is running, then clears the results, starts the pane's
 * SearchEngine after a delay, or schedules a content scan on a thread pool. The engine reports
 * whole result lists, which replace the pane's; the scan reports single files, which are gathered
 * in a Batcher and appended. A generation number, raised by each cancel, lets timers and queued
 * calls of an older search recognise that they are stale.
 */
#include "PaneSearch.h"

#include "ByteFolding.h"
#include "ContentSearch.h"
#include "SearchEngine.h"
#include "core/files/FileBrowserModel.h"
#include "core/files/PaneHooks.h"
#include "core/files/StoredFolders.h"
#include "core/remote/RemoteScheme.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

namespace
{

qint64 now()
{
    // A clock set in the timing comes first. Otherwise time counts from the first call, which is
    // enough because only differences are used.
    const auto& clock = PaneSearch::timing().clock;
    if (clock)
        return clock();
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

// Each content scan holds a thread until it ends, so at most four run at once and further ones
// wait in the queue.
QThreadPool& scanPool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(4);
        return p;
    }();
    return *pool;
}

// The folder a search of the pane walks: the smart folder's scope, or the pane's folder for
// the scopes of this folder; none for the whole computer.
std::optional<QUrl> searchRoot(const FileBrowserModel* pane)
{
    // A smart folder decides alone: without a scope path it means the whole computer, even when
    // the pane's scope is its folder.
    if (const auto& smart = pane->activeSmartFolder()) {
        if (smart->scopePath)
            return StoredFolders::url(*smart->scopePath);
        return std::nullopt;
    }
    const SearchScope scope = pane->searchScope();
    if (scope == SearchScope::folder || scope == SearchScope::contentFolder)
        return pane->currentURL();
    return std::nullopt;
}

// A server folder's path means nothing on this computer: it is never walked. Said in
// the search field; the pane keeps listing its folder.
QString refusal(const FileBrowserModel* pane)
{
    const auto root = searchRoot(pane);
    // An empty text means the search is not refused; no root at all stands for the whole computer.
    if (!root || root->isLocalFile())
        return {};
    if (!RemoteScheme::isRemote(*root))
        return QCoreApplication::translate("PaneSearch", "Questa cartella non si può cercare.");
    return pane->searchScope() == SearchScope::contentFolder && !pane->activeTag() ? PaneSearch::contentOnServerText()
                                                                                   : PaneSearch::searchOnServerText();
}

// The search state a pane keeps beside its published fields.
class State final : public QObject
{
public:
    // The pane is the parent, so this object and its engine are destroyed with it.
    explicit State(FileBrowserModel* pane)
        : QObject(pane)
        , m_pane(pane)
        , m_engine(new SearchEngine(this))
    {
        setObjectName(QStringLiteral("paneSearch"));
    }

    static State* of(FileBrowserModel* pane)
    {
        // State declares no Q_OBJECT, so the object name is what tells it from the pane's other
        // children.
        if (auto* s = pane->findChild<State*>(QStringLiteral("paneSearch"), Qt::FindDirectChildrenOnly))
            return s;
        return new State(pane);
    }

    void rebuild();
    int started = 0;

private:
    void cancel()
    {
        // Makes pending timers and queued results of the previous search stale. The batcher is
        // left as it is, since the generation is compared before it is used.
        ++m_generation;
        // Stops a scan already on its thread. The scan holds its own share of the flag, so letting
        // go of ours below is harmless.
        if (m_cancel)
            m_cancel->store(true);
        m_cancel.reset();
        m_engine->stop();
        m_pane->setSearchNote({});
    }
    void runContentScan();
    void received(quint64 generation, const QUrl& url);
    // A match reported before that the scan's limit has pushed out.
    void dropped(quint64 generation, const QUrl& url);
    void scanEnded(quint64 generation);
    void publish(const QList<FileItem>& batch);

    FileBrowserModel* m_pane;
    SearchEngine* m_engine;
    quint64 m_generation = 0;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    std::unique_ptr<PaneSearch::Batcher> m_batcher;
};

void State::rebuild()
{
    // Comes first, before any early return, so that no older search can publish over what is set
    // here.
    cancel();
    FileBrowserModel* pane = m_pane;
    if (!pane->isSearchActive()) {
        pane->setSearchResults({});
        pane->setIsSearching(false);
        return;
    }
    pane->setIsSearching(true);
    const auto& tag = pane->activeTag();
    const auto& smart = pane->activeSmartFolder();
    const SearchScope scope = pane->searchScope();
    // Combining marks alone are no query: they fold to nothing, which every name contains.
    const QString typed = QueryFolding::trimBlanks(pane->filter());
    const QString query = QueryFolding::isEmptyQuery(typed) ? QString() : typed;
    // Only a plain content search of the folder is scanned here; with a tag or a smart folder the
    // text becomes one more condition for the engine.
    if (scope == SearchScope::contentFolder && !tag && !smart) {
        runContentScan();
        return;
    }
    using Attribute = SearchPredicate::Attribute;
    using Operator = SearchPredicate::Operator;
    QList<SearchPredicate> parts;
    if (tag)
        parts.append(SearchPredicate::compare(Attribute::tags, Operator::equal, tag->name, false));
    // The filter scope falls through both branches: its text adds no condition to the search.
    if ((scope == SearchScope::contentComputer || scope == SearchScope::contentFolder) && !query.isEmpty())
        parts.append(SearchPredicate::compare(Attribute::textContent, Operator::contains, query, true));
    else if (scope != SearchScope::filter && !query.isEmpty())
        parts.append(SearchPredicate::compare(Attribute::name, Operator::contains, query, true));
    if (smart) {
        const auto predicate = smart->predicate(QDateTime::currentDateTimeUtc());
        // No predicate means the smart folder cannot be searched for now: the pane shows nothing,
        // rather than the matches of the other conditions.
        if (!predicate) {
            pane->setSearchResults({});
            pane->setIsSearching(false);
            return;
        }
        parts.append(*predicate);
    }
    // Without a condition there is nothing to look for, and the engine is not started.
    if (parts.isEmpty()) {
        pane->setSearchResults({});
        pane->setIsSearching(false);
        return;
    }
    const SearchPredicate predicate = SearchPredicate::all(parts);

    // A refused search is not active (the pane says so): this only guards the walk.
    const std::optional<QUrl> root = searchRoot(pane);
    if (root && !root->isLocalFile()) {
        pane->setSearchResults({});
        pane->setIsSearching(false);
        return;
    }

    const quint64 generation = m_generation;
    // Keys typed at 0, 100 and 200 ms make three timers, due at 300, 400 and 500 ms. The first two
    // find a newer generation and return, so one search starts. Until its first report the pane
    // keeps the previous results.
    QTimer::singleShot(PaneSearch::timing().searchDelayMs, this, [this, generation, predicate, root] {
        if (generation != m_generation)
            return;
        ++started;
        // The callback outlives this lambda and is called again for later changes, so it must
        // check that both objects still exist.
        QPointer<FileBrowserModel> pane(m_pane);
        QPointer<SearchEngine> engine(m_engine);
        m_engine->start(predicate, root, m_pane->showHidden(), [pane, engine](const QList<QUrl>& urls, bool finished) {
            if (!pane || !engine)
                return;
            QList<FileItem> items;
            items.reserve(urls.size());
            for (const QUrl& url : urls)
                items.append(FileItem(url));
            // Each report holds the complete list, so it replaces the results instead of adding to
            // them.
            pane->setSearchResults(items);
            // Reports after the first walk come with `finished` false; they update the list
            // without turning the searching state back on.
            if (finished)
                pane->setIsSearching(false);
            // Asked at each report because folders can gain or lose their watch while the search
            // lives.
            pane->setSearchNote(engine->watchesEverything() ? QString() : PaneSearch::partlyWatchedText());
        });
    });
}

void State::runContentScan()
{
    FileBrowserModel* pane = m_pane;
    const QUrl root = pane->currentURL();
    const QString query = QueryFolding::trimBlanks(pane->filter());
    const bool showHidden = pane->showHidden();
    // Cleared at once, unlike in an engine search, because batches are appended to whatever the
    // pane holds.
    pane->setSearchResults({});
    if (!root.isLocalFile()) { // refused before, never walked
        pane->setIsSearching(false);
        return;
    }
    const quint64 generation = m_generation;
    // Each scan has a flag of its own, shared with the worker: a new search cannot revive an old
    // scan by resetting it.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    m_cancel = cancelled;
    QTimer::singleShot(PaneSearch::timing().contentDelayMs, this, [this, generation, cancelled, root, query, showHidden] {
        if (generation != m_generation || cancelled->load())
            return;
        ++started;
        // The clock starts with the scan, so the first batch too waits for its size or its
        // interval.
        m_batcher = std::make_unique<PaneSearch::Batcher>(now());
        QPointer<State> self(this);
        // Hands each result the scan reports (or takes back) to the GUI thread.
        auto toPane = [self, generation](void (State::*handle)(quint64, const QUrl&)) {
            // Called on the scan's thread, so it only posts. The application object is the target
            // because this State may be destroyed meanwhile; `self` is tested on the GUI thread.
            // Queued calls keep their order, so a file is received before it is dropped.
            return [self, generation, handle](const QUrl& url) {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [self, generation, handle, url] {
                        if (self)
                            (self.data()->*handle)(generation, url);
                    },
                    Qt::QueuedConnection);
            };
        };
        scanPool().start([self, generation, cancelled, root, query, showHidden, toPane] {
            // Blocks this pool thread until the walk ends or is cancelled.
            ContentSearch::scan(
                root, query, showHidden, SearchEngine::limit, [cancelled] { return cancelled->load(); }, toPane(&State::received),
                toPane(&State::dropped));
            // Posted after the last result, so it is handled once all of them have been received.
            // A cancelled scan posts it too, and the generation check discards it.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, generation] {
                    if (self)
                        self->scanEnded(generation);
                },
                Qt::QueuedConnection);
        });
    });
}

void State::received(quint64 generation, const QUrl& url)
{
    if (generation != m_generation || !m_batcher)
        return;
    if (m_batcher->add(FileItem(url), now()))
        publish(m_batcher->take(now()));
}

void State::dropped(quint64 generation, const QUrl& url)
{
    // A result still waiting in the batch was not shown yet, so removing it there is enough.
    if (generation != m_generation || !m_batcher || m_batcher->remove(url))
        return;
    QList<FileItem> results = m_pane->searchResults();
    // The list is set again only when something was removed, which spares the pane an update
    // without effect.
    if (results.removeIf([&url](const FileItem& item) { return item.url == url; }) > 0)
        m_pane->setSearchResults(results);
}

void State::scanEnded(quint64 generation)
{
    if (generation != m_generation || !m_batcher)
        return;
    // Publishes the remainder: 23 matches found in quick succession go out as 10, 10 and, here, 3.
    publish(m_batcher->take(now()));
    m_batcher.reset();
    m_pane->setIsSearching(false);
}

void State::publish(const QList<FileItem>& batch)
{
    // An empty batch would otherwise set the same list again, as when a scan finds nothing.
    if (batch.isEmpty())
        return;
    m_pane->setSearchResults(m_pane->searchResults() + batch);
}
} // namespace

namespace PaneSearch
{
void install()
{
    // The state is made on a pane's first use, so a pane needs no set-up of its own.
    PaneHooks::shared().updateSearch = [](FileBrowserModel* pane) { State::of(pane)->rebuild(); };
    PaneHooks::shared().searchRefusal = refusal;
}

Timing& timing()
{
    static Timing t;
    return t;
}

bool Batcher::add(const FileItem& item, qint64 nowMs)
{
    m_batch.append(item);
    // The new item counts: with the defaults the tenth is due, or any item more than 300 ms after
    // the last flush, 300 exactly not being enough. Time is looked at only when an item arrives,
    // so a waiting batch otherwise stays until the scan ends.
    return m_batch.size() >= timing().batchSize || nowMs - m_lastFlush > timing().flushIntervalMs;
}

bool Batcher::remove(const QUrl& url)
{
    return m_batch.removeIf([&url](const FileItem& item) { return item.url == url; }) > 0;
}

QList<FileItem> Batcher::take(qint64 nowMs)
{
    // The interval starts again even when the batch taken is empty.
    m_lastFlush = nowMs;
    return std::exchange(m_batch, {});
}

int startedSearches(FileBrowserModel* pane)
{
    // Counted when the delay has passed, for engine searches and content scans alike, so searches
    // replaced while typing are left out. A pane without a state gets one and answers 0.
    return State::of(pane)->started;
}

QString contentOnServerText()
{
    return QCoreApplication::translate(
        "PaneSearch", "La ricerca nel contenuto dei file non è disponibile sulle cartelle di un server.");
}

QString partlyWatchedText()
{
    return QCoreApplication::translate(
        "PaneSearch", "I risultati potrebbero essere incompleti: alcune cartelle vengono ricontrollate solo ogni tanto.");
}

QString searchOnServerText()
{
    return QCoreApplication::translate("PaneSearch", "La ricerca non è disponibile sulle cartelle di un server.");
}
} // namespace PaneSearch
