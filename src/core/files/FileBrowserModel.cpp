#include "FileBrowserModel.h"

#include "core/base/QueryFolding.h"

#include "FavoritesStore.h"
#include "FileSystemError.h"
#include "FolderSizes.h"
#include "PaneHooks.h"
#include "RoutingFileSystemProvider.h"
#include "StoredFolders.h"
#include "TagStore.h"
#include "core/activity/ActivityLog.h"
#include "core/base/AppEvents.h"
#include "core/base/AppLocale.h"
#include "core/base/ArchiveCache.h"
#include "core/base/ByteCountFormatter.h"
#include "core/base/CancelToken.h"
#include "core/base/CountText.h"
#include "core/base/FileNaming.h"
#include "core/base/VolumeNames.h"
#include "core/remote/RemoteEndpoint.h"
#include "core/remote/RemoteNameRegistry.h"
#include "core/remote/RemoteScheme.h"
#include "core/remote/ServerNames.h"
#include "core/transfers/TransferJob.h"
#include "core/transfers/TransferQueue.h"
#include "platform/BoundedCall.h"
#include "platform/ClaimJournal.h"
#include "platform/FileOps.h"
#include "platform/MainThread.h"
#include "platform/MountTable.h"
#include "platform/UserDefaults.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonValue>
#include <QLocale>
#include <QMetaMethod>
#include <QMimeData>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace
{
QString tr(const char* text)
{
    return QCoreApplication::translate("FileBrowserModel", text);
}

// Listings of every pane run here, apart from other background work, so a pane never
// waits behind a long copy or measurement to show its folder.
QThreadPool& listingPool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(4);
        return p;
    }();
    return *pool;
}

QString failureText(const std::exception_ptr& error)
{
    return messageOf(error, QCoreApplication::translate("FileBrowserModel", "Errore sconosciuto."));
}

// Hands a finished background result to the GUI thread. The program-wide events
// object outlives the application object, so a result that arrives while the program
// quits is simply never delivered.
template <typename F> void toGuiThread(F&& f)
{
    MainThread::post(&AppEvents::shared(), std::forward<F>(f));
}

bool isRemote(const QUrl& url)
{
    return RemoteScheme::isRemote(url);
}

QString localPath(const QUrl& url)
{
    return url.isLocalFile() ? url.toLocalFile() : url.path();
}

// Bytes available on the volume of a local folder; none for remote folders or when the
// volume can't tell. A reading is told to the program (the sidebar shows it too). Blocks
// on the volume: called on the listing's thread.
std::optional<qint64> volumeFreeSpace(const QUrl& folder)
{
    if (isRemote(folder))
        return std::nullopt;
    // By the path's bytes (QStorageInfo takes text, and a folder whose name is not UTF-8
    // would be none).
    const QByteArray path = FileOps::nativePath(folder);
    struct statvfs volume {
    };
    if (::statvfs(path.constData(), &volume) != 0)
        return std::nullopt;
    // A volume that reports no size at all (a share through GVfs's FUSE folder) can't
    // tell its free space either: its zero means "unknown".
    const qint64 available = qint64(volume.f_bavail) * qint64(volume.f_frsize);
    if (available < 0 || volume.f_blocks == 0)
        return std::nullopt;
    struct stat st {
    };
    if (::stat(path.constData(), &st) == 0)
        AppEvents::postFreeSpaceRead(quint64(st.st_dev), available);
    return available;
}

// A local URL in its standard form: "." and ".." resolved, no trailing "/", links kept.
// Worked out on the bytes of the path, which need not be text.
QUrl standardized(const QUrl& url)
{
    const QByteArray path = FileOps::nativePath(url);
    return FileOps::localUrl(FileOps::cleanPath(path.isEmpty() ? QByteArrayLiteral("/") : path));
}

QString pathWithoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// The last path component, as the user knows the item.
QString itemName(const QUrl& url)
{
    const QString path = pathWithoutTrailingSlash(url.path(QUrl::FullyDecoded));
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash >= 0 ? path.mid(slash + 1) : path;
}

// The last path component of a local or remote URL as FileOps::pathText() holds it: the
// bytes of a name that is not UTF-8 stay.
QString ownName(const QUrl& url)
{
    if (isRemote(url)) {
        const QString path = pathWithoutTrailingSlash(RemoteEndpoint::path(url));
        return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    }
    return FileOps::pathText(FileOps::nativeFileName(url));
}

QString parentPath(const QString& path)
{
    const QString clean = pathWithoutTrailingSlash(path);
    const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return QStringLiteral("/");
    return clean.left(slash);
}

// The URL with its last path component removed, for local and remote URLs alike.
QUrl parentURL(const QUrl& url)
{
    if (isRemote(url)) {
        return RemoteEndpoint::withPath(url, parentPath(RemoteEndpoint::path(url)));
    }
    const QByteArray path = FileOps::nativePath(standardized(url));
    const qsizetype slash = path.lastIndexOf('/');
    return FileOps::localUrl(slash <= 0 ? QByteArrayLiteral("/") : path.left(slash));
}

