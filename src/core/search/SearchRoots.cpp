#include "SearchRoots.h"

#include "core/remote/RemoteScheme.h"
#include "platform/MountTable.h"

#include <QDir>
#include <QFile>

#include <algorithm>

namespace SearchRoots
{
QByteArrayList wholeComputer()
{
    QByteArrayList roots { QFile::encodeName(QDir::homePath()) };
    auto add = [&roots](const QString& mountPoint) {
        const QByteArray path = QFile::encodeName(mountPoint);
        if (!roots.contains(path))
            roots.append(path);
    };
    auto local = [](const MountTable::Entry& e) {
        const MountTable::Kind kind = MountTable::kindOf(e);
        return kind == MountTable::Kind::disk || kind == MountTable::Kind::memory;
    };
    const QList<MountTable::Entry> mounts = MountTable::read();
    for (const MountTable::Entry& volume : MountTable::userVolumes(mounts, MountTable::currentUser())) {
        if (local(volume))
            add(volume.mountPoint);
    }
    // The walks go into the disks mounted below these; a disk mounted where no walk goes
    // (when "/" is no disk, say) is a root of its own. The system's own folders stay out
    // (/run holds the mounts of backup tools). The walk meets each folder once, however
    // many roots lead to it.
    auto belowRoot = [&roots](const QString& mountPoint) {
        const QByteArray path = QFile::encodeName(mountPoint);
        return std::any_of(roots.cbegin(), roots.cend(), [&path](const QByteArray& root) {
            return root == "/" || (path.startsWith(root) && path.size() > root.size() && path[root.size()] == '/');
        });
    };
    for (const MountTable::Entry& e : mounts) {
        if (MountTable::kindOf(e) != MountTable::Kind::disk || belowRoot(e.mountPoint))
            continue;
        const QStringList parts = e.mountPoint.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (!parts.isEmpty()
            && (parts[0] == QLatin1String("proc") || parts[0] == QLatin1String("sys") || parts[0] == QLatin1String("dev")
                || parts[0] == QLatin1String("run")))
            continue;
        if (std::none_of(parts.cbegin(), parts.cend(), [](const QString& p) { return p.startsWith(QLatin1Char('.')); }))
            add(e.mountPoint);
    }
    return roots;
}

bool isInside(const QUrl& url, const QUrl& folder)
{
    if (url.scheme() != folder.scheme() || url.userName() != folder.userName()
        || url.host().compare(folder.host(), Qt::CaseInsensitive) != 0)
        return false;
    if (RemoteScheme::isRemote(url)) {
        const int fallback = RemoteScheme::defaultPort(url.scheme());
        if (url.port(fallback) != folder.port(fallback))
            return false;
    } else if (url.port() != folder.port()) {
        return false;
    }
    QString base = folder.path();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QString path = url.path();
    if (base.isEmpty())
        return true;
    return path == base || (path.startsWith(base) && path.size() > base.size() && path[base.size()] == QLatin1Char('/'));
}
} // namespace SearchRoots
