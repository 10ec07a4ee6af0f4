/*
 * Builds a pane's right-click menu from the pane's state and the URLs it is opened for. With no
 * URLs it offers actions on the current folder; otherwise the URLs are first classified (single,
 * local, folder, archive) and the answers decide which items are added. Each item is a lambda
 * holding its own copies of the URLs and guarded pointers to the pane, tab or workspace, so a
 * click acts on what was captured even if the selection has changed since. The work itself is left
 * to the pane's model, the workspace and helpers such as PaneGit and PaneArchives.
 */
#include "views/folderviews/FileContextMenu.h"

#include "core/archives/ArchiveBrowser.h"
#include "core/archives/ArchiveTool.h"
#include "core/archives/PaneArchives.h"
#include "core/files/DockStore.h"
#include "core/files/FolderSizes.h"
#include "core/files/IsFolder.h"
#include "core/git/PaneGit.h"
#include "core/remote/RemoteScheme.h"
#include "core/workspace/TabState.h"
#include "core/workspace/WorkspaceModel.h"
#include "core/workspace/WorkspaceRequests.h"
#include "platform/BoundedCall.h"
#include "platform/FileOps.h"
#include "platform/UserDefaults.h"
#include "views/archives/ArchiveWiring.h"
#include "views/base/PlainText.h"
#include "views/compare/CompareMenu.h"
#include "views/folderviews/BreadcrumbPath.h"
#include "views/folderviews/QuickLookController.h"
#include "views/folderviews/TagMenu.h"
#include "views/info/InfoContent.h"
#include "views/info/OpenWithMenu.h"
#include "views/remote/NetworkShortcutButton.h"
#include "views/shell/WindowRouter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>

namespace
{
// Free functions and a class that isn't a QObject have no tr() of their own, so the context is
// given by hand. It has to stay equal to the one in the translation files, or the titles appear
// untranslated.
QString tr(const char* text)
{
    return QCoreApplication::translate("FileContextMenu", text);
}

// The menu is the connection's context object: when it is deleted the connection goes too, along
// with everything the lambda captured.
QAction* add(QMenu* menu, const QString& title, std::function<void()> action)
{
    QAction* a = menu->addAction(title);
    QObject::connect(a, &QAction::triggered, menu, std::move(action));
    return a;
}

// A QSet has no defined order, so the URLs are sorted before being handed to code where the order
// shows or the first one counts. Only the path is compared: URLs that differ just in host count as
// equal.
QList<QUrl> sortedByPath(const QSet<QUrl>& subject)
{
    QList<QUrl> list = subject.values();
    std::stable_sort(list.begin(), list.end(), [](const QUrl& a, const QUrl& b) { return a.path() < b.path(); });
    return list;
}

bool isLocal(const QUrl& url)
{
    return !RemoteScheme::isRemote(url) && url.isLocalFile();
}

// Whether the dock folder makes sense as the target of the items: never one of the items
// themselves or a folder inside one of them, and for a move not the folder they are all
// already in (the move would do nothing).
bool isDockTargetFor(const QUrl& folder, const QList<QUrl>& items, bool copy)
{
    // Both sides are cleaned so that they compare as plain text: a trailing slash or a ".." would
    // otherwise hide a match.
    const QString target = QDir::cleanPath(FileOps::localPath(folder)); // bytes kept
    // Starts true and is cleared by the first item found elsewhere; with an empty list it stays
    // true, so a move is refused and a copy allowed.
    bool allThere = true;
    for (const QUrl& item : items) {
        // An item that isn't local can't already be in the folder, so it alone is enough to keep
        // the move on offer.
        if (!isLocal(item)) {
            allThere = false;
            continue;
        }
        const QString path = QDir::cleanPath(FileOps::localPath(item));
        // The slash added before the prefix test keeps siblings apart: item /u/doc rules out
        // /u/doc/old but not /u/docs. The root already ends in a slash; adding another would give
        // "//", which no cleaned path starts with.
        if (path == target || target.startsWith(path == QLatin1String("/") ? path : path + QLatin1Char('/')))
            return false;
        if (QFileInfo(path).path() != target)
            allThere = false;
    }
    return copy || !allThere;
}

// Reveals items in a new tab at their folder, selected there (the file manager reveals in itself).
void revealInNewTab(WorkspaceModel* workspace, const QList<QUrl>& urls)
{
    if (!workspace || urls.isEmpty())
        return;
    // The first URL decides which folder opens. Given /a/x and /b/y, the tab opens at /a and only
    // x is selected, since a single tab can't show both folders.
    const QUrl folder = urls.first().adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash);
    workspace->newTab(folder);
    QSet<QUrl> inFolder;
    for (const QUrl& url : urls)
        if (url.adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash) == folder)
            inFolder.insert(url);
    // Read only after newTab(), so that the selection goes to the tab just opened and not to the
    // one the menu came from.
    if (TabState* tab = workspace->currentTab())
        tab->activeModel()->setSelection(inFolder);
}
} // namespace