bool isLocalFolder(const QUrl& url)
{
    struct stat st;
    return ::stat(FileOps::nativePath(url).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QUrl homeFolder()
{
    return QUrl::fromLocalFile(QDir::homePath());
}

// Whether `folder` is a folder that can still be opened. A FUSE daemon answers the opening
// itself, while a look at the name may be answered by the kernel's cache for a moment after
// the daemon's volume went away. A folder the user may not read still counts.
bool opensAsFolder(const QUrl& folder)
{
    const QByteArray path = FileOps::nativePath(folder);
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    return (errno == EACCES || errno == EPERM) && isLocalFolder(folder);
}

// The nearest folder above `folder` that still opens; the home folder instead of GVfs's own
// folder of mounts. Blocks: the listing's thread.
QUrl nearestFolderAbove(const QUrl& folder)
{
    QUrl up = folder;
    do
        up = parentURL(up);
    while (!opensAsFolder(up) && up.path() != QLatin1String("/"));
    const QString name = up.adjusted(QUrl::StripTrailingSlash).fileName();
    if (name == QLatin1String("gvfs") || name == QLatin1String(".gvfs"))
        return homeFolder();
    return up;
}

// Where a pane goes when a refresh finds its folder gone with its volume or connection:
// the nearest enclosing folder that still exists, the home folder for a server that is no
// longer connected. None while the folder is still there or the failure says nothing of
// that kind. Blocks: the listing's thread.
std::optional<QUrl> vanishedFolderTarget(const QUrl& folder, const QString& failure)
{
    if (isRemote(folder))
        return failure == RoutingFileSystemProvider::notConnectedMessage() ? std::optional(homeFolder()) : std::nullopt;
    if (opensAsFolder(folder))
        return std::nullopt;
    return nearestFolderAbove(folder);
}

// Each mount of the table, told apart from another mount over the same folder.
QSet<QString> mounts()
{
    QSet<QString> set;
    for (const MountTable::Entry& e : MountTable::read())
        set.insert(QStringLiteral("%1:%2 ").arg(e.major).arg(e.minor) + e.mountPoint);
    return set;
}

// Panes learn of kernel mounts and unmounts (a volume ejected, a share unmounted) from one
// watcher of the mount table, told the folders of the mounts that came or went; network
// shares and servers are told by their own layers.
void watchVolumes()
{
    static bool watching = false;
    if (watching || !QCoreApplication::instance())
        return;
    watching = true;
    auto* watcher = new MountTableWatcher(&AppEvents::shared());
    QObject::connect(watcher, &MountTableWatcher::changed, watcher, [known = mounts()]() mutable {
        const QSet<QString> now = mounts();
        QStringList roots;
        for (const QSet<QString>& side : { now - known, known - now }) {
            for (const QString& mount : side)
                roots.append(mount.section(QLatin1Char(' '), 1));
        }
        known = now;
        if (!roots.isEmpty())
            AppEvents::postVolumesChanged(roots);
    });
}

// Whether `path` is `root` or lies inside it.
bool isWithin(const QString& path, const QString& root)
{
    return path == root || root == QLatin1String("/") || path.startsWith(root + QLatin1Char('/'));
}

// Blanks and tabs only: a line break is part of a name, not padding around it.
QString trimBlanks(const QString& s)
{
    qsizetype start = 0;
    qsizetype end = s.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(s.at(start)))
        ++start;
    while (end > start && blank(s.at(end - 1)))
        --end;
    return s.mid(start, end - start);
}

// Case and accents ignored: "Città" matches "citta".
QString folded(const QString& s)
{
    return QueryFolding::folded(s);
}

void addActivity(const QString& title, ActivityEntry::Outcome outcome, const std::optional<QString>& detail)
{
    ActivityLog::shared().add(ActivityEntry(title, outcome, detail));
}

QClipboard* clipboard()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

// Why an item stays where it is rather than go into a folder: a folder into itself or
// into one of its own subfolders, or, for a move, an item into the folder that holds it.
enum class Stays { goes, inItself, inItsSubfolder, alreadyThere };

// `path` and `folder` are standard paths of one file system, "/" only for its root.
Stays staysFor(const QByteArray& path, const QByteArray& folder, bool copy)
{
    if (path == folder)
        return Stays::inItself;
    if (folder.startsWith(path.endsWith('/') ? path : path + '/'))
        return Stays::inItsSubfolder;
    if (!copy) {
        const qsizetype slash = path.lastIndexOf('/');
        if ((slash <= 0 ? QByteArrayLiteral("/") : path.left(slash)) == folder)
            return Stays::alreadyThere;
    }
    return Stays::goes;
}

// Local items are compared by the bytes of their standard paths, a server's items by
// their server paths when the folder is on the same server; between this computer and a
// server, or two servers, everything goes.
Stays whyItStays(const QUrl& source, const QUrl& folder, bool copy)
{
    if (!isRemote(source) && !isRemote(folder))
        return staysFor(FileOps::nativePath(standardized(source)), FileOps::nativePath(standardized(folder)), copy);
    const auto from = RemoteEndpoint::fromUrl(source);
    const auto to = RemoteEndpoint::fromUrl(folder);
    if (!from || !to || from->canonical() != to->canonical())
        return Stays::goes;
    const auto serverPath = [](const QUrl& url) { return pathWithoutTrailingSlash(RemoteEndpoint::path(url)).toUtf8(); };
    return staysFor(serverPath(source), serverPath(folder), copy);
}

// The name a folder is shown by in a message: its last component, "/" for a root.
QString folderName(const QUrl& url)
{
    const QString name = itemName(url);
    return name.isEmpty() ? QStringLiteral("/") : name;
}

// Why the items left out of a transfer into `folder` stay where they are, one line per
// reason; empty when nothing is left out or there is nothing to tell.
QString whyTheyStay(const QList<std::pair<Stays, QUrl>>& left, const QUrl& folder, bool copy, FileBrowserModel::Asked asked)
{
    QStringList lines;
    for (Stays reason : { Stays::inItself, Stays::inItsSubfolder, Stays::alreadyThere }) {
        // A drag let go on its own item or in its own folder asks for nothing.
        if (asked == FileBrowserModel::Asked::byDrop && reason != Stays::inItsSubfolder)
            continue;
        QList<QUrl> items;
        for (const auto& [why, url] : left) {
            if (why == reason)
                items.append(url);
        }
        if (items.isEmpty())
            continue;
        // One item is named, several are counted; the folder is named either way.
        const bool one = items.size() == 1;
        const QString name = itemName(items.first());
        const QString into = folderName(folder);
        const QString count = QString::number(items.size());
        QString line;
        switch (reason) {
        case Stays::inItself:
            if (copy)
                line = one ? tr("Impossibile copiare «%1» in sé stessa.").arg(name)
                           : tr("Impossibile copiare %1 cartelle in sé stesse.").arg(count);
            else
                line = one ? tr("Impossibile spostare «%1» in sé stessa.").arg(name)
                           : tr("Impossibile spostare %1 cartelle in sé stesse.").arg(count);
            break;
        case Stays::inItsSubfolder:
            if (copy)
                line = one ? tr("Impossibile copiare «%1» in «%2»: è una sua sottocartella.").arg(name, into)
                           : tr("Impossibile copiare %1 cartelle in «%2»: è una loro sottocartella.").arg(count, into);
            else
                line = one ? tr("Impossibile spostare «%1» in «%2»: è una sua sottocartella.").arg(name, into)
                           : tr("Impossibile spostare %1 cartelle in «%2»: è una loro sottocartella.").arg(count, into);
            break;
        case Stays::alreadyThere:
            line = one ? tr("Impossibile spostare «%1»: è già in «%2».").arg(name, into)
                       : tr("Impossibile spostare %1 elementi: sono già in «%2».").arg(count, into);
            break;
        case Stays::goes:
            break;
        }
        lines.append(line);
    }
    return lines.join(QLatin1Char('\n'));
}

// Why a typed name can't be a single entry of a folder; empty when it can.
QString nameProblem(const QString& name)
{
    if (name.isEmpty())
        return tr("il nome non può essere vuoto.");
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return tr("«.» e «..» non sono nomi validi.");
    if (name.contains(QLatin1Char('/')))
        return tr("il nome non può contenere «/».");
    if (name.contains(QChar(0)))
        return tr("il nome non può contenere il carattere nullo.");
    return {};
}
} // namespace

// ---- Creation --------------------------------------------------------------------------

FileBrowserModel::FileBrowserModel(const QUrl& start, QObject* parent, FirstListing first)
    : QObject(parent)
    , m_currentURL(start)
    , m_provider(std::make_shared<RoutingFileSystemProvider>())
{
    // Type descriptions and dates follow the default locale: the program speaks Italian.
    static const bool localeSet = [] {
        if (QLocale().language() != AppLocale::current().language())
            QLocale::setDefault(AppLocale::current());
        return true;
    }();
    Q_UNUSED(localeSet);
    const UserDefaults& defaults = UserDefaults::shared();
    m_iconSize = defaults.doubleValue(QStringLiteral("iconSize"), 72);
    m_listIconSize = defaults.doubleValue(QStringLiteral("listIconSize"), 16);
    if (first == FirstListing::now)
        reload();
    // A pane that has not listed yet has nothing to bring up to date. These refreshes are
    // nobody's request: a failure never interrupts the user (see refresh()).
    m_observer = connect(&AppEvents::shared(), &AppEvents::filesChanged, this, [this] {
        if (m_loadGeneration > 0)
            refresh();
    });
    // A folder gone with its volume or connection is left. A listing under way may have read
    // the folder before its volume went: once it is in, the folder is looked at again.
    watchVolumes();
    connect(&AppEvents::shared(), &AppEvents::volumesChanged, this, [this](const QStringList& roots, bool gone) {
        if (m_loadGeneration == 0 || isRemote(m_currentURL))
            return;
        const QString path = localPath(m_currentURL);
        const auto root
            = std::find_if(roots.cbegin(), roots.cend(), [&path](const QString& root) { return isWithin(path, root); });
        if (root == roots.cend())
            return;
        if (gone)
            m_goneRoot = *root;
        if (m_isLoading)
            m_volumeChangedWhileLoading = true;
        else
            refresh();
    });
    connect(&AppEvents::shared(), &AppEvents::sftpConnectionsChanged, this, [this] {
        if (m_loadGeneration > 0 && !m_isLoading && isRemote(m_currentURL))
            refresh();
    });
    // A measured folder size can change the size shown for the selection.
    connect(&FolderSizes::shared(), &FolderSizes::cacheChanged, this, [this] {
        forgetSelectionFacts();
        emitStatus();
    });
}

FileBrowserModel::~FileBrowserModel()
{
    if (m_loadCancel)
        m_loadCancel->cancel();
    disconnect(m_observer);
}

// A filter's work, copied from the pane so that a worker can do it.
struct FileBrowserModel::FilterWork {
    QList<FileItem> items;
    QStringList foldedNames;
    QString typed; // the filter text without the blanks around it
    std::optional<QString> lastNeedle;
    std::vector<int> lastRows;
    QList<FileItem> lastShown;
    // The selection to work out again, when it is to be (none in the column browser).
    std::optional<QSet<QUrl>> selection;
    bool everyWasSelected = false; // the selection was exactly the items shown
    quint64 generation = 0;
    quint64 selectionRevision = 0;
};

struct FileBrowserModel::FilterOutcome {
    std::optional<QString> needle;
    std::vector<int> rows;
    QList<FileItem> shown;
    Refilter change = Refilter::same;
    std::optional<QSet<QUrl>> selection; // none: it loses nothing (or was not worked out)
    bool selectionWorkedOut = false;
    quint64 generation = 0;
    quint64 selectionRevision = 0;
};

// ---- Published state -------------------------------------------------------------------

void FileBrowserModel::setSelection(const QSet<QUrl>& selection)
{
    publishSelection(selection, {});
}

void FileBrowserModel::storeSelection(const QSet<QUrl>& selection, SelectionFacts facts)
{
    m_selection = selection;
    m_selectionListing = m_loadGeneration;
    m_selectionFacts = facts;
    ++m_selectionRevision;
}

