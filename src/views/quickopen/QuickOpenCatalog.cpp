/*
 * Builds the entries of the quick-open palette for one workspace: places, saved layouts, tags,
 * applications for the selection, and commands. build() reads the shared stores, the optional
 * QuickOpenSources callbacks and the active pane, then appends what commands() returns; both give
 * an empty list without an active pane. Titles, counts and the selection are those of the moment
 * of the call. The closures run later, so they hold the workspace, tab and pane through QPointers
 * and check them before use. Some entries act at once, others leave a request on the workspace.
 */
#include "QuickOpenCatalog.h"

#include "core/archives/ArchiveTool.h"
#include "core/archives/PaneArchives.h"
#include "core/base/CountText.h"
#include "core/files/DockStore.h"
#include "core/files/FavoritesStore.h"
#include "core/files/FileBrowserModel.h"
#include "core/files/PaneHooks.h"
#include "core/files/TagPalette.h"
#include "core/files/ViewMode.h"
#include "core/git/GitState.h"
#include "core/git/PaneGit.h"
#include "core/quickopen/QuickOpenSources.h"
#include "core/remote/RemoteScheme.h"
#include "core/shares/NetworkShareStore.h"
#include "core/workspace/ShortcutAction.h"
#include "core/workspace/TabState.h"
#include "core/workspace/WorkspaceLayoutStore.h"
#include "core/workspace/WorkspaceModel.h"
#include "platform/UserDefaults.h"
#include "views/compare/CompareWiring.h"
#include "views/folderviews/FileContextMenu.h"
#include "views/folderviews/QuickLookController.h"
#include "views/info/InfoContent.h"
#include "views/rename/MultiRenameView.h"
#include "views/shell/ContentView.h"
#include "views/shell/MainWindow.h"
#include "views/shell/MenuCommands.h"
#include "views/shell/WindowRouter.h"
#include "views/sidebar/SidebarIcons.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>

namespace
{
// Looks strings up in the "QuickOpen" context. The QT_TRANSLATE_NOOP marks in commands() must name
// the same context, or their translations would not be found.
QString tr(const char* text)
{
    return QCoreApplication::translate("QuickOpen", text);
}

// The common way to make an item. The subtitle, icon and closure are taken by value and moved into
// the item, so callers can pass temporaries.
QuickOpenItem entry(const QString& title, std::optional<QString> subtitle, QuickOpenCategory category, const QString& keywords,
    QuickOpenItem::Icon icon, std::function<void()> run)
{
    QuickOpenItem item;
    item.title = title;
    item.subtitle = std::move(subtitle);
    item.category = category;
    item.keywords = keywords;
    item.icon = std::move(icon);
    item.run = std::move(run);
    return item;
}

// The shortcut shown as an entry's subtitle, written the way the platform writes its keys.
QString keys(ShortcutAction action)
{
    return ShortcutActions::defaultCombo(action).nativeText();
}

// A QSet has no dependable order. Sorting by path makes "the first item" mean the same thing
// wherever one item has to stand for the selection.
QList<QUrl> sortedByPath(const QSet<QUrl>& urls)
{
    QList<QUrl> list(urls.begin(), urls.end());
    std::sort(list.begin(), list.end(), [](const QUrl& a, const QUrl& b) { return a.path() < b.path(); });
    return list;
}

// One file gives «nome.txt», three give "3 elementi". Callers pass a non-empty list.
QString selectionLabel(const QList<QUrl>& sorted)
{
    if (sorted.size() == 1)
        return QStringLiteral("«") + sorted.first().fileName() + QStringLiteral("»");
    return tr("%1 elementi").arg(sorted.size());
}

// True for an empty set as well; commands() has already returned by then if nothing is selected.
bool everyLocalFile(const QSet<QUrl>& urls)
{
    return std::all_of(urls.begin(), urls.end(), [](const QUrl& u) { return u.isLocalFile(); });
}

// Writes the opposite of the setting in force. `absentMeans` is the value that counts while the
// key is unset or isn't a boolean: with true and no stored value, the first call writes false.
void toggleSetting(const QString& key, bool absentMeans)
{
    UserDefaults& defaults = UserDefaults::shared();
    const QJsonValue value = defaults.value(key);
    defaults.setBool(key, !(value.isBool() ? value.toBool() : absentMeans));
}

// The main window that owns a workspace.
MainWindow* windowOf(WorkspaceModel* workspace)
{
    // The result is nullptr when no open window shows the workspace, so callers must check it.
    for (MainWindow* window : WindowRouter::shared().mainWindows()) {
        if (window && window->workspace() == workspace)
            return window;
    }
    return nullptr;
}
} // namespace

