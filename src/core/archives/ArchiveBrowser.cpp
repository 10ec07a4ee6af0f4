#include "ArchiveBrowser.h"

#include "ArchiveTool.h"
#include "core/base/AppError.h"
#include "core/base/ArchiveCache.h"
#include "core/base/CacheEntries.h"
#include "core/base/CacheLocks.h"
#include "core/base/MadeFiles.h"
#include "core/files/FileBrowserModel.h"
#include "core/files/PaneHooks.h"
#include "core/transfers/JobControl.h"
#include "core/transfers/TransferQueue.h"
#include "platform/AppPaths.h"
#include "platform/FileOps.h"
#include "platform/OwnTemporary.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QThread>

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
QString tr(const char* text)
{
    return QCoreApplication::translate("ArchiveBrowser", text);
}

// Extraction root path → archive. Entries are added on each open and never removed.
QHash<QString, QUrl>& roots()
{
    static QHash<QString, QUrl> map;
    return map;
}

// Folder name → the panes waiting for that extraction's job to end.
QHash<QString, QList<QPointer<FileBrowserModel>>>& pending()
{
    static QHash<QString, QList<QPointer<FileBrowserModel>>> map;
    return map;
}

// The extractions this process uses: each is held with a shared lock of the cache's
// (ArchiveCache::locks()) from the moment it is shown or extracted until this process's own
// purge takes it, so that a purge of another process (another instance, even a stopped
// one) passes it by.
QSet<QString>& held()
{
    static QSet<QString> set;
    return set;
}

// Takes the extraction `name` into use; false when another process purges it right now.
bool use(const QString& name)
{
    if (held().contains(name))
        return true;
    if (!ArchiveCache::locks().tryLock(name, CacheLocks::Mode::shared))
        return false;
    held().insert(name);
    return true;
}

// Makes the new folder an extraction is written into: "<root>.partial", or a name of its own
// beside it when that one is taken (by a run that was killed, which the journal's sweep
// judges). Written down in the journal while it stands (OwnTemporary): it goes again, if it
// is still the folder made, unless it takes its place.
OwnTemporary makePartialFolder(const QString& root, const QString& cache)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        OwnTemporary partial(FileOps::pathBytes(root
            + (attempt == 0 ? QStringLiteral(".partial")
                            : QStringLiteral(".partial-") + QString::fromLatin1(FileOps::randomTag()))));
        const int error = partial.makeFolder(0700);
        if (error == 0)
            return partial;
        // A purge of another process may have removed the emptied cache meanwhile.
        if (error == ENOENT && !QDir().mkpath(cache))
            break;
        if (error != EEXIST && error != ENOENT)
            throw AppError(FileOps::errorText(error));
    }
    throw AppError(FileOps::errorText(EEXIST));
}

QString cleanLocalPath(const QUrl& url)
{
    const QString path = FileOps::localPath(url); // keeps the bytes of a name that is not UTF-8
    return QDir::cleanPath(path.isEmpty() ? QStringLiteral("/") : path);
}

