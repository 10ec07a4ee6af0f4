/*
 * Holds the tabs of one main window and which of them is selected, and turns requests from menus,
 * links and saved layouts into changes of those tabs. The tab list is never empty: the constructor
 * adds one, close keeps the last and setTabs ignores an empty list, and currentTab relies on this.
 * List and selection are brought into agreement before the signals go out. Links from outside pass
 * through handleExternal and then connectShare, which calls the installed hooks and answers later
 * in a callback. Dialogs are driven by stored requests that share one signal.
 */
#include "WorkspaceModel.h"

#include "ConnectionErrorState.h"
#include "WorkspaceHooks.h"
#include "core/base/ArchiveCache.h"
#include "core/base/CacheEntries.h"
#include "core/files/FileBrowserModel.h"
#include "core/files/IsFolder.h"
#include "core/files/PaneHooks.h"
#include "core/files/StoredFolders.h"
#include "core/remote/RemoteEndpoint.h"
#include "core/remote/ShareLink.h"
#include "platform/AppPaths.h"
#include "platform/BoundedCall.h"
#include "platform/FileOps.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace
{
// A QPointer turns null by itself when its workspace is destroyed, so lastActive() returns null
// then and not a dangling pointer.
QPointer<WorkspaceModel> g_lastActive;
bool g_remoteEditingPurged = false;

// Caches that only make sense while their window shows them: extracted archives go with
// every new window, remote-editing copies once per run. Git compare copies also go once
// per run: a compare window of another main window may still be showing one. Each purge
// takes only what its layer made and nobody uses any more, in this process or another:
// without the editing layer, nothing can tell which copies were sent, and they stay.
void purgeCaches()
{
    if (!g_remoteEditingPurged) {
        // Set before the work starts. The flag guards the git compare copies below as well, so
        // both purges belong to the first workspace of the run.
        g_remoteEditingPurged = true;
        // The editing layer keeps copies holding edits that never reached their server.
        if (WorkspaceHooks::shared().purgeRemoteEditing)
            WorkspaceHooks::shared().purgeRemoteEditing();
        // The filter matches only names that parse as a non-null UUID; other names in that folder
        // don't pass it.
        CacheEntries::purge(AppPaths::cacheDir() + QStringLiteral("/git-diff"),
            [](const QString& name) { return !QUuid::fromString(name).isNull(); });
    }
    if (WorkspaceHooks::shared().purgeArchives)
        WorkspaceHooks::shared().purgeArchives();
    else
        ArchiveCache::purge({});
}

QUrl fallbackFolder()
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // Qt answers the home folder when there is no Desktop; only a real folder counts.
    if (!desktop.isEmpty() && desktop != QDir::homePath() && QFileInfo(desktop).isDir())
        return QUrl::fromLocalFile(desktop);
    return QUrl::fromLocalFile(QDir::homePath());
}
} // namespace

WorkspaceHooks& WorkspaceHooks::shared()
{
    // Built on first use, so a layer can install its entries at start-up whatever the order of
    // static initialisation.
    static WorkspaceHooks hooks;
    return hooks;
}

WorkspaceModel::WorkspaceModel(QObject* parent, const QUrl& folder)
    : QObject(parent)
{
    // Runs before the first tab exists, so the new window has no pane open while the caches are
    // emptied.
    purgeCaches();
    auto* tab = new TabState(folder.isEmpty() ? startFolder() : folder, this);
    m_tabs.append(tab);
    // Set directly, without a signal, as nobody can be connected to an object still being built.
    m_selectedID = tab->id();
}

// The tabs are children of this object, so QObject deletes them.
WorkspaceModel::~WorkspaceModel() = default;

QUrl WorkspaceModel::startFolder()
{
    const QString forced = qEnvironmentVariable("BRIVEL_START_FOLDER");
    // Looked at off the GUI thread (its volume may hang): one that does not answer in time
    // is opened all the same, and its listing tells.
    if (!forced.isEmpty() && BoundedCall::run<bool>([forced] { return QFileInfo(forced).isDir(); }, nullptr).value_or(true))
        return QUrl::fromLocalFile(QDir::cleanPath(QFileInfo(forced).absoluteFilePath()));
    return fallbackFolder();
}

