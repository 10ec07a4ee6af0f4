#pragma once

#include <QCoreApplication>
#include <QUrl>

class QMenu;
class WorkspaceModel;

// "Crea collegamento sulla Scrivania a questa cartella di rete": offered on a folder that
// lies inside a saved (or merely mounted) network connection; writes a desktop shortcut
// that reopens the folder, saving the connection first when it was never saved.
class NetworkShortcutButton
{
    Q_DECLARE_TR_FUNCTIONS(NetworkShortcutButton)
public:
    // Adds the item to `menu` when `folder` lies inside a connection; true when added.
    static bool addTo(QMenu* menu, const QUrl& folder, WorkspaceModel* workspace);
};
