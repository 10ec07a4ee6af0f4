#include "GitWiring.h"

#include "GitCommitView.h"

#include "core/git/PaneGit.h"
#include "core/workspace/WorkspaceModel.h"
#include "views/shell/ContentView.h"

void GitWiring::install()
{
    // Every pane looks at its repository after each listing.
    PaneGit::install();
    // Every pane looks at its repository after each listing.
    PaneGit::install();
    ContentView::registerSheet(ContentView::Sheet::gitCommit, [](QWidget* window, WorkspaceModel* workspace) -> QDialog* {
        const auto& request = workspace->gitCommitRequest();
        if (!request || !request->model)
            return nullptr;
        return new GitCommitView(request->model, window);
    });
}