void FileBrowserModel::publishSelection(const QSet<QUrl>& selection, SelectionFacts facts)
{
    storeSelection(selection, facts);
    emit selectionChanged();
    emitStatus();
}

void FileBrowserModel::setShowHidden(bool show)
{
    m_showHidden = show;
    emit showHiddenChanged();
    reload();
}

void FileBrowserModel::setErrorMessage(const QString& message)
{
    m_errorMessage = message;
    emit errorMessageChanged();
}

void FileBrowserModel::setViewMode(ViewMode mode)
{
    m_viewMode = mode;
    forgetSelectionFacts();
    emit viewModeChanged();
    // Leaving the column browser hides what its deeper columns showed.
    dropUnshownSelection();
}

void FileBrowserModel::setFilter(const QString& filter)
{
    m_filter = filter;
    ++m_filterGeneration;
    const bool filterShown = filterNarrowsFolder();
    std::optional<QSet<QUrl>> kept;
    if (filterShown && m_items.size() >= m_backgroundFilterFrom) {
        // The shown items change when the worker is done; until then they stay as they were.
        filterInBackground();
    } else {
        FilterOutcome outcome = workOut(filterWork(filterShown));
        kept = takeOutcome(outcome);
        if (m_searchScope != SearchScope::filter)
            forgetSelectionFacts(); // the text may start or end a search
    }
    emit filterChanged();
    if (kept)
        emit selectionChanged();
    updateSearch();
    if (!dropUnshownSelection())
        emitStatus();
}

bool FileBrowserModel::filterNarrowsFolder() const
{
    return m_searchScope == SearchScope::filter && !m_activeTag && !m_activeSmartFolder;
}

void FileBrowserModel::setSearchScope(SearchScope scope)
{
    m_searchScope = scope;
    // The text narrows the folder in the filter scope only: the matches follow the scope,
    // and a worker's result for the old one is dropped.
    ++m_filterGeneration;
    FilterOutcome outcome = workOut(filterWork(filterNarrowsFolder()));
    const std::optional<QSet<QUrl>> kept = takeOutcome(outcome);
    forgetSelectionFacts();
    emit searchScopeChanged();
    if (kept)
        emit selectionChanged();
    updateSearch();
    if (!dropUnshownSelection())
        emitStatus();
}

void FileBrowserModel::setActiveTag(const std::optional<FileTag>& tag)
{
    m_activeTag = tag;
    forgetSelectionFacts();
    emit activeTagChanged();
    updateSearch();
    if (!dropUnshownSelection())
        emitStatus();
}

void FileBrowserModel::setActiveSmartFolder(const std::optional<SmartFolder>& folder)
{
    m_activeSmartFolder = folder;
    forgetSelectionFacts();
    emit activeSmartFolderChanged();
    updateSearch();
    if (!dropUnshownSelection())
        emitStatus();
}

void FileBrowserModel::setSearchResults(const QList<FileItem>& results)
{
    m_searchResults = results;
    // The empty results the filter publishes at every key leave the shown items alone.
    if (isSearchActive())
        forgetSelectionFacts();
    emit searchResultsChanged();
    if (!dropUnshownSelection())
        emitStatus();
}

void FileBrowserModel::setIsSearching(bool searching)
{
    m_isSearching = searching;
    emit isSearchingChanged();
    emitStatus();
}

void FileBrowserModel::setSearchNote(const QString& note)
{
    if (note == m_searchNote)
        return;
    m_searchNote = note;
    emitStatus();
}

void FileBrowserModel::setGit(std::shared_ptr<const GitState> state)
{
    m_git = std::move(state);
    emit gitChanged();
}

void FileBrowserModel::setGitBadges(const QHash<QUrl, GitBadge>& badges)
{
    m_gitBadges = badges;
    emit gitBadgesChanged();
}

void FileBrowserModel::setGitBusy(const QString& label)
{
    m_gitBusy = label;
    emit gitBusyChanged();
}

void FileBrowserModel::setIconSize(double size)
{
    m_iconSize = size;
    emit iconSizeChanged();
    UserDefaults::shared().setDouble(QStringLiteral("iconSize"), size);
}

void FileBrowserModel::setListIconSize(double size)
{
    m_listIconSize = size;
    emit listIconSizeChanged();
    UserDefaults::shared().setDouble(QStringLiteral("listIconSize"), size);
}

// ---- Navigation ------------------------------------------------------------------------

void FileBrowserModel::navigate(const QUrl& url, bool recordHistory)
{
    const bool remote = isRemote(url);
    const QUrl target = remote ? url : standardized(url);
    // A newer request replaces a look at a folder that has not answered yet.
    const quint64 request = ++m_navigationRequest;
    if (std::exchange(m_awaitingFolder, false) && m_statusNote == awaitingNote())
        setStatusNote({});

    if (target == m_currentURL) {
        // Choosing the folder already shown ends a tag or smart-folder search.
        if (m_activeTag || m_activeSmartFolder) {
            setActiveTag(std::nullopt);
            setActiveSmartFolder(std::nullopt);
            setFilter(QString());
        }
        return;
    }

    if (remote) {
        if (m_viewMode == ViewMode::columns)
            setViewMode(ViewMode::list);
        enter(target, recordHistory);
        return;
    }
    // Whether the folder is there is asked off the GUI thread: a folder on a mount whose
    // server hangs never holds the window. One that answers late is entered then, unless
    // the user asked for something else meanwhile.
    const QPointer<FileBrowserModel> self(this);
    const std::optional<bool> folder = BoundedCall::run<bool>([target] { return isLocalFolder(target); }, this,
        [self, target, recordHistory, request](bool isFolder) {
            if (!self || self->m_navigationRequest != request)
                return;
            self->m_awaitingFolder = false;
            if (self->m_statusNote == self->awaitingNote())
                self->setStatusNote({});
            self->enterLocal(target, recordHistory, isFolder);
        });
    if (folder) {
        enterLocal(target, recordHistory, *folder);
        return;
    }
    m_awaitingFolder = true;
    m_awaitedName = folderName(target);
    setStatusNote(awaitingNote());
}

QString FileBrowserModel::awaitingNote() const
{
    return tr("Apertura di «%1»…").arg(m_awaitedName);
}

void FileBrowserModel::enterLocal(const QUrl& target, bool recordHistory, bool isFolder)
{
    if (!isFolder) {
        setErrorMessage(tr("Il percorso «%1» non esiste o non è una cartella.").arg(target.toLocalFile()));
        return;
    }
    enter(target, recordHistory);
}

void FileBrowserModel::enter(const QUrl& target, bool recordHistory)
{
    if (recordHistory) {
        m_backStack.append(m_currentURL);
        m_forwardStack.clear();
        emit historyChanged();
    }

    // Sizes asked for the folder being left are of no use any more (in any pane).
    FolderSizes::shared().setWanted({});
    FolderSizes::shared().setWaiting({});

    m_currentURL = target;
    m_shownName = displayName();
    m_statusNote.clear();
    emit currentURLChanged();
    setItems({}, {});
    emit itemsChanged();
    m_selection.clear();
    ++m_selectionRevision;
    forgetSelectionFacts();
    emit selectionChanged();
    setFilter(QString());
    setActiveTag(std::nullopt);
    setActiveSmartFolder(std::nullopt);

    reload();

    if (onNavigate)
        onNavigate(target);
}

void FileBrowserModel::goBack()
{
    if (m_backStack.isEmpty())
        return;
    const QUrl url = m_backStack.takeLast();
    m_forwardStack.append(m_currentURL);
    emit historyChanged();
    navigate(url, false);
}

void FileBrowserModel::goForward()
{
    if (m_forwardStack.isEmpty())
        return;
    const QUrl url = m_forwardStack.takeLast();
    m_backStack.append(m_currentURL);
    emit historyChanged();
    navigate(url, false);
}

void FileBrowserModel::goUp()
{
    if (PaneHooks::shared().archiveContext) {
        const auto context = PaneHooks::shared().archiveContext(m_currentURL);
        if (context && !isRemote(m_currentURL) && standardized(m_currentURL) == standardized(context->root)) {
            leaveArchive();
            return;
        }
    }
    navigate(parentURL(m_currentURL), true);
}

