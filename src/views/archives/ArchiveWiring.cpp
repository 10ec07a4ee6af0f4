/*
 * Connects the archive code to the workspace, the quick open list and the file menus by filling in
 * hooks that they call later. The purge hook collects the folders on show, hands them to
 * ArchiveBrowser::purgeCache() and passes what was kept to a notice. The compress menu is built on
 * demand and starts its job through PaneArchives.
 */
#include "views/archives/ArchiveWiring.h"

#include "core/archives/ArchiveBrowser.h"
#include "core/archives/ArchiveFormat.h"
#include "core/archives/ArchiveTool.h"
#include "core/archives/PaneArchives.h"
#include "core/base/ArchiveCache.h"
#include "core/base/ToldItems.h"
#include "core/files/FileBrowserModel.h"
#include "core/quickopen/QuickOpenSources.h"
#include "core/workspace/TabState.h"
#include "core/workspace/WorkspaceHooks.h"
#include "core/workspace/WorkspaceModel.h"
#include "views/base/KeptFilesNotice.h"
#include "views/shell/MainWindow.h"
#include "views/shell/WindowRouter.h"

#include <QCoreApplication>
#include <QMenu>

#include <algorithm>

namespace
{
// The folders every pane of every window shows right now.
QSet<QString> shownFolders()
{
    QSet<QString> folders;
    for (MainWindow* window : WindowRouter::shared().mainWindows()) {
        WorkspaceModel* workspace = window ? window->workspace() : nullptr;
        if (!workspace)
            continue;
        for (TabState* tab : workspace->tabs()) {
            for (FileBrowserModel* pane : tab->panes()) {
                // Panes on remote places are skipped, since they have no local path to compare.
                // Several panes on one folder leave a single entry.
                if (pane->currentURL().isLocalFile())
                    folders.insert(pane->currentURL().toLocalFile());
            }
        }
    }
    return folders;
}

// Every new window purges the cache: what stays is told once, across starts too, and again
// only once it has changed (ToldItems).
void tellKept(const QList<ArchiveCache::Kept>& kept)
{
    for (const ArchiveCache::Kept& item : kept) {
        // A copy, because tellOnce() takes a pointer to the list and the notice shows the names as
        // that call leaves them.
        QStringList names = item.names;
        if (!ToldItems::tellOnce(ArchiveCache::toldFile(), item.folder, &names))
            continue;
        KeptFilesNotice::add(QCoreApplication::translate("ArchiveWiring",
                                 "Alcuni file delle copie temporanee degli archivi aperti sono cambiati dopo l'estrazione, "
                                 "o non vengono dall'archivio: non sono stati eliminati e restano dove sono."),
            item.folder, names);
    }
}
} // namespace

bool ArchiveWiring::allLocal(const QSet<QUrl>& urls)
{
    // True for an empty set, so a caller that needs at least one file has to check that itself, as
    // addCompressMenu() does.
    return std::all_of(urls.cbegin(), urls.cend(), [](const QUrl& u) { return ArchiveTool::isLocal(u); });
}

QMenu* ArchiveWiring::addCompressMenu(QMenu* menu, QPointer<FileBrowserModel> pane, const QSet<QUrl>& subject)
{
    if (subject.isEmpty() || !allLocal(subject))
        return nullptr;
    QMenu* sub = menu->addMenu(QCoreApplication::translate("ArchiveWiring", "Comprimi"));
    for (ArchiveFormat format : ArchiveFormats::allCases()) {
        // The URLs are captured by value and act as they were when the menu was built. The pane
        // may be gone by the time an entry is chosen; the QPointer is then null and nothing
        // happens.
        QObject::connect(sub->addAction(ArchiveFormats::title(format)), &QAction::triggered, sub, [pane, subject, format] {
            if (pane)
                PaneArchives::compress(*pane, subject, format);
        });
    }
    return sub;
}

void ArchiveWiring::install()
{
    ArchiveBrowser::installPaneHooks();
    // The folders are collected when the hook runs and not at start-up, so that the purge knows
    // what is on show at that moment.
    WorkspaceHooks::shared().purgeArchives = [] { tellKept(ArchiveBrowser::purgeCache(shownFolders())); };
    QuickOpenSources::shared().archiveFormats = [] {
        QList<QuickOpenSources::ArchiveFormatEntry> entries;
        for (ArchiveFormat format : ArchiveFormats::allCases())
            entries.append({ int(format), ArchiveFormats::title(format) });
        return entries;
    };
}