WorkspaceModel* WorkspaceModel::lastActive()
{
    return g_lastActive.data();
}

void WorkspaceModel::setLastActive(WorkspaceModel* workspace)
{
    g_lastActive = workspace;
}

// The id is not checked against the tabs, and the signal goes out even when the selection stays
// the same. An id that matches no tab makes currentTab answer the first one.
void WorkspaceModel::setSelectedID(const QUuid& id)
{
    m_selectedID = id;
    emit selectedIDChanged();
}

TabState* WorkspaceModel::currentTab() const
{
    for (TabState* tab : m_tabs) {
        if (tab->id() == m_selectedID)
            return tab;
    }
    return m_tabs.first();
}

// Reparenting hands over ownership: a former parent no longer deletes the tab, and this workspace
// does.
void WorkspaceModel::adopt(TabState* tab)
{
    tab->setParent(this);
}

void WorkspaceModel::newTab(const std::optional<QUrl>& url)
{
    // Without a URL the new tab opens on the folder of the active pane, read before the selection
    // moves.
    const QUrl start = url ? *url : activePane()->currentURL();
    auto* tab = new TabState(start, this);
    m_tabs.append(tab);
    // The list is announced before the selection, so a listener already knows the tab when its id
    // becomes the selected one.
    emit tabsChanged();
    setSelectedID(tab->id());
}

// Returns true when the list was left as it was, which is the case for the last remaining tab and
// for an unknown id, and false when a tab was removed.
bool WorkspaceModel::close(const QUuid& id)
{
    if (m_tabs.size() <= 1)
        return true;
    const auto it = std::find_if(m_tabs.begin(), m_tabs.end(), [&](TabState* t) { return t->id() == id; });
    if (it == m_tabs.end())
        return true;
    const int i = int(it - m_tabs.begin());
    TabState* removed = m_tabs.takeAt(i);
    const bool wasSelected = m_selectedID == id;
    // After the removal the right-hand neighbour sits at index i, and it is selected; for the last
    // tab the index is held back to the new end. With tabs A, B, C, closing B (i = 1) selects C,
    // and closing C (i = 2, two left) selects B at index 1.
    if (wasSelected)
        m_selectedID = m_tabs.at(std::min(i, int(m_tabs.size()) - 1))->id();
    emit tabsChanged();
    if (wasSelected)
        emit selectedIDChanged();
    // Deleted only when control returns to the event loop, so a caller or signal handler still
    // working with the tab can finish.
    removed->deleteLater();
    return false;
}

void WorkspaceModel::selectNext(int offset)
{
    const auto it = std::find_if(m_tabs.begin(), m_tabs.end(), [&](TabState* t) { return t->id() == m_selectedID; });
    if (it == m_tabs.end())
        return;
    const int count = int(m_tabs.size());
    const int i = int(it - m_tabs.begin());
    // The % operator keeps the sign of its left side, so count is added and the remainder taken
    // again. With three tabs, going back from the first gives -1, then 2, the last tab; going
    // forward from the last gives 3, then 0.
    setSelectedID(m_tabs.at(((i + offset) % count + count) % count)->id());
}

// Replaces all tabs at once. An empty list is ignored, which keeps the rule that a workspace has
// at least one tab; `selected` is clamped into the new list.
void WorkspaceModel::setTabs(const QList<TabState*>& tabs, int selected)
{
    if (tabs.isEmpty())
        return;
    const QList<TabState*> old = std::exchange(m_tabs, tabs);
    for (TabState* tab : tabs)
        adopt(tab);
    m_selectedID = m_tabs.at(std::clamp(selected, 0, int(m_tabs.size()) - 1))->id();
    emit tabsChanged();
    emit selectedIDChanged();
    // Old tabs go only after both signals, when listeners have moved to the new list. A tab
    // present in both lists is kept, so setTabs can also reorder.
    for (TabState* tab : old) {
        if (!m_tabs.contains(tab))
            tab->deleteLater();
    }
}

