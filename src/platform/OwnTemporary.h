#pragma once

#include "ClaimJournal.h"
#include "ItemIdentity.h"
#include "UniqueFd.h"

#include <QByteArray>

#include <cerrno>
#include <fcntl.h>

#include <optional>

// An item of ours under a random name, made for a moment beside the user's items (a file
// being copied or written, the copy that is to replace an item, an archive being written,
// a folder an archive is extracted into, a relay folder): "journal it, make it, prove it is
// ours, then keep it or take it away". It is written down in the journal (ClaimJournal, as
// a temporary) before it is made, so that a run killed meanwhile leaves a record from which
// a later sweep removes this very item and nothing else of its name; its identity is
// recorded as soon as it stands. Whatever ends its scope removes it, if its name still leads
// to the item made, unless it was kept; what can't be removed keeps its record for a later
// sweep. Without a record (no data folder) only this run ever removes it.
// Made with a folder's descriptor, it lives in that very folder, whatever becomes of the
// folder's path: it is made, looked at and removed there by its name alone (*at calls on
// the descriptor), so that a folder renamed meanwhile, or a link put in the place of a
// folder on the way to it, never leads anywhere else. Its path is only what the record
// and the messages name.
class OwnTemporary final
{
public:
    OwnTemporary() = default;
    explicit OwnTemporary(QByteArray path);
    // The entry `name` of the folder open as `folder` (which the temporary opens again for
    // itself), found at `folderPath` when the record was written.
    OwnTemporary(int folder, const QByteArray& folderPath, const QByteArray& name);
    OwnTemporary(OwnTemporary&& other) noexcept;
    OwnTemporary& operator=(OwnTemporary&& other) noexcept;
    OwnTemporary(const OwnTemporary&) = delete;
    OwnTemporary& operator=(const OwnTemporary&) = delete;
    ~OwnTemporary();

    const QByteArray& path() const { return m_path; }
    // Its name in its folder.
    const QByteArray& name() const { return m_name; }
    bool isRecorded() const { return m_record.isOpen(); }

    // Makes it as a new regular file (never reusing or following what is there) with
    // `mode` (less the umask), open for writing as *fd (the caller closes it); or as a new
    // folder. 0 or an errno value.
    int makeFile(int mode, int* fd);
    int makeFolder(int mode);
    // It was made by other means (a tool, a copy): from now on it is the item found at its
    // name. False when nothing stands there.
    bool made();
    bool isMade() const { return m_made.has_value(); }
    const std::optional<ItemIdentity>& identity() const { return m_made; }
    // Whether its name still leads to the item made.
    bool isStillOurs() const;

    // It is no temporary of ours any more (it took its place, or nothing of ours ever stood
    // there): the record goes and whatever is there stays.
    void release();
    // The record, which the caller goes on with under another kind (a replacement's new
    // item that turns into the old one on its way to the Trash): no temporary any more.
    ClaimJournal::Record takeRecord();
    // Removes it now, if it is still the item made; whatever stays keeps its record.
    void discard();

    // Removes the item at `path` if its name still leads to the item `made`: a file, or a
    // folder with everything in it, reached through the folder opened and checked, never
    // through a link. Whether the name is free afterwards.
    static bool remove(const QByteArray& path, const ItemIdentity& made);

    // For tests: called with a folder's path when its removal has checked the folder opened,
    // before anything in it goes (none: nothing).
    static void setHook(void (*hook)(const QByteArray& path));

private:
    int refused(int error);
    // Where the *at calls look: the folder held, else the path from the current folder.
    int at() const { return m_folder.isOpen() ? m_folder.get() : AT_FDCWD; }
    const QByteArray& entry() const { return m_folder.isOpen() ? m_name : m_path; }
    // remove() for the entry `name` of the folder open as `parent`.
    static bool removeIn(int parent, const QByteArray& name, const ItemIdentity& made, const QByteArray& path);

    QByteArray m_path;
    QByteArray m_name;
    UniqueFd m_folder; // none: reached by its path
    std::optional<ItemIdentity> m_made;
    ClaimJournal::Record m_record;
    int m_unusable = EINVAL; // why nothing can be made without a path
};