void FileBrowserModel::open(const QSet<QUrl>& urls)
{
    PaneHooks& hooks = PaneHooks::shared();
    for (const QUrl& url : urls) {
        if (isRemote(url)) {
            const auto it
                = std::find_if(m_items.cbegin(), m_items.cend(), [&url](const FileItem& item) { return item.url == url; });
            if (it != m_items.cend() && it->isDirectory) {
                navigate(url, true);
            } else if (hooks.remoteEdit) {
                hooks.remoteEdit(url);
            } else {
                setErrorMessage(
                    tr("Impossibile aprire «%1»: la modifica dei file sui server non è ancora disponibile.").arg(itemName(url)));
            }
            continue;
        }
        // What the item is: the listing tells, else it is asked off the GUI thread (its
        // volume may hang); one that answers late opens then.
        const auto listed
            = std::find_if(m_items.cbegin(), m_items.cend(), [&url](const FileItem& item) { return item.url == url; });
        if (listed != m_items.cend()) {
            openLocal(url, listed->isDirectory);
            continue;
        }
        const QPointer<FileBrowserModel> self(this);
        const std::optional<bool> folder = BoundedCall::run<bool>([url] { return isLocalFolder(url); }, this,
            [self, url](bool isFolder) {
                if (self)
                    self->openLocal(url, isFolder);
            });
        if (folder)
            openLocal(url, *folder);
    }
}

void FileBrowserModel::openLocal(const QUrl& url, bool isFolder)
{
    PaneHooks& hooks = PaneHooks::shared();
    if (isFolder) {
        navigate(url, true);
    } else if (hooks.openShortcut && hooks.openShortcut(url, this)) {
        return;
    } else if (hooks.isArchive && hooks.openArchive && hooks.isArchive(url)) {
        hooks.openArchive(url, this);
    } else if (hooks.openWithDefaultApplication) {
        hooks.openWithDefaultApplication(url);
    } else {
        QDesktopServices::openUrl(url);
    }
}

// ---- Listing ---------------------------------------------------------------------------

void FileBrowserModel::ensureListed()
{
    if (m_loadGeneration == 0)
        reload();
}

void FileBrowserModel::reload()
{
    load(Listing::asked);
}

void FileBrowserModel::refresh()
{
    load(Listing::refresh);
}

void FileBrowserModel::load(Listing kind)
{
    // A refresh that replaces the user's own listing still answers the user.
    if (m_isLoading && m_loadKind == Listing::asked)
        kind = Listing::asked;
    m_loadKind = kind;
    if (kind == Listing::asked && !m_statusNote.isEmpty())
        setStatusNote({});
    const quint64 generation = ++m_loadGeneration;
    const QUrl folder = m_currentURL;
    const bool showHidden = m_showHidden;
    if (m_loadTask.isValid())
        m_loadTask.cancel();
    // A remote listing of the folder being left stops waiting for its server.
    if (m_loadCancel)
        m_loadCancel->cancel();
    m_loadCancel = std::make_shared<CancelToken>();
    const std::shared_ptr<CancelToken> token = m_loadCancel;
    QString goneRoot = std::exchange(m_goneRoot, {});
    if (goneRoot.isEmpty() || kind != Listing::refresh || isRemote(folder) || !isWithin(localPath(folder), goneRoot))
        goneRoot.clear();
    m_isLoading = true;
    emit isLoadingChanged();
    emitStatus();

    const std::shared_ptr<const FileSystemProvider> provider = m_provider;
    const QPointer<FileBrowserModel> self(this);
    m_loadTask = QtConcurrent::run(&listingPool(), [provider, folder, showHidden, self, generation, token, kind, goneRoot] {
        QList<FileItem> items;
        QStringList foldedNames;
        QString failure;
        std::optional<qint64> free;
        std::optional<QUrl> vanished;
        const CancelToken::Scope scope(token);
        try {
            if (!goneRoot.isEmpty() && !MountTable::isMountPoint(goneRoot)) {
                // Known gone with its volume: neither the folder nor the volume is looked at.
                // One the kernel has mounted again (or still: a remount) is listed as ever.
                vanished = nearestFolderAbove(QUrl::fromLocalFile(goneRoot));
            } else {
                items = provider->list(folder, showHidden);
                free = volumeFreeSpace(folder);
                // What the filter compares, made here so that no key folds the folder again.
                foldedNames.reserve(items.size());
                for (const FileItem& item : std::as_const(items))
                    foldedNames.append(folded(item.name));
            }
        } catch (...) {
            failure = failureText(std::current_exception());
            if (kind == Listing::refresh)
                vanished = vanishedFolderTarget(folder, failure);
        }
        // Back on the GUI thread, where the pane is checked and destroyed.
        toGuiThread(
            [self, generation, items = std::move(items), foldedNames = std::move(foldedNames), failure, free, kind, vanished]() {
                if (!self)
                    return;
                if (vanished)
                    self->leaveVanishedFolder(generation, *vanished);
                else
                    self->applyListing(generation, items, foldedNames, failure, free, kind);
            });
    });
}

void FileBrowserModel::leaveVanishedFolder(quint64 generation, const QUrl& target)
{
    if (generation != m_loadGeneration)
        return;
    m_isLoading = false;
    emit isLoadingChanged();
    // A share's folder is named as it was shown: once unmounted, nothing knows it by its
    // connection's name any more, only by the mounter's own folder name.
    const QString shown = m_shownName.isEmpty() ? displayName() : m_shownName;
    const QString note = isRemote(m_currentURL) ? tr("La connessione con «%1» è stata chiusa.").arg(ServerNames::of(m_currentURL))
                                                : tr("«%1» non c'è più: il suo volume è stato smontato o scollegato.").arg(shown);
    navigate(target, true);
    setStatusNote(note);
}

void FileBrowserModel::setStatusNote(const QString& note, bool stale)
{
    m_statusNote = note;
    m_staleNote = stale;
    emitStatus();
}

void FileBrowserModel::stopLoading()
{
    if (!m_isLoading)
        return;
    ++m_loadGeneration;
    if (m_loadCancel)
        m_loadCancel->cancel();
    m_isLoading = false;
    emit isLoadingChanged();
    emitStatus();
}

bool FileBrowserModel::waitForListings(int timeoutMs)
{
    // A folder whose look answered late is entered once the answer is in, which lists it.
    QDeadlineTimer deadline(timeoutMs);
    if (!BoundedCall::waitForAnswers(int(deadline.remainingTime())))
        return false;
    if (!listingPool().waitForDone(int(deadline.remainingTime())))
        return false;
    QCoreApplication::sendPostedEvents(&AppEvents::shared(), QEvent::MetaCall);
    return true;
}

void FileBrowserModel::applyListing(quint64 generation, const QList<FileItem>& items, const QStringList& foldedNames,
    const QString& failure, std::optional<qint64> freeSpace, Listing kind)
{
    if (generation != m_loadGeneration)
        return; // a newer listing is under way
    m_isLoading = false;
    emit isLoadingChanged();
    if (std::exchange(m_volumeChangedWhileLoading, false) && failure.isNull()) {
        refresh(); // the folder may have gone with its volume after this listing read it
        return;
    }
    // A server gone under the pane (its session lost its connection and can't make a new
    // one) is no error of the user's reload: what is shown stays, saying why, and the
    // sidebar shows the connection down.
    const PaneHooks& hooks = PaneHooks::shared();
    if (!failure.isNull() && isRemote(m_currentURL) && hooks.serverDown && hooks.serverDown(m_currentURL))
        kind = Listing::refresh;
    if (kind == Listing::refresh && !failure.isNull()) {
        // A refresh nobody asked for (a job ended, a retry failed) keeps what is shown and
        // says why it is not up to date; only the user's own reload shows the error.
        setStatusNote(tr("Cartella non aggiornata: ") + failure, true);
        return;
    }
    if (m_staleNote) { // told with the status of the listing below
        m_statusNote.clear();
        m_staleNote = false;
    }
    m_freeSpace = failure.isNull() ? freeSpace : std::nullopt;
    // Only a listing started after the selection was made can tell that a selected item
    // is gone: an older one may predate a folder just made or a name just given.
    const bool judges = generation > m_selectionListing;
    if (failure.isNull()) {
        m_shownName = displayName();
        setItems(items, foldedNames);
        emit itemsChanged();
        if (!judges || !dropUnshownSelection())
            emitStatus();
        if (PaneHooks::shared().listed)
            PaneHooks::shared().listed(this);
    } else {
        setItems({}, {});
        emit itemsChanged();
        if (!judges || !dropUnshownSelection())
            emitStatus();
        setErrorMessage(tr("Impossibile leggere la cartella: ") + failure);
    }
}

