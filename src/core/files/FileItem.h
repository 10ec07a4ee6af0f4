#pragma once

#include "FileTag.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUrl>

#include <optional>

struct RemoteEntry;
struct stat;

// One listed file or folder: the rows of a pane's listing and of search results. A plain
// value built from a local file (reading its attributes and tags from the disk) or from
// an entry of a remote listing. Identified by `url`; equal only when every field is.
struct FileItem {
    QUrl url; // a file URL, or a remote URL
    QString name; // the name shown
    bool isDirectory = false; // a folder the pane browses into (links to folders too)
    std::optional<qint64> size; // bytes; none for folders and when unknown
    std::optional<QDateTime> modified; // last content change (UTC); none when unknown
    QString kind; // the type's description in Italian, "" when unknown
    QList<FileTag> tags; // stored order; always empty for remote items

    FileItem() = default;

    // Reads the local file at `url` now. Never fails: a file whose attributes can't be
    // read gets its last path component as name, no size, no date and an empty kind.
    explicit FileItem(const QUrl& url);

    // The record of an entry of the remote folder `folder`; touches neither disk nor
    // network. None when the server's name is not a single safe entry name (empty, ".",
    // "..", holding "/" or NUL), so no listed item can point outside its folder.
    static std::optional<FileItem> fromRemote(const RemoteEntry& entry, const QUrl& folder);

    // The record of the local entry `name` (as shown) at `url` (`nativePath`: its bytes)
    // whose lstat() the caller already made. Used by listings, which stat entries
    // relative to the open folder.
    static FileItem fromLocalStat(
        const QUrl& url, const QString& name, const QByteArray& nativePath, const struct stat& linkInfo);

    const QUrl& id() const { return url; }

    qint64 sortSize() const { return size.value_or(-1); }
    QDateTime sortModified() const;
    const QString& sortKind() const { return kind; }

    // The freedesktop name of the item's icon: the type of its name's extension
    // ("image-png"), a folder as "folder", a server's folder as "folder-remote". The views
    // draw it (ShellIcons::file). Cheap: it never touches the disk.
    QString iconName() const;
    // The name of the icon of the type's family ("image-x-generic"), for themes that lack
    // the type's own; empty for folders.
    QString genericIconName() const;

    // Italian description of a file type from its name alone (cached per suffix).
    static QString kindForName(const QString& name);
    static QString folderKind();

    bool operator==(const FileItem& other) const = default;
};

size_t qHash(const FileItem& item, size_t seed = 0);

Q_DECLARE_METATYPE(FileItem)
