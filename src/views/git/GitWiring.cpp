#include "GitWiring.h"

#include "GitCommitView.h"

#include "core/workspace/WorkspaceModel.h"
#include "views/shell/ContentView.h"

void GitWiring::install()
{
    ContentView::registerSheet(ContentView::Sheet::gitCommit, [](QWidget* window, WorkspaceModel* workspace) -> QDialog* {
        const auto& request = workspace->gitCommitRequest();
        if (!request || !request->model)
            return nullptr;
        return new GitCommitView(request->model, window);
    });
}