void FileBrowserModel::stepIconSize(int step)
{
    if (m_viewMode == ViewMode::icons)
        setIconSize(std::min(192.0, std::max(48.0, m_iconSize + 16.0 * step)));
    else
        setListIconSize(std::min(64.0, std::max(16.0, m_listIconSize + 8.0 * step)));
}

// ---- Clipboard and transfers -----------------------------------------------------------

void FileBrowserModel::writeToPasteboard(const QSet<QUrl>& urls)
{
    QClipboard* board = clipboard();
    if (!board)
        return;
    board->clear();
    auto* data = new QMimeData;
    data->setUrls(QList<QUrl>(urls.cbegin(), urls.cend()));
    board->setMimeData(data);
}

void FileBrowserModel::copy(const QSet<QUrl>& urls)
{
    if (urls.isEmpty())
        return;
    m_cutURLs.clear();
    emit cutURLsChanged();
    writeToPasteboard(urls);
}

void FileBrowserModel::cut(const QSet<QUrl>& urls)
{
    if (urls.isEmpty())
        return;
    writeToPasteboard(urls);
    m_cutURLs = urls;
    emit cutURLsChanged();
}

void FileBrowserModel::paste()
{
    // Refused before the clipboard is read: what was cut stays cut.
    if (refuseArchiveCopy(m_currentURL))
        return;
    QClipboard* board = clipboard();
    if (!board)
        return;
    const QMimeData* data = board->mimeData();
    if (!data || !data->hasUrls())
        return;
    // What a drop of the same items would transfer: local files and server items alike.
    const QList<QUrl> urls = transferable(data->urls());
    if (urls.isEmpty())
        return;

    bool isMove = false;
    if (!m_cutURLs.isEmpty()) {
        const auto compared = [](const auto& items) {
            QSet<QUrl> set;
            for (const QUrl& url : items)
                set.insert(isRemote(url) ? url : standardized(url));
            return set;
        };
        isMove = compared(urls) == compared(m_cutURLs);
    }
    // A cut that could not move (pasted into the folder it came from, refused by the
    // server layer) stays cut, for a paste elsewhere; the pane's error says why.
    const bool handed = transfer(urls, m_currentURL, !isMove);
    if (isMove && handed) {
        m_cutURLs.clear();
        emit cutURLsChanged();
        board->clear();
    }
}

QList<QUrl> FileBrowserModel::transferable(const QList<QUrl>& urls)
{
    QList<QUrl> kept;
    for (const QUrl& url : urls) {
        // A web link (http, smb…) names nothing here, and its path must never be read as a
        // local one.
        if (!url.isValid() || url.isRelative())
            continue;
        if ((url.isLocalFile() && url.host().isEmpty()) || isRemote(url))
            kept.append(url);
    }
    return kept;
}

bool FileBrowserModel::transfer(const QList<QUrl>& sources, const QUrl& destination, bool copy, Asked asked)
{
    if (refuseArchiveCopy(destination))
        return false;
    QList<QUrl> kept;
    QList<std::pair<Stays, QUrl>> left;
    for (const QUrl& source : sources) {
        const Stays why = whyItStays(source, destination, copy);
        if (why == Stays::goes)
            kept.append(source);
        else
            left.append({ why, source });
    }
    const QString told = whyTheyStay(left, destination, copy, asked);
    if (!told.isEmpty())
        setErrorMessage(told);
    if (kept.isEmpty())
        return false;

    if (isRemote(destination) || std::any_of(kept.cbegin(), kept.cend(), isRemote)) {
        std::optional<QString> failure;
        if (PaneHooks::shared().remoteTransfer)
            failure = PaneHooks::shared().remoteTransfer(kept, destination, !copy);
        else
            failure = tr("I trasferimenti da e verso i server non sono ancora disponibili.");
        setSelection({});
        if (!failure)
            return true;
        // Nothing was queued.
        setErrorMessage(told.isEmpty() ? *failure : told + QLatin1Char('\n') + *failure);
        return false;
    }

    QList<QUrl> items;
    for (const QUrl& source : std::as_const(kept))
        items.append(standardized(source));
    TransferQueue::shared().enqueue(
        TransferJob::make(copy ? TransferJob::Kind::copy : TransferJob::Kind::move, items, standardized(destination)));
    setSelection({});
    return true;
}

bool FileBrowserModel::refuseArchiveCopy(const QUrl& folder)
{
    const std::optional<QString> refused = ArchiveCache::refusal(folder);
    if (refused)
        setErrorMessage(*refused);
    return refused.has_value();
}

// ---- Trash, delete, new folder, rename -------------------------------------------------

void FileBrowserModel::ask(ConfirmationRequest request)
{
    // Exactly one answer reaches the pane, and none once the pane is gone.
    auto answered = std::make_shared<bool>(false);
    auto reply = std::move(request.reply);
    const QPointer<FileBrowserModel> self(this);
    request.reply = [answered, reply, self](bool confirmed, bool suppress) {
        if (*answered)
            return;
        *answered = true;
        if (self && reply)
            reply(confirmed, suppress);
    };
    if (!isSignalConnected(QMetaMethod::fromSignal(&FileBrowserModel::confirmationRequested))) {
        request.reply(false, false);
        return;
    }
    emit confirmationRequested(request);
}

void FileBrowserModel::moveToTrash(const QSet<QUrl>& urls)
{
    QSet<QUrl> remote;
    for (const QUrl& url : urls) {
        if (isRemote(url))
            remote.insert(url);
    }
    if (!remote.isEmpty()) {
        deleteRemote(remote);
        return;
    }
    if (urls.isEmpty())
        return;
    const QList<QUrl> list(urls.cbegin(), urls.cend());
    confirmTrash(urls, [this, list] { trashLocal(list); });
}

void FileBrowserModel::confirmTrash(const QSet<QUrl>& urls, std::function<void()> proceed)
{
    const QJsonValue stored = UserDefaults::shared().value(QStringLiteral("confirmTrash"));
    if (stored.isBool() && !stored.toBool()) {
        proceed();
        return;
    }
    ConfirmationRequest request;
    request.message = urls.size() == 1 ? tr("Spostare «%1» nel Cestino?").arg(itemName(*urls.cbegin()))
                                       : tr("Spostare %1 elementi nel Cestino?").arg(urls.size());
    request.informativeText = CountText::of(urls.size(), tr("Potrai recuperarlo dal Cestino finché non lo svuoti."),
        tr("Potrai recuperarli dal Cestino finché non lo svuoti."));
    request.confirmButton = tr("Sposta nel Cestino");
    request.cancelButton = tr("Annulla");
    request.suppressionText = tr("Non chiedere più");
    request.reply = [proceed = std::move(proceed)](bool confirmed, bool suppress) {
        if (!confirmed)
            return;
        if (suppress)
            UserDefaults::shared().setBool(QStringLiteral("confirmTrash"), false);
        proceed();
    };
    ask(std::move(request));
}

void FileBrowserModel::trashLocal(const QList<QUrl>& urls)
{
    // A volume may take its time (a FUSE mount, a stalled share): the items go to the
    // Trash on a worker thread, and the pane hears of each outcome afterwards.
    setSelection({});
    const std::shared_ptr<const FileSystemProvider> provider = m_provider;
    const QPointer<FileBrowserModel> self(this);
    (void)QtConcurrent::run([provider, urls, self] {
        QList<std::pair<QUrl, QString>> outcomes; // the item and its failure (null: trashed)
        for (const QUrl& url : urls) {
            QString failure;
            try {
                provider->trash(url);
            } catch (...) {
                failure = failureText(std::current_exception());
            }
            outcomes.append({ url, failure });
        }
        toGuiThread([self, outcomes] {
            for (const auto& [url, failure] : outcomes) {
                const QString name = itemName(url);
                const QString title = tr("Cestino: «%1»").arg(name);
                if (failure.isNull()) {
                    addActivity(title, ActivityEntry::Outcome::ok, parentPath(localPath(url)));
                    continue;
                }
                if (self)
                    self->setErrorMessage(tr("Impossibile spostare «%1» nel cestino: ").arg(name) + failure);
                addActivity(title, ActivityEntry::Outcome::failed, failure);
            }
            AppEvents::postFilesChanged();
        });
    });
}