// Does nothing in single mode, where the second pane exists but is hidden. The fresh UUID tells
// two requests for the same folders apart.
void WorkspaceModel::requestSync()
{
    TabState* tab = currentTab();
    if (!tab->isDual())
        return;
    // The sides as the user sees them: the left pane is "Sinistra", whichever is active.
    setSyncRequest(SyncRequest { QUuid::createUuid(), tab->pane(0)->currentURL(), tab->pane(1)->currentURL() });
}

void WorkspaceModel::requestMultiRename(const std::optional<QSet<QUrl>>& urls)
{
    // Only a missing argument means the active selection; an empty set passed in stays empty and
    // ends here.
    const QSet<QUrl> set = urls ? *urls : activePane()->selection();
    if (set.isEmpty())
        return;
    QList<QUrl> sorted(set.begin(), set.end());
    // A QSet has no fixed order, so sorting by path gives the same files the same sequence each
    // time. It compares characters, so "a10" comes before "a2".
    std::sort(sorted.begin(), sorted.end(), [](const QUrl& a, const QUrl& b) { return a.path() < b.path(); });
    setRenameRequest(RenameRequest { QUuid::createUuid(), sorted, std::nullopt });
}

QString WorkspaceModel::missingConnectionText()
{
    return QCoreApplication::translate(
        "WorkspaceModel", "Questo collegamento punta a una connessione che non esiste più in Brivel.");
}

QString WorkspaceModel::refusedSubpathText(const QString& subpath)
{
    // Tested first, so a path with control characters gets this wording even if it also leads
    // outside the connection. Both texts take the path through shownSubpath, not raw.
    if (!ShareLink::isShowable(subpath))
        return QCoreApplication::translate("WorkspaceModel",
            "La cartella «%1» indicata nel collegamento è stata rifiutata: contiene caratteri di controllo (come un a capo) "
            "che un collegamento non può portare. Nessuna connessione è stata aperta.")
            .arg(ShareLink::shownSubpath(subpath));
    return QCoreApplication::translate("WorkspaceModel",
        "La cartella «%1» indicata nel collegamento è stata rifiutata: un collegamento può aprire solo le cartelle della "
        "sua connessione. Nessuna connessione è stata aperta.")
        .arg(ShareLink::shownSubpath(subpath));
}

// Judged by the name alone, in any letter case; the content is read later by the readShortcut
// hook.
bool WorkspaceModel::isShortcutFile(const QUrl& url)
{
    return url.isLocalFile() && url.path().endsWith(QLatin1String(".inetloc"), Qt::CaseInsensitive);
}

// Takes a link or a shortcut file through its checks in order: find the link, find the connection,
// check the folder, and only then connect. A shortcut file that fails is reported, because the
// user opened it on purpose, while a plain URL of another kind is ignored silently.
void WorkspaceModel::handleExternal(const QUrl& given)
{
    QUrl url = given;
    WorkspaceHooks& hooks = WorkspaceHooks::shared();
    auto report = [this](const QString& text) {
        ConnectionErrorState::shared().setLastError(text);
        emit connectionError(text);
        emit activationRequested();
    };
    if (isShortcutFile(url)) {
        QString error;
        // With no hook installed `error` stays empty, and the general message below is used.
        const std::optional<QUrl> link = hooks.readShortcut ? hooks.readShortcut(FileOps::localPath(url), &error) : std::nullopt;
        if (!link) {
            report(error.isEmpty() ? QCoreApplication::translate("WorkspaceModel", "Impossibile leggere il collegamento «%1».")
                                         .arg(url.fileName(QUrl::FullyDecoded))
                                   : error);
            return;
        }
        if (!ShareLink::isMountLink(*link)) {
            report(QCoreApplication::translate("WorkspaceModel", "Il collegamento «%1» non apre una connessione di Brivel.")
                       .arg(url.fileName(QUrl::FullyDecoded)));
            return;
        }
        url = *link;
    }
    if (!ShareLink::isMountLink(url))
        return;
    const std::optional<QUuid> id = ShareLink::id(url);
    // An absent shareExists hook counts as no saved connection, so the link is reported as
    // pointing nowhere.
    if (!id || !hooks.shareExists || !hooks.shareExists(*id)) {
        report(missingConnectionText());
        return;
    }
    const QString subpath = ShareLink::subpath(url);
    // A folder outside the connection is refused whole, before anything signs in.
    if (!ShareLink::isSafeSubpath(subpath)) {
        report(refusedSubpathText(subpath));
        return;
    }
    if (!hooks.confirmExternal) {
        connectShare(*id, subpath, true, false);
        return;
    }
    QPointer<WorkspaceModel> self(this);
    // The answer may come after the window has closed, so the callback holds a QPointer and then
    // does nothing. The id and path are copied because the locals are gone by then.
    hooks.confirmExternal(*id, subpath, [self, id = *id, subpath] {
        if (self)
            self->connectShare(id, subpath, true, false);
    });
}

