#pragma once

#include "core/files/FileBrowserModel.h"

#include <QPointer>
#include <QSet>
#include <QUrl>

#include <functional>

class QMenu;
class QWidget;
#include "core/workspace/TabState.h"
#include "core/workspace/WorkspaceModel.h"

// The context menu of files in a pane: the folder menu for an empty subject, the file
// menu for one URL or more. Built anew each time it opens, from the state at that
// moment; every item acts on the URLs the menu was built for, never on the selection at
// the moment of the click. Items that don't apply are left out, never disabled.
class FileContextMenu final
{
public:
    struct Context {
        QPointer<FileBrowserModel> model;
        QPointer<TabState> tab; // may be null (a pane outside a tab)
        int index = 0; // the pane's position in the tab
        QPointer<WorkspaceModel> workspace; // may be null
        std::function<void(const QUrl&)> rename; // shows the pane's rename prompt
        std::function<void(const QSet<QUrl>&)> discardGit; // asks, then discards Git changes
        OpenWindowAction openWindow;
    };

    // The items of the menu, in order, as (title, object name) pairs: tests and the
    // command palette read them without opening the menu.
    static QMenu* build(const Context& context, const QSet<QUrl>& subject, QWidget* parent);

    // The folder name a dock chip or menu shows for a folder.
    static QString displayName(const QUrl& folder);
    // The title of the deletion item: a server has no Trash, its deletion is final.
    static QString deleteTitle(const QSet<QUrl>& subject);

private:
    static void addFolderMenu(QMenu* menu, const Context& context);
    static void addFileMenu(QMenu* menu, const Context& context, const QSet<QUrl>& subject);
};
