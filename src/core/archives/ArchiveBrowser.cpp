#include "ArchiveBrowser.h"

#include "ArchiveTool.h"
#include "core/base/AppError.h"
#include "core/base/ArchiveCache.h"
#include "core/files/FileBrowserModel.h"
#include "core/files/PaneHooks.h"
#include "core/transfers/TransferQueue.h"
#include "platform/FileOps.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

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
    if (FileOps::entryExists(root)) {
        showRoot(pane, root, archive);
        return;
    }
    // One extraction per identity: a second open waits for the job already running.
    auto it = pending().find(name);
    if (it != pending().end()) {
        it->append(QPointer<FileBrowserModel>(pane));
        return;
    }
    pending().insert(name, { QPointer<FileBrowserModel>(pane) });

    const QString partial = root + QStringLiteral(".partial");
    const QString cache = cacheRoot();
    const QString title = tr("Apre l'archivio «%1»").arg(QFileInfo(archive.toLocalFile()).fileName());
    TransferQueue::shared().enqueueTask(
        title,
        [archive, partial, root, cache](JobControl& control) {
            ArchiveTool::removeTree(partial);
            if (!QDir().mkpath(cache))
                throw AppError(tr("Impossibile creare la cartella della cache «%1».").arg(cache));
            if (const int error = FileOps::makeDirectory(partial, 0700))
                throw AppError(FileOps::errorText(error));
            try {
                ArchiveTool::extract(archive, QUrl::fromLocalFile(partial), control);
            } catch (...) {
                ArchiveTool::removeTree(partial);
                throw;
            }
            const int error = ArchiveTool::moveIntoPlace(FileOps::pathBytes(partial), FileOps::pathBytes(root));
            if (error != 0) {
                ArchiveTool::removeTree(partial);
                // Another instance finished the same identity first: its copy serves.
                if (error != EEXIST && error != ENOTEMPTY)
                    throw AppError(FileOps::errorText(error));
            }
        },
        [name, root, archive](bool finished) {
            const QList<QPointer<FileBrowserModel>> waiting = pending().take(name);
            if (!finished)
                return;
            for (const QPointer<FileBrowserModel>& pane : waiting)
                showRoot(pane, root, archive);
        });
}

void ArchiveBrowser::purgeCache(const QSet<QString>& inUse)
{
    const QString cache = cacheRoot();
    QSet<QString> keep;
    for (auto it = pending().cbegin(); it != pending().cend(); ++it) {
        keep.insert(it.key());
        keep.insert(it.key() + QStringLiteral(".partial"));
    }
    const QString prefix = cache + QLatin1Char('/');
    for (const QString& path : inUse) {
        const QString clean = QDir::cleanPath(path);
        if (clean.startsWith(prefix))
            keep.insert(clean.mid(prefix.size()).section(QLatin1Char('/'), 0, 0));
    }
    if (keep.isEmpty()) {
        ArchiveTool::removeTree(cache);
        return;
    }
    const QStringList entries = QDir(cache).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& entry : entries) {
        if (!keep.contains(entry))
            ArchiveTool::removeTree(prefix + entry);
    }
}

void ArchiveBrowser::installPaneHooks()
{
    PaneHooks& hooks = PaneHooks::shared();
    hooks.archiveContext = [](const QUrl& url) -> std::optional<PaneHooks::ArchiveContext> {
        if (const auto found = context(url))
            return PaneHooks::ArchiveContext { found->root, found->archive };
        return std::nullopt;
    };
    hooks.isArchive = [](const QUrl& url) { return ArchiveTool::isArchive(url); };
    hooks.openArchive = [](const QUrl& archive, FileBrowserModel* pane) { open(archive, pane); };
}
