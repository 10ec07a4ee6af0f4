#include "RenamedItem.h"

#include "platform/FileOps.h"

std::optional<RenamedItem> RenamedItem::at(const QString& path)
{
    const std::optional<ClaimJournal::Identity> identity = ClaimJournal::identityOf(FileOps::pathBytes(path));
    if (!identity)
        return std::nullopt;
    return RenamedItem(*identity);
}

bool RenamedItem::isUnchanged(const RenamedItem& now) const
{
    const ClaimJournal::Identity& was = m_identity;
    const ClaimJournal::Identity& is = now.m_identity;
    return ClaimJournal::sameItem(was, is) && was.changedSeconds == is.changedSeconds
        && was.changedNanoseconds == is.changedNanoseconds;
}

bool RenamedItem::isSameItem(const RenamedItem& now) const
{
    return ClaimJournal::sameItem(m_identity, now.m_identity);
}

bool RenamedItem::describes(const struct stat& st) const
{
    return m_identity.device == quint64(st.st_dev) && m_identity.inode == quint64(st.st_ino);
}
