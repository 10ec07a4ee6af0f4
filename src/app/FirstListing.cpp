#include "FirstListing.h"

#include "core/files/FileBrowserModel.h"
#include "core/workspace/WorkspaceModel.h"
#include "views/shell/MainWindow.h"

#include <QTimer>

void FirstListing::whenListed(MainWindow* window, std::function<void()> then)
{
    FileBrowserModel* pane = window->workspace()->activePane();
    if (!pane->isLoading()) {
        then();
        return;
    }
    auto* once = new QObject(window);
    QObject::connect(pane, &FileBrowserModel::isLoadingChanged, once, [once, pane, then = std::move(then)] {
        if (pane->isLoading())
            return;
        const std::function<void()> call = then;
        QObject::disconnect(pane, nullptr, once, nullptr);
        once->deleteLater();
        call();
    });
}

void FirstListing::then(MainWindow* window, std::function<void()> work)
{
    whenListed(window, [window, work = std::move(work)] { QTimer::singleShot(0, window, work); });
}