void FileBrowserModel::deleteRemote(const QSet<QUrl>& urls)
{
    ConfirmationRequest request;
    request.message = urls.size() == 1 ? tr("Eliminare «%1» dal server?").arg(itemName(*urls.cbegin()))
                                       : tr("Eliminare %1 elementi dal server?").arg(urls.size());
    request.informativeText = tr("Sul server non c'è il Cestino: l'eliminazione è definitiva.");
    request.confirmButton = tr("Elimina");
    request.cancelButton = tr("Annulla");
    request.cancelByDefault = true;
    const QList<QUrl> list(urls.cbegin(), urls.cend());
    request.reply = [this, list](bool confirmed, bool) {
        if (!confirmed)
            return;
        setSelection({});
        const std::shared_ptr<const FileSystemProvider> provider = m_provider;
        const QPointer<FileBrowserModel> self(this);
        (void)QtConcurrent::run([provider, list, self] {
            QString failure;
            // A deletion that failed stops there (the server may be gone): the items after it
            // are named in the entry, so that the user knows which are still there untried.
            QStringList untried;
            for (const QUrl& url : list) {
                if (!failure.isNull()) {
                    untried << QStringLiteral("«%1»").arg(itemName(url));
                    continue;
                }
                try {
                    provider->trash(url);
                } catch (...) {
                    failure = tr("Impossibile eliminare «%1»: ").arg(itemName(url)) + failureText(std::current_exception());
                }
            }
            toGuiThread([self, list, failure, untried] {
                if (!failure.isNull() && self)
                    self->setErrorMessage(failure);
                const QString title = list.size() == 1 ? tr("Eliminato dal server: «%1»").arg(itemName(list.first()))
                                                       : tr("Eliminati dal server: %1 elementi").arg(list.size());
                if (failure.isNull())
                    addActivity(title, ActivityEntry::Outcome::ok, list.first().adjusted(QUrl::RemoveFilename).toString());
                else if (untried.isEmpty())
                    addActivity(title, ActivityEntry::Outcome::failed, failure);
                else
                    addActivity(title, ActivityEntry::Outcome::failed,
                        failure + QLatin1Char('\n') + tr("Non sono stati eliminati, perché l'eliminazione si è fermata:")
                            + QLatin1Char('\n') + untried.join(QLatin1Char('\n')));
                if (self)
                    AppEvents::postFilesChanged();
            });
        });
    };
    ask(std::move(request));
}

void FileBrowserModel::newFolder()
{
    if (refuseArchiveCopy(m_currentURL))
        return;
    if (isRemote(m_currentURL)) {
        newRemoteFolder();
        return;
    }
    const QByteArray baseName = tr("Nuova cartella").toUtf8();
    const QUrl folder = standardized(m_currentURL);
    // Made off the GUI thread (the volume may hang); a folder that answers late is
    // selected then.
    const std::shared_ptr<const FileSystemProvider> provider = m_provider;
    const QPointer<FileBrowserModel> self(this);
    const auto made = [self, folder](const std::pair<QUrl, QString>& outcome) {
        if (!outcome.second.isNull()) {
            if (self)
                self->setErrorMessage(tr("Impossibile creare la cartella: ") + outcome.second);
            return;
        }
        addActivity(tr("Nuova cartella «%1»").arg(itemName(outcome.first)), ActivityEntry::Outcome::ok, folder.toLocalFile());
        AppEvents::postFilesChanged();
        if (self)
            self->setSelection({ outcome.first });
    };
    const auto outcome = BoundedCall::run<std::pair<QUrl, QString>>(
        [provider, folder, baseName] {
            const QByteArray folderPath = FileOps::nativePath(folder);
            QUrl url;
            try {
                // The free name is taken exclusively; if something took it meanwhile, look again.
                for (int attempt = 0;; ++attempt) {
                    url = FileOps::childUrl(folder, FileNaming::unique(baseName, folderPath));
                    try {
                        provider->createDirectory(url);
                        break;
                    } catch (const FileSystemError& e) {
                        if (e.code() != EEXIST || attempt >= 20)
                            throw;
                    }
                }
            } catch (...) {
                return std::pair<QUrl, QString>(url, failureText(std::current_exception()));
            }
            return std::pair<QUrl, QString>(url, QString());
        },
        this, made);
    if (outcome)
        made(*outcome);
}

void FileBrowserModel::newRemoteFolder()
{
    const QUrl folder = m_currentURL;
    const std::shared_ptr<const FileSystemProvider> provider = m_provider;
    const QPointer<FileBrowserModel> self(this);
    const QString baseName = tr("Nuova cartella");
    (void)QtConcurrent::run([folder, provider, self, baseName] {
        QUrl url;
        QString failure;
        try {
            // A name a job of ours is about to place an item at is taken too.
            const auto taken = [&](const QString& name) {
                const QUrl child = RemoteEndpoint::child(name, folder);
                const auto endpoint = RemoteEndpoint::fromUrl(child);
                return (endpoint && RemoteNameRegistry::shared().isReserved(*endpoint, RemoteEndpoint::path(child)))
                    || provider->exists(child);
            };
            url = RemoteEndpoint::child(FileNaming::unique(baseName, taken), folder);
            provider->createDirectory(url);
        } catch (...) {
            failure = failureText(std::current_exception());
        }
        toGuiThread([self, url, failure] {
            if (!self)
                return;
            if (!failure.isNull()) {
                self->setErrorMessage(tr("Impossibile creare la cartella: ") + failure);
                return;
            }
            AppEvents::postFilesChanged();
            self->setSelection({ url });
        });
    });
}

QString FileBrowserModel::editableName(const QUrl& url)
{
    return FileOps::displayPath(ownName(url));
}

void FileBrowserModel::rename(const QUrl& url, const QString& newName)
{
    const QString edited = trimBlanks(newName);
    const QString original = ownName(url);
    if (edited == FileOps::displayPath(original))
        return;
    // The field showed each byte that is not text as U+FFFD: what the user did not touch
    // keeps its bytes, and a U+FFFD that can't be told apart is refused, never written.
    QString name;
    try {
        name = FileNaming::fromEdited(original, edited);
    } catch (const AppError& e) {
        setErrorMessage(tr("Impossibile rinominare: ") + e.message());
        return;
    }
    if (name == original)
        return;
    // A name is one entry of the folder: anything else would move the item elsewhere.
    if (const QString problem = nameProblem(name); !problem.isEmpty()) {
        setErrorMessage(tr("Impossibile rinominare: ") + problem);
        return;
    }
    if (isRemote(url)) {
        const auto endpoint = RemoteEndpoint::fromUrl(url);
        if (!endpoint) {
            setErrorMessage(tr("Impossibile rinominare: ") + tr("Indirizzo remoto non valido."));
            return;
        }
        renameOffThread(url, RemoteEndpoint::child(name, endpoint->url(parentPath(RemoteEndpoint::path(url)))), {});
        return;
    }
    if (refuseArchiveCopy(parentURL(url)))
        return;
    renameOffThread(url, FileOps::childUrl(parentURL(url), FileOps::pathBytes(name)),
        { tr("Rinominato «%1» in «%2»").arg(itemName(url), FileOps::displayPath(name)), parentURL(url).toLocalFile() });
}

void FileBrowserModel::renameOffThread(const QUrl& url, const QUrl& target, const std::pair<QString, QString>& activity)
{
    // A rename may wait on a server or a slow volume, or copy where the file system
    // refuses it in place (an overlay's folders): never on the GUI thread.
    const std::shared_ptr<const FileSystemProvider> provider = m_provider;
    const QPointer<FileBrowserModel> self(this);
    (void)QtConcurrent::run([provider, url, target, self, activity] {
        // An empty item a killed process claimed the new name with is not the user's: that
        // one name is freed, on the volume the rename works on anyway.
        if (FileOps::isLocal(target))
            ClaimJournal::releaseStaleAt(FileOps::nativePath(target));
        QString failure;
        try {
            provider->rename(url, target);
        } catch (...) {
            failure = failureText(std::current_exception());
        }
        toGuiThread([self, target, failure, activity] {
            if (!failure.isNull()) {
                if (self)
                    self->setErrorMessage(tr("Impossibile rinominare: ") + failure);
                return;
            }
            if (!activity.first.isEmpty())
                addActivity(activity.first, ActivityEntry::Outcome::ok, activity.second);
            AppEvents::postFilesChanged();
            if (self)
                self->setSelection({ target });
        });
    });
}

// ---- Pane commands ---------------------------------------------------------------------

void FileBrowserModel::showInfo(const OpenWindowAction& openWindow, const std::optional<QSet<QUrl>>& urls)
{
    const QSet<QUrl> set = urls.value_or(m_selection);
    QList<QUrl> list;
    if (set.isEmpty()) {
        list.append(m_currentURL);
    } else {
        list = QList<QUrl>(set.cbegin(), set.cend());
        std::sort(list.begin(), list.end(), [](const QUrl& a, const QUrl& b) { return a.path() < b.path(); });
        list = list.mid(0, 5);
    }
    if (!openWindow)
        return;
    for (const QUrl& url : std::as_const(list))
        openWindow(QStringLiteral("info"), QVariant::fromValue(url));
}

