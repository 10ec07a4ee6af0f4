#include "ArchiveCache.h"

#include "platform/AppPaths.h"
#include "platform/FileOps.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdlib>

namespace
{
// The path with its longest existing beginning resolved (links, "..", another spelling of
// a folder) and the rest, not there yet, kept as it is.
QByteArray resolved(const QByteArray& path)
{
    QByteArray head = path;
    QByteArray rest;
    while (!head.isEmpty()) {
        if (char* real = ::realpath(head.constData(), nullptr)) {
            QByteArray found(real);
            std::free(real);
            return found == "/" && !rest.isEmpty() ? rest : found + rest;
        }
        const qsizetype slash = head.lastIndexOf('/');
        if (slash < 0)
            break;
        rest.prepend(head.mid(slash));
        head.truncate(slash);
    }
    return path;
}

bool within(const QByteArray& path, const QByteArray& folder)
{
    return path == folder || path.startsWith(folder.endsWith('/') ? folder : folder + '/');
}
} // namespace

QString ArchiveCache::root()
{
    return AppPaths::cacheDir() + QStringLiteral("/archives");
}

bool ArchiveCache::holds(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QByteArray clean = FileOps::pathBytes(QDir::cleanPath(path));
    const QByteArray cache = FileOps::pathBytes(QDir::cleanPath(root()));
    const QByteArray realCache = resolved(cache);
    if (!within(clean, cache) && !within(clean, realCache))
        return false;
    return within(resolved(clean), realCache);
}

std::optional<QString> ArchiveCache::refusal(const QUrl& folder)
{
    if (!FileOps::isLocal(folder) || !holds(FileOps::localPath(folder)))
        return std::nullopt;
    return refusalText();
}

QString ArchiveCache::refusalText()
{
    return QCoreApplication::translate("ArchiveCache",
        "Le voci di un archivio aperto sono una copia temporanea: ciò che vi si aggiunge o si cambia non viene scritto "
        "nell'archivio e andrebbe perso. Per cambiarne il contenuto, estrai l'archivio in una cartella.");
}
