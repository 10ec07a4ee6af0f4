#pragma once

#include "FileItem.h"

#include <QList>
#include <QUrl>

#include <memory>

// The five operations a pane needs on the folder it shows, whatever that folder is. All
// are synchronous and may block: listings run on background threads, the other calls
// on the caller's. Implementations hold no mutable state, so one instance may serve
// several threads at once. Failures are thrown as AppError (the system's message, or
// the server's); the caller adds its own prefix.
class FileSystemProvider
{
public:
    virtual ~FileSystemProvider() = default;

    // The entries of `folder`, hidden ones only when asked; local folders come sorted,
    // folders first, then by name in Finder order.
    virtual QList<FileItem> list(const QUrl& folder, bool showHidden) const = 0;
    // Whether something (a dangling link included) stands at `url`. Never throws.
    virtual bool exists(const QUrl& url) const = 0;
    // Makes exactly one folder; an existing item there, or a missing parent, is an error.
    virtual void createDirectory(const QUrl& url) const = 0;
    // Moves the item to `to`; never replaces an item standing there.
    virtual void rename(const QUrl& from, const QUrl& to) const = 0;
    // Local items go to the Trash; remote ones are deleted on their server for good.
    virtual void trash(const QUrl& url) const = 0;
};
