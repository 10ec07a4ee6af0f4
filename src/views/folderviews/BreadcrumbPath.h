#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The path logic of the breadcrumb bar, without widgets: the crumbs of a folder, and how
// typed text is read and completed. A relative path starts at the pane's own folder; a
// server folder is shown and typed as its full location, so an absolute path always
// names a folder of this computer.
namespace BreadcrumbPath
{

// The crumbs' folders, outermost first: from the root ("/" locally or on the server) down
// to `folder`, or from `stopRoot` down when the folder lies under it (a browsed archive),
// or from the root of a volume named by VolumeNames (a share mounted through GVfs).
QList<QUrl> components(const QUrl& folder, const std::optional<QUrl>& stopRoot = std::nullopt);

// A crumb's title: the last path component; "/" for the local root, and for a server's
// root the connection it belongs to (ServerNames::of).
QString title(const QUrl& folder);

// Text split at its last "/": everything up to and including it, and the rest.
struct Split {
    QString head;
    QString partial;
};
Split split(const QString& text);

// The text the path field starts from: a local folder's path, or a server folder's full
// location ("sftp://user@host:22/path", never a password).
QString fieldText(const QUrl& paneFolder);

// The folder URL that `path` names for a pane showing `paneFolder`: a full location
// ("sftp://…", "file://…") names its own folder; "~", "~/…" and absolute paths are
// folders of this computer, also in a server pane; a relative path is read against the
// pane's folder, on its server. Dots are resolved; a path never climbs above its root.
QUrl resolve(const QString& path, const QUrl& paneFolder);

// The folder whose subfolders complete `text`: the head resolved as above, or the pane's
// folder when the text holds no "/".
QUrl completionBase(const QString& text, const QUrl& paneFolder);

// The outcome of Tab: the new text (unchanged when nothing completes), the names to
// list, and whether to beep (no match).
struct Completion {
    QString text;
    QStringList suggestions;
    bool beep = false;
};
// `candidates` are the base folder's subfolder names.
Completion complete(const QString& text, const QStringList& candidates);

// The text after choosing a suggestion: the head, the name and a "/".
QString take(const QString& text, const QString& suggestion);

// Whether `name` begins with `partial`, ignoring case and diacritics (no locale).
bool matches(const QString& name, const QString& partial);
} // namespace BreadcrumbPath