QString FileContextMenu::displayName(const QUrl& folder)
{
    return BreadcrumbPath::title(folder);
}

QString FileContextMenu::deleteTitle(const QSet<QUrl>& subject)
{
    // A set that holds a server's item deletes those items only (FileBrowserModel::moveToTrash).
    const bool onServer = std::any_of(subject.begin(), subject.end(), [](const QUrl& u) { return RemoteScheme::isRemote(u); });
    return onServer ? tr("Elimina dal server") : tr("Sposta nel cestino");
}

// Returns a menu in every case, an empty one when the pane is gone. The model check here is also
// what lets addFileMenu() use the model without testing it while building.
QMenu* FileContextMenu::build(const Context& context, const QSet<QUrl>& subject, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    // The menu deletes itself once closed, so a caller must not use the pointer after that. If it
    // is never shown, the parent deletes it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (!context.model)
        return menu;
    if (subject.isEmpty())
        addFolderMenu(menu, context);
    else
        addFileMenu(menu, context, subject);
    return menu;
}

void FileContextMenu::addFolderMenu(QMenu* menu, const Context& c)
{
    // Guarded pointer: the pane may be destroyed while the menu is open, and each lambda tests it
    // again at the click.
    QPointer<FileBrowserModel> model = c.model;
    add(menu, tr("Nuova cartella"), [model] {
        if (model)
            model->newFolder();
    });
    add(menu, tr("Incolla"), [model] {
        if (model)
            model->paste();
    });
    menu->addSeparator();
    // The click inverts the stored setting as it is at that moment and ignores the item's own
    // check mark.
    QAction* sizes = add(menu, tr("Mostra la dimensione delle cartelle"), [] {
        auto& defaults = UserDefaults::shared();
        defaults.setBool(QStringLiteral("showFolderSizes"), !defaults.boolValue(QStringLiteral("showFolderSizes"), false));
    });
    sizes->setCheckable(true);
    // setChecked() emits toggled(), not triggered(), so showing the present state doesn't run the
    // lambda and flip the setting.
    sizes->setChecked(UserDefaults::shared().boolValue(QStringLiteral("showFolderSizes"), false));
    menu->addSeparator();
    // A terminal opens in this computer's folders only, as for a folder of the file menu.
    if (model && isLocal(model->currentURL())) {
        add(menu, tr("Apri nel Terminale"), [model] {
            if (model)
                model->openInTerminal(QSet<QUrl>());
        });
    }
    if (model)
        NetworkShortcutButton::addTo(menu, model->currentURL(), c.workspace);
}

