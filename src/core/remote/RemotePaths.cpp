#include "core/remote/RemotePaths.h"

#include "core/base/FileNaming.h"
#include "core/remote/RemoteError.h"
#include "core/remote/RemoteLimits.h"
#include "platform/FileOps.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
QString tr(const char* text)
{
    return QCoreApplication::translate("RemotePaths", text);
}

void walkDownloadFolder(const QString& remoteFolder, const QString& localFolder, int depth, QSet<QString>& visited,
    const std::function<QList<RemoteEntry>(const QString&)>& listFolder,
    const std::function<void(const QString&, const QString&)>& fetchFile)
{
    RemoteLimits::enterFolder(remoteFolder, depth, visited);
    RemotePaths::makeLocalFolder(localFolder);
    for (const RemoteEntry& e : listFolder(remoteFolder)) {
        const QString local = RemotePaths::localChild(localFolder, e.name, e.isDirectory);
        const QString remote = RemotePaths::join(remoteFolder, e.name);
        if (e.isDirectory)
            walkDownloadFolder(remote, local, depth + 1, visited, listFolder, fetchFile);
        else
            fetchFile(remote, local);
    }
}
} // namespace

bool RemotePaths::isAcceptableName(const QString& name)
{
    return FileNaming::isSafeEntryName(name) && !name.contains(QLatin1Char('\r')) && !name.contains(QLatin1Char('\n'))
        && !name.contains(QChar(0)) && !name.contains(QLatin1Char('/'));
}

QString RemotePaths::join(const QString& folder, const QString& name)
{
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

QString RemotePaths::urlHost(const QString& host)
{
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')))
        return QLatin1Char('[') + host + QLatin1Char(']');
    return host;
}

QString RemotePaths::key(const QString& path)
{
    return QLatin1Char('/') + path.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

QString RemotePaths::lastComponent(const QString& path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    const int slash = p.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? p : p.mid(slash + 1);
}

QString RemotePaths::parent(const QString& path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    const int slash = p.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return QStringLiteral("/");
    return p.left(slash);
}

QString RemotePaths::localChild(const QString& folder, const QString& name, bool intoFolder)
{
    if (!isAcceptableName(name))
        throw RemoteError(tr("Il server ha indicato un nome non valido: «%1».").arg(name));
    const QString base = QDir::cleanPath(folder);
    const QString child = QDir::cleanPath(base + QLatin1Char('/') + name);
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    if (!child.startsWith(prefix) || child.size() == prefix.size())
        throw RemoteError(tr("Il nome «%1» porterebbe fuori dalla cartella di destinazione.").arg(name));
    if (intoFolder) {
        struct stat st {
        };
        if (::lstat(QFile::encodeName(child).constData(), &st) == 0 && S_ISLNK(st.st_mode))
            throw RemoteError(tr("«%1» è un collegamento simbolico: non scrivo al suo interno.").arg(name));
    }
    return child;
}

void RemotePaths::makeLocalFolder(const QString& path)
{
    struct stat st {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return;
        throw RemoteError(
            tr("Impossibile creare la cartella «%1»: ").arg(QFileInfo(path).fileName()) + FileOps::errorText(EEXIST));
    }
    if (!QDir().mkpath(path)) {
        const int error = errno ? errno : EACCES;
        throw RemoteError(
            tr("Impossibile creare la cartella «%1»: ").arg(QFileInfo(path).fileName()) + FileOps::errorText(error));
    }
}

namespace
{
void walk(const QString& local, const QString& remote, QSet<QPair<quint64, quint64>>& visited,
    const std::function<void(const QString&)>& enterFolder, const std::function<void(const QString&, const QString&)>& sendFile)
{
    struct stat st {
    };
    if (::stat(QFile::encodeName(local).constData(), &st) != 0)
        throw RemoteError(
            tr("Impossibile leggere la cartella «%1»: ").arg(QFileInfo(local).fileName()) + FileOps::errorText(errno));
    const QPair<quint64, quint64> id(quint64(st.st_dev), quint64(st.st_ino));
    if (visited.contains(id))
        return;
    visited.insert(id);
    enterFolder(remote);
    QDir dir(local);
    if (!dir.isReadable())
        throw RemoteError(
            tr("Impossibile leggere la cartella «%1»: ").arg(QFileInfo(local).fileName()) + FileOps::errorText(EACCES));
    const QStringList names
        = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& name : names) {
        const QString child = dir.filePath(name);
        const QString remoteChild = RemotePaths::join(remote, name);
        struct stat lst {
        };
        if (::lstat(QFile::encodeName(child).constData(), &lst) != 0)
            continue; // gone meanwhile
        if (S_ISLNK(lst.st_mode)) {
            struct stat target {
            };
            if (::stat(QFile::encodeName(child).constData(), &target) == 0 && S_ISREG(target.st_mode))
                sendFile(child, remoteChild);
            continue; // dangling links and links to folders are not followed
        }
        if (S_ISDIR(lst.st_mode))
            walk(child, remoteChild, visited, enterFolder, sendFile);
        else if (S_ISREG(lst.st_mode))
            sendFile(child, remoteChild);
    }
}
} // namespace

void RemotePaths::walkUploadTree(const QString& localFolder, const QString& remoteFolder,
    const std::function<void(const QString&)>& enterFolder, const std::function<void(const QString&, const QString&)>& sendFile)
{
    QSet<QPair<quint64, quint64>> visited;
    walk(localFolder, remoteFolder, visited, enterFolder, sendFile);
}

PartialDownload::PartialDownload(const QString& target)
    : m_target(target)
{
    const QString folder = QFileInfo(target).absolutePath();
    for (int attempt = 0; attempt < 20; ++attempt) {
        const QString candidate = folder + QStringLiteral("/.brivel-")
            + QString::number(QRandomGenerator::global()->generate64(), 16) + QStringLiteral(".part");
        const int error = FileOps::createExclusive(candidate);
        if (error == 0) {
            m_temp = candidate;
            return;
        }
        if (error != EEXIST)
            throw RemoteError(
                tr("Impossibile creare il file «%1»: ").arg(QFileInfo(target).fileName()) + FileOps::errorText(error));
    }
    throw RemoteError(tr("Impossibile creare il file «%1»: ").arg(QFileInfo(target).fileName()) + FileOps::errorText(EEXIST));
}

PartialDownload::~PartialDownload()
{
    if (!m_done && !m_temp.isEmpty())
        ::unlink(QFile::encodeName(m_temp).constData());
}

void PartialDownload::commit()
{
    m_done = true;
    if (::rename(QFile::encodeName(m_temp).constData(), QFile::encodeName(m_target).constData()) != 0) {
        const int error = errno;
        ::unlink(QFile::encodeName(m_temp).constData());
        throw RemoteError(tr("Impossibile salvare «%1»: ").arg(QFileInfo(m_target).fileName()) + FileOps::errorText(error));
    }
}

void RemotePaths::walkDownloadTree(const QString& remoteFolder, const QString& localFolder,
    const std::function<QList<RemoteEntry>(const QString&)>& listFolder,
    const std::function<void(const QString&, const QString&)>& fetchFile)
{
    QSet<QString> visited;
    walkDownloadFolder(remoteFolder, localFolder, 0, visited, listFolder, fetchFile);
}
