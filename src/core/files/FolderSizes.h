#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QThreadPool>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// Measures the total size of local folders in the background for the list view: at most
// three measurements at once, results kept in memory for the run (fresh for 300 s), work
// that is no longer wanted dropped or stopped. Remote folders are never measured.
// Lives on the GUI thread; only the walks run elsewhere.
class FolderSizes final : public QObject
{
    Q_OBJECT
public:
    struct Entry {
        qint64 bytes = 0; // the sum of the sizes of the regular files beneath the folder
        QDateTime date; // when the measurement finished
    };
    // Answers, on the walking thread, whether to stop.
    using CancelTest = std::function<bool()>;
    // Measures one folder; none when it stopped or could not start.
    using Measure = std::function<std::optional<qint64>(const QUrl&, const CancelTest&)>;

    static constexpr int maxConcurrent = 3;
    static constexpr int freshSeconds = 300;
    static constexpr int itemsPerCancelTest = 500;

    static FolderSizes& shared();

    // A service of its own; `measure` replaces the walk (tests that hold measurements).
    explicit FolderSizes(QObject* parent = nullptr);
    FolderSizes(Measure measure, QObject* parent = nullptr);
    ~FolderSizes() override;

    // The last size measured for exactly this URL, whatever its age.
    std::optional<qint64> size(const QUrl& folder) const;
    const QHash<QUrl, Entry>& cache() const { return m_cache; }
    const QSet<QUrl>& computing() const { return m_computing; }
    const QSet<QUrl>& wanted() const { return m_wanted; }
    const QList<QUrl>& waiting() const { return m_waiting; }

    // Marks the local folders as wanted (in place of the wanted ones with `replacing`,
    // which also empties the queue), queues those not measured in the last 300 s (all of
    // them with `force`) that aren't queued or running, and starts measurements.
    void request(const QList<QUrl>& folders, bool replacing, bool force);

    // The pane that leaves a folder drops every pending request: queued folders are not
    // measured and running measurements stop at their next test.
    void setWanted(const QSet<QUrl>& wanted);
    void setWaiting(const QList<QUrl>& waiting);

    // The walk itself: every item beneath the folder, hidden ones included, without
    // following links or entering other file systems; the logical sizes of the regular
    // files are added up. `isCancelled` is asked after every 500 items. None when it
    // answered true or the folder can't be opened; unreadable items are passed over.
    static std::optional<qint64> compute(const QUrl& folder, const CancelTest& isCancelled);

signals:
    void computingChanged();
    // A measurement ended and its size is in the cache.
    void cacheChanged(const QUrl& folder);

private:
    void pump();
    void finished(const QUrl& folder, std::optional<qint64> bytes);
    void updateStopFlags();
    void stopAll();

    Measure m_measure;
    QHash<QUrl, Entry> m_cache;
    QSet<QUrl> m_computing;
    QSet<QUrl> m_wanted;
    QList<QUrl> m_waiting;
    // One stop flag per running measurement, read by its walk.
    QHash<QUrl, std::shared_ptr<std::atomic_bool>> m_stop;
    QThreadPool m_pool;
};