// Starts connecting and returns; the result is handled in the callback, opening a new tab or
// moving the active pane. Without an installed hook nothing happens and nothing is reported.
void WorkspaceModel::connectShare(const QUuid& id, const QString& subpath, bool inNewTab, bool chooseAnother)
{
    WorkspaceHooks& hooks = WorkspaceHooks::shared();
    if (!hooks.connectShare)
        return;
    QPointer<WorkspaceModel> self(this);
    hooks.connectShare(id, chooseAnother, [self, subpath, inNewTab](const WorkspaceHooks::ConnectResult& result) {
        // A cancelled prompt is tested before the missing URL, otherwise it would be reported as
        // an error with an empty text.
        if (!self || result.cancelled)
            return;
        if (!result.url) {
            ConnectionErrorState::shared().setLastError(result.error);
            emit self->connectionError(result.error);
            return;
        }
        QUrl url = *result.url;
        // The path is checked here again because connectShare can be called without going through
        // handleExternal. One that fails is dropped and the connection's own folder opens.
        if (!subpath.isEmpty() && ShareLink::isSafeSubpath(subpath)) {
            // A remote endpoint builds its own URL, so "docs/2024" becomes the path "/docs/2024".
            // Otherwise the share is a local path: "/mnt/s" and "docs" give "/mnt/s/docs", used
            // unless it proves not to be a folder.
            if (const auto endpoint = RemoteEndpoint::fromUrl(url)) {
                url = endpoint->url(QLatin1Char('/') + subpath);
            } else {
                // Looked at off the GUI thread (the share may hang): a folder that does not
                // answer in time is opened all the same, and its listing tells.
                const QUrl candidate = FileOps::localUrl(FileOps::cleanPath(FileOps::nativePath(url) + '/' + subpath.toUtf8()));
                if (BoundedCall::run<bool>([candidate] { return isFolder(candidate); }, self).value_or(true))
                    url = candidate;
            }
        }
        if (inNewTab)
            self->newTab(url);
        else
            self->activePane()->navigate(url, true);
        emit self->activationRequested();
    });
}

WorkspaceLayout WorkspaceModel::captureLayout(const QString& name) const
{
    WorkspaceLayout layout;
    layout.id = QUuid::createUuid();
    layout.name = name;
    const auto& archiveContext = PaneHooks::shared().archiveContext;
    for (TabState* tab : m_tabs) {
        TabLayout t;
        // Both panes are recorded even in single mode, so the hidden one keeps its folder and view
        // settings.
        for (FileBrowserModel* pane : tab->panes()) {
            QUrl folder = pane->currentURL();
            if (archiveContext) {
                // A pane inside an archive shows an extracted copy from a cache that gets emptied,
                // so the folder holding the archive is stored instead: for /home/u/a.zip that is
                // /home/u.
                if (const auto context = archiveContext(folder))
                    folder = context->archive.adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash);
            }
            const QString path = folder.isLocalFile() ? StoredFolders::text(folder) : folder.path();
            t.panes.append(PaneLayout { path, ViewModes::rawValue(pane->viewMode()), pane->iconSize(), pane->showHidden() });
        }
        t.isDual = tab->isDual();
        t.activePane = tab->activePane();
        layout.tabs.append(t);
    }
    // Index 0 stands if no tab matches the selection, which agrees with currentTab.
    layout.selectedTab = 0;
    for (int i = 0; i < m_tabs.size(); ++i) {
        if (m_tabs[i]->id() == m_selectedID) {
            layout.selectedTab = i;
            break;
        }
    }
    return layout;
}

