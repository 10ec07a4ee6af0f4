#include "FolderSizes.h"

#include "core/remote/RemoteScheme.h"
#include "platform/FileOps.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

FolderSizes& FolderSizes::shared()
{
    static FolderSizes* instance = new FolderSizes();
    return *instance;
}

FolderSizes::FolderSizes(QObject* parent)
    : FolderSizes(Measure(&FolderSizes::compute), parent)
{
}

FolderSizes::FolderSizes(Measure measure, QObject* parent)
    : QObject(parent)
    , m_measure(std::move(measure))
{
    m_pool.setMaxThreadCount(maxConcurrent);
    m_pool.setThreadPriority(QThread::LowPriority);
    // The shared service lives to the end of the run: its walks end with the event loop,
    // before the application object goes away under them.
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &FolderSizes::stopAll);
}

FolderSizes::~FolderSizes()
{
    stopAll();
}

void FolderSizes::stopAll()
{
    m_wanted.clear();
    m_waiting.clear();
    for (const auto& flag : std::as_const(m_stop))
        flag->store(true);
    m_pool.waitForDone();
}

std::optional<qint64> FolderSizes::size(const QUrl& folder) const
{
    const auto it = m_cache.constFind(folder);
    if (it == m_cache.constEnd())
        return std::nullopt;
    return it->bytes;
}

void FolderSizes::request(const QList<QUrl>& folders, bool replacing, bool force)
{
    QList<QUrl> local;
    for (const QUrl& url : folders) {
        if (!RemoteScheme::isRemote(url))
            local.append(url);
    }
    if (replacing) {
        m_wanted = QSet<QUrl>(local.begin(), local.end());
        m_waiting.clear();
    } else {
        for (const QUrl& url : std::as_const(local))
            m_wanted.insert(url);
    }
    updateStopFlags();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QUrl& url : std::as_const(local)) {
        if (m_computing.contains(url) || m_waiting.contains(url))
            continue;
        if (!force) {
            const auto cached = m_cache.constFind(url);
            if (cached != m_cache.constEnd() && cached->date.secsTo(now) < freshSeconds)
                continue;
        }
        m_waiting.append(url);
    }
    pump();
}

void FolderSizes::setWanted(const QSet<QUrl>& wanted)
{
    m_wanted = wanted;
    updateStopFlags();
}

void FolderSizes::setWaiting(const QList<QUrl>& waiting)
{
    m_waiting.clear();
    for (const QUrl& url : waiting) {
        if (!m_computing.contains(url) && !m_waiting.contains(url))
            m_waiting.append(url);
    }
}

void FolderSizes::updateStopFlags()
{
    // A walk stops at its next test once its folder is no longer wanted, and goes on if
    // the folder is wanted again before that.
    for (auto it = m_stop.cbegin(); it != m_stop.cend(); ++it)
        it.value()->store(!m_wanted.contains(it.key()));
}

void FolderSizes::pump()
{
    bool started = false;
    while (m_computing.size() < maxConcurrent && !m_waiting.isEmpty()) {
        const QUrl url = m_waiting.takeFirst();
        if (!m_wanted.contains(url))
            continue;
        m_computing.insert(url);
        auto stop = std::make_shared<std::atomic_bool>(false);
        m_stop.insert(url, stop);
        started = true;
        const Measure measure = m_measure;
        // The destructor stops and waits for every walk, so `this` outlives them; a result
        // still queued when the service goes away is dropped with it.
        m_pool.start([this, url, stop, measure] {
            const std::optional<qint64> bytes = measure(url, [stop] { return stop->load(); });
            QMetaObject::invokeMethod(
                this, [this, url, bytes] { finished(url, bytes); }, Qt::QueuedConnection);
        });
    }
    if (started)
        emit computingChanged();
}

void FolderSizes::finished(const QUrl& folder, std::optional<qint64> bytes)
{
    m_computing.remove(folder);
    m_stop.remove(folder);
    if (bytes)
        m_cache.insert(folder, Entry { *bytes, QDateTime::currentDateTimeUtc() });
    pump(); // the next queued folder starts at once
    emit computingChanged();
    if (bytes)
        emit cacheChanged(folder);
}

std::optional<qint64> FolderSizes::compute(const QUrl& folder, const CancelTest& isCancelled)
{
    if (!folder.isLocalFile())
        return std::nullopt;
    // The name's own bytes: a folder whose name is not UTF-8 has no QString path.
    const QByteArray path = FileOps::cleanPath(FileOps::nativePath(folder));
    // The folder itself may be reached through a link (the user asked for it by that
    // name); nothing beneath it is followed.
    const int rootFd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        return std::nullopt;
    struct stat rootStat {
    };
    if (::fstat(rootFd, &rootStat) != 0) {
        ::close(rootFd);
        return std::nullopt;
    }
    DIR* rootDir = ::fdopendir(rootFd);
    if (!rootDir) {
        ::close(rootFd);
        return std::nullopt;
    }
    const dev_t device = rootStat.st_dev;

    // Depth first, one open directory per level.
    std::vector<DIR*> stack { rootDir };
    qint64 total = 0;
    quint64 items = 0;
    bool cancelled = false;
    while (!stack.empty() && !cancelled) {
        DIR* dir = stack.back();
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            ::closedir(dir);
            stack.pop_back();
            continue;
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        if (++items % itemsPerCancelTest == 0 && isCancelled && isCancelled()) {
            cancelled = true;
            break;
        }
        const unsigned char type = entry->d_type;
        if (type != DT_REG && type != DT_DIR && type != DT_UNKNOWN)
            continue; // links, devices, pipes and sockets add nothing
        const int dfd = ::dirfd(dir);
        struct stat st {
        };
        if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(st.st_mode)) {
            total += st.st_size;
        } else if (S_ISDIR(st.st_mode)) {
            if (st.st_dev != device)
                continue; // a mount point: another file system's space
            const int fd = ::openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                continue;
            DIR* sub = ::fdopendir(fd);
            if (!sub) {
                ::close(fd);
                continue;
            }
            stack.push_back(sub);
        }
    }
    for (DIR* dir : stack)
        ::closedir(dir);
    if (cancelled)
        return std::nullopt;
    return total;
}
