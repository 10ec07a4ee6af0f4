#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

// The journal of what Brivel makes or moves on its own in the user's folders, so that what
// a killed process left there is put back, removed or named, and nothing else is touched.
// One record per operation in claims/ of the data folder:
// - a claim: an empty item of ours that holds the user's name for a moment, on volumes
//   that rename only by replacing (FileOps::renameOntoClaim);
// - a hidden name: an item of the user's moved aside for a moment under a hidden name of
//   ours (a rename that changes only the letter case, a batch rename's first pass, the
//   source of a replacing move), with the name to put it back at;
// - a temporary: an item of ours under a hidden name (a partial file, the new item of a
//   replacement, an archive being written, an extraction folder);
// - a replaced item: the old item of a replacement on its way to the Trash;
// - a server's temporary: a file on a server, which can only be named.
//
// The contract:
// - A record is visible only once it is locked: it is made under a dot name, locked with
//   an open-file-description lock (F_OFD_SETLK, which NFS honours and which excludes other
//   descriptors of the same process too), written, flushed, and only then renamed to its
//   visible name. Its maker holds the lock until the record goes, and this process keeps
//   the names of the records it holds in a set of its own as well. A record that can't
//   be made and locked gives its operation up. Only then is the item made or moved.
// - A record names its items by path and, once they are made, by identity: device, inode,
//   type, birth time where the file system keeps one, the mount they were made on and, for
//   claims, the change time to the nanosecond.
// - A sweep acts only on records no live process holds (it takes the lock itself, and
//   skips the names this process holds), checks each item's identity again right before
//   it acts, and acts on that very item only: it removes a claim still empty and a
//   temporary, and moves an item under a hidden name back to its name (or, when that is
//   taken, to the new name it was on its way to), never replacing.
//   A record without identity, an identity that changed, a volume mounted again since
//   (where inode numbers don't last across mounts), an item that can't be put back: the
//   item is left as it is and named in the sweep's report, and the record goes. A record
//   whose volume is not there waits for it.
// - A sweep is never run in front of unrelated work: each record is looked at on a thread
//   of its own, and a record whose volume does not answer within the bound is left for
//   a later sweep while its thread waits (it does nothing more once it wakes). Jobs and
//   renames that meet a name held by a killed process release that one name only
//   (releaseStaleAt), on the volume they work on anyway.
// - At start-up the application asks for a sweep in the background (sweepInBackground)
//   and tells the user which items were left and why; the window never waits for it.
class ClaimJournal final
{
public:
    enum class Kind { claim, hidden, temporary, replaced, remote };

    // What an item was when it was made (or when it was moved aside).
    struct Identity {
        char type = 'o'; // 'd' folder, 'f' regular file, 'l' symbolic link, 'o' anything else
        quint64 device = 0;
        quint64 inode = 0;
        qint64 changedSeconds = 0;
        qint64 changedNanoseconds = 0;
        qint64 bornSeconds = 0; // the birth time, where the file system keeps one (else 0)
        qint64 bornNanoseconds = 0;
        quint64 mount = 0; // the mount's id (0: unknown)
        bool uniqueMount = false; // `mount` is never given to another mount until the next boot
        quint64 fileSystem = 0; // statfs()'s type of the folder that holds the item
    };
    // The identity of the item at `path` (links are not followed), or none.
    static std::optional<Identity> identityOf(const QByteArray& path);
    // Whether two identities name one item: type, device, inode, and the birth time where
    // both know one (an inode number goes to the next item made once its item is gone).
    static bool sameItem(const Identity& a, const Identity& b);

    struct Entry {
        QByteArray path; // where the item stands
        QByteArray home; // hidden: where a sweep puts it back; replaced: the name it had
        std::optional<Identity> identity;
        QByteArray also; // hidden: where a sweep puts it when `home` is taken (its new name)
    };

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

    // An item a sweep left where it is, and why, in Italian.
    struct Left {
        QByteArray path;
        QString reason;
    };
    struct Report {
        int removed = 0; // claims and temporaries removed
        int putBack = 0; // items moved back from hidden names
        int waiting = 0; // records kept for a later sweep (volume away or not answering)
        QList<Left> left;
    };

    // Looks at every record no live process holds, as the contract says. Waits at most
    // about twice the check bound for volumes that don't answer. Never on the GUI thread.
    static Report sweep();
    // Runs sweep() on a thread of its own; requests made while one runs are answered by
    // one more sweep after it. `done` is called on that thread.
    static void sweepInBackground(std::function<void(const Report&)> done);
    // Removes what a killed process left at exactly `path`, if it is still the item that
    // process made: a claim still empty, a temporary. For a job or a rename that meets the
    // name; touches only `path`'s volume, and names nothing (a sweep does). True when the
    // name is free again.
    static bool releaseStaleAt(const QByteArray& path);
    // Whether a record that a live process holds names `path`: an item in use by an
    // operation under way (this process's own included).
    static bool heldAt(const QByteArray& path);

    // The folder of the journal ("" when the data folder can't be made).
    static QByteArray folder();

    // For tests. The points at which a hook is called on the thread that reaches them.
    enum class Step {
        created, // the record's file exists under its dot name, not locked yet
        published, // the record is visible and locked; its items are not made yet
        checking, // a sweep is about to look at the item `path` of a record it locked
    };
    static void setHook(void (*hook)(Step step, const QByteArray& path));
    // How long a sweep waits for each phase of its checks (5 s by default).
    static void setCheckBound(std::chrono::milliseconds bound);
};
