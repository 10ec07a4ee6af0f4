#pragma once

#include <QHash>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// How Git sees one path, in severity order: when several meet (a folder holding many
// changes) the higher one wins.
enum class GitBadge : int { ignored = 0, untracked = 1, renamed = 2, added = 3, deleted = 4, modified = 5, conflict = 6 };

std::optional<GitBadge> gitBadgeFromRaw(int raw);
QString gitBadgeTitle(GitBadge badge);
// The letter drawn for a badge; empty for `ignored`.
QString gitBadgeLetter(GitBadge badge);

// The two status letters of one entry of `git status`: staged (index) and working tree.
struct GitFileStatus {
    QChar index = QLatin1Char(' ');
    QChar worktree = QLatin1Char(' ');

    GitBadge badge() const;
    bool operator==(const GitFileStatus& other) const = default;
};

// The state of one repository as the folder panes show it.
struct GitState {
    QUrl root;
    QString branch;
    bool isDetached = false;
    bool hasCommits = true;
    std::optional<QString> upstream;
    int ahead = 0;
    int behind = 0;
    // Path relative to `root` ("a/b.txt", folders git reports whole without their "/"),
    // spelled as git reported it: the name's own characters, the path given back to git.
    QHash<QString, GitFileStatus> statuses;
    // The source path of each rename or copy entry, keyed by its new path: discarding a
    // rename must bring the old name back.
    QHash<QString, QString> renameSources;
    // Highest badge of the non-ignored entries below each folder, at any depth; keyed by
    // the folder's path under gitNormalizedPath (only ever matched, never given to git).
    QHash<QString, GitBadge> dirtyDirs;
    // The entries of `statuses` whose spelling is not composed, by their composed form: a
    // listing may spell a name one way while git reports it the other.
    QHash<QString, QString> spellings;
    QStringList branches;

    int changedCount() const;
    int stagedCount() const;
    int conflictCount() const;

    // "" for the top folder itself, the relative path for an item inside, none outside.
    // Parent folders are resolved through symbolic links; the item itself is not. The
    // path keeps the name's own characters: it is what git is given.
    std::optional<QString> relativePath(const QUrl& url) const;
    std::optional<GitBadge> badge(const QString& relative, bool isDirectory) const;
    // The key of `statuses` that stands for `relative`: its own spelling when git reported
    // that, else a canonically equivalent one; none when git reported neither.
    std::optional<QString> entryPath(const QString& relative) const;

    bool operator==(const GitState& other) const = default;
};

Q_DECLARE_METATYPE(GitState)

// The composed form of a path, to match a listing's names with git's under canonical
// equivalence (a decomposed "é" matches a precomposed one). Only for matching: on Linux
// the two spellings are two names, so a path given to git is never normalised.
QString gitNormalizedPath(const QString& path);
