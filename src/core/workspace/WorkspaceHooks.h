#pragma once

#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>

// Where a workspace hands work that belongs to the layers of saved connections: each
// layer installs its entry once at start-up on the GUI thread. Left empty, no saved
// connection exists, so a link to one is reported as pointing nowhere.
struct WorkspaceHooks {
    // Whether a saved connection has this id.
    std::function<bool(const QUuid& id)> shareExists;

    // The outcome of connecting: the folder to show, or an error text; `cancelled` when
    // the user cancelled a prompt (nothing is shown then).
    struct ConnectResult {
        std::optional<QUrl> url;
        QString error;
        bool cancelled = false;
    };
    // Connects the saved connection `id` and calls `done` on the GUI thread.
    std::function<void(const QUuid& id, bool chooseAnother, std::function<void(const ConnectResult&)> done)> connectShare;

    // The link a desktop shortcut file (.inetloc) holds; none with an Italian `error` when
    // the file can't be read or holds no link.
    std::function<std::optional<QUrl>(const QString& file, QString* error)> readShortcut;

    // A link from outside names a saved connection: the user sees which one opens before
    // anything signs in; `proceed` runs only when the user agrees.
    std::function<void(const QUuid& id, const QString& subpath, std::function<void()> proceed)> confirmExternal;

    // Clears the remote-editing copies of earlier runs (called by the first new
    // workspace of a run). Empty: they stay (nothing else can tell which were sent).
    std::function<void()> purgeRemoteEditing;

    // Empties the cache of browsed archives (called by every new workspace), sparing what
    // open panes still show, extractions still running and what other processes use, and
    // telling what stayed. Empty: ArchiveCache::purge() with nothing spared.
    std::function<void()> purgeArchives;

    static WorkspaceHooks& shared();
};
