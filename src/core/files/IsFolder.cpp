#include "IsFolder.h"

#include "platform/FileOps.h"

#include <sys/stat.h>

bool isFolder(const QUrl& url)
{
    if (!url.isLocalFile())
        return false;
    // The name's own bytes: a folder whose name is not UTF-8 has no QString path.
    const QByteArray path = FileOps::nativePath(url);
    if (path.isEmpty())
        return false;
    struct stat st {
    };
    if (::stat(path.constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode);
}
