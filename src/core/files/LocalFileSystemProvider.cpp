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

QString folderPathOf(const QUrl& folder)
{
    QString path = folder.toLocalFile();
    if (path.isEmpty())
        path = folder.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

struct FdCloser {
    int fd = -1;
    ~FdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The folder that holds `path` and the entry's own name, both in the file system's
// encoding.
std::pair<QByteArray, QByteArray> splitNative(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash <= 0 ? QStringLiteral("/") : clean.left(slash);
    return { QFile::encodeName(folder), QFile::encodeName(clean.mid(slash + 1)) };
}

// Copies the user attributes (tags among them) of one open item to another. A
// destination that keeps no such attributes is no failure: the contents matter more.
int copyAttributes(int from, int to)
{
    const ssize_t listSize = ::flistxattr(from, nullptr, 0);
    if (listSize <= 0)
        return 0;
    std::vector<char> names(size_t(listSize) + 1, 0);
    const ssize_t got = ::flistxattr(from, names.data(), names.size() - 1);
    if (got <= 0)
        return 0;
    std::vector<char> value;
    for (const char* name = names.data(); name < names.data() + got; name += std::strlen(name) + 1) {
        if (std::strncmp(name, "user.", 5) != 0)
            continue;
        const ssize_t size = ::fgetxattr(from, name, nullptr, 0);
        if (size < 0)
            continue;
        value.resize(size_t(size) + 1);
        const ssize_t read = ::fgetxattr(from, name, value.data(), size_t(size));
        if (read < 0)
            continue;
        if (::fsetxattr(to, name, value.data(), size_t(read), 0) != 0) {
            if (errno == ENOTSUP || errno == EOPNOTSUPP)
                return 0;
            return errno;
        }
    }
    return 0;
}

int copyData(int from, int to)
{
    // The kernel moves the pages itself where it can; plain reads and writes otherwise.
    while (true) {
        const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
        if (n == 0)
            return 0;
        if (n > 0)
            continue;
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF)
            return errno;
        break;
    }
    std::vector<char> buffer(size_t(1) << 17);
    while (true) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer.data() + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            done += w;
        }
    }
}

// The names in the open folder `dirFd`, without "." and "..". The folder is read through
// a descriptor of its own, so `dirFd` keeps its position. Returns 0 or an errno value.
int listNames(int dirFd, std::vector<QByteArray>& names)
{
    const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    DirCloser closer;
    closer.dir = ::fdopendir(fd);
    if (!closer.dir) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(closer.dir)) {
        const char* raw = entry->d_name;
        if (!(raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0))))
            names.emplace_back(raw);
        errno = 0;
    }
    return errno;
}

