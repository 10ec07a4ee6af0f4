#include "views/folderviews/BreadcrumbPath.h"

#include "core/base/NaturalOrder.h"
#include "core/base/VolumeNames.h"
#include "core/remote/RemoteEndpoint.h"
#include "core/remote/RemoteScheme.h"
#include "core/remote/ServerNames.h"
#include "platform/FileOps.h"
#include "views/base/PlainText.h"

#include <QDir>
#include <QRegularExpression>

namespace
{
// The folder's path with the bytes of a name that is not UTF-8 kept (FileOps::pathText()),
// so each crumb leads to its own folder; shown through FileOps::displayPath().
QString folderPath(const QUrl& url)
{
    if (RemoteScheme::isRemote(url))
        return RemoteEndpoint::path(url);
    const QString path = FileOps::isLocal(url) ? FileOps::localPath(url) : url.path(QUrl::FullyDecoded);
    return path.isEmpty() ? QStringLiteral("/") : path;
}

QUrl withPath(const QUrl& base, const QString& path)
{
    if (base.isLocalFile() || base.scheme().isEmpty())
        return FileOps::localUrl(FileOps::pathBytes(path));
    QUrl url = RemoteEndpoint::withPath(base, path);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

// A clean absolute path: "." and ".." resolved, never above "/".
QString cleanAbsolute(const QString& path)
{
    QString cleaned = QDir::cleanPath(QStringLiteral("/") + path);
    while (cleaned.startsWith(QLatin1String("/..")))
        cleaned = cleaned.mid(3).isEmpty() ? QStringLiteral("/") : cleaned.mid(3);
    return cleaned.isEmpty() ? QStringLiteral("/") : cleaned;
}
// A typed full location ("sftp://host/path", "file:///path"): the folder it names, or
// none when the text is no such location.
std::optional<QUrl> location(const QString& typed, const QUrl& paneFolder)
{
    static const QRegularExpression form(
        QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*)://([^/]*)(.*)$"), QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = form.match(typed);
    if (!m.hasMatch())
        return std::nullopt;
    const QString scheme = m.captured(1).toLower();
    const QString path = cleanAbsolute(m.captured(3));
    if (scheme == QLatin1String("file"))
        return QUrl::fromLocalFile(path);
    QUrl url;
    url.setScheme(scheme);
    url.setAuthority(m.captured(2));
    if (!RemoteScheme::isRemote(url) || !url.isValid() || url.host().isEmpty())
        return std::nullopt;
    // The pane's own server named by its host alone keeps the pane's user and port.
    if (url.scheme() == paneFolder.scheme() && url.host() == paneFolder.host()) {
        if (url.userName().isEmpty())
            url.setUserName(paneFolder.userName());
        if (url.port() < 0)
            url.setPort(paneFolder.port());
    }
    url.setPath(path, QUrl::DecodedMode);
    return url;
}

} // namespace

QList<QUrl> BreadcrumbPath::components(const QUrl& folder, const std::optional<QUrl>& stopRoot)
{
    QList<QUrl> out;
    const QString stop = stopRoot ? QDir::cleanPath(folderPath(*stopRoot)) : QString();
    QString path = QDir::cleanPath(folderPath(folder));
    for (;;) {
        const QUrl here = withPath(folder, path);
        out.prepend(here);
        if (path == QLatin1String("/") || path.isEmpty())
            break;
        if (!stop.isEmpty() && path == stop)
            break;
        // A share mounted through GVfs starts at its connection, not at the system's
        // folders that hold its mount.
        if (here.isLocalFile() && VolumeNames::of(here))
            break;
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        path = slash <= 0 ? QStringLiteral("/") : path.left(slash);
    }
    return out;
}

QString BreadcrumbPath::title(const QUrl& folder)
{
    const QString path = QDir::cleanPath(folderPath(folder));
    if (path == QLatin1String("/"))
        return folder.isLocalFile() ? QStringLiteral("/") : ServerNames::of(folder);
    return VolumeNames::shown(folder, FileOps::displayPath(path.section(QLatin1Char('/'), -1)));
}

BreadcrumbPath::Split BreadcrumbPath::split(const QString& text)
{
    const int slash = text.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return { QString(), text };
    return { text.left(slash + 1), text.mid(slash + 1) };
}

QString BreadcrumbPath::fieldText(const QUrl& paneFolder)
{
    if (!RemoteScheme::isRemote(paneFolder))
        return FileOps::displayPath(folderPath(paneFolder));
    // The server part as a location reads it (never a password); the path as the names
    // are, so that names holding "#", "%" or "?" read back as the same folder.
    const QString server = paneFolder.toString(
        QUrl::RemovePassword | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::StripTrailingSlash);
    return server + FileOps::displayPath(folderPath(paneFolder));
}

QUrl BreadcrumbPath::resolve(const QString& typed, const QUrl& paneFolder)
{
    if (const auto url = location(typed, paneFolder))
        return *url;
    QString path = typed;
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        path = QDir::homePath() + path.mid(1);
    // An absolute path names a folder of this computer, whatever the pane shows: a server
    // folder is typed as its full location.
    if (path.startsWith(QLatin1Char('/')))
        return QUrl::fromLocalFile(cleanAbsolute(path));
    const QString base = QDir::cleanPath(folderPath(paneFolder));
    path = (base == QLatin1String("/") ? base : base + QLatin1Char('/')) + path;
    return withPath(paneFolder, cleanAbsolute(path));
}

QUrl BreadcrumbPath::completionBase(const QString& text, const QUrl& paneFolder)
{
    const Split parts = split(text);
    if (parts.head.isEmpty())
        return withPath(paneFolder, QDir::cleanPath(folderPath(paneFolder)));
    return resolve(parts.head, paneFolder);
}

bool BreadcrumbPath::matches(const QString& name, const QString& partial)
{
    return partial.isEmpty() || PlainText::folded(name).startsWith(PlainText::folded(partial));
}

BreadcrumbPath::Completion BreadcrumbPath::complete(const QString& text, const QStringList& candidates)
{
    const Split parts = split(text);
    QStringList found;
    for (const QString& name : candidates)
        if (matches(name, parts.partial))
            found.append(name);
    NaturalOrder::sort(found);
    Completion out;
    out.text = text;
    if (found.isEmpty()) {
        out.beep = true;
        return out;
    }
    if (found.size() == 1) {
        out.text = parts.head + found.first() + QLatin1Char('/');
        return out;
    }
    QString common = found.first();
    for (int i = 1; i < found.size(); ++i) {
        const QString& other = found.at(i);
        int n = 0;
        while (n < common.size() && n < other.size() && common.at(n).toCaseFolded() == other.at(n).toCaseFolded())
            ++n;
        common.truncate(n);
    }
    if (common.size() > parts.partial.size())
        out.text = parts.head + common;
    out.suggestions = found;
    return out;
}

QString BreadcrumbPath::take(const QString& text, const QString& suggestion)
{
    return split(text).head + suggestion + QLatin1Char('/');
}
