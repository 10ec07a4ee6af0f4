#include "LocalFileSystemProvider.h"

#include "FileSystemError.h"
#include "core/base/NaturalOrder.h"
#include "core/transfers/TransferWorker.h"
#include "platform/FileOps.h"

#include <QCollatorSortKey>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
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

struct DirCloser {
    DIR* dir = nullptr;
    ~DirCloser()
    {
        if (dir)
            ::closedir(dir);
    }
};

// The item's path as bytes. A server's URL is refused: its path would name the local
// item of the same path.
QByteArray localPathOf(const QUrl& url)
{
    if (!FileOps::isLocal(url))
        throw FileSystemError(FileOps::notLocal);
    return FileOps::nativePath(url);
}

// The folder's path as bytes, with a trailing "/".
QByteArray folderPathOf(const QUrl& folder)
{
    QByteArray path = localPathOf(folder);
    if (!path.endsWith('/'))
        path += '/';
    return path;
}

} // namespace

QSet<QString> LocalFileSystemProvider::hiddenNames(const QString& folderPath)
{
    return hiddenNames(FileOps::pathBytes(folderPath));
}

QSet<QString> LocalFileSystemProvider::hiddenNames(const QByteArray& folderPath)
{
    QSet<QString> names;
    // Never more than a small text file: a .hidden that is a FIFO or huge is ignored.
    QByteArray text;
    if (FileOps::readRegularFile(folderPath + "/.hidden", 1 << 20, &text) != 0)
        return names;
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray& line : lines) {
        const QString name = QString::fromUtf8(line).trimmed();
        if (!name.isEmpty())
            names.insert(name);
    }
    return names;
}

QList<FileItem> LocalFileSystemProvider::list(const QUrl& folder, bool showHidden) const
{
    const QByteArray nativeFolder = folderPathOf(folder);
    const int fd = ::open(nativeFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw FileSystemError(errno);
    DirCloser closer;
    closer.dir = ::fdopendir(fd);
    if (!closer.dir) {
        const int error = errno;
        ::close(fd);
        throw FileSystemError(error);
    }

    const QSet<QString> hidden = showHidden ? QSet<QString>() : hiddenNames(nativeFolder);
    // All names in one buffer: a big folder costs one allocation here, not one per entry.
    QByteArray nameBuffer;
    std::vector<qsizetype> nameStarts;
    nameStarts.reserve(256);
    errno = 0;
    while (const dirent* entry = ::readdir(closer.dir)) {
        const char* raw = entry->d_name;
        if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0)))
            continue;
        if (!showHidden && raw[0] == '.')
            continue;
        nameStarts.push_back(nameBuffer.size());
        nameBuffer.append(raw, qsizetype(std::strlen(raw)) + 1);
        errno = 0;
    }
    if (errno != 0)
        throw FileSystemError(errno);

    // Each entry is read into its own place, so the threads never share anything.
    const size_t count = nameStarts.size();
    QList<FileItem> items(static_cast<qsizetype>(count));
    FileItem* const records = items.data(); // written by index from several threads
    std::vector<std::optional<QCollatorSortKey>> keys(count);
    std::vector<char> keep(count, 1);
    const int dirFd = ::dirfd(closer.dir);
    // Text paths make the URLs as before; a folder or name that is not UTF-8 gets a URL
    // that keeps its bytes (FileOps::localUrl).
    const bool folderIsText = FileOps::isTextName(nativeFolder);
    const QString folderPath = folderIsText ? QFile::decodeName(nativeFolder) : QString();
    auto build = [&](size_t i) {
        // Path buffers reused by each thread: no allocation per entry for them.
        thread_local QByteArray nativePath;
        thread_local QString path;
        const char* raw = nameBuffer.constData() + nameStarts[i];
        const qsizetype rawLength = qsizetype(std::strlen(raw));
        QString name = QFile::decodeName(raw);
        if (!hidden.isEmpty() && hidden.contains(name)) {
            keep[i] = 0;
            return;
        }
        nativePath.resize(0);
        nativePath.append(nativeFolder).append(raw, rawLength);
        QUrl url;
        if (folderIsText && !name.contains(QChar::ReplacementCharacter)) {
            path.resize(0);
            path.append(folderPath).append(name);
            url = QUrl::fromLocalFile(path);
        } else {
            url = FileOps::localUrl(nativePath);
        }
        struct stat st;
        if (::fstatat(dirFd, raw, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            records[i] = FileItem::fromLocalStat(url, name, nativePath, st);
        } else {
            // Gone or unreadable since it was listed: a record with what is known.
            records[i].url = url;
            records[i].name = name;
        }
        keys[i].emplace(NaturalOrder::sortKey(name));
    };
    if (count < 64) {
        for (size_t i = 0; i < count; ++i)
            build(i);
    } else {
        // Chunks of entries, so the pool's bookkeeping stays small beside the work.
        constexpr size_t chunk = 256;
        std::vector<size_t> starts;
        for (size_t s = 0; s < count; s += chunk)
            starts.push_back(s);
        QtConcurrent::blockingMap(&entryPool(), starts, [&](size_t s) {
            for (size_t i = s; i < std::min(count, s + chunk); ++i)
                build(i);
        });
    }
    nameBuffer = QByteArray();

    std::vector<size_t> order;
    order.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        if (keep[i])
            order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const bool da = records[a].isDirectory;
        const bool db = records[b].isDirectory;
        if (da != db)
            return da;
        return keys[a]->compare(*keys[b]) < 0;
    });
    const size_t kept = order.size();
    for (size_t i = 0; i < count; ++i) {
        if (!keep[i])
            order.push_back(i); // dropped entries go to the end and are cut off
    }
    keys.clear();
    keys.shrink_to_fit();
    // Put the records in that order in place, following each cycle of the permutation,
    // so no second list of a big folder is ever made.
    std::vector<char> placed(count, 0);
    for (size_t start = 0; start < order.size(); ++start) {
        if (placed[start] || order[start] == start)
            continue;
        FileItem carried = std::move(items[qsizetype(start)]);
        size_t at = start;
        while (true) {
            placed[at] = 1;
            const size_t from = order[at];
            if (from == start) {
                items[qsizetype(at)] = std::move(carried);
                break;
            }
            items[qsizetype(at)] = std::move(items[qsizetype(from)]);
            at = from;
        }
    }
    items.resize(qsizetype(kept));
    return items;
}

