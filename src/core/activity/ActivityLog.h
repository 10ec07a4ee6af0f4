#pragma once

#include "ActivityEntry.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

// The program's only log: the operations that finished, newest first, at most 500,
// stored as activity.json in the data folder so it survives restarts. One shared
// instance lives on the GUI thread; every writer adds entries with add().
//
// Changes are written 0.5 s after the last one, so a burst of entries costs one write;
// a change still waiting when the application quits (or the log goes away) is written
// then. A file that can't be read is moved aside under a time-stamped name before the
// first write, never overwritten. No failure is ever reported to the writer.
class ActivityLog final : public QObject
{
    Q_OBJECT
public:
    static constexpr int maxEntries = 500;
    static constexpr int saveDelayMs = 500;

    static ActivityLog& shared();

    // A log stored in `directory`/activity.json; with an empty directory, in the
    // application's data folder. Reads the file once.
    explicit ActivityLog(const QString& directory = {}, QObject* parent = nullptr);
    ~ActivityLog() override;

    const QList<ActivityEntry>& entries() const { return m_entries; }
    QUrl url() const { return QUrl::fromLocalFile(m_path); }
    QString filePath() const { return m_path; }

    // Inserts at the front, keeps the newest 500 and schedules a save. Safe to call from
    // any thread: a call from elsewhere is handed to the log's own thread.
    void add(const ActivityEntry& entry);
    // Empties the log (no confirmation) and schedules a save.
    void clear();

    // Asks for a save 0.5 s after the last change; a pending request is replaced.
    void scheduleSave();
    // Writes the whole list at once (atomically). Failures are ignored.
    void saveNow();
    bool isSavePending() const { return m_saveTimer.isActive(); }

    // The name an unreadable log file was moved to (empty when none was).
    QString setAsidePath() const { return m_setAsidePath; }

signals:
    void entriesChanged();
    // After each write that reached the disk.
    void saved();

private:
    void load();
    bool moveUnreadableAside();
    void saveIfPending();
    void hookQuit();

    QString m_path;
    QList<ActivityEntry> m_entries;
    QTimer m_saveTimer;
    bool m_unreadable = false;
    bool m_quitHooked = false;
    QString m_setAsidePath;
};
