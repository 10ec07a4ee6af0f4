#include "core/remote/RemoteClient.h"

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