QString mtimeText(const struct stat& st)
{
    const double seconds = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
    QString text = QString::number(seconds, 'f', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

// Whether a path below an extraction root really lies elsewhere: one of the archive's
// symbolic links ("casa -> /home/…") leads out of the extraction, so what shows there are
// real files, not the archive's temporary copy. A path that can't be resolved counts as
// what it says.
bool leadsOutside(const QString& path, const QString& root)
{
    char* real = ::realpath(FileOps::pathBytes(path).constData(), nullptr);
    if (!real)
        return false;
    const QByteArray resolved(real);
    std::free(real);
    char* realRoot = ::realpath(FileOps::pathBytes(root).constData(), nullptr);
    const QByteArray resolvedRoot = realRoot ? QByteArray(realRoot) : FileOps::pathBytes(root);
    std::free(realRoot);
    return resolved != resolvedRoot && !resolved.startsWith(resolvedRoot + '/');
}

void showRoot(FileBrowserModel* pane, const QString& root, const QUrl& archive)
{
    roots().insert(root, archive);
    if (pane)
        pane->navigate(QUrl::fromLocalFile(root), true);
}
} // namespace

QString ArchiveBrowser::cacheRoot()
{
    return ArchiveCache::root();
}

std::optional<ArchiveBrowser::Context> ArchiveBrowser::context(const QUrl& url)
{
    if (!ArchiveTool::isLocal(url))
        return std::nullopt;
    const QString path = cleanLocalPath(url);
    for (auto it = roots().cbegin(); it != roots().cend(); ++it) {
        if (path == it.key())
            return Context { QUrl::fromLocalFile(it.key()), it.value() };
        if (path.startsWith(it.key() + QLatin1Char('/')))
            return leadsOutside(path, it.key()) ? std::nullopt
                                                : std::optional(Context { QUrl::fromLocalFile(it.key()), it.value() });
    }
    return std::nullopt;
}

QString ArchiveBrowser::identityKey(const QUrl& archive)
{
    const QString path = cleanLocalPath(archive);
    struct stat st {
    };
    if (::stat(FileOps::pathBytes(path).constData(), &st) != 0)
        return path + QStringLiteral("|0.0|0");
    return path + QLatin1Char('|') + mtimeText(st) + QLatin1Char('|') + QString::number(qint64(st.st_size));
}

QString ArchiveBrowser::folderName(const QUrl& archive)
{
    const QByteArray digest = QCryptographicHash::hash(FileOps::pathBytes(identityKey(archive)), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.left(8).toHex());
}

bool ArchiveBrowser::isExtracting(const QString& folderName)
{
    return pending().contains(folderName);
}

void ArchiveBrowser::open(const QUrl& archive, FileBrowserModel* pane)
{
    if (!ArchiveTool::isLocal(archive)) {
        if (pane) {
            pane->setErrorMessage(
                tr("«%1» si trova su un server: solo gli archivi locali si possono sfogliare.").arg(archive.fileName()));
        }
        return;
    }
    const QString name = folderName(archive);
    const QString root = QDir::cleanPath(cacheRoot() + QLatin1Char('/') + name);
    // One extraction per identity: a second open waits for the job already running.
    auto it = pending().find(name);
    if (it != pending().end()) {
        it->append(QPointer<FileBrowserModel>(pane));
        return;
    }
    // Taken into use first, then looked for: once held, no other purge removes it.
    if (FileOps::entryExists(root) && use(name) && FileOps::entryExists(root)) {
        showRoot(pane, root, archive);
        return;
    }
    pending().insert(name, { QPointer<FileBrowserModel>(pane) });

    const QString cache = cacheRoot();
    const QString title = tr("Apre l'archivio «%1»").arg(QFileInfo(archive.toLocalFile()).fileName());
    TransferQueue::shared().enqueueTask(
        title,
        [archive, name, root, cache](JobControl& control) {
            // A purge of another process holds the entry for a moment.
            CacheLocks& locks = ArchiveCache::locks();
            while (!locks.tryLock(name, CacheLocks::Mode::shared) && locks.error() == 0) {
                if (control.cancelled())
                    throw CancelledError();
                QThread::msleep(50);
            }
            if (FileOps::entryExists(root))
                return; // another process extracted it meanwhile: its copy serves
            if (!QDir().mkpath(cache))
                throw AppError(tr("Impossibile creare la cartella della cache «%1».").arg(cache));
            // Ours from its making to its end: only the very folder made here goes on failure.
            OwnTemporary partial = makePartialFolder(root, cache);
            ArchiveTool::extract(archive, QUrl::fromLocalFile(FileOps::pathText(partial.path())), control);
            // What the extraction made, before anyone can see it; the move into place keeps
            // every item as it is.
            std::optional<MadeFiles::Record> record = MadeFiles::walk(partial.path());
            const int error = ArchiveTool::moveIntoPlace(partial.path(), FileOps::pathBytes(root));
            if (error != 0) {
                partial.discard();
                // Another instance finished the same identity first: its copy serves.
                if (error != EEXIST && error != ENOTEMPTY)
                    throw AppError(FileOps::errorText(error));
                return;
            }
            partial.release();
            // Without a record nothing of it is ever purged: kept, and named to the user.
            if (record) {
                record->insert(QByteArray(), MadeFiles::identify(FileOps::pathBytes(root)).value_or(MadeFiles::Item()));
                CacheEntries::record(cache, name, *record);
            }
        },
        [name, root, archive](bool finished) {
            const QList<QPointer<FileBrowserModel>> waiting = pending().take(name);
            if (!finished) {
                if (!held().contains(name))
                    ArchiveCache::locks().unlock(name);
                return;
            }
            held().insert(name);
            for (const QPointer<FileBrowserModel>& pane : waiting)
                showRoot(pane, root, archive);
        });
}

QList<ArchiveCache::Kept> ArchiveBrowser::purgeCache(const QSet<QString>& inUse)
{
    const QString prefix = cacheRoot() + QLatin1Char('/');
    QSet<QString> spared;
    for (auto it = pending().cbegin(); it != pending().cend(); ++it)
        spared.insert(it.key());
    for (const QString& path : inUse) {
        const QString clean = QDir::cleanPath(path);
        if (clean.startsWith(prefix))
            spared.insert(clean.mid(prefix.size()).section(QLatin1Char('/'), 0, 0));
    }
    return ArchiveCache::purge(spared, [](const QString& entry) { held().remove(entry); });
}

void ArchiveBrowser::installPaneHooks()
{
    PaneHooks& hooks = PaneHooks::shared();
    hooks.archiveContext = [](const QUrl& url) -> std::optional<PaneHooks::ArchiveContext> {
        if (const auto found = context(url))
            return PaneHooks::ArchiveContext { found->root, found->archive };
        return std::nullopt;
    };
    // Asked of files only (the pane knows a folder when it sees one): the name tells.
    hooks.isArchive = [](const QUrl& url) { return ArchiveTool::hasArchiveName(url); };
    hooks.openArchive = [](const QUrl& archive, FileBrowserModel* pane) { open(archive, pane); };
}