// Needs a non-empty subject and a living model, both ensured by build(). The context is only
// borrowed for the length of this call: whatever an item needs at the click is copied into its
// lambda first.
void FileContextMenu::addFileMenu(QMenu* menu, const Context& c, const QSet<QUrl>& subject)
{
    QPointer<FileBrowserModel> model = c.model;
    QPointer<TabState> tab = c.tab;
    QPointer<WorkspaceModel> workspace = c.workspace;
    const int index = c.index;
    const QList<QUrl> sorted = sortedByPath(subject);
    const std::optional<QUrl> single = subject.size() == 1 ? std::optional<QUrl>(*subject.begin()) : std::nullopt;
    // What the items are comes from the pane's listing (their volume may hang); an item
    // it does not hold is looked at for a moment at most.
    const auto isListedFolder = [&c](const QUrl& url) {
        // The context is held by reference here, which is fine while the menu is being built; this
        // helper must not be captured by an item's action.
        if (const auto item = c.model ? InfoContent::listedItem(url, *c.model) : std::nullopt)
            return item->isDirectory;
        // No answer in time counts as "not a folder": the items for folders are then left out, and
        // the menu still opens.
        return BoundedCall::run<bool>([url] { return isFolder(url); }, nullptr).value_or(false);
    };
    // The cheap tests come first, so a remote item never gets as far as the folder check.
    const bool singleLocalFolder = single && isLocal(*single) && isListedFolder(*single);
    const bool dual = tab && tab->isDual();
    const bool searching = model->isSearchActive();
    const QList<QUrl> subjectList = subject.values();
    // The batch rename and the reveal work on this computer's files only.
    const bool allLocal = std::all_of(sorted.begin(), sorted.end(), isLocal);

    add(menu, tr("Apri"), [model, subject] {
        if (model)
            model->open(subject);
    });
    OpenWithMenu::addTo(menu, sorted);
    add(menu, tr("Anteprima rapida"), [subjectList] { QuickLookController::shared().toggle(subjectList); });
    if (searching && single) {
        const QUrl url = *single;
        add(menu, tr("Mostra nella cartella"), [model, url] {
            if (model)
                model->reveal(url);
        });
    }
    if (singleLocalFolder && workspace) {
        const QUrl url = *single;
        add(menu, tr("Apri in nuova scheda"), [workspace, url] {
            if (workspace)
                workspace->newTab(url);
        });
    }
    const QList<QUrl> dock = DockStore::shared().urls();
    if (!dock.isEmpty()) {
        for (bool copy : { false, true }) {
            QMenu* sub = menu->addMenu(copy ? tr("Copia nel dock") : tr("Sposta nel dock"));
            for (const QUrl& folder : dock) {
                // Judged separately for each submenu: the folder that already holds all the items
                // is missing under move but present under copy.
                if (!isDockTargetFor(folder, subjectList, copy))
                    continue;
                add(sub, PlainText::menuTitle(displayName(folder)), [model, subjectList, folder, copy] {
                    if (model)
                        model->transfer(subjectList, folder, copy);
                });
            }
            // A submenu left without targets is taken out again, as when the only dock folder is
            // the one selected.
            if (sub->isEmpty()) {
                menu->removeAction(sub->menuAction());
                delete sub;
            }
        }
    }
    if (dual) {
        for (bool copy : { true, false }) {
            add(menu, copy ? tr("Copia nell'altro pannello") : tr("Sposta nell'altro pannello"),
                [model, tab, index, subject, copy] {
                    if (!model || !tab)
                        return;
                    // transferSelection() is told only whether to copy, so the menu's URLs must
                    // first be made the selection and this pane the active one. Without these two
                    // steps it could act on other files or in the opposite direction.
                    model->setSelection(subject);
                    tab->setActivePane(index);
                    tab->transferSelection(copy);
                });
        }
    }
    menu->addSeparator();
    add(menu, tr("Taglia"), [model, subject] {
        if (model)
            model->cut(subject);
    });
    add(menu, tr("Copia"), [model, subject] {
        if (model)
            model->copy(subject);
    });
    add(menu, tr("Incolla"), [model] {
        if (model)
            model->paste();
    });
    menu->addSeparator();
    if (TagMenu::appliesTo(subject))
        menu->addMenu(TagMenu::build(model, subject, menu));
    // Two local files to compare: here two selected files, or one here and one in the
    // other pane.
    if (tab) {
        const auto pair = tab->comparePair(subject, index);
        if (pair && isLocal(pair->first) && isLocal(pair->second)) {
            menu->addMenu(CompareMenu::build(
                pair->first, pair->second,
                [model](const QString& error) {
                    if (model)
                        model->setErrorMessage(error);
                },
                menu));
        }
    }

    if (model->git()) {
        QMenu* git = menu->addMenu(tr("Git"));
        add(git, tr("Aggiungi all'area di preparazione"), [model, subject] {
            if (model)
                PaneGit::stage(*model, subject);
        });
        add(git, tr("Togli dall'area di preparazione"), [model, subject] {
            if (model)
                PaneGit::unstage(*model, subject);
        });
        // Offered once a compare window is registered to show the two versions.
        if (single && c.openWindow && WindowRouter::shared().hasScene(QStringLiteral("diff"))) {
            const QUrl url = *single;
            const OpenWindowAction openWindow = c.openWindow;
            add(git, tr("Mostra le modifiche"), [model, url, openWindow] {
                if (model)
                    PaneGit::showChanges(*model, url, openWindow);
            });
        }
        git->addSeparator();
        // The callback is copied out of the context, which may no longer exist when the item is
        // clicked.
        const auto discard = c.discardGit;
        add(git, tr("Annulla le modifiche…"), [discard, subject] {
            if (discard)
                discard(subject);
        });
        git->addSeparator();
        add(git, tr("Commit…"), [workspace, model] {
            if (!workspace || !model)
                return;
            // Nothing is committed here: the click only leaves the workspace a request that names
            // this pane's model.
            GitCommitRequest request;
            request.model = model;
            workspace->setGitCommitRequest(request);
        });
    }

    ArchiveWiring::addCompressMenu(menu, model, subject);
    // As ArchiveTool::isArchive judges, with the listing's word on folders.
    const bool allArchives = std::all_of(subject.begin(), subject.end(),
        [&isListedFolder](const QUrl& u) { return ArchiveTool::hasArchiveName(u) && !isListedFolder(u); });
    if (allArchives) {
        add(menu, tr("Estrai qui"), [model, subject] {
            if (model)
                PaneArchives::extract(*model, subject);
        });
        if (dual) {
            add(menu, tr("Estrai nell'altro pannello"), [model, tab, index, subject] {
                // A dual tab has panes 0 and 1, so 1 - index is the other one. Its folder is read
                // at the click, so the extraction follows it if it has moved on since the menu was
                // built.
                if (model && tab)
                    PaneArchives::extract(*model, subject, tab->pane(1 - index)->currentURL());
            });
        }
        if (single) {
            const QUrl url = *single;
            add(menu, tr("Sfoglia archivio"), [model, url] {
                if (model)
                    ArchiveBrowser::open(url, model);
            });
        }
    }
    // One item uses the pane's own prompt, two or more the batch rename. A single item without a
    // prompt callback gets neither, because the second branch asks for at least two.
    if (single && c.rename) {
        const QUrl url = *single;
        const auto rename = c.rename;
        add(menu, tr("Rinomina…"), [rename, url] { rename(url); });
    } else if (subject.size() >= 2 && c.workspace && allLocal) {
        const QPointer<WorkspaceModel> workspace = c.workspace;
        add(menu, tr("Rinomina multipla…"), [workspace, subject] {
            if (workspace)
                workspace->requestMultiRename(subject);
        });
    }

    // The folders to measure: selected, visible, local folders, in the order shown.
    QList<QUrl> folders;
    for (const FileItem& item : model->visibleItems())
        if (item.isDirectory && subject.contains(item.url) && !RemoteScheme::isRemote(item.url))
            folders.append(item.url);
    if (!folders.isEmpty())
        add(menu, tr("Calcola la dimensione"), [folders] { FolderSizes::shared().request(folders, false, true); });

    add(menu, deleteTitle(subject), [model, subject] {
        if (model)
            model->moveToTrash(subject);
    });
    menu->addSeparator();
    if (singleLocalFolder) {
        add(menu, tr("Apri nel Terminale"), [model, subject] {
            if (model)
                model->openInTerminal(subject);
        });
        NetworkShortcutButton::addTo(menu, *subject.begin(), workspace);
    }
    // The info window belongs to a layer of its own: the item shows once that layer is there.
    if (c.openWindow && WindowRouter::shared().hasScene(QStringLiteral("info"))) {
        const OpenWindowAction openWindow = c.openWindow;
        add(menu, tr("Ottieni info"), [model, openWindow, subject] {
            if (model)
                model->showInfo(openWindow, subject);
        });
    }
    // Revealing in a new tab would repeat the title of the search's own reveal above.
    if (workspace && !(searching && single) && allLocal) {
        // The sorted list makes the folder that opens predictable: it is that of the first path in
        // order, not of whichever URL the set yields first.
        add(menu, tr("Mostra nella cartella"), [workspace, sorted] { revealInNewTab(workspace, sorted); });
    }
}
