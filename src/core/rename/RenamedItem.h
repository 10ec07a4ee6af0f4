#pragma once

#include "platform/ItemIdentity.h"

#include <QString>

#include <optional>

#include <sys/stat.h>

// An item as a batch rename left it, so that undo gives the old name back only to that
// very item. The device and inode name an item only while it exists: ext4 gives a freed
// inode number to the next file made, and an editor's "save" (the old file removed, a new
// one written) gets it again at once. So the birth time, where the volume keeps one, and
// the change time (set by the system at every change of the item, its name included, and
// never set back by a program) must match too: an item changed in any way since the batch
// is one undo is not sure of, and is left where it is.
class RenamedItem final
{
public:
    // The item at `path` now (a link is looked at itself); none when nothing is there.
    static std::optional<RenamedItem> at(const QString& path);

    // Whether `now` is this item, unchanged since it was read.
    bool isUnchanged(const RenamedItem& now) const;
    // Whether `now` is this item, changed or not (its name may have changed: a batch that
    // failed and put it back).
    bool isSameItem(const RenamedItem& now) const;
    // Whether this was read from the item `st` was read from at the same moment (one held
    // open, whose inode no other item can take meanwhile).
    bool describes(const struct stat& st) const;

private:
    explicit RenamedItem(const ItemIdentity& identity)
        : m_identity(identity)
    {
    }
    ItemIdentity m_identity;
};
