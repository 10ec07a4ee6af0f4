#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The path logic of the breadcrumb bar, without widgets: the crumbs of a folder, and how
// typed text is read and completed. Typed text is always read against the pane's own
// folder: a relative path starts there, and in a remote pane every path names a folder
// on that server (never the local folder of the same path).
namespace BreadcrumbPath
{

// The crumbs' folders, outermost first: from the root ("/" locally or on the server) down
// to `folder`, or from `stopRoot` down when the folder lies under it (a browsed archive).
QList<QUrl> components(const QUrl& folder, const std::optional<QUrl>& stopRoot = std::nullopt);

// A crumb's title: the last path component; "/" for the local root, the host for a
// server's root.
QString title(const QUrl& folder);

// Text split at its last "/": everything up to and including it, and the rest.
struct Split {
    QString head;
    QString partial;
};
Split split(const QString& text);

// The folder URL that `path` names for a pane showing `paneFolder`: "~" and "~/…" are the
// home folder in a local pane; an absolute path is taken on the pane's server (or
// locally); a relative one is read against the pane's folder. Dots are resolved; a
// remote path never climbs above its server's root.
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
