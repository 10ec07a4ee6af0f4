#pragma once

#include "SyncEngine.h"

#include <QObject>
#include <QSet>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class TransferJob;

enum class SyncMode { updateRight, mirrorRight, twoWay, updateLeft };

namespace SyncModes
{
QList<SyncMode> all();
QString title(SyncMode mode);
QString rawValue(SyncMode mode);
std::optional<SyncMode> fromRawValue(const QString& raw);
} // namespace SyncModes

enum class SyncAction { none, copyRight, copyLeft, deleteRight, deleteLeft };

// The state of one folder sync sheet: the two folders, the mode and options, the
// comparison run in the background, the user's exclusions, and the sync itself
// (removals to the Trash, copies as one transfer-queue job). GUI thread only.
class FolderSyncModel final : public QObject
{
    Q_OBJECT
public:
    struct PlanItem {
        SyncEntry entry;
        SyncAction action;
    };

    // Analyses at once.
    FolderSyncModel(const QUrl& left, const QUrl& right, QObject* parent = nullptr);
    ~FolderSyncModel() override;

    QUrl left() const { return m_left; }
    QUrl right() const { return m_right; }
    SyncMode mode() const { return m_mode; }
    void setMode(SyncMode mode);
    bool compareContent() const { return m_compareContent; }
    void setCompareContent(bool on);
    bool includeHidden() const { return m_includeHidden; }
    void setIncludeHidden(bool on);
    bool showIdentical() const { return m_showIdentical; }
    void setShowIdentical(bool on);
    const QList<SyncEntry>& entries() const { return m_entries; }
    bool isAnalyzing() const { return m_isAnalyzing; }
    bool isApplying() const { return m_isApplying; }
    // The entries left out of the sync, by their raw ids.
    const QSet<QByteArray>& excluded() const { return m_excluded; }
    std::optional<QString> message() const { return m_message; }

    // Compares the folders again; while copies of this sheet's last sync are still in the
    // transfer queue, the comparison waits for them to end.
    void analyze();
    void swap();
    SyncAction action(const SyncEntry& entry) const;
    static SyncAction action(SyncStatus status, SyncMode mode);
    QList<SyncEntry> visibleEntries() const;
    QList<PlanItem> plan() const;
    void toggle(const SyncEntry& entry);
    // Carries out the plan: the removals first (in the background), then the copies go
    // to the transfer queue as one job. `done` runs on the GUI thread once the removals
    // are over and the copies are queued; with false when the sync was refused.
    // A plan runs once: afterwards the plan is empty until a new comparison is in. When
    // some removals failed (or names were left alone), `syncProblems` says so and the
    // folders are compared again once the copies have ended.
    void execute(std::function<void(bool started)> done = {});
    // What went wrong in the last sync, also shown in `message`; cleared when the user
    // starts a new comparison. Items that changed since the comparison (another size,
    // date or kind; a name taken that was free; for an item to remove, anything changed
    // inside it at any depth) are not touched, and are named here.
    std::optional<QString> syncProblems() const { return m_syncProblems; }

signals:
    // Any published field changed.
    void changed();

private:
    // What a comparison found, made on a worker thread: why the folders can't be
    // synchronised, or the entries, with the moment the comparison began.
    struct Analysis {
        std::optional<QString> refusal;
        SyncEngine::Result result;
        qint64 comparedAt = 0; // real-time clock, nanoseconds
    };

    void setMessage(std::optional<QString> message);
    void startAnalysis(bool afterSync);
    void finishAnalysis(Analysis analysis, quint64 generation);

    QUrl m_left;
    QUrl m_right;
    SyncMode m_mode = SyncMode::updateRight;
    bool m_compareContent = false;
    bool m_includeHidden = false;
    bool m_showIdentical = false;
    QList<SyncEntry> m_entries;
    bool m_isAnalyzing = false;
    bool m_isApplying = false;
    QSet<QByteArray> m_excluded;
    std::optional<QString> m_message;
    // The folders the published entries were compared in: a plan is only carried out
    // for the folders it was made for.
    QUrl m_entriesLeft;
    QUrl m_entriesRight;
    // When the comparison of the published entries began: an item to remove that changed
    // after it, deep inside a folder too, is left alone.
    qint64 m_comparedAt = 0;
    quint64 m_generation = 0;
    std::shared_ptr<std::atomic<bool>> m_scanCancel;
    // The entries' plan has been carried out.
    bool m_planSpent = false;
    std::optional<QString> m_syncProblems;
    // The copies of the last sync, while they may still run: a comparison waits for them.
    std::weak_ptr<TransferJob> m_syncJob;
    QMetaObject::Connection m_syncJobWatch;
};
