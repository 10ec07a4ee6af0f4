#include "SearchRoots.h"

#include "core/remote/RemoteScheme.h"
#include "platform/MountTable.h"

#include <QDir>
#include <QFile>

namespace SearchRoots
{
QByteArrayList wholeComputer()
{
    QByteArrayList roots { QFile::encodeName(QDir::homePath()) };
    for (const MountTable::Entry& volume : MountTable::userVolumes(MountTable::read(), MountTable::currentUser())) {
        if (MountTable::isNetwork(volume))
            continue;
        const QByteArray path = QFile::encodeName(volume.mountPoint);
        if (!roots.contains(path))
            roots.append(path);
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
