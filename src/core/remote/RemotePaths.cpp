/*
 * Splits, joins and compares server paths as text, and walks whole folder trees between a server
 * and the local disk. The walks know no protocol: the caller passes callbacks that list, fetch or
 * send, while the walk picks the names, stops loops and runs the items through a TreeReport. A
 * single downloaded file goes through PartialDownload, which opens a hidden file first and gives
 * it its final name only in commit(). Local paths become bytes through FileOps::pathBytes before a
 * system call, so names that are not UTF-8 keep their own bytes.
 */
#include "core/remote/RemotePaths.h"

#include "core/base/ArchiveCache.h"
#include "core/base/FileNaming.h"
#include "core/remote/RemoteError.h"
#include "core/remote/RemoteLimits.h"
#include "core/remote/TreeReport.h"
#include "core/transfers/TransferWorker.h"
#include "platform/FileOps.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>

#include <cerrno>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
QString tr(const char* text)
{
    return QCoreApplication::translate("RemotePaths", text);
}

// The last component of a local path, for a message.
QString shownName(const QString& path)
{
    return FileOps::displayPath(QFileInfo(path).fileName());
}
} // namespace

// Narrows what isSafeEntryName accepts: a line break could end a command early in a line-based
// protocol, a NUL would cut the path short in a system call, and a "/" would make the name a path.
bool RemotePaths::isAcceptableName(const QString& name)
{
    return FileNaming::isSafeEntryName(name) && !name.contains(QLatin1Char('\r')) && !name.contains(QLatin1Char('\n'))
        && !name.contains(QChar(0)) && !name.contains(QLatin1Char('/'));
}

// displayPath replaces the stray bytes and leaves other text alone, so a difference means there is
// at least one.
bool RemotePaths::hasStrayBytes(const QString& name)
{
    return FileOps::displayPath(name) != name;
}

QString RemotePaths::byteEscaped(const QString& name)
{
    const QString shown = FileOps::displayPath(name);
    if (shown == name)
        return name;
    // Both strings are walked by one index, which relies on displayPath replacing each stray unit
    // by exactly one other. U+DCE9 minus the base U+DC00 gives E9, so "caf" with that byte becomes
    // "caf\xE9".
    QString escaped;
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (shown.at(i) != name.at(i)) // a stray byte, held as U+DC00 + the byte
            escaped += QStringLiteral("\\x") + QString::number(name.at(i).unicode() - FileOps::escapeBase, 16).toUpper();
        else
            escaped += name.at(i);
    }
    return escaped;
}

QString RemotePaths::textNameNote(const QString& original, const QString& became)
{
    return tr("Il nome «%1» non è in UTF-8, come il server richiede: sul server si chiama «%2».")
        .arg(byteEscaped(original), FileOps::displayPath(became));
}