bool FileBrowserModel::dropUnshownSelection()
{
    const std::optional<QSet<QUrl>> shown = shownSelection();
    if (!shown)
        return false;
    publishSelection(*shown, { true, shown->size() == visibleItems().size(), std::nullopt });
    return true;
}

std::optional<QSet<QUrl>> FileBrowserModel::shownSelection() const
{
    if (m_selection.isEmpty())
        return std::nullopt;
    // The column browser also shows the folders picked inside this one; it keeps its
    // own picks to what its columns list.
    if (m_viewMode == ViewMode::columns && !isSearchActive())
        return std::nullopt;
    if (m_selectionFacts.allShown)
        return std::nullopt;
    const QList<FileItem> visible = visibleItems();
    // Counted first: the selection usually stays as it is, and then no set is built.
    if (m_selection.size() <= visible.size()) {
        const auto shownCount = std::count_if(
            visible.cbegin(), visible.cend(), [this](const FileItem& item) { return m_selection.contains(item.url); });
        if (shownCount == m_selection.size()) {
            m_selectionFacts.allShown = true;
            m_selectionFacts.everyShown = shownCount == visible.size();
            return std::nullopt;
        }
    }
    QSet<QUrl> shown;
    shown.reserve(std::min(m_selection.size(), visible.size()));
    for (const FileItem& item : visible) {
        if (m_selection.contains(item.url))
            shown.insert(item.url);
    }
    return shown;
}

QList<FileItem> FileBrowserModel::visibleItems() const
{
    return isSearchActive() ? m_searchResults : m_filtered;
}

void FileBrowserModel::setItems(const QList<FileItem>& items, const QStringList& foldedNames)
{
    Q_ASSERT(foldedNames.size() == items.size());
    m_items = items;
    m_foldedNames = foldedNames;
    // From all items shown, the filter then narrows.
    m_filtered = m_items;
    m_filteredNeedle.reset();
    m_filteredRows.clear();
    refilter();
    forgetSelectionFacts();
}

FileBrowserModel::FilterWork FileBrowserModel::filterWork(bool withSelection) const
{
    FilterWork work;
    // The column browser keeps its own picks to what its columns list.
    if (withSelection && m_viewMode != ViewMode::columns) {
        work.selection = m_selection;
        work.everyWasSelected = m_selectionFacts.everyShown;
    }
    work.items = m_items;
    work.foldedNames = m_foldedNames;
    // Only the filter scope narrows the folder by the text; a search shows its own results,
    // and a search refused (a server's folder) leaves the folder as it is.
    work.typed = m_searchScope == SearchScope::filter ? trimBlanks(m_filter) : QString();
    work.lastNeedle = m_filteredNeedle;
    work.lastRows = m_filteredRows;
    work.lastShown = m_filtered;
    work.generation = m_filterGeneration;
    work.selectionRevision = m_selectionRevision;
    return work;
}

FileBrowserModel::FilterOutcome FileBrowserModel::workOut(const FilterWork& work)
{
    FilterOutcome out;
    out.generation = work.generation;
    out.selectionRevision = work.selectionRevision;
    const QList<FileItem>& items = work.items;
    if (work.typed.isEmpty()) {
        const bool changed = work.lastShown.size() != items.size() || work.lastShown.constData() != items.constData();
        out.shown = items;
        out.change = changed ? Refilter::changed : Refilter::same;
    } else {
        const QString needle = folded(work.typed);
        out.needle = needle;
        if (work.lastNeedle == needle) {
            out.rows = work.lastRows;
            out.shown = work.lastShown;
            return out;
        }
        // A text that holds the last one can only match names among the last matches.
        const bool narrows = work.lastNeedle && needle.contains(*work.lastNeedle);
        // All items were shown (no text before): any text shows some of them.
        const bool fromAll = !work.lastNeedle && work.lastShown.size() == items.size();
        auto keep = [&](int i) {
            if (work.foldedNames.at(i).contains(needle))
                out.rows.push_back(i);
        };
        if (narrows) {
            out.rows.reserve(work.lastRows.size());
            for (int i : work.lastRows)
                keep(i);
        } else {
            out.rows.reserve(size_t(items.size()));
            for (int i = 0; i < items.size(); ++i)
                keep(i);
        }
        if ((work.lastNeedle && out.rows == work.lastRows) || (fromAll && out.rows.size() == size_t(items.size()))) {
            out.shown = work.lastShown; // the same items stay shown, as they are
            return out;
        }
        out.shown.reserve(qsizetype(out.rows.size()));
        for (int i : out.rows)
            out.shown.append(items.at(i));
        out.change = narrows || fromAll ? Refilter::narrowed : Refilter::changed;
    }
    if (!work.selection)
        return out;
    out.selectionWorkedOut = true;
    if (out.change == Refilter::same || work.selection->isEmpty())
        return out;
    const QSet<QUrl>& selected = *work.selection;
    QSet<QUrl> kept;
    kept.reserve(std::min(selected.size(), out.shown.size()));
    if (out.change == Refilter::narrowed && work.everyWasSelected) {
        // Everything was selected: what is still shown stays selected, unlooked-up.
        for (const FileItem& item : std::as_const(out.shown))
            kept.insert(item.url);
    } else {
        for (const FileItem& item : std::as_const(out.shown)) {
            if (selected.contains(item.url))
                kept.insert(item.url);
        }
    }
    if (kept.size() != selected.size())
        out.selection = std::move(kept);
    return out;
}

FileBrowserModel::Refilter FileBrowserModel::takeMatches(FilterOutcome& outcome)
{
    m_filteredNeedle = std::move(outcome.needle);
    m_filteredRows = std::move(outcome.rows);
    m_filtered = std::move(outcome.shown);
    return outcome.change;
}

FileBrowserModel::Refilter FileBrowserModel::refilter()
{
    ++m_filterGeneration; // a result worked out before this one is out of date
    FilterOutcome outcome = workOut(filterWork(false));
    return takeMatches(outcome);
}

void FileBrowserModel::filterInBackground()
{
    FilterWork work = filterWork(true);
    const QPointer<FileBrowserModel> self(this);
    const std::shared_ptr<std::atomic<quint64>> latest = m_latestFilter;
    latest->store(work.generation);
    (void)QtConcurrent::run(&listingPool(), [self, latest, work = std::move(work)] {
        if (latest->load() != work.generation)
            return; // a newer key came before this one was started
        auto outcome = std::make_shared<FilterOutcome>(workOut(work));
        toGuiThread([self, outcome] {
            if (self)
                self->applyFilterOutcome(*outcome);
        });
    });
}

void FileBrowserModel::applyFilterOutcome(FilterOutcome& outcome)
{
    if (outcome.generation != m_filterGeneration)
        return; // a newer key or listing came first
    bool changed = false;
    const std::optional<QSet<QUrl>> kept = takeOutcome(outcome, &changed);
    if (!changed)
        return;
    emit filterChanged();
    if (kept)
        emit selectionChanged();
    if (!dropUnshownSelection())
        emitStatus();
}

std::optional<QSet<QUrl>> FileBrowserModel::takeOutcome(FilterOutcome& outcome, bool* changed)
{
    // The selection the worker saw is still the pane's, and it was worked out by the rule in
    // force now; else it is checked here, against the new matches.
    const bool selectionKept
        = outcome.selectionWorkedOut && outcome.selectionRevision == m_selectionRevision && m_viewMode != ViewMode::columns;
    const bool shownChanged = takeMatches(outcome) != Refilter::same && !isSearchActive();
    if (changed)
        *changed = shownChanged;
    if (!shownChanged)
        return std::nullopt; // nothing shown changed (a search shows its own results)
    forgetSelectionFacts();
    // What the filter hides leaves the selection before anyone hears of either: the views
    // then put the selection back once, on their new rows.
    std::optional<QSet<QUrl>> kept = selectionKept ? std::move(outcome.selection) : shownSelection();
    if (kept)
        storeSelection(*kept, { true, kept->size() == m_filtered.size(), std::nullopt });
    else if (selectionKept) // the worker found every selected item among the matches
        m_selectionFacts = { true, m_selection.size() == m_filtered.size(), std::nullopt };
    return kept;
}

void FileBrowserModel::selectAllShown()
{
    const QList<FileItem> visible = visibleItems();
    QSet<QUrl> all;
    all.reserve(visible.size());
    for (const FileItem& item : visible)
        all.insert(item.url);
    publishSelection(all, { true, true, std::nullopt });
}

