#include "FirstListing.h"

#include "core/files/FileBrowserModel.h"
#include "core/workspace/WorkspaceModel.h"
#include "views/shell/MainWindow.h"

#include <QCoreApplication>
#include <QTimer>

namespace
{
// Calls `listed` once `pane` has listed its folder, and `gone` instead when the pane is
// destroyed first; exactly one of them, once.
void watch(FileBrowserModel* pane, std::function<void()> listed, std::function<void()> gone)
{
    if (!pane->isLoading()) {
        listed();
        return;
    }
    // Not a child of the pane or of its window: it must outlive both to tell their end.
    auto* once = new QObject(QCoreApplication::instance());
    auto finish = [once, pane](const std::function<void()>& call) {
        QObject::disconnect(pane, nullptr, once, nullptr);
        once->deleteLater();
        if (call)
            call();
    };
    QObject::connect(pane, &FileBrowserModel::isLoadingChanged, once, [pane, finish, listed = std::move(listed)] {
        if (!pane->isLoading())
            finish(listed);
    });
    QObject::connect(pane, &QObject::destroyed, once, [finish, gone = std::move(gone)] { finish(gone); });
}
} // namespace

void FirstListing::whenListed(MainWindow* window, std::function<void()> then)
{
    watch(window->workspace()->activePane(), std::move(then), nullptr);
}

void FirstListing::then(MainWindow* window, std::function<void()> work)
{
    // From the event loop, on the application: the window may be gone by then.
    auto later = [work = std::move(work)] { QTimer::singleShot(0, QCoreApplication::instance(), work); };
    watch(window->workspace()->activePane(), later, later);
}
