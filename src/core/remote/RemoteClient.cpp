#include "core/remote/RemoteClient.h"

#include "core/base/FileNaming.h"
#include "core/remote/RemotePaths.h"

#include <QCoreApplication>

#include <mutex>

namespace
{
std::mutex g_hookLock;
RemoteClient::ReplaceHook g_replaceHook;

QString tr(const char* text)
{
    return QCoreApplication::translate("RemoteClient", text);
}
} // namespace

RemoteClient::Version RemoteClient::version(const QString& path)
{
    return Version { info(path, true), QString() };
}

bool RemoteClient::exists(const QString& path)
{
    try {
        info(path, false);
        return true;
    } catch (const RemoteNotFound&) {
        return false;
    }
}

bool RemoteClient::isDirectory(const QString& path)
{
    try {
        return info(path, true).isDirectory;
    } catch (const RemoteNotFound&) {
        return false;
    }
}

QString RemoteClient::freePath(const QString& path)
{
    const QString folder = RemotePaths::parent(path);
    return RemotePaths::join(folder, FileNaming::unique(RemotePaths::lastComponent(path), [this, &folder](const QString& name) {
        return exists(RemotePaths::join(folder, name));
    }));
}

void RemoteClient::setReplaceHook(ReplaceHook hook)
{
    std::lock_guard lock(g_hookLock);
    g_replaceHook = std::move(hook);
}

void RemoteClient::reached(ReplaceStep step)
{
    ReplaceHook hook;
    {
        std::lock_guard lock(g_hookLock);
        hook = g_replaceHook;
    }
    if (hook)
        hook(step, *this);
}

QString RemoteClient::keptNewText(const QString& name, const QString& temp, bool replacing)
{
    if (replacing)
        return tr("«%1» è rimasto com'era sul server; il nuovo contenuto, completo, è rimasto accanto a esso come «%2».")
            .arg(FileOps::displayPath(name), FileOps::displayPath(temp));
    return tr("Il nuovo contenuto, completo, non ha preso il nome «%1»: è rimasto sul server come «%2», nella stessa cartella.")
        .arg(FileOps::displayPath(name), FileOps::displayPath(temp));
}

QString RemoteClient::writtenInPlaceText(const QString& name)
{
    return tr("Il server non permette di rinominare i file: «%1» è stato riscritto direttamente al suo posto, senza una "
              "copia temporanea.")
        .arg(FileOps::displayPath(name));
}

QString RemoteClient::inPlaceFailedText(const QString& name, const QString& reason, const QString& temp)
{
    return tr("Il server non permette di rinominare i file, e la riscrittura diretta di «%1» non è riuscita (%2): «%1» sul "
              "server potrebbe essere incompleto. Il nuovo contenuto, completo, è accanto a esso come «%3».")
        .arg(FileOps::displayPath(name), reason, FileOps::displayPath(temp));
}
