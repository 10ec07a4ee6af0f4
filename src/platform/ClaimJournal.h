#pragma once

#include "ItemIdentity.h"
#include "JournalRecord.h"

#include <QByteArray>
#include <QList>

#include <chrono>
#include <optional>

// The journal of what Brivel makes or moves on its own in the user's folders, so that what
// a killed process left there is put back, removed or named, and nothing else is touched.
// One record per operation (JournalRecord) in claims/ of the data folder:
// - a claim: an empty item of ours that holds the user's name for a moment, on volumes
//   that rename only by replacing (FileOps::renameOntoClaim);
// - a hidden name: an item of the user's moved aside for a moment under a random hidden
//   name of ours (a rename that changes only the letter case, a batch rename's first pass,
//   the source of a replacing move), with the name to put it back at;
// - a temporary: an item of ours under a random hidden name (a partial file, the new item
//   of a replacement, an archive being written, an extraction folder: OwnTemporary);
// - a replaced item: the old item of a replacement on its way to the Trash;
// - a server's temporary: a file on a server, which can only be named.
//
// The contract:
// - A record is visible only once it is locked (RecordFile: written aside, locked, flushed
//   with its folder where it guards an item of the user's, then published). Its maker holds
//   the lock until the record goes, and this process keeps the names of the records it
//   holds in a set of its own as well. A record that can't be made and locked gives its
//   operation up. Only then is the item made or moved.
// - A record names its items by path and, once they are made, by identity (ItemIdentity).
// - While a record is held, its file's time is renewed every second: what changed in a
//   temporary folder well after the last renewal was put there by someone else.
// - What a sweep does with the records no live process holds is JournalSweep's.
class ClaimJournal final
{
public:
    using Kind = JournalRecord::Kind;
    using Identity = ItemIdentity;
    using Entry = JournalRecord::Entry;

    // The identity of the item at `path` (links are not followed), or none.
    static std::optional<Identity> identityOf(const QByteArray& path) { return ItemIdentity::of(path); }

    // A record this process holds while its items stand. Moved, never copied; it goes when
    // dropped or destroyed, or stays for a later sweep once left.
    class Record final
    {
    public:
        Record() = default;
        Record(Record&& other) noexcept;
        Record& operator=(Record&& other) noexcept;
        Record(const Record&) = delete;
        Record& operator=(const Record&) = delete;
        ~Record();

        // Writes the record and makes it visible, locked; 0 or an errno value (nothing is
        // visible then). `durable` flushes it (and each later writing) to the disk first:
        // for an item a power cut must not lose, an item of the user's under a hidden name;
        // not for claims and temporaries, which a lost record can at worst leave standing.
        int open(Kind kind, QList<Entry> entries, bool durable = true);
        bool isOpen() const { return m_fd >= 0; }
        const QList<Entry>& entries() const { return m_entries; }

        // Write the record again with what has been learned since; 0 or an errno value.
        int setIdentity(qsizetype index, const std::optional<Identity>& identity);
        int setEntry(qsizetype index, const Entry& entry);
        int rewrite(Kind kind, QList<Entry> entries);

        // The items are used or gone: the record goes.
        void drop();
        // The items stay where they are: the record stays for a later sweep, which acts on
        // it once this process no longer holds it (at the next start at the latest).
        void leave();

    private:
        int write();
        Kind m_kind = Kind::temporary;
        QList<Entry> m_entries;
        QByteArray m_path; // the record's file
        QByteArray m_name; // its name in the journal
        int m_fd = -1;
        bool m_durable = false;
    };

    // Whether a record that a live process holds names `path`: an item in use by an
    // operation under way (this process's own included).
    static bool heldAt(const QByteArray& path);
    // Removes what a killed process left at exactly `path`, if it is still the item that
    // process made: a claim still empty, a temporary. For a job or a rename that meets the
    // name; touches only `path`'s volume, and names nothing (a sweep does). True when the
    // name is free again.
    static bool releaseStaleAt(const QByteArray& path);

    // The folder of the journal ("" when the data folder can't be made).
    static QByteArray folder();
    // The largest record read (a batch rename of many items names them all).
    static constexpr qint64 recordLimit = 64 << 20;

    // The names of the journal this process holds: its own records, from before they are
    // made until they go, and the records one of its sweeps is looking at. An open-file-
    // description lock already keeps every other descriptor away; the set also covers a
    // lock the file system would give a second time to the same process. `hold` is false
    // when the name is held already.
    static bool hold(const QByteArray& name);
    static void letGo(const QByteArray& name);
    static bool holds(const QByteArray& name);

    // For tests. The points at which a hook is called on the thread that reaches them.
    enum class Step {
        created, // the record's file exists under its dot name, not locked yet
        published, // the record is visible and locked; its items are not made yet
        checking, // a sweep is about to look at the item `path` of a record it locked
    };
    static void setHook(void (*hook)(Step step, const QByteArray& path));
    static void reach(Step step, const QByteArray& path);
    // How long a sweep waits for each phase of its checks (5 s by default).
    static void setCheckBound(std::chrono::milliseconds bound);
    static std::chrono::milliseconds checkBound();
};
