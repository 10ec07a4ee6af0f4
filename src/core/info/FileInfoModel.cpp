#include "FileInfoModel.h"

#include "core/base/AppEvents.h"
#include "core/base/ArchiveCache.h"
#include "core/base/CountText.h"
#include "platform/BoundedCall.h"
#include "platform/FileOps.h"
#include "platform/FileRewrite.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPointer>
#include <QThreadPool>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace
{

std::optional<QDateTime> timeOf(const struct statx_timestamp& t)
{
    return QDateTime::fromMSecsSinceEpoch(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

// File systems whose files describe the running system, not stored data: their sizes are
// made up (/proc/kcore) and walking them can hang.
bool isPseudoFileSystem(int fd)
{
    struct statfs fs {
    };
    if (::fstatfs(fd, &fs) != 0)
        return true;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case PSTOREFS_MAGIC:
    case BPF_FS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case BINFMTFS_MAGIC:
    case EFIVARFS_MAGIC:
    case 0x62656570: // configfs
    case 0x65735543: // fusectl
        return true;
    default:
        return false;
    }
}

// Opens a folder beneath `parent` without following a link put in its place.
int openFolderAt(int parent, const char* name)
{
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Walks everything beneath `folder` (which it closes). `unreached`, when given, counts
// what the walk could not get at: entries it could not examine and folders it could not
// open or read; entries that vanished meanwhile do not count.
template <typename Visit>
void walk(int folder, const std::atomic_bool* cancelled, dev_t device, Visit& visit, qint64* unreached = nullptr)
{
    auto miss = [unreached] {
        if (unreached && errno != ENOENT)
            ++*unreached;
    };
    DIR* dir = ::fdopendir(folder);
    if (!dir) {
        miss();
        ::close(folder);
        return;
    }
    for (;;) {
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0)
                miss();
            break;
        }
        if (cancelled && cancelled->load(std::memory_order_relaxed))
            break;
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat st {
        };
        if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            miss();
            continue;
        }
        visit(::dirfd(dir), name, st);
        if (!S_ISDIR(st.st_mode))
            continue;
        const int child = openFolderAt(::dirfd(dir), name);
        if (child < 0) {
            miss();
            continue;
        }
        if (st.st_dev != device && isPseudoFileSystem(child)) {
            ::close(child);
            continue;
        }
        walk(child, cancelled, st.st_dev, visit, unreached);
    }
    ::closedir(dir);
}

