#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class FileBrowserModel;

// Where a pane hands work that belongs to the layers built on top of it (remote
// sessions, archives, external applications). Each layer installs its entry once at
// start-up, on the GUI thread; an entry left empty gives the behaviour described next
// to it. Called on the GUI thread only.
struct PaneHooks {
    // Copies or moves with a remote end; returns an Italian error text when nothing
    // could be queued. Empty: remote transfers are refused with a message.
    std::function<std::optional<QString>(const QList<QUrl>& sources, const QUrl& destination, bool move)> remoteTransfer;

    // Opens a remote file through a local copy. Empty: the pane reports that remote
    // files can't be opened yet.
    std::function<void(const QUrl& url)> remoteEdit;

    // The browsed archive a URL lies in: the extraction root and the archive file.
    // Empty: no URL lies inside an archive.
    struct ArchiveContext {
        QUrl root;
        QUrl archive;
    };
    std::function<std::optional<ArchiveContext>(const QUrl& url)> archiveContext;
    // Whether a local file (never a folder: the pane asks of files only) is an archive the
    // pane can browse, and browsing it in a pane. Empty: no file is browsed as an archive.
    std::function<bool(const QUrl& url)> isArchive;
    std::function<void(const QUrl& archive, FileBrowserModel* pane)> openArchive;

    // Opens a folder in the preferred terminal; false when no terminal is installed.
    // Empty: no terminal is known.
    std::function<bool(const QUrl& folder)> openInTerminal;

    // Rebuilds the pane's search after one of its inputs changed (filter, scope, tag,
    // smart folder). Empty: a search shows no results and is never running.
    std::function<void(FileBrowserModel* pane)> updateSearch;
    // Why the pane's search can't run where the pane is (FileBrowserModel::searchRefusal).
    // Empty: no search is refused.
    std::function<QString(const FileBrowserModel* pane)> searchRefusal;

    // Opens a desktop shortcut file (.inetloc) in Brivel itself, from `pane`; true when it
    // took the file. Empty: shortcut files open as any other file.
    std::function<bool(const QUrl& url, FileBrowserModel* pane)> openShortcut;

    // Opens a local file with its default application. Empty: the desktop's default.
    std::function<void(const QUrl& url)> openWithDefaultApplication;
    // Opens a local file with the application `application` names. Empty: the default one.
    std::function<void(const QUrl& url, const QString& application)> openWithApplication;

    // Whether the server of a remote folder is known to be out of reach now: its session
    // lost its connection and can't make a new one. Empty: never.
    std::function<bool(const QUrl& folder)> serverDown;

    // After each listing of a pane's folder (the Git layer reads the repository's state).
    // Empty: no layer looks.
    std::function<void(FileBrowserModel* pane)> listed;

    static PaneHooks& shared();
};
