#include "FileItem.h"

#include "TagStore.h"
#include "core/base/FileNaming.h"
#include "core/remote/RemoteEndpoint.h"
#include "core/remote/RemoteEntry.h"
#include "core/remote/RemoteScheme.h"
#include "platform/FileOps.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QMimeDatabase>
#include <QReadWriteLock>

#include <limits>
#include <sys/stat.h>

namespace
{
// Type descriptions by name suffix: a folder of thousands of files has a handful of
// kinds, and the MIME database serialises its callers.
struct KindCache {
    QReadWriteLock lock;
    QHash<QString, QString> byKey;
};

KindCache& kindCache()
{
    static KindCache cache;
    return cache;
}

constexpr qsizetype maxCachedKinds = 8192;

// The part of a name that decides its type: the last two suffixes (".tar.gz", ".pdf"),
// so names that differ only before them share one lookup. Empty when the name has no
// extension.
QStringView typeSuffix(const QString& name)
{
    const qsizetype last = name.lastIndexOf(QLatin1Char('.'));
    if (last <= 0 || last == name.size() - 1)
        return {};
    const qsizetype previous = name.lastIndexOf(QLatin1Char('.'), last - 1);
    return QStringView(name).mid(previous > 0 ? previous : last);
}

QString lookUpKind(const QString& suffix)
{
    static const QMimeDatabase db;
    // Only the suffix decides, never the contents: listing must not open files.
    const QMimeType type = db.mimeTypeForFile(QLatin1Char('x') + suffix, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return QCoreApplication::translate("FileItem", "Documento");
    const QString comment = type.comment();
    return comment.isEmpty() ? QCoreApplication::translate("FileItem", "Documento") : comment;
}

QString inodeKind(const char* mimeName)
{
    static const QMimeDatabase db;
    return db.mimeTypeForName(QLatin1String(mimeName)).comment();
}

QDateTime fromTimespec(const struct timespec& ts)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000, Qt::UTC);
}

// Fills the attributes of `item` from the stat of the entry (following a link when its
// target exists).
void fill(FileItem& item, const char* nativePath, const struct stat& linkInfo)
{
    struct stat st = linkInfo;
    if (S_ISLNK(linkInfo.st_mode)) {
        struct stat target;
        if (::stat(nativePath, &target) == 0)
            st = target;
    }
    item.modified = fromTimespec(st.st_mtim);
    if (S_ISDIR(st.st_mode)) {
        item.isDirectory = true;
        item.kind = FileItem::folderKind();
        return;
    }
    item.size = qint64(st.st_size);
    if (S_ISREG(st.st_mode))
        item.kind = FileItem::kindForName(item.name);
    else if (S_ISLNK(st.st_mode))
        item.kind = inodeKind("inode/symlink");
    else if (S_ISFIFO(st.st_mode))
        item.kind = inodeKind("inode/fifo");
    else if (S_ISSOCK(st.st_mode))
        item.kind = inodeKind("inode/socket");
    else if (S_ISCHR(st.st_mode))
        item.kind = inodeKind("inode/chardevice");
    else if (S_ISBLK(st.st_mode))
        item.kind = inodeKind("inode/blockdevice");
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        item.size.reset(); // devices, pipes and sockets have no content size
}

QString lastComponent(const QUrl& url)
{
    QString path = url.path();
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash >= 0 && path.size() > 1 ? path.mid(slash + 1) : path;
}
} // namespace

QString FileItem::folderKind()
{
    static const QString kind = [] {
        const QString comment = inodeKind("inode/directory");
        return comment.isEmpty() ? QCoreApplication::translate("FileItem", "Cartella") : comment;
    }();
    return kind;
}

QString FileItem::kindForName(const QString& name)
{
    // A name without an extension names no type, as on servers.
    const QStringView suffix = typeSuffix(name);
    if (suffix.isEmpty())
        return QCoreApplication::translate("FileItem", "Documento");
    // Each thread keeps the kinds it has seen, so a listing's threads don't queue on
    // the shared table; the key buffer is reused, so a hit allocates nothing.
    thread_local QHash<QString, QString> local;
    thread_local QString key;
    key.resize(0);
    key.append(suffix);
    const auto hit = local.constFind(key);
    if (hit != local.cend())
        return hit.value();
    KindCache& cache = kindCache();
    QString kind;
    {
        QReadLocker locker(&cache.lock);
        kind = cache.byKey.value(key);
    }
    if (kind.isNull()) {
        kind = lookUpKind(key);
        QWriteLocker locker(&cache.lock);
        if (cache.byKey.size() < maxCachedKinds)
            cache.byKey.insert(key, kind);
    }
    if (local.size() < maxCachedKinds)
        local.insert(key, kind);
    return kind;
}

FileItem::FileItem(const QUrl& u)
    : url(u)
{
    const QByteArray native = FileOps::nativePath(u);
    name = lastComponent(u);
    struct stat st;
    if (::lstat(native.constData(), &st) == 0)
        fill(*this, native.constData(), st);
    tags = TagStore::readNative(native.constData());
}

FileItem FileItem::fromLocalStat(
    const QUrl& url, const QString& entryName, const QByteArray& nativePath, const struct stat& linkInfo)
{
    FileItem item;
    item.url = url;
    item.name = entryName;
    fill(item, nativePath.constData(), linkInfo);
    item.tags = TagStore::readNative(nativePath.constData());
    return item;
}

std::optional<FileItem> FileItem::fromRemote(const RemoteEntry& entry, const QUrl& folder)
{
    if (!FileNaming::isSafeEntryName(entry.name))
        return std::nullopt;
    FileItem item;
    // The URL keeps the bytes of a name that is not UTF-8; the name shows them as a local
    // item's does.
    item.url = RemoteEndpoint::child(entry.name, folder);
    item.name = FileOps::displayPath(entry.name);
    item.isDirectory = entry.isDirectory;
    if (!entry.isDirectory)
        item.size = qint64(std::min<quint64>(entry.size, quint64(std::numeric_limits<qint64>::max())));
    item.modified = entry.modified;
    if (entry.isDirectory) {
        item.kind = QCoreApplication::translate("FileItem", "Cartella");
    } else {
        item.kind = kindForName(item.name);
    }
    return item;
}

QDateTime FileItem::sortModified() const
{
    static const QDateTime distantPast = QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
    return modified.value_or(distantPast);
}

namespace
{
QMimeType typeByName(const QString& name)
{
    static const QMimeDatabase db;
    return db.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
}
} // namespace

QString FileItem::iconName() const
{
    if (isDirectory)
        return RemoteScheme::isRemote(url) ? QStringLiteral("folder-remote") : QStringLiteral("folder");
    return typeByName(name).iconName();
}

QString FileItem::genericIconName() const
{
    return isDirectory ? QString() : typeByName(name).genericIconName();
}

size_t qHash(const FileItem& item, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, item.url);
    seed = combine(seed, item.name);
    seed = combine(seed, item.isDirectory);
    seed = combine(seed, item.size.value_or(-1));
    seed = combine(seed, item.modified ? item.modified->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min());
    seed = combine(seed, item.kind);
    for (const FileTag& tag : item.tags)
        seed = combine(seed, tag);
    return seed;
}