void FileBrowserModel::invertSelection()
{
    QSet<QUrl> inverted;
    for (const FileItem& item : visibleItems()) {
        if (!m_selection.contains(item.url))
            inverted.insert(item.url);
    }
    setSelection(inverted);
}

QString FileBrowserModel::statusText() const
{
    const QList<FileItem> visible = visibleItems();
    QString text;
    if (m_isLoading && visible.isEmpty()) {
        text = tr("Caricamento…");
    } else if (m_isSearching) {
        text = CountText::of(visible.size(), tr("Ricerca in corso… %1 trovato"), tr("Ricerca in corso… %1 trovati"));
    } else if (!m_selection.isEmpty()) {
        if (!m_selectionFacts.bytes) {
            qint64 sum = 0;
            const FolderSizes& sizes = FolderSizes::shared();
            const bool every = m_selectionFacts.everyShown;
            for (const FileItem& item : visible) {
                if (!every && !m_selection.contains(item.url))
                    continue;
                if (item.size)
                    sum += *item.size;
                else
                    sum += sizes.size(item.url).value_or(0);
            }
            m_selectionFacts.bytes = sum;
        }
        const qint64 bytes = *m_selectionFacts.bytes;
        text = CountText::of(m_selection.size(), tr("%1 di %2 selezionato"), tr("%1 di %2 selezionati")).arg(visible.size());
        if (bytes >= 1)
            text += QStringLiteral(" (") + ByteCountFormatter::file(bytes) + QLatin1Char(')');
    } else {
        text = CountText::of(visible.size(), tr("%1 elemento"), tr("%1 elementi"));
    }
    if (!isSearchActive()) {
        if (const auto free = freeSpace())
            text += tr(", %1 disponibili").arg(ByteCountFormatter::file(*free));
    } else if (!m_searchNote.isEmpty()) {
        text += QStringLiteral(" · ") + m_searchNote;
    }
    if (!m_statusNote.isEmpty())
        text += QStringLiteral(" · ") + m_statusNote;
    return text;
}

void FileBrowserModel::toggleFavorite()
{
    if (isRemote(m_currentURL)) {
        setErrorMessage(tr("Impossibile aggiungere «%1» ai preferiti: i preferiti tengono solo le cartelle di questo "
                           "computer. Il server si riapre dalla sua connessione nella barra laterale.")
                            .arg(displayName()));
        return;
    }
    if (const std::optional<QString> refused = FavoritesStore::shared().toggle(m_currentURL))
        setErrorMessage(*refused);
}

void FileBrowserModel::openInTerminal(const std::optional<QSet<QUrl>>& urls)
{
    const QSet<QUrl> set = urls.value_or(m_selection);
    const QUrl shown = m_currentURL;
    const auto openAt = [this](const QUrl& folder) {
        const auto& open = PaneHooks::shared().openInTerminal;
        if (!open || !open(folder))
            setErrorMessage(tr("Nessun terminale trovato sul computer."));
    };
    if (set.size() != 1 || isRemote(*set.cbegin())) {
        openAt(shown);
        return;
    }
    // A selected folder opens the terminal there; whether it is one is asked off the GUI
    // thread (its volume may hang).
    const QUrl only = *set.cbegin();
    const QPointer<FileBrowserModel> self(this);
    const std::optional<bool> folder = BoundedCall::run<bool>([only] { return isLocalFolder(only); }, this,
        [self, only, shown, openAt](bool isFolder) {
            if (self)
                openAt(isFolder ? only : shown);
        });
    if (folder)
        openAt(*folder ? only : shown);
}

void FileBrowserModel::runSmartFolder(const SmartFolder& folder)
{
    setActiveTag(std::nullopt);
    setFilter(QString());
    setSelection({});
    setActiveSmartFolder(folder);
}

SmartFolder FileBrowserModel::smartFolderDraft() const
{
    if (m_activeSmartFolder) {
        SmartFolder copy = *m_activeSmartFolder;
        copy.id = QUuid::createUuid();
        copy.name += tr(" copia");
        return copy;
    }
    QList<SmartCriterion> criteria;
    const QString text = trimBlanks(m_filter);
    if (!text.isEmpty() && (m_searchScope == SearchScope::folder || m_searchScope == SearchScope::computer)) {
        SmartCriterion c;
        c.kind = SmartCriterion::Kind::nameContains;
        c.text = text;
        criteria.append(c);
    }
    if (m_activeTag) {
        SmartCriterion c;
        c.kind = SmartCriterion::Kind::tag;
        c.text = m_activeTag->name;
        criteria.append(c);
    }
    if (criteria.isEmpty())
        criteria.append(SmartCriterion {});
    SmartFolder draft;
    if (m_searchScope == SearchScope::folder || m_searchScope == SearchScope::contentFolder || !isSearchActive())
        draft.scopePath = StoredFolders::text(m_currentURL);
    draft.matchAll = true;
    draft.criteria = criteria;
    return draft;
}

bool FileBrowserModel::refuseArchiveItems(const QSet<QUrl>& urls)
{
    // The first item found there gives the pane its reason; the cache is asked once per item.
    return std::any_of(urls.cbegin(), urls.cend(), [this](const QUrl& url) { return refuseArchiveCopy(url); });
}

void FileBrowserModel::toggleTag(int color, const QSet<QUrl>& urls)
{
    if (refuseArchiveItems(urls))
        return;
    const QList<QUrl> list(urls.cbegin(), urls.cend());
    changeTags([color, list] { TagStore::toggle(color, list); }, tr("Impossibile cambiare i tag: "));
}

void FileBrowserModel::removeTags(const QSet<QUrl>& urls)
{
    if (refuseArchiveItems(urls))
        return;
    const QList<QUrl> list(urls.cbegin(), urls.cend());
    changeTags(
        [list] {
            for (const QUrl& url : list)
                TagStore::write({}, url);
        },
        tr("Impossibile togliere i tag: "));
}

void FileBrowserModel::changeTags(const std::function<void()>& change, const QString& failurePrefix)
{
    // The tags live in the items' extended attributes: written off the GUI thread, since
    // their volume may hang. An answer that comes late is told then.
    const QPointer<FileBrowserModel> self(this);
    const auto done = [self, failurePrefix](const QString& failure) {
        if (!failure.isNull() && self)
            self->setErrorMessage(failurePrefix + failure);
        AppEvents::postFilesChanged();
    };
    const std::optional<QString> failure = BoundedCall::run<QString>(
        [change] {
            try {
                change();
            } catch (...) {
                return failureText(std::current_exception());
            }
            return QString();
        },
        this, done);
    if (failure)
        done(*failure);
}

void FileBrowserModel::reveal(const QUrl& url)
{
    setFilter(QString());
    setActiveTag(std::nullopt);
    setActiveSmartFolder(std::nullopt);
    navigate(parentURL(url), true);
    setSelection({ url });
}

bool FileBrowserModel::isSearchActive() const
{
    return (m_activeTag || m_activeSmartFolder || (m_searchScope != SearchScope::filter && !QueryFolding::isEmptyQuery(m_filter)))
        && searchRefusal().isEmpty();
}

// ---- Archives --------------------------------------------------------------------------

void FileBrowserModel::leaveArchive()
{
    if (!PaneHooks::shared().archiveContext)
        return;
    const auto context = PaneHooks::shared().archiveContext(m_currentURL);
    if (!context)
        return;
    navigate(parentURL(context->archive), true);
    setSelection({ context->archive });
}

QString FileBrowserModel::displayName() const
{
    if (PaneHooks::shared().archiveContext && !isRemote(m_currentURL)) {
        const auto context = PaneHooks::shared().archiveContext(m_currentURL);
        if (context && standardized(m_currentURL) == standardized(context->root))
            return itemName(context->archive);
    }
    const QString path
        = pathWithoutTrailingSlash(isRemote(m_currentURL) ? m_currentURL.path(QUrl::FullyDecoded) : localPath(m_currentURL));
    if (path.isEmpty() || path == QLatin1String("/"))
        return QStringLiteral("/");
    return VolumeNames::shown(m_currentURL, itemName(m_currentURL));
}

QUrl FileBrowserModel::iconURL() const
{
    if (PaneHooks::shared().archiveContext && !isRemote(m_currentURL)) {
        const auto context = PaneHooks::shared().archiveContext(m_currentURL);
        if (context && standardized(m_currentURL) == standardized(context->root))
            return context->archive;
    }
    return m_currentURL;
}
