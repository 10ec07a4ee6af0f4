/*
 * Turns a local folder's URL into settings text and back, cleaning file URLs through canonical()
 * both ways; a plain path is taken as it stands.
 */
#include "StoredFolders.h"

#include "platform/FileOps.h"

QUrl StoredFolders::canonical(const QUrl& url)
{
    if (!url.isLocalFile())
        return {};
    const QByteArray path = FileOps::nativePath(url);
    if (path.isEmpty())
        return {};
    return FileOps::localUrl(FileOps::cleanPath(path));
}

QString StoredFolders::text(const QUrl& url)
{
    const QUrl folder = canonical(url);
    if (folder.isEmpty())
        return {};
    const QByteArray path = FileOps::nativePath(folder);
    return FileOps::isTextName(path) ? QString::fromUtf8(path) : folder.toString(QUrl::FullyEncoded);
}

QUrl StoredFolders::url(const QString& text)
{
    // Strict parsing rejects a malformed URL instead of repairing it, and canonical() then gives
    // an empty one.
    if (text.startsWith(QLatin1String("file:")))
        return canonical(QUrl(text, QUrl::StrictMode));
    return QUrl::fromLocalFile(text);
}