// Turns a stored path into a folder to open. An empty path, or one found not to be a folder, gives
// `fallback`, so a layout still opens after folders were removed.
QUrl WorkspaceModel::resolveLayoutPath(const QString& path, const QUrl& fallback) const
{
    if (path.isEmpty())
        return fallback;
    const QUrl folder = StoredFolders::url(path);
    // Looked at off the GUI thread (its volume may hang): one that does not answer in time
    // is kept, and its listing tells.
    return BoundedCall::run<bool>([folder] { return isFolder(folder); }, nullptr).value_or(true)
        ? StoredFolders::canonical(folder)
        : fallback;
}

// Builds the complete set of tabs first and swaps it in with one setTabs call, so listeners don't
// see a half-applied layout. The present tabs are then deleted.
void WorkspaceModel::apply(const WorkspaceLayout& layout)
{
    if (layout.tabs.isEmpty())
        return;
    const QUrl fallback = fallbackFolder();
    QList<TabState*> tabs;
    for (const TabLayout& t : layout.tabs) {
        const QUrl start = t.panes.isEmpty() ? fallback : resolveLayoutPath(t.panes.first().path, fallback);
        auto* tab = new TabState(start, this);
        // At most two saved panes are used, as a tab has exactly two. The tab already starts both
        // on the first pane's folder, so only the second has to navigate; if it wasn't saved, it
        // stays there.
        for (int i = 0; i < std::min<qsizetype>(2, t.panes.size()); ++i) {
            const PaneLayout& p = t.panes.at(i);
            FileBrowserModel* pane = tab->pane(i);
            if (i == 1)
                pane->navigate(resolveLayoutPath(p.path, fallback), true);
            // The reader accepts any string as view mode, so an unknown one becomes the list view
            // here.
            pane->setViewMode(ViewModes::fromRawValue(p.viewMode).value_or(ViewMode::list));
            pane->setIconSize(p.iconSize);
            pane->setShowHidden(p.showHidden);
            pane->reload();
        }
        tab->restoreDual(t.isDual);
        // The saved number can be any int: 5 gives pane 1 and -3 gives pane 0.
        tab->setActivePane(t.activePane > 0 ? 1 : 0);
        tabs.append(tab);
    }
    setTabs(tabs, std::clamp(layout.selectedTab, 0, int(tabs.size()) - 1));
}

// An empty optional clears the request. The value is stored before the signal, which is shared by
// all the request setters and doesn't say which one changed.
void WorkspaceModel::setSyncRequest(const std::optional<SyncRequest>& r)
{
    m_syncRequest = r;
    emit requestsChanged();
}

void WorkspaceModel::setRenameRequest(const std::optional<RenameRequest>& r)
{
    m_renameRequest = r;
    emit requestsChanged();
}

void WorkspaceModel::setShowSaveLayout(bool show)
{
    m_showSaveLayout = show;
    emit requestsChanged();
}

// Signals even when the value stays the same, so a listener must compare if it should open only
// once.
void WorkspaceModel::setShowQuickOpen(bool show)
{
    m_showQuickOpen = show;
    emit requestsChanged();
}

void WorkspaceModel::setQuickSelectRequest(const std::optional<QuickSelectRequest>& r)
{
    m_quickSelectRequest = r;
    emit requestsChanged();
}

void WorkspaceModel::setSmartFolderRequest(const std::optional<SmartFolderRequest>& r)
{
    m_smartFolderRequest = r;
    emit requestsChanged();
}

// There is one slot and no queue: a new request replaces one that is still pending.
void WorkspaceModel::setShareRequest(const std::optional<NetworkShareRequest>& r)
{
    m_shareRequest = r;
    emit requestsChanged();
}

void WorkspaceModel::setGitCommitRequest(const std::optional<GitCommitRequest>& r)
{
    m_gitCommitRequest = r;
    emit requestsChanged();
}