// The root already ends in "/", so "/" and "a" give "/a" and not "//a". An empty folder counts as
// the root as well.
QString RemotePaths::join(const QString& folder, const QString& name)
{
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

QString RemotePaths::urlHost(const QString& host)
{
    // A colon in a bare host means an IPv6 address, whose colons would be read as the start of a
    // port: "::1" becomes "[::1]". One already in brackets stays as it is.
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')))
        return QLatin1Char('[') + host + QLatin1Char(']');
    return host;
}

// Comparison form of a path: "a/b", "/a//b/" and "/a/b" all give "/a/b", and both "" and "/" give
// "/". The components "." and ".." are not resolved, and case counts.
QString RemotePaths::key(const QString& path)
{
    return QLatin1Char('/') + path.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

// Trailing slashes are ignored, so "/a/b/" gives "b". The root gives an empty string, and a path
// without a slash is returned whole.
QString RemotePaths::lastComponent(const QString& path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    const int slash = p.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? p : p.mid(slash + 1);
}

QString RemotePaths::parent(const QString& path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    const int slash = p.lastIndexOf(QLatin1Char('/'));
    // Covers a slash at position 0 and none at all: "/a", "a" and "/" have the parent "/", while
    // "/a/b/" has "/a".
    if (slash <= 0)
        return QStringLiteral("/");
    return p.left(slash);
}

// Turns a name sent by the server into a local path directly below `folder`, or throws.
// `intoFolder` is set when the caller will go on to write inside the result.
QString RemotePaths::localChild(const QString& folder, const QString& name, bool intoFolder)
{
    if (!isAcceptableName(name))
        throw RemoteError(tr("Il server ha indicato un nome non valido: «%1».").arg(name));
    const QString base = QDir::cleanPath(folder);
    const QString child = QDir::cleanPath(base + QLatin1Char('/') + name);
    // The slash belongs to the comparison: without it "/home/dl2" would pass as lying inside
    // "/home/dl". A base of "/" already has one, and a second would match no cleaned path.
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    if (!child.startsWith(prefix) || child.size() == prefix.size())
        throw RemoteError(tr("Il nome «%1» porterebbe fuori dalla cartella di destinazione.").arg(name));
    // A link here would send the contents of the folder to wherever it points. lstat looks at the
    // link itself, where stat would report its target; a name that does not exist yet passes.
    if (intoFolder) {
        struct stat st {
        };
        if (::lstat(FileOps::pathBytes(child).constData(), &st) == 0 && S_ISLNK(st.st_mode))
            throw RemoteError(tr("«%1» è un collegamento simbolico: non scrivo al suo interno.").arg(name));
    }
    return child;
}

void RemotePaths::makeLocalFolder(const QString& path)
{
    struct stat st {
    };
    // stat follows links, so a link to an existing folder is accepted here, unlike in localChild.
    if (::stat(FileOps::pathBytes(path).constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return;
        throw RemoteError(tr("Impossibile creare la cartella «%1»: ").arg(shownName(path)) + FileOps::errorText(EEXIST));
    }
    // Each missing folder from the top down, by the bytes of the path.
    const QByteArray bytes = FileOps::cleanPath(FileOps::pathBytes(path));
    // The search starts at 1 to skip the root's slash: "/a/b/c" gives "/a", then "/a/b", and last,
    // when no slash is left, the whole path.
    for (qsizetype slash = bytes.indexOf('/', 1);; slash = bytes.indexOf('/', slash + 1)) {
        const QByteArray folder = slash < 0 ? bytes : bytes.left(slash);
        const int error = FileOps::makeDirectory(folder, 0777); // as mkpath: the umask decides
        // EEXIST is the normal answer for the upper folders, and also comes when another program
        // makes the folder at the same moment. It is an error only when what stands there is not a
        // folder.
        if (error != 0 && (error != EEXIST || ::stat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode)))
            throw RemoteError(tr("Impossibile creare la cartella «%1»: ").arg(shownName(path)) + FileOps::errorText(error));
        if (slash < 0)
            return;
    }
}

namespace
{
// Sends one local folder and then, by recursion, the folders in it. `visited` spans the whole
// upload and is never cut back, so a folder reachable by two paths is sent once.
void walk(const QString& local, const QString& remote, QSet<QPair<quint64, quint64>>& visited,
    const std::function<void(const QString&)>& enterFolder, const std::function<void(const QString&, const QString&)>& sendFile,
    TreeReport& report)
{
    struct stat st {
    };
    if (::stat(FileOps::pathBytes(local).constData(), &st) != 0)
        throw RemoteError(tr("Impossibile leggere la cartella «%1»: ").arg(shownName(local)) + FileOps::errorText(errno));
    // Device and inode together identify a folder whatever path led to it; an inode number alone
    // repeats across file systems.
    const QPair<quint64, quint64> id(quint64(st.st_dev), quint64(st.st_ino));
    if (visited.contains(id))
        return;
    visited.insert(id);
    // Called before the folder is read, so the server side hears of a folder ahead of its
    // contents, and of an empty one too.
    enterFolder(remote);
    QStringList names;
    if (const int error = FileOps::listFolder(local, &names))
        throw RemoteError(tr("Impossibile leggere la cartella «%1»: ").arg(shownName(local)) + FileOps::errorText(error));
    report.forEach(
        names, [&](const QString& name) { return FileOps::displayPath(RemotePaths::join(local, name)); },
        [&](const QString& name) {
            const QString child = RemotePaths::join(local, name);
            // The name's own bytes: a client whose server takes text only says what it became.
            const QString remoteChild = RemotePaths::join(remote, name);
            struct stat lst {
            };
            if (::lstat(FileOps::pathBytes(child).constData(), &lst) != 0)
                return; // gone meanwhile
            if (S_ISLNK(lst.st_mode)) {
                struct stat target {
                };
                // stat follows the link: one to a regular file is sent under the link's own name.
                if (::stat(FileOps::pathBytes(child).constData(), &target) == 0 && S_ISREG(target.st_mode))
                    sendFile(child, remoteChild);
                return; // dangling links and links to folders are not followed
            }
            // Sockets, pipes and devices match neither case and are skipped; opening a pipe to
            // read it could wait for ever.
            if (S_ISDIR(lst.st_mode))
                walk(child, remoteChild, visited, enterFolder, sendFile, report);
            else if (S_ISREG(lst.st_mode))
                sendFile(child, remoteChild);
        });
}
} // namespace

void RemotePaths::walkUploadTree(const QString& localFolder, const QString& remoteFolder,
    const std::function<void(const QString&)>& enterFolder, const std::function<void(const QString&, const QString&)>& sendFile,
    TreeReport& report)
{
    QSet<QPair<quint64, quint64>> visited;
    walk(localFolder, remoteFolder, visited, enterFolder, sendFile, report);
}

PartialDownload::PartialDownload(const QString& target)
    : m_target(target)
{
    const QFileInfo info(target);
    // Never into a browsed archive's temporary copy, where the file would be lost.
    if (ArchiveCache::holds(info.absolutePath()))
        throw RemoteError(ArchiveCache::refusalText());
    // The hidden file is made in the target's own folder, so giving it its final name stays within
    // one file system.
    const int error = TransferWorker::openPartial(FileOps::pathBytes(info.absolutePath()), 0644, &m_fd, &m_hidden);
    if (error != 0) {
        m_fd = -1;
        throw RemoteError(tr("Impossibile creare il file «%1»: ").arg(shownName(target)) + FileOps::errorText(error));
    }
}

PartialDownload::~PartialDownload()
{
    // Without a successful commit() or an earlier discard(), the hidden file goes with the object.
    // The descriptor is closed separately, since discard() leaves it open and commit() sets it to
    // -1.
    if (!m_done)
        discard();
    if (m_fd >= 0)
        ::close(m_fd);
}

void PartialDownload::discard() noexcept
{
    // Keeps the destructor from discarding a second time.
    m_done = true;
    TransferWorker::discardPartial(m_hidden);
    m_hidden.clear();
}

// Must run before commit(), which gives up the descriptor and so turns this into a no-op. An
// announced size of 0 or less means unknown. With 1000 announced, 600 bytes on disk throw; 1200
// pass, as the file may have grown since it was listed.
void PartialDownload::requireSize(qint64 announced) const
{
    if (announced <= 0 || m_fd < 0)
        return;
    struct stat st {
    };
    if (::fstat(m_fd, &st) == 0 && qint64(st.st_size) < announced)
        throw RemoteError(RemoteLimits::incompleteDownload(shownName(m_target), announced, qint64(st.st_size)));
}

// Gives the hidden file its final name and returns the path used, which differs from the target
// when that name was taken. Each EEXIST leads to another free name, up to attempt 1000; any other
// error ends the loop at once.
QString PartialDownload::commit()
{
    const QFileInfo info(m_target);
    const QString folder = info.absolutePath();
    QString name = info.fileName();
    try {
        for (int attempt = 0;; ++attempt) {
            const QString dest = RemotePaths::join(folder, name);
            bool linked = false;
            const int error = TransferWorker::placePartial(m_fd, m_hidden, FileOps::pathBytes(dest), &linked);
            // `linked` with an error means that the file stands under its final name but the
            // hidden name could not be removed.
            if (error == 0 || linked) {
                m_done = true;
                // Emptied before anything below can throw: the discard() in the catch block then
                // no longer holds the name.
                m_hidden.clear();
                // The file placed, as it is known while its descriptor is open.
                struct stat placed {
                };
                // Taken before the close, as device and inode can no longer be read through the
                // descriptor afterwards.
                const bool known = ::fstat(m_fd, &placed) == 0;
                // A failed close can be the first sign of a failed write (network file
                // systems): the name goes again, if it still is this file.
                const int fd = m_fd;
                // Given up before the close, whatever its result: the destructor would otherwise
                // close the same number again, which another thread may have received for a new
                // file by then.
                m_fd = -1;
                if (::close(fd) != 0 && errno != EINTR) {
                    // Saved at once, because lstat and unlink below may overwrite errno.
                    const int closeError = errno;
                    const QByteArray path = FileOps::pathBytes(dest);
                    struct stat now {
                    };
                    // Only the very file placed above is removed; one that another program has put
                    // under this name meanwhile has another inode and stays.
                    if (known && ::lstat(path.constData(), &now) == 0 && now.st_dev == placed.st_dev
                        && now.st_ino == placed.st_ino)
                        ::unlink(path.constData());
                    throw RemoteError(tr("Impossibile salvare «%1»: ").arg(name) + FileOps::errorText(closeError));
                }
                // The downloaded file stays in place here; the exception only reports the leftover
                // name.
                if (error != 0)
                    throw RemoteError(tr("«%1» è stato scaricato, ma il suo nome temporaneo non si può rimuovere: ").arg(name)
                        + FileOps::errorText(error));
                return dest;
            }
            // Someone took the name since the download chose it: never replaced.
            if (error != EEXIST || attempt >= 1000)
                throw RemoteError(tr("Impossibile salvare «%1»: ").arg(name) + FileOps::errorText(error));
            // Starts from the original name each time, so a second collision does not number a
            // name that already has a number.
            name = FileNaming::unique(info.fileName(), folder);
        }
    } catch (...) {
        discard();
        throw;
    }
}

namespace
{
// State of one recursive download. It holds references to the caller's callbacks, so it must not
// outlive the walkDownloadTree call that creates it.
struct DownloadWalk {
    DownloadWalk(const std::function<QList<RemoteEntry>(const QString&)>& listFolder_,
        const std::function<void(const QString&, const QString&, const RemoteEntry&)>& fetchFile_,
        const std::function<QString(const QString&)>& identity_, const std::function<bool()>& alive_, QString top_)
        : listFolder(listFolder_)
        , fetchFile(fetchFile_)
        , identity(identity_)
        , alive(alive_)
        , top(std::move(top_))
    {
    }

    const std::function<QList<RemoteEntry>(const QString&)>& listFolder;
    const std::function<void(const QString&, const QString&, const RemoteEntry&)>& fetchFile;
    const std::function<QString(const QString&)>& identity;
    const std::function<bool()>& alive;
    QString top; // the remote top folder, to name items relative to it
    TreeReport report;
    QSet<QString> seen; // folders entered (real paths with `identity`, the ancestors only)
    // Only ever grows; contents() compares it before and after a subfolder to learn whether
    // something inside failed.
    int failures = 0;

    QString shown(const QString& remote) const
    {
        // With top "/srv/photos", "/srv/photos/a/b.jpg" leaves "/a/b.jpg" and is shown as
        // "photos/a/b.jpg". With top "/" the rest has no leading slash, so one is added:
        // "/a/b.jpg".
        const QString inside = remote.mid(top.size());
        return RemotePaths::lastComponent(top) + (inside.startsWith(QLatin1Char('/')) ? inside : QLatin1Char('/') + inside);
    }

    // Lists and copies the remote folder into the local folder, which exists.
    void contents(const QString& remote, const QString& local, int depth)
    {
        QString key;
        // With `identity` the set holds the real paths of the folders now open, so meeting one
        // again is a link loop. Without it enterFolder keeps every folder entered, and a repeat is
        // an error anywhere in the tree.
        if (identity) {
            if (depth > RemoteLimits::maxDepth)
                throw RemoteError(RemoteLimits::tooDeep(RemotePaths::lastComponent(remote)));
            key = identity(remote);
            if (seen.contains(key))
                throw RemoteError(RemoteLimits::linkLoop(RemotePaths::lastComponent(remote)));
            seen.insert(key);
        } else {
            RemoteLimits::enterFolder(remote, depth, seen);
        }
        // Links may lead to one folder from two places: each is copied, only a loop is not.
        auto leave = qScopeGuard([&] {
            // The guard is created only after the insert: when the loop check above throws, the
            // key belongs to an ancestor still being copied and must stay.
            if (identity)
                seen.remove(key);
        });
        const QList<RemoteEntry> entries = listFolder(remote);
        report.forEach(
            entries, [&](const RemoteEntry& e) { return shown(RemotePaths::join(remote, e.name)); },
            [&](const RemoteEntry& e) {
                // Throws for a name that is not acceptable, before anything is fetched or created
                // for it.
                const QString child = RemotePaths::localChild(local, e.name, e.isDirectory);
                const QString remoteChild = RemotePaths::join(remote, e.name);
                if (!e.isDirectory) {
                    fetchFile(remoteChild, child, e);
                    return;
                }
                // False for a folder that was already there; such a folder is not removed below.
                const bool made = makeFolder(child);
                const int before = failures;
                try {
                    contents(remoteChild, child, depth + 1);
                } catch (...) {
                    // Counted before passing the exception on, so the folders above see a change
                    // as well.
                    ++failures;
                    if (made)
                        ::rmdir(FileOps::pathBytes(child).constData());
                    throw;
                }
                // rmdir refuses a folder with something in it, so files already copied stay. A
                // folder that is empty on the server has no failure and is kept.
                if (made && failures != before)
                    ::rmdir(FileOps::pathBytes(child).constData()); // only goes when left empty
            },
            [this] {
                ++failures;
                // Without an `alive` callback the connection counts as alive.
                return !alive || alive();
            });
    }

    // A folder inside the download; true when this walk made it.
    static bool makeFolder(const QString& path)
    {
        // Creating first and asking afterwards leaves no gap between a check and the creation.
        const int error = FileOps::makeDirectory(path);
        if (error == 0)
            return true;
        struct stat st {
        };
        // A folder the server listed twice is entered again; anything else in the way,
        // a link above all, is not written through.
        if (error == EEXIST && ::lstat(FileOps::pathBytes(path).constData(), &st) == 0 && S_ISDIR(st.st_mode))
            return false;
        throw RemoteError(tr("Impossibile creare la cartella «%1»: ").arg(shownName(path)) + FileOps::errorText(error));
    }
};
} // namespace

// Makes a folder that did not exist before and returns its path, numbered when the name was taken.
// makeDirectory itself is the test: of two callers after one name only one succeeds, and the other
// gets EEXIST and tries the next free name.
QString RemotePaths::makeNewLocalFolder(const QString& path)
{
    const QFileInfo info(path);
    const QString parent = info.absolutePath();
    makeLocalFolder(parent);
    QString name = info.fileName();
    for (int attempt = 0;; ++attempt) {
        const QString candidate = join(parent, name);
        const int error = FileOps::makeDirectory(candidate);
        if (error == 0)
            return candidate;
        if (error != EEXIST || attempt >= 1000)
            throw RemoteError(tr("Impossibile creare la cartella «%1»: ").arg(name) + FileOps::errorText(error));
        name = FileNaming::unique(info.fileName(), parent);
    }
}

QString RemotePaths::walkDownloadTree(const QString& remoteFolder, const QString& localFolder,
    const std::function<QList<RemoteEntry>(const QString&)>& listFolder,
    const std::function<void(const QString&, const QString&, const RemoteEntry&)>& fetchFile,
    const std::function<QString(const QString&)>& identity, const std::function<bool()>& alive)
{
    DownloadWalk walk(listFolder, fetchFile, identity, alive, remoteFolder);
    // Made before the first listing, so even an empty remote folder gives a local one. Its name
    // may differ from the one asked for, hence the returned path.
    const QString top = makeNewLocalFolder(localFolder);
    try {
        walk.report.run([&] { walk.contents(remoteFolder, top, 0); });
    } catch (...) {
        // A folder left empty by a failure goes again.
        ::rmdir(FileOps::pathBytes(top).constData());
        throw;
    }
    return top;
}

// Downloads a file or a whole folder and returns the local path really used. For a file that is
// what `fetchFile` returns, for a folder the top folder made.
QString RemotePaths::download(const QString& remotePath, bool isDirectory, const QString& localPath, qint64 knownSize,
    const std::function<QList<RemoteEntry>(const QString&)>& listFolder,
    const std::function<QString(const QString&, const QString&, qint64)>& fetchFile)
{
    // A negative size becomes 0, the value that requireSize takes as unknown.
    if (!isDirectory)
        return fetchFile(remotePath, localPath, std::max<qint64>(knownSize, 0));
    // No `identity` is passed, so a folder met twice ends in an error, and no `alive` either.
    // Sizes are held to the largest qint64, since a listed size of 2^63 would turn negative in the
    // cast.
    return walkDownloadTree(
        remotePath, localPath, listFolder, [&](const QString& remote, const QString& local, const RemoteEntry& entry) {
            // A link's listed size is the link's own, not its target's.
            fetchFile(remote, local,
                entry.isSymlink ? 0 : qint64(std::min<quint64>(entry.size, quint64(std::numeric_limits<qint64>::max()))));
        });
}
