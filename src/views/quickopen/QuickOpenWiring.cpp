/*
 * Registers with ContentView one factory for each of the two sheets. A factory reads the
 * workspace's state when it is called and returns a new dialog with the window as its parent, or
 * null when that state asks for none.
 */
#include "QuickOpenWiring.h"

#include "QuickOpenView.h"
#include "QuickSelectView.h"

#include "core/workspace/TabState.h"
#include "core/workspace/WorkspaceModel.h"
#include "views/shell/ContentView.h"

void QuickOpenWiring::install()
{
    ContentView::registerSheet(ContentView::Sheet::quickOpen, [](QWidget* window, WorkspaceModel* workspace) -> QDialog* {
        return workspace->showQuickOpen() ? new QuickOpenView(workspace, window) : nullptr;
    });
    ContentView::registerSheet(ContentView::Sheet::quickSelect, [](QWidget* window, WorkspaceModel* workspace) -> QDialog* {
        const auto& request = workspace->quickSelectRequest();
        TabState* tab = workspace->currentTab();
        if (!request || !tab)
            return nullptr;
        return new QuickSelectView(tab->activeModel(), request->mode, window);
    });
}
