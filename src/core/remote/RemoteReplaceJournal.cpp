/*
 * Keeps each planned replacement as a small JSON file whose lock tells whether its maker is still
 * at work. write() publishes the file and hands its locked descriptor to an Entry; left() later
 * goes through the folder, opens the files with the server's prefix and returns those it can lock
 * and parse. An Entry owns its descriptor alone, so dropping it frees the lock and leaves the file
 * on disk; only remove() deletes it. The one state that threads share here is the test hook,
 * guarded by g_hookLock.
 */
#include "core/remote/RemoteReplaceJournal.h"

#include "core/remote/RemoteEndpoint.h"
#include "platform/AppPaths.h"
#include "platform/FileOps.h"
#include "platform/RecordFile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::mutex g_hookLock;
std::function<void(const QByteArray&)> g_openHook;

// left() reads at most this much: a longer record arrives cut off, its JSON object never closes,
// and it is passed over.
constexpr qsizetype kMaxRecord = 64 * 1024;

// Made by the first record; readers only look.
QByteArray journalFolder(bool make)
{
    const QByteArray folder = QFile::encodeName(AppPaths::dataDir()) + "/replaces";
    if (make && ::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    // Without `make` the path is returned even when the folder does not exist; opendir() then
    // fails in left(), which finds no records.
    return folder;
}

// Every record of one server begins with the same prefix, so left() reads only those.
QByteArray prefixOf(const QString& server)
{
    // Sixteen hex digits are 64 bits of the digest, which two servers could share, so left() still
    // compares the whole key inside the record.
    return QCryptographicHash::hash(server.toUtf8(), QCryptographicHash::Sha256).toHex().left(16) + '-';
}

// Whether the name `path` still leads to the file open as `fd`.
bool stillNamed(int fd, const QByteArray& path)
{
    // A descriptor stays open when its name is unlinked or given to another file. The link count
    // catches the first, device and inode the second; lstat() keeps a symbolic link from passing
    // for its target.
    struct stat open {
    };
    struct stat named {
    };
    return ::fstat(fd, &open) == 0 && open.st_nlink > 0 && ::lstat(path.constData(), &named) == 0 && open.st_dev == named.st_dev
        && open.st_ino == named.st_ino;
}
} // namespace

RemoteReplaceJournal::Entry::Entry(Entry&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_path(std::move(other.m_path))
    , m_record(std::move(other.m_record))
{
}

RemoteReplaceJournal::Entry& RemoteReplaceJournal::Entry::operator=(Entry&& other) noexcept
{
    if (this != &other) {
        // The record held until now goes first, or its descriptor would leak and stay locked. On
        // self-assignment this would close the very descriptor to keep, hence the check.
        release();
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
        m_record = std::move(other.m_record);
    }
    return *this;
}

RemoteReplaceJournal::Entry::~Entry()
{
    release();
}

void RemoteReplaceJournal::Entry::remove() noexcept
{
    if (m_fd < 0)
        return;
    // Still locked: nobody else acts on it, and the name is checked to be this record.
    if (stillNamed(m_fd, m_path))
        ::unlink(m_path.constData());
    // Closed after the unlink: with the lock gone earlier, another left() could take up a record
    // about to vanish.
    release();
}

void RemoteReplaceJournal::Entry::release() noexcept
{
    if (m_fd >= 0)
        ::close(m_fd); // the lock goes with the descriptor
    m_fd = -1;
}

QString RemoteReplaceJournal::serverKey(const QString& scheme, const QString& user, const QString& host, int port)
{
    return RemoteEndpoint { scheme, user, host, port }.canonical().url(QStringLiteral("/")).toString(QUrl::FullyEncoded);
}

RemoteReplaceJournal::Entry RemoteReplaceJournal::write(const RemoteReplaceRecord& record)
{
    Entry entry;
    const QByteArray folder = journalFolder(true);
    if (folder.isEmpty())
        return entry;
    const QByteArray bytes = QJsonDocument(record.toJson()).toJson(QJsonDocument::Compact);
    // Written aside, locked and flushed before it shows (left() passes over dot names).
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray name = prefixOf(record.server) + FileOps::randomTag();
        const int fd = RecordFile::publish(folder, name, bytes, {});
        if (fd >= 0) {
            entry.m_fd = fd;
            entry.m_path = folder + '/' + name;
            entry.m_record = record;
            return entry;
        }
        // A taken name is worth another try with a new tag; any other error ends the loop, and the
        // entry returned is invalid.
        if (errno != EEXIST)
            break;
    }
    return entry;
}

std::vector<RemoteReplaceJournal::Entry> RemoteReplaceJournal::left(const QString& server)
{
    std::vector<Entry> found;
    const QByteArray folder = journalFolder(false);
    DIR* dir = folder.isEmpty() ? nullptr : ::opendir(folder.constData());
    if (!dir)
        return found;
    const QByteArray prefix = prefixOf(server);
    std::vector<QByteArray> names;
    while (const dirent* item = ::readdir(dir)) {
        if (QByteArrayView(item->d_name).startsWith(prefix))
            names.emplace_back(item->d_name);
    }
    ::closedir(dir);
    // Copied under the mutex and called outside it, so a hook may itself call setOpenHook()
    // without a deadlock.
    std::function<void(const QByteArray&)> hook;
    {
        std::lock_guard lock(g_hookLock);
        hook = g_openHook;
    }
    for (const QByteArray& name : names) {
        // Each `continue` below destroys this entry, which closes the descriptor: a record passed
        // over stays on disk for a later call.
        Entry entry;
        entry.m_path = folder + '/' + name;
        // O_NOFOLLOW refuses a symbolic link under a record's name, and O_NONBLOCK keeps a FIFO
        // from stalling the open.
        entry.m_fd = ::open(entry.m_path.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (entry.m_fd < 0)
            continue;
        if (hook)
            hook(entry.m_path);
        // A record its replacement still holds is at work; one removed between the opening
        // and the lock was finished.
        if (!RecordFile::lock(entry.m_fd) || !stillNamed(entry.m_fd, entry.m_path))
            continue;
        QByteArray bytes(kMaxRecord, Qt::Uninitialized);
        const ssize_t got = ::pread(entry.m_fd, bytes.data(), size_t(bytes.size()), 0);
        if (got <= 0)
            continue;
        bytes.truncate(got);
        QJsonParseError error {};
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
        const auto record = error.error == QJsonParseError::NoError && document.isObject()
            ? RemoteReplaceRecord::fromJson(document.object())
            : std::nullopt;
        if (!record || record->server != server)
            continue;
        entry.m_record = *record;
        found.push_back(std::move(entry));
    }
    // `made` counts whole seconds, so records of the same second compare equal and keep the order
    // the folder gave them.
    std::stable_sort(
        found.begin(), found.end(), [](const Entry& a, const Entry& b) { return a.record().made < b.record().made; });
    return found;
}

void RemoteReplaceJournal::setOpenHook(std::function<void(const QByteArray& path)> hook)
{
    std::lock_guard lock(g_hookLock);
    g_openHook = std::move(hook);
}
