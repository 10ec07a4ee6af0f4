// Hands the workspaces' connect requests (the connection editor's "Salva e connetti",
// brivel://mount links from outside) to the store of saved connections.
#include "core/shares/NetworkShareStore.h"

#include "core/base/VolumeNames.h"
#include "core/files/FileBrowserModel.h"
#include "core/files/PaneHooks.h"
#include "core/remote/ServerNames.h"
#include "core/workspace/ExternalURLInbox.h"
#include "core/workspace/WorkspaceHooks.h"
#include "core/workspace/WorkspaceModel.h"

// Each callback looks up the shared store when it runs, not here, so installing the hooks neither
// creates the store nor loads its list.
void NetworkShareStore::installWorkspaceHooks()
{
    WorkspaceHooks& hooks = WorkspaceHooks::shared();
    hooks.shareExists = [](const QUuid& id) { return shared().share(id).has_value(); };
    hooks.readShortcut = [](const QString& file, QString* error) { return readShortcut(file, error); };
    VolumeNames::lookup() = [](const QUrl& folder) { return shared().volumeName(folder); };
    ServerNames::lookup() = [](const QUrl& url) -> std::optional<QString> {
        if (const auto saved = shared().shareContaining(url)) {
            // A name of blanks counts as none, so the caller gets no name instead of an empty
            // label.
            const QString name = NetworkShare::trimmed(saved->share.name);
            if (!name.isEmpty())
                return name;
        }
        return std::nullopt;
    };
    // A shortcut opened in a pane opens its connection in that pane's window.
    PaneHooks::shared().openShortcut = [](const QUrl& url, FileBrowserModel* pane) {
        // False leaves the file to the caller; true claims it, even when no workspace is found and
        // the link only goes to the inbox.
        if (!WorkspaceModel::isShortcutFile(url))
            return false;
        WorkspaceModel* workspace = nullptr;
        // Climbs the QObject parents from the pane to the nearest workspace. A null pane skips the
        // loop and falls through to the last active workspace.
        for (QObject* o = pane; o && !workspace; o = o->parent())
            workspace = qobject_cast<WorkspaceModel*>(o);
        if (!workspace)
            workspace = WorkspaceModel::lastActive();
        if (workspace)
            workspace->handleExternal(url);
        else
            ExternalURLInbox::shared().deliver(url);
        return true;
    };
    hooks.connectShare = [](const QUuid& id, bool chooseAnother, std::function<void(const WorkspaceHooks::ConnectResult&)> done) {
        const auto share = shared().share(id);
        // The id may no longer be in the list. The caller still gets its answer, as an error that
        // is not marked as cancelled.
        if (!share) {
            done({ std::nullopt, NetworkShareError::invalid().message(), false });
            return;
        }
        shared().connectShare(*share, chooseAnother, [done](const NetworkShareHooks::Outcome& outcome) {
            WorkspaceHooks::ConnectResult result;
            result.url = outcome.url;
            if (outcome.error) {
                // A cancelled attempt also arrives as an error, so the flag is what lets the
                // receiver tell it from a failure.
                result.cancelled = outcome.error->kind() == NetworkShareError::Kind::canceled;
                result.error = outcome.error->message();
            }
            done(result);
        });
    };
}
