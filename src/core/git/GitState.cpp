/*
 * Turns Git's two-letter status entries into badges and finds the badge of a path. A URL becomes a
 * path under the root through relativePath(); badge() then looks for an entry of its own, for
 * changes below a folder, and last for an ignored parent. Nothing here fills the tables: dirtyDirs
 * and spellings must already be keyed by gitNormalizedPath(), since the lookups use that form.
 */
#include "GitState.h"

#include "platform/FileOps.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdlib>

std::optional<GitBadge> gitBadgeFromRaw(int raw)
{
    // The limits are the enum's lowest and highest values and must move with them, since the cast
    // itself checks nothing.
    if (raw < 0 || raw > 6)
        return std::nullopt;
    return GitBadge(raw);
}

QString gitBadgeTitle(GitBadge badge)
{
    switch (badge) {
    case GitBadge::ignored:
        return QCoreApplication::translate("GitBadge", "Ignorato da Git");
    case GitBadge::untracked:
        return QCoreApplication::translate("GitBadge", "Non ancora seguito da Git");
    case GitBadge::renamed:
        return QCoreApplication::translate("GitBadge", "Rinominato");
    case GitBadge::added:
        return QCoreApplication::translate("GitBadge", "Aggiunto");
    case GitBadge::deleted:
        return QCoreApplication::translate("GitBadge", "Eliminato");
    case GitBadge::modified:
        return QCoreApplication::translate("GitBadge", "Modificato");
    case GitBadge::conflict:
        return QCoreApplication::translate("GitBadge", "In conflitto");
    }
    return {};
}

QString gitBadgeLetter(GitBadge badge)
{
    static const char* const letters[] = { "?", "R", "A", "D", "M", "!" };
    const int raw = int(badge);
    if (raw < 1 || raw > 6)
        return {};
    // `ignored` is 0 and has no letter, so the table starts at 1: `modified`, 5, reads slot 4,
    // "M".
    return QString::fromLatin1(letters[raw - 1]);
}

// The order of the tests decides mixed pairs: "AM" and "RM" are modified, "AD" is deleted. The
// conflict pairs "AA" and "DD" have to be caught before the single-letter tests, which would call
// them added and deleted.
GitBadge GitFileStatus::badge() const
{
    const QChar x = index, y = worktree;
    if (x == QLatin1Char('?'))
        return GitBadge::untracked;
    if (x == QLatin1Char('!'))
        return GitBadge::ignored;
    if (x == QLatin1Char('U') || y == QLatin1Char('U'))
        return GitBadge::conflict;
    if ((x == QLatin1Char('A') && y == QLatin1Char('A')) || (x == QLatin1Char('D') && y == QLatin1Char('D')))
        return GitBadge::conflict;
    if (x == QLatin1Char('M') || y == QLatin1Char('M'))
        return GitBadge::modified;
    if (x == QLatin1Char('D') || y == QLatin1Char('D'))
        return GitBadge::deleted;
    if (x == QLatin1Char('A'))
        return GitBadge::added;
    if (x == QLatin1Char('R') || x == QLatin1Char('C'))
        return GitBadge::renamed;
    // Other letters, such as "T" for a changed file type, count as modified.
    return GitBadge::modified;
}

int GitState::changedCount() const
{
    int n = 0;
    for (const GitFileStatus& s : statuses)
        n += s.badge() != GitBadge::ignored;
    return n;
}

int GitState::stagedCount() const
{
    int n = 0;
    // Looks at the index letter, not the badge: "MM" counts once, " M" does not count, and a
    // conflict such as "UU" does.
    for (const GitFileStatus& s : statuses)
        n += s.index != QLatin1Char(' ') && s.index != QLatin1Char('?') && s.index != QLatin1Char('!');
    return n;
}

int GitState::conflictCount() const
{
    int n = 0;
    for (const GitFileStatus& s : statuses)
        n += s.badge() == GitBadge::conflict;
    return n;
}

QString gitNormalizedPath(const QString& path)
{
    for (const QChar c : path) {
        // Pure ASCII is already in composed form, so such paths skip the normalisation.
        if (c.unicode() >= 0x80)
            return path.normalized(QString::NormalizationForm_C);
    }
    return path;
}

namespace
{
QString resolved(const QString& path)
{
    // realpath() on the bytes: a name that is not UTF-8 has no QString path for QFileInfo.
    char* real = ::realpath(FileOps::pathBytes(path).constData(), nullptr);
    // A path that can't be resolved, for instance because it no longer exists, is used as given.
    if (!real)
        return path;
    const QString canonical = FileOps::pathText(QByteArray(real));
    // With a null buffer realpath() allocates the result, which the caller must free.
    std::free(real);
    return canonical;
}
} // namespace

// With /link pointing to the root /home/u/repo, /link/sub/a.txt has its parent resolved to
// /home/u/repo/sub and gives "sub/a.txt".
std::optional<QString> GitState::relativePath(const QUrl& url) const
{
    const QString rootPath = resolved(FileOps::localPath(root));
    QString local = FileOps::localPath(url);
    // QFileInfo finds an empty file name after a trailing slash, so "/a/b/" must become "/a/b"; a
    // lone "/" stays.
    while (local.size() > 1 && local.endsWith(QLatin1Char('/')))
        local.chop(1);
    const QFileInfo info(local);
    QString itemPath = local == QLatin1String("/") ? local : resolved(info.path()) + QLatin1Char('/') + info.fileName();
    // An item directly under "/" was joined as "/" + "/" + name.
    if (itemPath.startsWith(QLatin1String("//")))
        itemPath.remove(0, 1);
    if (itemPath == rootPath)
        return QString();
    // The closing slash keeps /repo2/x from passing as an item of /repo.
    const QString prefix = rootPath.endsWith(QLatin1Char('/')) ? rootPath : rootPath + QLatin1Char('/');
    if (itemPath.startsWith(prefix))
        return itemPath.mid(prefix.size());
    return std::nullopt;
}

// The exact spelling comes first because two equivalent spellings can be two different files.
std::optional<QString> GitState::entryPath(const QString& relative) const
{
    if (statuses.contains(relative))
        return relative;
    const QString composed = gitNormalizedPath(relative);
    if (composed != relative && statuses.contains(composed))
        return composed;
    const auto other = spellings.constFind(composed);
    if (other != spellings.cend())
        return *other;
    return std::nullopt;
}

std::optional<GitBadge> GitState::badge(const QString& relative, bool isDirectory) const
{
    if (const auto entry = entryPath(relative))
        return statuses.value(*entry).badge();
    if (isDirectory) {
        const auto dir = dirtyDirs.constFind(gitNormalizedPath(relative));
        if (dir != dirtyDirs.cend())
            return *dir;
    }
    // An ignored folder can be a single entry that stands for its contents, so the parents are
    // tried from the nearest up: "build/x/y.o" asks for "build/x", then "build". Only `ignored` is
    // inherited; an item below an untracked folder gets no badge from it.
    QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    while (parts.size() > 1) {
        parts.removeLast();
        const auto parent = entryPath(parts.join(QLatin1Char('/')));
        if (parent && statuses.value(*parent).badge() == GitBadge::ignored)
            return GitBadge::ignored;
    }
    return std::nullopt;
}
