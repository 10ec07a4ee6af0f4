/*
 * Reads which item is at a path and compares two such readings, so that a later look can tell
 * whether it is still the same one.
 */
#include "RenamedItem.h"

#include "platform/FileOps.h"

std::optional<RenamedItem> RenamedItem::at(const QString& path)
{
    const std::optional<ItemIdentity> identity = ItemIdentity::of(FileOps::pathBytes(path));
    if (!identity)
        return std::nullopt;
    return RenamedItem(*identity);
}

bool RenamedItem::isUnchanged(const RenamedItem& now) const
{
    return m_identity.isUntouched(now.m_identity);
}

bool RenamedItem::isSameItem(const RenamedItem& now) const
{
    return m_identity.isSameItem(now.m_identity);
}

bool RenamedItem::describes(const struct stat& st) const
{
    // Inode numbers are unique only within a volume, so the device has to match too.
    return m_identity.device == quint64(st.st_dev) && m_identity.inode == quint64(st.st_ino);
}