bool LocalFileSystemProvider::exists(const QUrl& url) const
{
    return FileOps::isLocal(url) && FileOps::entryExists(FileOps::nativePath(url));
}

void LocalFileSystemProvider::createDirectory(const QUrl& url) const
{
    const QByteArray path = localPathOf(url);
    if (const int error = FileOps::makeDirectory(path)) {
        if (const QString refused = FileOps::refusedNameText(error, path); !refused.isEmpty())
            throw FileSystemError(error, refused);
        throw FileSystemError(error);
    }
}

void LocalFileSystemProvider::rename(const QUrl& from, const QUrl& to) const
{
    // Never replaces what stands at the destination (renameat2 with RENAME_NOREPLACE);
    // between volumes the transfer worker's own copy carries the item (exclusive
    // creation, temporary names, metadata), then the original is removed.
    const QByteArray source = localPathOf(from);
    const QByteArray target = localPathOf(to);
    bool linked = false;
    const int error = FileOps::renameNoReplace(source, target, &linked);
    if (error == EXDEV) {
        try {
            TransferWorker::moveItem(source, target);
        } catch (const TransferWorker::Failure& failure) {
            throw FileSystemError(failure.code() != 0 ? failure.code() : EIO, failure.message());
        }
        return;
    }
    if (linked)
        throw FileSystemError(error,
            QStringLiteral("L'elemento ha ora anche il nuovo nome, ma il vecchio non si può togliere: ")
                + FileOps::errorText(error));
    if (const QString refused = FileOps::refusedNameText(error, target); !refused.isEmpty() && FileOps::entryExists(source))
        throw FileSystemError(error, refused);
    if (error)
        throw FileSystemError(error);
}

void LocalFileSystemProvider::trash(const QUrl& url) const
{
    if (const int error = FileOps::moveToTrash(localPathOf(url)))
        throw FileSystemError(error);
}
