#pragma once

#include "core/files/FileSystemProvider.h"

#include <chrono>

// The pane's file-system operations on remote URLs: each runs on the client of the live
// session of the URL's server (RemotePool), on that session's queue, and the calling
// thread waits. A pane that stops wanting the answer cancels through the calling thread's
// CancelToken; a server that stops answering is given up once the call has made no
// progress for the deadline, and never holds the other panes of that server.
class RemoteProvider final : public FileSystemProvider
{
public:
    QList<FileItem> list(const QUrl& folder, bool showHidden) const override;
    bool exists(const QUrl& url) const override;
    void createDirectory(const QUrl& url) const override;
    // Refuses a destination on another server.
    void rename(const QUrl& from, const QUrl& to) const override;
    // Deletes for good: servers have no Trash.
    void trash(const QUrl& url) const override;

    // How long one listing, test, new folder or rename may go without progress (30 s: no
    // reply data from the server); deleting a folder tree gets ten times as long.
    static std::chrono::milliseconds deadline();
    static void setDeadline(std::chrono::milliseconds deadline); // tests

    // Installs this provider behind every pane's routing provider (at start-up).
    static void install();
};