QList<QuickOpenItem> QuickOpenCatalog::build(WorkspaceModel* workspace, const ShowInfo& showInfo, const Compare& compare)
{
    QList<QuickOpenItem> items;
    // Each step may be missing: no workspace, no tab, or no active pane all end in an empty list.
    TabState* tab = workspace ? workspace->currentTab() : nullptr;
    FileBrowserModel* activePane = tab ? tab->activeModel() : nullptr;
    if (!activePane)
        return items;
    // An entry may run after its pane or workspace was destroyed. The QPointer is null by then,
    // and the closure does nothing.
    const QPointer<FileBrowserModel> pane(activePane);
    const QPointer<WorkspaceModel> space(workspace);
    // Returns the closure to store in an entry rather than navigating now. The URL is copied into
    // it, since the loop variables below are gone when it runs.
    auto navigateTo = [pane](const QUrl& url) {
        return [pane, url] {
            if (pane)
                pane->navigate(url, true);
        };
    };

    // The blocks from here on append in a fixed order, and nothing in this function sorts the
    // result.
    for (const QUrl& url : FavoritesStore::shared().urls())
        items.append(entry(FileContextMenu::displayName(url), url.path(), QuickOpenCategory::favorite, QString(),
            // The sidebar's icon: the store names a symbol of its own ("house"), not a theme's.
            QuickOpenItem::imageIcon(SidebarIcons::forSymbol(FavoritesStore::symbol(url))), navigateTo(url)));
    // Dock folders share the favourites' category, so the "Dock · " prefix is what tells them
    // apart. A folder kept in both stores gets an entry from each.
    for (const QUrl& url : DockStore::shared().urls())
        items.append(entry(FileContextMenu::displayName(url), tr("Dock · ") + url.path(), QuickOpenCategory::favorite,
            QStringLiteral("dock destinazione"), QuickOpenItem::symbolIcon(QStringLiteral("user-bookmarks")), navigateTo(url)));
    const QuickOpenSources& sources = QuickOpenSources::shared();
    // The sources are optional: each one is tested before it is called, and an unset one simply
    // adds no entries.
    if (sources.volumes) {
        for (const QuickOpenSources::Volume& volume : sources.volumes())
            items.append(entry(volume.name, volume.url.path(), QuickOpenCategory::device, QString(),
                QuickOpenItem::symbolIcon(QStringLiteral("drive-harddisk")), navigateTo(volume.url)));
    }
    // Saved connections open as a click in the sidebar opens them: mounted or connected,
    // then shown in the active pane.
    for (const NetworkShare& share : NetworkShareStore::shared().shares()) {
        // A connection may have no URL, and its host is shown instead. toDisplayString() leaves a
        // password out of the text.
        const std::optional<QUrl> url = share.url();
        // The closure keeps the connection's id, not a copy of its data, and leaves the rest to
        // the workspace.
        items.append(entry(share.displayName(), url ? url->toDisplayString() : share.host, QuickOpenCategory::connection,
            QStringLiteral("connessione server rete connetti"), QuickOpenItem::symbolIcon(QStringLiteral("network-server")),
            [space, id = share.id] {
                if (space)
                    space->connectShare(id, QString(), false, false);
            }));
    }
    for (const FileItem& item : activePane->items()) {
        // Only the folders of the pane's listing are offered. The subtitle is the parent's path:
        // "/home/foto/estate" loses its last name and then the slash, which leaves "/home/foto".
        if (item.isDirectory)
            items.append(entry(item.name, item.url.adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash).path(),
                QuickOpenCategory::folder, QString(), QuickOpenItem::fileIcon(item.url), navigateTo(item.url)));
    }
    for (const WorkspaceLayout& layout : WorkspaceLayoutStore::shared().layouts()) {
        // The layout is copied into the closure, so the entry applies it as it was when the list
        // was built, even if the store changes meanwhile.
        items.append(entry(layout.name, CountText::of(layout.tabs.size(), tr("%1 scheda"), tr("%1 schede")),
            QuickOpenCategory::workspace, QString(), QuickOpenItem::symbolIcon(QStringLiteral("view-paged")), [space, layout] {
                if (space)
                    space->apply(layout);
            }));
    }
    if (sources.smartFolders) {
        for (const QuickOpenSources::SmartFolderEntry& folder : sources.smartFolders()) {
            // Copied out so that the closure doesn't refer to the loop's entry. It can be empty,
            // hence the test beside the pane's before the call.
            const auto run = folder.run;
            items.append(entry(folder.name, folder.summary, QuickOpenCategory::smartFolder, QStringLiteral("ricerca salvata"),
                QuickOpenItem::symbolIcon(QStringLiteral("folder-saved-search")), [pane, run] {
                    if (pane && run)
                        run(pane);
                }));
        }
    }
    for (int color : TagPalette::colorIndexes()) {
        const QString name = TagPalette::names().value(color);
        items.append(entry(QStringLiteral("Tag «") + name + QStringLiteral("»"), tr("Mostra i file con questo tag"),
            QuickOpenCategory::tag, QStringLiteral("tag etichetta colore"), QuickOpenItem::colorIcon(color), [pane, name, color] {
                if (!pane)
                    return;
                // The tag goes in before updateSearch(), so that the search is updated with the
                // new tag already set.
                pane->setActiveTag(FileTag { name, color });
                pane->updateSearch();
            }));
    }
    // The selection is copied once here. The entries below act on these files even if the user
    // selects others before running one.
    const QSet<QUrl> selection = activePane->selection();
    const QList<QUrl> sorted = sortedByPath(selection);
    if (!sorted.isEmpty()) {
        const QString label = selectionLabel(sorted);
        // Server files too: the application gets them through remote editing (a local copy
        // whose changes go back to the server).
        if (sources.openWith) {
            // The applications are asked for the first file in path order and cut to 15; a shorter
            // list is taken whole. The one chosen still receives all the selected files.
            const QList<QuickOpenSources::Application> apps = sources.openWith(sorted.first()).mid(0, 15);
            for (const QuickOpenSources::Application& app : apps) {
                const auto open = app.open;
                items.append(entry(tr("Apri con ") + app.name, label, QuickOpenCategory::openWith, QString(),
                    QuickOpenItem::imageIcon(app.icon), [open, sorted] {
                        if (open)
                            open(sorted);
                    }));
            }
        }
        // Presets appear only for a selection that the multiple rename accepts, the same test the
        // plain rename command makes in commands().
        if (sources.renamePresets && MultiRenameView::offeredFor(selection)) {
            for (const QString& preset : sources.renamePresets()) {
                items.append(entry(QStringLiteral("Rinomina con «") + preset + QStringLiteral("»"), label,
                    QuickOpenCategory::preset, QStringLiteral("rinomina multipla preset"),
                    QuickOpenItem::symbolIcon(QStringLiteral("edit-rename")), [space, sorted, preset] {
                        if (!space)
                            return;
                        // Nothing is renamed here: the request, with the files in path order and
                        // the preset's name, is handed to the workspace.
                        RenameRequest request;
                        request.urls = sorted;
                        request.presetName = preset;
                        space->setRenameRequest(request);
                    }));
            }
        }
    }
    // The commands come last and get the same copy of the selection as the entries above.
    items.append(commands(workspace, selection, showInfo, compare));
    return items;
}

