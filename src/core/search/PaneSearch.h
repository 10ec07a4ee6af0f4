#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>

class FileBrowserModel;
class SearchEngine;
struct FileItem;

// The search of a folder pane: from its filter text, scope, tag and smart folder it
// either shows nothing, runs a search of names, tags, types and text through the pane's
// own SearchEngine (after a pause in typing), or scans the text of the files under
// the current folder, publishing the results in batches.
namespace PaneSearch
{
// Makes every pane search through this layer (installs the pane's hook). Once, at start-up.
void install();

// The delays and the batching; tests shorten the delays and drive the clock.
struct Timing {
    int searchDelayMs = 300;
    int contentDelayMs = 400;
    int batchSize = 10;
    int flushIntervalMs = 300;
    // Milliseconds on a monotonic clock.
    std::function<qint64()> clock;
};
Timing& timing();

// What the pane search does with each content match: collects results into batches of
// `batchSize`, or sooner once more than `flushIntervalMs` have passed since the last
// batch was published.
class Batcher
{
public:
    explicit Batcher(qint64 startMs)
        : m_lastFlush(startMs)
    {
    }
    // Adds one result; true when the batch is due now.
    bool add(const FileItem& item, qint64 nowMs);
    // Takes a result out of the batch; false when the batch does not hold it.
    bool remove(const QUrl& url);
    // Takes the batch and marks the time.
    QList<FileItem> take(qint64 nowMs);
    qsizetype pending() const { return m_batch.size(); }

private:
    QList<FileItem> m_batch;
    qint64 m_lastFlush;
};

// The number of searches a pane started so far (tests of the typing delay).
int startedSearches(FileBrowserModel* pane);

// The refusal texts.
QString contentOnServerText();
QString searchOnServerText();
// The status's note while some folders of a live search have no watch.
QString partlyWatchedText();
} // namespace PaneSearch
