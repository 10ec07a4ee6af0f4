// Hands the workspaces' connect requests (the connection editor's "Salva e connetti",
// brivel://mount links from outside) to the store of saved connections.
#include "core/shares/NetworkShareStore.h"

#include "core/workspace/WorkspaceHooks.h"

void NetworkShareStore::installWorkspaceHooks()
{
    WorkspaceHooks& hooks = WorkspaceHooks::shared();
    hooks.shareExists = [](const QUuid& id) { return shared().share(id).has_value(); };
    hooks.connectShare = [](const QUuid& id, bool chooseAnother, std::function<void(const WorkspaceHooks::ConnectResult&)> done) {
        const auto share = shared().share(id);
        if (!share) {
            done({ std::nullopt, NetworkShareError::invalid().message(), false });
            return;
        }
        shared().connectShare(*share, chooseAnother, [done](const NetworkShareHooks::Outcome& outcome) {
            WorkspaceHooks::ConnectResult result;
            result.url = outcome.url;
            if (outcome.error) {
                result.cancelled = outcome.error->kind() == NetworkShareError::Kind::canceled;
                result.error = outcome.error->message();
            }
            done(result);
        });
    };
}
