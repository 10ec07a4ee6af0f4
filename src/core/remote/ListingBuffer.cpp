/*
 * Packs the entries of one folder listing as they arrive and turns them into finished RemoteEntry
 * values at the end. Each name the server sends goes through count(), the kept ones then through
 * add(), and take() hands over the result. The packed records find their names by offset into
 * m_names, so the two containers are filled and emptied together.
 */
#include "core/remote/ListingBuffer.h"

#include "core/base/NaturalOrder.h"
#include "core/remote/RemoteError.h"
#include "core/remote/RemoteLimits.h"
#include "platform/FileOps.h"

#include <algorithm>

namespace
{
// Bits of Packed::flags, freely combined: a dated link to a folder holds 1 + 2 + 4 = 7.
enum : quint8 { kFolder = 1, kLink = 2, kDated = 4 };
} // namespace

ListingBuffer::ListingBuffer(QString folder)
    : m_folder(std::move(folder))
{
}

void ListingBuffer::count()
{
    if (++m_counted > RemoteLimits::maxListingEntries)
        throw RemoteError(RemoteLimits::tooManyEntries(m_folder));
}

void ListingBuffer::add(QByteArrayView name, bool isDirectory, bool isSymlink, quint64 size,
    const std::optional<QDateTime>& modified, quint32 permissions)
{
    // Checked before anything is stored, so a refused name leaves the buffer as it was. The cap
    // also keeps every offset and length within quint32.
    if (m_names.size() + name.size() > maxNameBytes)
        throw RemoteError(RemoteLimits::namesTooLong(m_folder, maxNameBytes, qsizetype(m_entries.size())));
    Packed p;
    p.size = size;
    p.nameOffset = quint32(m_names.size());
    p.nameLength = quint32(name.size());
    p.permissions = permissions;
    p.flags = (isDirectory ? kFolder : 0) | (isSymlink ? kLink : 0);
    // Without kDated, take() leaves the date unset, so a real date at the epoch (0 ms) is not
    // mistaken for none.
    if (modified && modified->isValid()) {
        p.flags |= kDated;
        p.modifiedMs = modified->toMSecsSinceEpoch();
    }
    m_names.append(name.data(), name.size());
    m_entries.push_back(p);
}

void ListingBuffer::add(const QString& name, bool isDirectory, bool isSymlink, quint64 size,
    const std::optional<QDateTime>& modified, quint32 permissions)
{
    add(QByteArrayView(FileOps::pathBytes(name)), isDirectory, isSymlink, size, modified, permissions);
}

QList<RemoteEntry> ListingBuffer::take(bool sorted)
{
    // Unsorted, everything goes into files and folders stays empty, so joining the two keeps the
    // order of arrival.
    std::vector<RemoteEntry> folders;
    std::vector<RemoteEntry> files;
    for (const Packed& p : m_entries) {
        RemoteEntry e;
        e.name = FileOps::pathText(QByteArray(m_names.constData() + p.nameOffset, qsizetype(p.nameLength)));
        e.isDirectory = p.flags & kFolder;
        e.isSymlink = p.flags & kLink;
        e.size = p.size;
        if (p.flags & kDated)
            e.modified = QDateTime::fromMSecsSinceEpoch(p.modifiedMs, Qt::UTC);
        e.permissions = p.permissions;
        (e.isDirectory && sorted ? folders : files).push_back(std::move(e));
    }
    m_entries = {};
    m_names = {};
    if (sorted) {
        auto nameOf = [](const RemoteEntry& e) -> const QString& { return e.name; };
        NaturalOrder::sort(folders, nameOf);
        NaturalOrder::sort(files, nameOf);
    }
    QList<RemoteEntry> result;
    result.reserve(qsizetype(folders.size() + files.size()));
    for (RemoteEntry& e : folders)
        result.append(std::move(e));
    for (RemoteEntry& e : files)
        result.append(std::move(e));
    return result;
}