// The folder a walk starts from; -1 when it can't be opened or is a pseudo file system.
int openWalkRoot(const QString& folder, dev_t* device)
{
    const int fd = ::open(FileOps::pathBytes(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat root {
    };
    if (::fstat(fd, &root) != 0 || isPseudoFileSystem(fd)) {
        ::close(fd);
        return -1;
    }
    *device = root.st_dev;
    return fd;
}

// The names a folder's .hidden lists, one a line, each in its own bytes (another file's
// name need not be text, and is written back as it was). Only a regular file of at most
// 1 MiB is read (a FIFO put there would block). Returns 0 or an errno value; ENOENT when
// the folder has no list.
int readHiddenList(const QByteArray& folder, QList<QByteArray>* names)
{
    QByteArray text;
    if (const int error = FileOps::readRegularFile(FileOps::joinedPath(folder, ".hidden"), 1 << 20, &text))
        return error;
    for (const QByteArray& line : text.split('\n')) {
        if (!line.isEmpty())
            names->append(line);
    }
    return 0;
}

// The text of a .hidden list that holds `name` (`hidden`) or not, the other lines as they
// were; none when the list says so already (unhiding a name it does not hold writes
// nothing, and makes no empty list).
std::optional<QByteArray> hiddenListWith(const QByteArray& text, const QByteArray& name, bool hidden)
{
    QList<QByteArray> lines = text.split('\n');
    if (lines.contains(name) == hidden)
        return std::nullopt;
    if (hidden)
        return text + (text.isEmpty() || text.endsWith('\n') ? QByteArray() : QByteArrayLiteral("\n")) + name + '\n';
    lines.removeAll(name);
    return lines.join('\n');
}

// The item's name as the file system has it.
QByteArray nameOf(const QByteArray& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

} // namespace

FileInfoModel::FileInfoModel(const QUrl& url, QObject* parent)
    : QObject(parent)
    , m_url(url)
{
    // A server's item named by its URL alone: its name is all that is known.
    if (!url.isLocalFile()) {
        FileItem named;
        named.url = url;
        named.name = QFileInfo(url.path()).fileName();
        m_listed = named;
    }
    load();
}

FileInfoModel::FileInfoModel(const FileItem& listed, QObject* parent)
    : QObject(parent)
    , m_url(listed.url)
{
    if (!m_url.isLocalFile())
        m_listed = listed;
    load();
}

FileItem FileInfoModel::listItem() const
{
    if (m_listed)
        return *m_listed;
    // A local item as read with the rest (a link to a folder is drawn as a folder); by its
    // name alone while it has not answered.
    if (m_facts.found)
        return m_facts.item;
    FileItem named;
    named.url = m_url;
    named.name = m_name;
    return named;
}

FileInfoModel::~FileInfoModel()
{
    cancelMeasurement();
}

FileInfoModel::Facts FileInfoModel::readFacts(const QUrl& url)
{
    Facts facts;
    const QString path = QDir::cleanPath(url.toLocalFile());
    struct statx st {
    };
    // The name's own bytes: a name that is not UTF-8 has no QString path.
    const QByteArray native = path.isEmpty() ? QByteArray() : FileOps::cleanPath(FileOps::nativePath(url));
    if (path.isEmpty() || ::statx(AT_FDCWD, native.constData(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
        return facts;
    facts.found = true;
    facts.item = FileItem(url);
    facts.isSymlink = S_ISLNK(st.stx_mode);
    facts.isDirectory = S_ISDIR(st.stx_mode);
    facts.kind = FileOps::mimeTypeOf(native).comment();
    if (st.stx_mask & STATX_BTIME)
        facts.created = timeOf(st.stx_btime);
    facts.modified = timeOf(st.stx_mtime);
    facts.accessed = timeOf(st.stx_atime);
    if (const struct passwd* pw = ::getpwuid(st.stx_uid))
        facts.owner = QString::fromLocal8Bit(pw->pw_name);
    if (const struct group* gr = ::getgrgid(st.stx_gid))
        facts.group = QString::fromLocal8Bit(gr->gr_name);
    facts.mode = st.stx_mode & 07777;
    facts.canChangeMode = st.stx_uid == ::getuid() || ::getuid() == 0;
    if (facts.isSymlink) {
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink(native.constData(), buffer, sizeof buffer);
        if (n >= 0)
            facts.symlinkTarget = QFile::decodeName(QByteArray(buffer, int(n)));
    }
    QList<QByteArray> listed;
    readHiddenList(FileOps::folderPath(native), &listed);
    facts.isHidden = nameOf(native).startsWith('.') || listed.contains(nameOf(native));
    // The flags need a descriptor: only files and folders are opened, never a FIFO (that
    // would free a writer waiting for a reader) or a device.
    if (S_ISREG(st.stx_mode) || S_ISDIR(st.stx_mode)) {
        const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0) {
            int flags = 0;
            if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0)
                facts.isLocked = flags & FS_IMMUTABLE_FL;
            ::close(fd);
        }
    }
    if (!facts.isDirectory) {
        facts.size = qint64(st.stx_size);
        facts.sizeOnDisk = qint64(st.stx_blocks) * 512;
    }
    return facts;
}

void FileInfoModel::load()
{
    const QString path = m_url.isLocalFile() ? QDir::cleanPath(m_url.toLocalFile()) : QString();
    m_name = QFileInfo(path.isEmpty() ? m_url.path() : path).fileName();
    if (m_name.isEmpty())
        m_name = path.isEmpty() ? m_url.path() : path;
    m_fileExtension = QFileInfo(m_url.path()).suffix();
    m_facts = {};
    m_itemCount.reset();
    if (m_listed) {
        // Only what the server's listing told; a folder is not measured there.
        if (!m_listed->name.isEmpty())
            m_name = m_listed->name;
        m_facts.kind = m_listed->kind;
        m_facts.isDirectory = m_listed->isDirectory;
        m_facts.modified = m_listed->modified;
        m_facts.size = m_listed->size;
        emit changed();
        return;
    }
    if (path.isEmpty()) {
        emit changed();
        return;
    }
    // Read off the GUI thread: the item's volume may hang. What answers late is shown then,
    // unless the item was read again meanwhile.
    const quint64 reading = ++m_reading;
    const QPointer<FileInfoModel> self(this);
    const QUrl url = m_url;
    const std::optional<Facts> facts = BoundedCall::run<Facts>([url] { return readFacts(url); }, this,
        [self, reading](const Facts& late) {
            if (self && self->m_reading == reading)
                self->take(late);
        });
    if (facts)
        take(*facts);
    else
        emit changed();
}

void FileInfoModel::take(const Facts& facts)
{
    if (!facts.found) {
        // One gone since: only what its URL tells.
        emit changed();
        return;
    }
    m_facts = facts;
    if (m_facts.isDirectory) {
        emit changed();
        calculateFolderSize();
        return;
    }
    emit changed();
}

void FileInfoModel::cancelMeasurement()
{
    if (m_sizeTask)
        m_sizeTask->store(true);
    m_sizeTask.reset();
}

void FileInfoModel::calculateFolderSize()
{
    cancelMeasurement();
    m_isCalculating = true;
    auto cancelled = std::make_shared<std::atomic_bool>(false);
    m_sizeTask = cancelled;
    emit changed();
    QPointer<FileInfoModel> self(this);
    const QString folder = FileOps::localPath(m_url);
    QThreadPool::globalInstance()->start([self, cancelled, folder] {
        const Measure result = measure(folder, *cancelled);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, cancelled, result] {
                if (!self || cancelled->load() || self->m_sizeTask != cancelled)
                    return;
                self->m_sizeTask.reset();
                self->m_facts.size = result.size;
                self->m_facts.sizeOnDisk = result.allocated;
                self->m_itemCount = result.items;
                self->m_isCalculating = false;
                emit self->changed();
            },
            Qt::QueuedConnection);
    });
}

FileInfoModel::Measure FileInfoModel::measure(const QString& folder, const std::atomic_bool& cancelled)
{
    Measure result;
    dev_t device = 0;
    const int fd = openWalkRoot(folder, &device);
    if (fd < 0)
        return result;
    auto visit = [&result](int, const char*, const struct stat& st) {
        ++result.items;
        if (S_ISDIR(st.st_mode))
            return;
        result.size += st.st_size;
        result.allocated += qint64(st.st_blocks) * 512;
    };
    walk(fd, &cancelled, device, visit);
    return result;
}

FileInfoModel::Applied FileInfoModel::apply(quint16 mode, const QString& folder)
{
    Applied result;
    dev_t device = 0;
    const int fd = openWalkRoot(folder, &device);
    if (fd < 0) {
        result.unreachable = 1; // nothing inside could be reached
        return result;
    }
    auto visit = [&result, mode](int parent, const char* name, const struct stat& st) {
        if (S_ISLNK(st.st_mode))
            return;
        const mode_t wanted = S_ISDIR(st.st_mode) ? mode : ((mode & 0666) | (st.st_mode & 0111));
        // The name was read without following links: a link put in its place since is
        // refused rather than followed.
        if (::fchmodat(parent, name, wanted, AT_SYMLINK_NOFOLLOW) == 0)
            ++result.changed;
        else
            ++result.failed;
    };
    walk(fd, nullptr, device, visit, &result.unreachable);
    return result;
}

QString FileInfoModel::appliedText(const Applied& result)
{
    const QString items = CountText::of(result.changed, tr("%1 elemento"), tr("%1 elementi"));
    const QString failed = CountText::of(result.failed, tr("%1 non modificabile"), tr("%1 non modificabili"));
    if (result.unreachable > 0) {
        const QString why = tr("una cartella senza il permesso di lettura o di accesso non lascia raggiungere il suo contenuto.");
        const QString unreachable = CountText::of(result.unreachable, tr("%1 non raggiunto"), tr("%1 non raggiunti"));
        return result.failed == 0 ? tr("Applicati a %1; %2: %3").arg(items, unreachable, why)
                                  : tr("Applicati a %1, %2; %3: %4").arg(items, failed, unreachable, why);
    }
    return result.failed == 0 ? tr("Permessi applicati a %1.").arg(items) : tr("Applicati a %1, %2.").arg(items, failed);
}

void FileInfoModel::setMessage(std::optional<QString> message)
{
    m_message = std::move(message);
}

bool FileInfoModel::refuseArchiveCopy()
{
    // A browsed archive's entries are a temporary copy: a change there would be lost
    // with it, and never reach the archive.
    const std::optional<QString> refused = ArchiveCache::refusal(m_url);
    if (!refused)
        return false;
    setMessage(refused);
    emit changed();
    return true;
}

void FileInfoModel::setMode(quint16 mode)
{
    if (!m_facts.canChangeMode || mode == m_facts.mode || refuseArchiveCopy())
        return;
    int error = 0;
    if (m_facts.isSymlink)
        error = EOPNOTSUPP; // a link's mode would change its target's
    else if (::fchmodat(AT_FDCWD, FileOps::nativePath(m_url).constData(), mode, AT_SYMLINK_NOFOLLOW) != 0)
        error = errno;
    if (error) {
        setMessage(tr("Impossibile cambiare i permessi: %1").arg(FileOps::errorText(error)));
        emit changed();
        return;
    }
    m_facts.mode = mode;
    setMessage(std::nullopt);
    emit changed();
    AppEvents::postFilesChanged();
}

void FileInfoModel::setHidden(bool hidden)
{
    auto fail = [this](const QString& reason) {
        setMessage(tr("Impossibile modificare: %1").arg(reason));
        emit changed();
    };
    if (!m_url.isLocalFile())
        return fail(tr("l'elemento non è su questo computer."));
    if (refuseArchiveCopy())
        return;
    const QByteArray path = FileOps::cleanPath(FileOps::nativePath(m_url));
    const QByteArray name = nameOf(path);
    if (name.startsWith('.')) {
        if (!hidden)
            return fail(tr("un nome che inizia con un punto resta sempre nascosto."));
    } else {
        // The folder's .hidden lists the names the desktop hides, one a line: a name that
        // holds a line break would list other names instead, and is never written there.
        if (name.contains('\n'))
            return fail(tr("un nome che contiene un a capo non si può elencare in «.hidden»."));
        // The list is edited as the user's own file: only the line of this name changes,
        // and the file keeps its owner, attributes, ACLs and other names. A list that
        // can't be read whole (not a regular file, too long) is never written over: the
        // names it holds would be lost. Nor is one that is not the user's to write: a
        // link there would have the line written into whatever file it leads to.
        const FileRewrite::Result result
            = FileRewrite::rewrite(FileOps::joinedPath(FileOps::folderPath(path), ".hidden"), 1 << 20,
                [&](const std::optional<QByteArray>& list) { return hiddenListWith(list.value_or(QByteArray()), name, hidden); });
        switch (result.refused) {
        case FileRewrite::Refusal::none:
            break;
        case FileRewrite::Refusal::link:
            return fail(tr("«.hidden» in questa cartella è un collegamento simbolico, e Brivel non scrive attraverso un "
                           "collegamento che non ha creato. Il file a cui porta non è stato toccato."));
        case FileRewrite::Refusal::otherOwner:
            return fail(tr("l'elenco «.hidden» di questa cartella appartiene a un altro utente: non è stato toccato."));
        case FileRewrite::Refusal::otherFolder:
            return fail(tr("la cartella appartiene a un altro utente: il suo elenco «.hidden» non è stato toccato."));
        }
        if (result.error != 0 && result.reading)
            return fail(tr("l'elenco «.hidden» della cartella non si può leggere: %1").arg(FileOps::errorText(result.error)));
        if (result.error != 0)
            return fail(FileOps::errorText(result.error));
    }
    m_facts.isHidden = hidden;
    setMessage(std::nullopt);
    emit changed();
    AppEvents::postFilesChanged();
}

void FileInfoModel::setLocked(bool locked)
{
    if (refuseArchiveCopy())
        return;
    int error = 0;
    const QByteArray native = FileOps::nativePath(m_url);
    struct stat st {
    };
    if (!m_url.isLocalFile() || m_facts.isSymlink) {
        error = EOPNOTSUPP;
    } else if (::lstat(native.constData(), &st) != 0) {
        error = errno;
    } else if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        error = FileOps::notRegularFile; // never opened, as in load()
    } else {
        const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        int flags = 0;
        if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
            error = errno;
        } else {
            flags = locked ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)
                error = errno;
        }
        if (fd >= 0)
            ::close(fd);
    }
    if (error) {
        setMessage(tr("Impossibile modificare: %1").arg(FileOps::errorText(error)));
        emit changed();
        return;
    }
    m_facts.isLocked = locked;
    setMessage(std::nullopt);
    emit changed();
    AppEvents::postFilesChanged();
}

void FileInfoModel::applyToContents()
{
    if (!m_facts.canChangeMode || !m_facts.isDirectory || m_isApplying || refuseArchiveCopy())
        return;
    m_isApplying = true;
    setMessage(std::nullopt);
    emit changed();
    QPointer<FileInfoModel> self(this);
    const quint16 mode = m_facts.mode;
    const QString folder = FileOps::localPath(m_url);
    QThreadPool::globalInstance()->start([self, mode, folder] {
        const Applied result = apply(mode, folder);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, result] {
                // Panes that show the changed items list them again.
                AppEvents::postFilesChanged();
                if (!self)
                    return;
                self->m_isApplying = false;
                self->setMessage(appliedText(result));
                emit self->changed();
            },
            Qt::QueuedConnection);
    });
}
