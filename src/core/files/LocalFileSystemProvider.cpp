#include "LocalFileSystemProvider.h"

#include "FileSystemError.h"
#include "core/base/FinderOrder.h"
#include "platform/FileOps.h"

#include <QCollatorSortKey>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
// Entries of a folder are read in parallel (stat, tags, sort keys) on a pool of their
// own, so a big folder never waits behind other background work.
QThreadPool& entryPool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
        return p;
    }();
    return *pool;
}

struct Slot {
    QString name;
    std::optional<FileItem> item;
    std::optional<QCollatorSortKey> key;
};

struct DirCloser {
    DIR* dir = nullptr;
    ~DirCloser()
    {
        if (dir)
            ::closedir(dir);
    }
};

QString folderPathOf(const QUrl& folder)
{
    QString path = folder.toLocalFile();
    if (path.isEmpty())
        path = folder.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}
} // namespace

QSet<QString> LocalFileSystemProvider::hiddenNames(const QString& folderPath)
{
    QSet<QString> names;
    QFile file(QDir(folderPath).filePath(QStringLiteral(".hidden")));
    // Never more than a small text file: a .hidden that is a FIFO or huge is ignored.
    const QFileInfo info(file.fileName());
    if (!info.isFile() || info.size() > (1 << 20) || !file.open(QIODevice::ReadOnly))
        return names;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const QString name = QString::fromUtf8(line).trimmed();
        if (!name.isEmpty())
            names.insert(name);
    }
    return names;
}

QList<FileItem> LocalFileSystemProvider::list(const QUrl& folder, bool showHidden) const
{
    const QString folderPath = folderPathOf(folder);
    const int fd = ::open(QFile::encodeName(folderPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw FileSystemError(errno);
    DirCloser closer;
    closer.dir = ::fdopendir(fd);
    if (!closer.dir) {
        const int error = errno;
        ::close(fd);
        throw FileSystemError(error);
    }

    const QSet<QString> hidden = showHidden ? QSet<QString>() : hiddenNames(folderPath);
    std::vector<Slot> entries;
    errno = 0;
    while (const dirent* entry = ::readdir(closer.dir)) {
        const char* raw = entry->d_name;
        if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0)))
            continue;
        if (!showHidden && raw[0] == '.')
            continue;
        QString name = QFile::decodeName(raw);
        if (!hidden.isEmpty() && hidden.contains(name))
            continue;
        entries.push_back(Slot { std::move(name), std::nullopt, std::nullopt });
    }
    if (errno != 0)
        throw FileSystemError(errno);

    const int dirFd = ::dirfd(closer.dir);
    auto build = [&](Slot& slot) {
        struct stat st;
        if (::fstatat(dirFd, QFile::encodeName(slot.name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            slot.item = FileItem::fromLocalStat(folderPath, slot.name, st);
        } else {
            // Gone or unreadable since it was listed: a record with what is known.
            FileItem item;
            item.url = QUrl::fromLocalFile(folderPath + slot.name);
            item.name = slot.name;
            slot.item = std::move(item);
        }
        slot.key = FinderOrder::sortKey(slot.item->name);
    };
    if (entries.size() < 64) {
        for (Slot& slot : entries)
            build(slot);
    } else {
        QtConcurrent::blockingMap(&entryPool(), entries.begin(), entries.end(), build);
    }

    std::vector<size_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const bool da = entries[a].item->isDirectory;
        const bool db = entries[b].item->isDirectory;
        if (da != db)
            return da;
        return entries[a].key->compare(*entries[b].key) < 0;
    });
    QList<FileItem> items;
    items.reserve(qsizetype(order.size()));
    for (size_t index : order)
        items.append(std::move(*entries[index].item));
    return items;
}

bool LocalFileSystemProvider::exists(const QUrl& url) const
{
    return FileOps::entryExists(url.toLocalFile());
}

void LocalFileSystemProvider::createDirectory(const QUrl& url) const
{
    if (const int error = FileOps::makeDirectory(url.toLocalFile()))
        throw FileSystemError(error);
}

void LocalFileSystemProvider::rename(const QUrl& from, const QUrl& to) const
{
    // Never replaces what stands at the destination (renameat2 with RENAME_NOREPLACE).
    if (const int error = FileOps::renameNoReplace(from.toLocalFile(), to.toLocalFile()))
        throw FileSystemError(error);
}

void LocalFileSystemProvider::trash(const QUrl& url) const
{
    const QString path = url.toLocalFile();
    QFile file(path);
    if (file.moveToTrash())
        return;
    if (!FileOps::entryExists(path))
        throw FileSystemError(ENOENT);
    // Qt reports the system's message but not its number: find the number it came from,
    // so the user reads the Italian sentence.
    const QString reported = file.errorString();
    for (int code = 1; code < 134; ++code) {
        const QString text = QString::fromLocal8Bit(::strerror(code));
        if (!text.isEmpty() && reported.contains(text, Qt::CaseInsensitive))
            throw FileSystemError(code);
    }
    throw FileSystemError(EIO, QStringLiteral("Lo spostamento nel Cestino non è riuscito."));
}
