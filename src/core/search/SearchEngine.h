#pragma once

#include "FolderWatch.h"
#include "SearchPredicate.h"

#include <QByteArrayList>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// Runs one search at a time: a predicate evaluated by a parallel walk of a folder (also
// one reached through a link), or of the whole computer (SearchRoots). Results come back
// on the GUI thread in reports, each the whole list so far in the program's order of
// names; the report that ends the walk is flagged finished. Past `limit` matches the
// search keeps the first `limit` in that order (the walk goes on to the end to know
// them), so a tree gives the same results on every run. Hidden files are left out unless
// asked for.
// After the walk the search stays live until it is stopped: the folders it walked are
// watched, as many as FolderWatch's budget allows, and when entries in them are created,
// deleted, renamed, written or retagged, the changes gathered over `liveDelayMs` are
// evaluated off the GUI thread and a fresh full list follows, flagged not finished,
// whenever the results changed. The folders past the budget are looked at again every
// `rescanIntervalMs` or more (watchesEverything() is false meanwhile).
// `start` and `stop` are called on the GUI thread; a report of a stopped or replaced
// search never reaches its callback.
class SearchEngine final : public QObject
{
    Q_OBJECT
public:
    static constexpr int limit = 500;
    using Update = std::function<void(const QList<QUrl>& urls, bool finished)>;

    explicit SearchEngine(QObject* parent = nullptr);
    ~SearchEngine() override;

    // Replaces any running search. `folder` none means the whole computer; a remote URL
    // is never walked (its report is empty and finished).
    void start(const SearchPredicate& predicate, const std::optional<QUrl>& folder, bool showHidden, Update update);
    void stop();
    bool isRunning() const { return m_run != nullptr; }

    // Runs a search on the calling thread: `onMatch` gets each matching path (from the
    // walk's threads, concurrently) until `maxResults` or `stop`. Returns the count.
    static int runBlocking(const SearchPredicate& predicate, const QByteArrayList& roots, bool showHidden, int maxResults,
        std::atomic<bool>& stop, const std::function<void(const std::string& path)>& onMatch);

    // How long the walk may keep new results before it reports them.
    static constexpr int reportIntervalMs = 100;
    // How long the changes in a live search's folders are gathered before they are looked at.
    static constexpr int liveDelayMs = 200;

    // How often, at least, the folders walked without a watch are looked at again; tests
    // shorten it.
    static inline int rescanIntervalMs = 60000;

    // How many folders the running search watches.
    size_t watchedFolders() const;
    // False while some folders of the running search have no watch, so that changes in
    // them show only at the next look.
    bool watchesEverything() const;

    struct Run;

private:
    void deliver(const std::shared_ptr<Run>& run, const QList<QUrl>& urls, bool finished);
    void poll();
    void noticed(const std::shared_ptr<Run>& run, const FolderWatch::Notice& notice);
    void followChanges();
    void lookAtUnwatched();
    static void looked(const QPointer<SearchEngine>& self, const std::shared_ptr<Run>& run, qint64 rescanMs);
    void scheduleRescan(qint64 lastRescanMs);

    std::shared_ptr<Run> m_run;
    QTimer m_poll;
    QTimer m_live;
    QTimer m_rescan;
};
