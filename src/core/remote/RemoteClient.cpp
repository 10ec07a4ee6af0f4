#include "core/remote/RemoteClient.h"

#include "core/base/FileNaming.h"
#include "core/remote/RemotePaths.h"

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
