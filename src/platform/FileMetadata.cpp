#include "FileMetadata.h"

#include <cerrno>
#include <cstring>
#include <sys/xattr.h>
#include <vector>

namespace
{
// The same steps through the descriptor calls or the path calls alike.
template <typename Item, typename List, typename Get, typename Set> bool copyEach(Item in, Item out, List list, Get get, Set set)
{
    ssize_t length = list(in, nullptr, 0);
    if (length == 0)
        return true;
    if (length < 0)
        return errno == EOPNOTSUPP; // a volume without attributes: none to keep
    std::vector<char> names(size_t(length) + 1);
    length = list(in, names.data(), names.size());
    if (length < 0)
        return false;
    bool all = true;
    std::vector<char> value;
    for (ssize_t i = 0; i < length; i += ssize_t(std::strlen(names.data() + i)) + 1) {
        const char* name = names.data() + i;
        if (!FileMetadata::isCopiedAttribute(name))
            continue;
        const ssize_t size = get(in, name, nullptr, 0);
        if (size < 0) {
            all = false;
            continue;
        }
        value.resize(size_t(size) + 1);
        const ssize_t got = get(in, name, value.data(), value.size());
        if (got < 0 || set(out, name, value.data(), size_t(got), 0) != 0)
            all = false;
    }
    return all;
}

constexpr const char* aclNames[] = { "system.posix_acl_access", "system.posix_acl_default" };

// A source without that ACL answers ENODATA on most volumes, but EOPNOTSUPP where the
// volume keeps no ACLs at all (NFS, CIFS, FAT, ramfs): either way there is none to keep,
// and neither is any ACL the source's volume would not let us read (copyEach could not
// copy it either).
template <typename Item, typename Get, typename Remove> bool dropEach(Item in, Item out, Get get, Remove remove)
{
    bool dropped = false;
    for (const char* name : aclNames) {
        if (get(out, name, nullptr, 0) >= 0 && get(in, name, nullptr, 0) < 0)
            dropped = remove(out, name) == 0 || dropped;
    }
    return dropped;
}
} // namespace

bool FileMetadata::isCopiedAttribute(const char* name)
{
    return std::strncmp(name, "user.", 5) == 0 || std::strcmp(name, aclNames[0]) == 0 || std::strcmp(name, aclNames[1]) == 0;
}

bool FileMetadata::copyAttributes(int in, int out)
{
    return copyEach(in, out, ::flistxattr, ::fgetxattr, ::fsetxattr);
}

bool FileMetadata::copyAttributes(const QByteArray& in, const QByteArray& out)
{
    return copyEach(in.constData(), out.constData(), ::llistxattr, ::lgetxattr, ::lsetxattr);
}

bool FileMetadata::dropInheritedAcls(int in, int out)
{
    return dropEach(in, out, ::fgetxattr, ::fremovexattr);
}

bool FileMetadata::dropInheritedAcls(const QByteArray& in, const QByteArray& out)
{
    return dropEach(in.constData(), out.constData(), ::lgetxattr, ::lremovexattr);
}
