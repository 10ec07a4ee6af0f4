/*
 * Puts an item in a folder's menu that writes a desktop shortcut to a place inside a network
 * connection. The connection is looked up while the menu is built, and the click handler works on
 * its own copies of what was found; a failure is handed to the store as its last error.
 */
#include "views/remote/NetworkShortcutButton.h"

#include "core/base/AppError.h"
#include "core/files/FileBrowserModel.h"
#include "core/shares/NetworkShareStore.h"
#include "core/workspace/TabState.h"
#include "core/workspace/WorkspaceModel.h"

#include <QFileInfo>
#include <QMenu>
#include <QPointer>

bool NetworkShortcutButton::addTo(QMenu* menu, const QUrl& folder, WorkspaceModel* workspace)
{
    const auto found = NetworkShareStore::shared().shareContaining(folder);
    if (!found)
        return false;
    QAction* action = menu->addAction(tr("Crea collegamento sulla Scrivania a questa cartella di rete"));
    action->setObjectName(QStringLiteral("networkShortcut"));
    // The workspace may be gone by the time of the click: the shortcut is still written, it just
    // isn't shown.
    QPointer<WorkspaceModel> target(workspace);
    const NetworkShare share = found->share;
    const QString subpath = found->subpath;
    QObject::connect(action, &QAction::triggered, [target, share, subpath] {
        NetworkShareStore& store = NetworkShareStore::shared();
        // Checked at the click, so an entry already in the store isn't overwritten with the copy
        // taken earlier.
        if (!store.share(share.id))
            store.save(share);
        try {
            const QString file = NetworkShareStore::createDesktopShortcut(share, subpath);
            // Brivel is the file manager: the new file is shown in a new tab, selected.
            if (target) {
                const QUrl url = QUrl::fromLocalFile(file);
                target->newTab(QUrl::fromLocalFile(QFileInfo(file).absolutePath()));
                if (TabState* tab = target->currentTab())
                    tab->activeModel()->setSelection({ url });
            }
        } catch (const AppError& e) {
            store.setLastError(tr("Impossibile creare il collegamento: %1").arg(e.message()));
        }
    });
    return true;
}
