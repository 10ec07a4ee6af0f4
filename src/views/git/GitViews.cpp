/*
 * Registers the factory for the commit sheet, which builds no dialog when the workspace holds no
 * commit request or the request has no model.
 */
#include "GitViews.h"

#include "GitCommitView.h"

#include "core/workspace/WorkspaceModel.h"
#include "views/shell/ContentView.h"

void GitViews::install()
{
    ContentView::registerSheet(ContentView::Sheet::gitCommit, [](QWidget* window, WorkspaceModel* workspace) -> QDialog* {
        const auto& request = workspace->gitCommitRequest();
        if (!request || !request->model)
            return nullptr;
        return new GitCommitView(request->model, window);
    });
}
