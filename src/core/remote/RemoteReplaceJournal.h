#pragma once

#include "core/remote/RemoteReplaceRecord.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

// The records of replacements on servers that run in more than one step (replaces/ in the
// user's data folder, one file each). A replacement writes its record before its first
// step and holds it locked until its last; a connection cut in between (or a process
// killed) leaves the record unlocked, and the next connection to that server takes it up
// (left()), finds out how far the steps got and finishes or undoes them. A record is
// written aside, locked and published (RecordFile), so no reader ever sees one half
// written or one whose maker is still at work.
class RemoteReplaceJournal final
{
public:
    // One record held locked by this object: the lock goes with it, the record stays
    // unless remove() took it away.
    class Entry
    {
    public:
        Entry() = default;
        Entry(Entry&& other) noexcept;
        Entry& operator=(Entry&& other) noexcept;
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

        bool isValid() const { return m_fd >= 0; }
        const RemoteReplaceRecord& record() const { return m_record; }
        // Removes the record (when it is still the one this entry holds) and lets it go.
        void remove() noexcept;
        // Lets the record go and keeps it for the next connection.
        void release() noexcept;

    private:
        friend class RemoteReplaceJournal;
        int m_fd = -1;
        QByteArray m_path;
        RemoteReplaceRecord m_record;
    };

    // The key of a server in the records: scheme, user, host (as URLs give it) and port.
    static QString serverKey(const QString& scheme, const QString& user, const QString& host, int port);

    // Writes `record` and holds it. An invalid entry when the data folder can't take it:
    // the replacement goes on, and what a cut leaves is only named in its message.
    static Entry write(const RemoteReplaceRecord& record);
    // The records of `server` that nobody holds (their replacements stopped between two
    // steps), oldest first, each held now by the caller. A record that can't be read is
    // left where it is.
    static std::vector<Entry> left(const QString& server);

    // For tests: called by left() with the record's path between opening a record and
    // taking its lock (none: nothing is called).
    static void setOpenHook(std::function<void(const QByteArray& path)> hook);
};