// Removes the entry `name` of the folder `dir` and, for a folder, everything in it.
// Links are removed, never followed. Returns 0 or the first error.
int removeTree(int dir, const char* name)
{
    struct stat st;
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(dir, name, 0) == 0 ? 0 : errno;
    FdCloser folder { ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) };
    if (folder.fd < 0)
        return errno;
    std::vector<QByteArray> names;
    if (const int error = listNames(folder.fd, names))
        return error;
    for (const QByteArray& child : names) {
        if (const int error = removeTree(folder.fd, child.constData()))
            return error;
    }
    return ::unlinkat(dir, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

// Copies the entry `name` of `fromDir` to the new entry `toName` of `toDir`: files with
// their contents, folders with everything in them, links as links, each with its mode,
// times and user attributes. Every item is created exclusively (nothing standing there
// is replaced or written through) and nothing beneath `device`'s file system is left.
// On failure whatever was made is removed again. Returns 0 or an errno value.
int copyTree(int fromDir, const char* name, int toDir, const char* toName, dev_t device)
{
    struct stat st;
    if (::fstatat(fromDir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    const struct timespec times[2] = { st.st_atim, st.st_mtim };

    if (S_ISLNK(st.st_mode)) {
        std::vector<char> target(size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, 0);
        const ssize_t length = ::readlinkat(fromDir, name, target.data(), target.size() - 1);
        if (length < 0)
            return errno;
        target[size_t(length)] = 0;
        if (::symlinkat(target.data(), toDir, toName) != 0)
            return errno;
        ::utimensat(toDir, toName, times, AT_SYMLINK_NOFOLLOW);
        return 0;
    }

    if (S_ISREG(st.st_mode)) {
        FdCloser in { ::openat(fromDir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC) };
        if (in.fd < 0)
            return errno;
        FdCloser out { ::openat(toDir, toName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600) };
        if (out.fd < 0)
            return errno;
        int error = copyData(in.fd, out.fd);
        if (!error)
            error = copyAttributes(in.fd, out.fd);
        if (!error && ::fchmod(out.fd, st.st_mode & 07777) != 0)
            error = errno;
        if (!error && ::futimens(out.fd, times) != 0)
            error = errno;
        if (!error && ::close(std::exchange(out.fd, -1)) != 0)
            error = errno;
        if (error)
            ::unlinkat(toDir, toName, 0);
        return error;
    }

    if (!S_ISDIR(st.st_mode))
        return EXDEV; // pipes, sockets and devices are not carried between volumes
    if (st.st_dev != device)
        return EBUSY; // another volume mounted inside: it can't be moved with the folder

    FdCloser in { ::openat(fromDir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) };
    if (in.fd < 0)
        return errno;
    if (::mkdirat(toDir, toName, 0700) != 0)
        return errno;
    FdCloser out { ::openat(toDir, toName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) };
    int error = out.fd < 0 ? errno : 0;
    if (!error) {
        std::vector<QByteArray> names;
        error = listNames(in.fd, names);
        for (const QByteArray& child : names) {
            if (error)
                break;
            error = copyTree(in.fd, child.constData(), out.fd, child.constData(), device);
        }
    }
    if (!error)
        error = copyAttributes(in.fd, out.fd);
    if (!error && ::fchmod(out.fd, st.st_mode & 07777) != 0)
        error = errno;
    if (!error && ::futimens(out.fd, times) != 0)
        error = errno;
    if (error)
        removeTree(toDir, toName);
    return error;
}

// A move between volumes: an exclusive copy, then the removal of the original.
int moveAcrossVolumes(const QString& from, const QString& to)
{
    const auto [fromFolder, fromName] = splitNative(from);
    const auto [toFolder, toName] = splitNative(to);
    FdCloser fromDir { ::open(fromFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) };
    if (fromDir.fd < 0)
        return errno;
    FdCloser toDir { ::open(toFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) };
    if (toDir.fd < 0)
        return errno;
    struct stat st;
    if (::fstatat(fromDir.fd, fromName.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (const int error = copyTree(fromDir.fd, fromName.constData(), toDir.fd, toName.constData(), st.st_dev))
        return error;
    return removeTree(fromDir.fd, fromName.constData());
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
    const QByteArray nativeFolder = QFile::encodeName(folderPath);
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
        path.resize(0);
        path.append(folderPath).append(name);
        struct stat st;
        if (::fstatat(dirFd, raw, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            records[i] = FileItem::fromLocalStat(path, name, nativePath, st);
        } else {
            // Gone or unreadable since it was listed: a record with what is known.
            records[i].url = QUrl::fromLocalFile(path);
            records[i].name = name;
        }
        keys[i].emplace(FinderOrder::sortKey(name));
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
    return FileOps::entryExists(url.toLocalFile());
}

void LocalFileSystemProvider::createDirectory(const QUrl& url) const
{
    if (const int error = FileOps::makeDirectory(url.toLocalFile()))
        throw FileSystemError(error);
}

void LocalFileSystemProvider::rename(const QUrl& from, const QUrl& to) const
{
    // Never replaces what stands at the destination (renameat2 with RENAME_NOREPLACE);
    // between volumes the item is copied exclusively, then the original removed.
    int error = FileOps::renameNoReplace(from.toLocalFile(), to.toLocalFile());
    if (error == EXDEV)
        error = moveAcrossVolumes(from.toLocalFile(), to.toLocalFile());
    if (error)
        throw FileSystemError(error);
}

void LocalFileSystemProvider::trash(const QUrl& url) const
{
    const int error = FileOps::moveToTrash(url.toLocalFile());
    if (error == EIO)
        throw FileSystemError(EIO, QStringLiteral("Lo spostamento nel Cestino non è riuscito."));
    if (error)
        throw FileSystemError(error);
}