// Adds the commands that make sense in the present state, those for the selection at the end.
// Conditions and titles are worked out now, whereas the closures work on the pane, tab or
// workspace as it is when they run. A command that flips something therefore reads its state again
// instead of trusting its title.
QList<QuickOpenItem> QuickOpenCatalog::commands(
    WorkspaceModel* workspace, const QSet<QUrl>& selection, const ShowInfo& showInfo, const Compare& compare)
{
    QList<QuickOpenItem> items;
    TabState* currentTab = workspace ? workspace->currentTab() : nullptr;
    FileBrowserModel* model = currentTab ? currentTab->activeModel() : nullptr;
    if (!model)
        return items;
    const QPointer<WorkspaceModel> space(workspace);
    const QPointer<TabState> tab(currentTab);
    const QPointer<FileBrowserModel> pane(model);
    // Refers to the local list, so it must be used only during this call and never be captured by
    // an entry's closure.
    auto add = [&items](const QString& title, std::optional<QString> subtitle, const QString& keywords, const QString& icon,
                   std::function<void()> run) {
        items.append(entry(
            title, std::move(subtitle), QuickOpenCategory::command, keywords, QuickOpenItem::symbolIcon(icon), std::move(run)));
    };
    // Wraps an action on the pane so that it is skipped when the pane no longer exists. The
    // wrapper owns a copy of `f` and of the QPointer, and outlives this call with the entry.
    auto onPane = [pane](std::function<void(FileBrowserModel*)> f) {
        return [pane, f] {
            if (pane)
                f(pane);
        };
    };

    add(tr("Nuova scheda"), keys(ShortcutAction::newTab), QString(), QStringLiteral("tab-new"), [space] {
        if (space)
            space->newTab();
    });
    add(tr("Chiudi scheda"), keys(ShortcutAction::closeTab), QString(), QStringLiteral("window-close"), [space] {
        if (!space)
            return;
        // The only tab: its window closes, the one that owns this workspace.
        if (space->close(space->selectedID())) {
            // The window is looked up at this point, not when the list is built, because the
            // workspace may have lost its window since.
            if (MainWindow* window = windowOf(space))
                window->close();
        }
    });
    // This acts on the tab that was current when the list was built, even if another is current by
    // the time it runs. The tab commands above ask the workspace instead.
    add(currentTab->isDual() ? QStringLiteral("Chiudi il doppio pannello") : QStringLiteral("Apri il doppio pannello"),
        keys(ShortcutAction::dualPane), QStringLiteral("due pannelli dual"), QStringLiteral("view-dual"), [tab] {
            if (tab)
                tab->toggleDual();
        });
    // Synchronised browsing and folder sync concern two panes, so they are offered only in a dual
    // tab.
    if (currentTab->isDual()) {
        add(currentTab->syncBrowsing() ? tr("Disattiva la navigazione sincronizzata") : tr("Attiva la navigazione sincronizzata"),
            std::nullopt, QString(), QStringLiteral("media-playlist-repeat"), [tab] {
                if (tab)
                    tab->toggleSyncBrowsing();
            });
        if (CompareWiring::canSync(currentTab))
            add(QStringLiteral("Sincronizza cartelle…"), keys(ShortcutAction::syncFolders), QStringLiteral("sync confronta"),
                QStringLiteral("view-refresh"), [space] {
                    if (space)
                        space->requestSync();
                });
    }
    // Makes the closure for one mode. The two commands below differ only in that mode, and both
    // leave a request on the workspace instead of changing the selection themselves.
    auto quickSelect = [space](QuickSelectMode mode) {
        return [space, mode] {
            if (!space)
                return;
            QuickSelectRequest request;
            request.mode = mode;
            space->setQuickSelectRequest(request);
        };
    };
    add(QStringLiteral("Selezione rapida…"), keys(ShortcutAction::quickSelect),
        QStringLiteral("seleziona per nome estensione tag"), QStringLiteral("edit-select-all"),
        quickSelect(QuickSelectMode::replace));
    add(QStringLiteral("Escludi dalla selezione…"), keys(ShortcutAction::quickExclude), QStringLiteral("deseleziona togli"),
        QStringLiteral("edit-select-none"), quickSelect(QuickSelectMode::exclude));
    add(tr("Inverti selezione"), keys(ShortcutAction::invertSelection), QString(), QStringLiteral("edit-select-invert"),
        onPane([](FileBrowserModel* p) { p->invertSelection(); }));
    // Used for the title alone; the closure asks the dock again, since the pane may have moved to
    // another folder.
    const bool docked = DockStore::shared().contains(model->currentURL());
    add(docked ? QStringLiteral("Togli la cartella dal dock") : QStringLiteral("Aggiungi la cartella al dock"), std::nullopt,
        QStringLiteral("destinazioni"), QStringLiteral("user-bookmarks"), onPane([](FileBrowserModel* p) {
            DockStore& dock = DockStore::shared();
            // The URL to remove is put in plain form first, so "/home/foto/" is removed as
            // "/home/foto". A folder not in the dock is added only if it is local and
            // refuseArchiveCopy() returns false.
            if (dock.contains(p->currentURL()))
                dock.remove(p->currentURL().adjusted(QUrl::NormalizePathSegments | QUrl::StripTrailingSlash));
            else if (RemoteScheme::isRemote(p->currentURL()))
                // The dock keeps folders of this computer only.
                p->setErrorMessage(tr("Impossibile aggiungere «%1» al dock: il dock tiene solo le cartelle di questo "
                                      "computer.")
                                       .arg(p->displayName()));
            else if (!p->refuseArchiveCopy(p->currentURL()))
                dock.add({ p->currentURL() });
        }));
    // Here an unset key counts as off, so the first run writes true.
    add(QStringLiteral("Mostra o nascondi la dimensione delle cartelle"), std::nullopt,
        QStringLiteral("dimensione cartelle peso spazio"), QStringLiteral("drive-harddisk"),
        [] { toggleSetting(QStringLiteral("showFolderSizes"), false); });
    // The dock counts as shown while the key is unset, so the first run writes false and hides it.
    add(QStringLiteral("Mostra o nascondi il dock"), std::nullopt, QStringLiteral("destinazioni"),
        QStringLiteral("user-bookmarks"), [] { toggleSetting(QStringLiteral("showDock"), true); });

    // Null when the pane has no Git state, and then no Git command appears. The pointer is used
    // only while the entries are built: the closures take copies of what they need, and the
    // arrows' counts are those of this moment.
    if (const GitState* git = model->git().get()) {
        add(QStringLiteral("Git: commit…"), std::nullopt, QStringLiteral("salva modifiche repository"),
            QStringLiteral("emblem-ok"), [space, pane] {
                if (!space || !pane)
                    return;
                // The request names the pane as well as going through the workspace, so both must
                // still exist.
                GitCommitRequest request;
                request.model = pane;
                space->setGitCommitRequest(request);
            });
        // A detached HEAD has no branch to push.
        if (!git->isDetached)
            add(QStringLiteral("Git: push"),
                git->upstream ? QStringLiteral("↑%1").arg(git->ahead) : QStringLiteral("il ramo non ha un remoto: lo crea"),
                QStringLiteral("invia"), QStringLiteral("go-up"), onPane([](FileBrowserModel* p) { PaneGit::push(*p); }));
        // Three commits behind give "↓3". Unlike push, pull is offered on a detached HEAD too.
        add(QStringLiteral("Git: pull"), QStringLiteral("↓%1").arg(git->behind), QStringLiteral("scarica aggiorna"),
            QStringLiteral("go-down"), onPane([](FileBrowserModel* p) { PaneGit::pull(*p); }));
        add(QStringLiteral("Git: fetch"), std::nullopt, QStringLiteral("controlla remoto"), QStringLiteral("view-refresh"),
            onPane([](FileBrowserModel* p) { PaneGit::fetch(*p); }));
        // One entry for each branch except the current one: with "main" and "dev", and "main"
        // checked out, only "dev" is listed.
        for (const QString& branch : git->branches) {
            if (branch == git->branch)
                continue;
            add(QStringLiteral("Git: passa al ramo «") + branch + QStringLiteral("»"), std::nullopt,
                QStringLiteral("branch cambia ramo checkout switch"), QStringLiteral("vcs-branch"),
                onPane([branch](FileBrowserModel* p) { PaneGit::switchTo(*p, branch); }));
        }
        // Staging and unstaging work on the selected files, so without a selection there is
        // nothing to offer.
        if (!selection.isEmpty()) {
            add(QStringLiteral("Git: aggiungi la selezione"), std::nullopt, QStringLiteral("stage prepara"),
                QStringLiteral("list-add"), onPane([selection](FileBrowserModel* p) { PaneGit::stage(*p, selection); }));
            add(QStringLiteral("Git: togli la selezione dall'area di preparazione"), std::nullopt, QStringLiteral("unstage"),
                QStringLiteral("list-remove"), onPane([selection](FileBrowserModel* p) { PaneGit::unstage(*p, selection); }));
        }
    }

    add(tr("Nuova cartella"), std::nullopt, QString(), QStringLiteral("folder-new"),
        onPane([](FileBrowserModel* p) { p->newFolder(); }));
    add(QStringLiteral("Aggiorna"), std::nullopt, QStringLiteral("ricarica refresh"), QStringLiteral("view-refresh"),
        onPane([](FileBrowserModel* p) { p->reload(); }));
    // The title follows the present state, but the closure flips whatever the pane has when it
    // runs.
    add(model->showHidden() ? QStringLiteral("Nascondi i file nascosti") : QStringLiteral("Mostra i file nascosti"), std::nullopt,
        QStringLiteral("nascosti punto dotfile"), QStringLiteral("view-hidden"),
        onPane([](FileBrowserModel* p) { p->setShowHidden(!p->showHidden()); }));
    // Pairs each view mode with its icon. The title comes from ViewModes, lowercased because it
    // follows "Vista a ".
    const std::pair<ViewMode, const char*> modes[]
        = { { ViewMode::list, "view-list-details" }, { ViewMode::icons, "view-grid" }, { ViewMode::columns, "view-list-tree" } };
    for (const auto& [mode, icon] : modes) {
        add(QStringLiteral("Vista a ") + ViewModes::title(mode).toLower(), std::nullopt, QStringLiteral("visualizzazione vista"),
            QString::fromLatin1(icon), onPane([mode](FileBrowserModel* p) { p->setViewMode(mode); }));
    }
    // The terminal is opened through a hook, so the command exists only where one is set. The
    // selection passed along may be empty.
    if (PaneHooks::shared().openInTerminal)
        add(QStringLiteral("Apri nel Terminale"), keys(ShortcutAction::openTerminal), QStringLiteral("shell"),
            QStringLiteral("utilities-terminal"), onPane([selection](FileBrowserModel* p) { p->openInTerminal(selection); }));
    // An inspector setting would do nothing in a window without that column, hence the test.
    if (ContentView::hasColumn(ContentView::Column::inspector))
        add(QStringLiteral("Mostra o nascondi il pannello di anteprima"), keys(ShortcutAction::inspector),
            QStringLiteral("inspector"), QStringLiteral("view-right-pane"),
            [] { toggleSetting(QStringLiteral("showInspector"), false); });
    // Chooses title and icon; the action itself is a toggle in the pane, which decides again when
    // it runs.
    const bool favourite = FavoritesStore::shared().contains(model->currentURL());
    add(favourite ? tr("Togli la cartella dai preferiti") : tr("Aggiungi la cartella ai preferiti"), std::nullopt, QString(),
        favourite ? QStringLiteral("non-starred") : QStringLiteral("starred"),
        onPane([](FileBrowserModel* p) { p->toggleFavorite(); }));
    if (ContentView::hasSheet(ContentView::Sheet::smartFolder))
        add(QStringLiteral("Nuova cartella intelligente…"), std::nullopt, QStringLiteral("ricerca salvata smart folder"),
            QStringLiteral("folder-saved-search"), [space, pane] {
                if (!space || !pane)
                    return;
                // The identifier is created when the entry runs, not when the list is built, so
                // running it twice gives two different requests. The draft is likewise read from
                // the pane at that time.
                space->setSmartFolderRequest(SmartFolderRequest { QUuid::createUuid(), pane->smartFolderDraft() });
            });
    add(tr("Salva la disposizione come spazio di lavoro…"), std::nullopt, QString(), QStringLiteral("document-save-as"), [space] {
        if (space)
            space->setShowSaveLayout(true);
    });
    // The first string of each row is the stored value and is never translated. The other two are
    // only marked for translation here and looked up by tr() in the loop, where the translation
    // tools could not find them because tr() gets a variable.
    const std::tuple<const char*, const char*, const char*> appearances[] = {
        { "system", QT_TRANSLATE_NOOP("QuickOpen", "Automatico (come il sistema)"),
            QT_TRANSLATE_NOOP("QuickOpen", "automatico sistema") },
        { "light", QT_TRANSLATE_NOOP("QuickOpen", "Chiaro"), QT_TRANSLATE_NOOP("QuickOpen", "chiaro giorno") },
        { "dark", QT_TRANSLATE_NOOP("QuickOpen", "Scuro"), QT_TRANSLATE_NOOP("QuickOpen", "scuro notte") },
    };
    for (const auto& [raw, title, words] : appearances) {
        // A string of its own for the closure, which then doesn't depend on the loop's bindings.
        const QString value = QString::fromLatin1(raw);
        add(QStringLiteral("Aspetto: ") + tr(title), std::nullopt, QStringLiteral("tema ") + tr(words),
            QStringLiteral("preferences-desktop-theme"),
            [value] { UserDefaults::shared().setValue(QStringLiteral("appearance"), value); });
    }
    // Needs both a callback and a window scene to show. With nothing selected the callback
    // receives an empty set, which is why the title speaks of the folder or the selection.
    if (showInfo && WindowRouter::shared().hasScene(QStringLiteral("info")))
        add(QStringLiteral("Informazioni sulla cartella o sulla selezione"), keys(ShortcutAction::getInfo),
            QStringLiteral("ottieni info proprietà permessi"), QStringLiteral("dialog-information"),
            [showInfo, selection] { showInfo(selection); });
    const MenuCommands::Hooks& hooks = MenuCommands::hooks();
    // Both hooks must be set before canUndoRename() is called, and the order of the tests ensures
    // it. The answer is that of this moment.
    if (hooks.canUndoRename && hooks.undoRename && hooks.canUndoRename()) {
        const auto undo = hooks.undoRename;
        add(tr("Annulla l'ultima rinomina multipla"), std::nullopt, QString(), QStringLiteral("edit-undo"), [undo, pane] {
            // The undo runs even if the pane is gone; the pane is needed only to show an error. An
            // empty optional means there is no error to show.
            const std::optional<QString> error = undo();
            if (error && pane)
                pane->setErrorMessage(QCoreApplication::translate("QuickOpen", "Impossibile annullare: %1").arg(*error));
        });
    }
    // The pair depends on the selection and on which pane is active. The entry is left out when
    // there is no pair or the caller gave no compare callback.
    if (const auto pair = currentTab->comparePair(selection, currentTab->activePane()); pair && compare) {
        const QUrl left = pair->first, right = pair->second;
        add(QStringLiteral("Confronta i due file selezionati"), keys(ShortcutAction::compare),
            QStringLiteral("diff differenze confronto"), QStringLiteral("edit-copy"),
            [compare, left, right] { compare(left, right); });
    }
    // Everything below needs at least one selected file: sorted.first() and the all_of tests rely
    // on this return.
    if (selection.isEmpty())
        return items;

    const QList<QUrl> sorted = sortedByPath(selection);
    add(QStringLiteral("Anteprima rapida"), QStringLiteral("barra spaziatrice"), QStringLiteral("anteprima guarda"),
        QStringLiteral("document-preview"), [sorted] { QuickLookController::shared().toggle(sorted); });
    // Two conditions: the window must have the rename sheet, and the selection must be one that
    // the multiple rename accepts.
    if (ContentView::hasSheet(ContentView::Sheet::rename) && MultiRenameView::offeredFor(selection))
        add(QStringLiteral("Rinomina multipla…"), keys(ShortcutAction::multiRename), QStringLiteral("rinomina"),
            QStringLiteral("edit-rename"), [space, selection] {
                if (space)
                    space->requestMultiRename(selection);
            });
    // The title comes from the file menu's own function, so both places word it alike. The files
    // moved are those of the copied selection, whatever is selected when the entry runs.
    add(FileContextMenu::deleteTitle(selection), std::nullopt, QStringLiteral("elimina cancella"), QStringLiteral("user-trash"),
        onPane([selection](FileBrowserModel* p) { p->moveToTrash(selection); }));
    // Of several files only the first in path order is revealed.
    add(tr("Mostra nella cartella"), std::nullopt, QString(), QStringLiteral("system-search"),
        onPane([sorted](FileBrowserModel* p) { p->reveal(sorted.first()); }));
    // Archives are written and read only from local files.
    const QuickOpenSources& sources = QuickOpenSources::shared();
    // A single remote file in the selection is enough to leave out both compressing and
    // extracting.
    if (sources.archiveFormats && everyLocalFile(selection)) {
        for (const QuickOpenSources::ArchiveFormatEntry& format : sources.archiveFormats()) {
            // The sources give formats as plain numbers; the closure turns this one back into an
            // ArchiveFormat when it runs.
            const int id = format.id;
            add(tr("Comprimi in ") + format.title, std::nullopt, QStringLiteral("archivio comprimi zip"),
                QStringLiteral("package-x-generic"),
                onPane([selection, id](FileBrowserModel* p) { PaneArchives::compress(*p, selection, ArchiveFormat(id)); }));
        }
        // Judged by the names and the pane's listing: the items' volume may hang.
        const auto isArchive = [model](const QUrl& u) {
            const auto listed = InfoContent::listedItem(u, *model);
            // A listed folder called "foto.zip" is no archive despite its name. An item that isn't
            // in the pane's listing is judged by its name alone.
            return ArchiveTool::hasArchiveName(u) && !(listed && listed->isDirectory);
        };
        // All the selected items must be archives: two archives and a text file get no such entry.
        if (std::all_of(selection.begin(), selection.end(), isArchive))
            add(QStringLiteral("Estrai qui"), std::nullopt, QStringLiteral("decomprimi unzip"),
                QStringLiteral("package-x-generic"),
                onPane([selection](FileBrowserModel* p) { PaneArchives::extract(*p, selection); }));
    }
    // Without a second pane there is no destination to copy or move to.
    if (currentTab->isDual()) {
        // On the window as it is when the entry runs, not as it was when the palette opened.
        auto transfer = [space, selection](bool copy) {
            return [space, selection, copy] {
                // Looked up again because the tab may have changed, or have gone back to a single
                // pane, since the list was built.
                TabState* now = space ? space->currentTab() : nullptr;
                if (!now || !now->isDual())
                    return;
                // transferSelection() is told only whether to copy, so the files must first be put
                // back as the active pane's selection; otherwise it would act on whatever is
                // selected by then.
                now->activeModel()->setSelection(selection);
                now->transferSelection(copy);
            };
        };
        // The flag tells copying from moving: true leaves the files where they are, false in the
        // next entry moves them.
        add(tr("Copia nell'altro pannello"), std::nullopt, QString(), QStringLiteral("edit-copy"), transfer(true));
        add(tr("Sposta nell'altro pannello"), std::nullopt, QString(), QStringLiteral("go-next"), transfer(false));
    }
    return items;
}
