#include "TabState.h"

#include "core/files/FileBrowserModel.h"
#include "platform/BoundedCall.h"
#include "platform/FileOps.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <cerrno>

namespace
{
QUrl standardized(const QUrl& url)
{
    if (!url.isLocalFile())
        return url;
    return FileOps::localUrl(FileOps::cleanPath(FileOps::nativePath(url)));
}

// Whether a local item of `pane` is a file, not a folder. Asked whenever the menus bring
// their states up to date (each Ctrl key): the pane's listing tells, and an item it does
// not hold is looked at off the GUI thread for a moment at most (its volume may hang).
bool isRegularFile(const FileBrowserModel* pane, const QUrl& url)
{
    if (!url.isLocalFile())
        return false;
    const QList<FileItem> shown = pane->visibleItems();
    const auto listed = std::find_if(shown.cbegin(), shown.cend(), [&url](const FileItem& item) { return item.url == url; });
    if (listed != shown.cend())
        return !listed->isDirectory;
    // By the bytes of the path: a name that is not UTF-8 has no QString path.
    const QByteArray path = FileOps::nativePath(url);
    return BoundedCall::run<bool>(
        [path] {
            const int error = FileOps::checkRegularFile(path);
            return error == 0 || error == FileOps::notRegularFile;
        },
        nullptr)
        .value_or(false);
}
} // namespace

TabState::TabState(const QUrl& start, QObject* parent)
    : QObject(parent)
{
    // The second pane lists its folder when it is first shown or made active: a new tab,
    // and the program's start, list one folder.
    for (int i = 0; i < 2; ++i) {
        auto* pane = new FileBrowserModel(
            start, this, i == 0 ? FileBrowserModel::FirstListing::now : FileBrowserModel::FirstListing::deferred);
        QPointer<TabState> self(this);
        pane->onNavigate = [self, i](const QUrl& url) {
            if (self)
                self->follow(i, url);
        };
        m_panes.append(pane);
    }
}

TabState::~TabState()
{
    // The panes may outlive nothing of the tab: drop their callbacks first.
    for (FileBrowserModel* pane : std::as_const(m_panes))
        pane->onNavigate = nullptr;
}

void TabState::setActivePane(int index)
{
    m_activePane = index == 1 ? 1 : 0;
    m_panes[m_activePane]->ensureListed();
    emit activePaneChanged();
}

void TabState::toggleDual()
{
    m_isDual = !m_isDual;
    if (m_isDual) {
        if (m_panes[1]->currentURL() != m_panes[0]->currentURL())
            m_panes[1]->navigate(m_panes[0]->currentURL(), true);
        m_panes[1]->ensureListed();
    } else {
        setActivePane(0);
        if (m_syncBrowsing)
            toggleSyncBrowsing();
    }
    emit isDualChanged();
}

void TabState::restoreDual(bool dual)
{
    if (dual == m_isDual)
        return;
    if (!dual) {
        toggleDual();
        return;
    }
    m_isDual = true;
    m_panes[1]->ensureListed();
    emit isDualChanged();
}

void TabState::toggleSyncBrowsing()
{
    m_syncBrowsing = !m_syncBrowsing;
    if (m_syncBrowsing)
        m_syncRoots = std::make_pair(standardized(m_panes[0]->currentURL()), standardized(m_panes[1]->currentURL()));
    else
        m_syncRoots.reset();
    emit syncBrowsingChanged();
}

void TabState::follow(int from, const QUrl& to)
{
    if (!m_isDual || !m_syncBrowsing || m_isFollowing || !m_syncRoots)
        return;
    const QUrl sourceRoot = from == 0 ? m_syncRoots->first : m_syncRoots->second;
    const QUrl destinationRoot = from == 0 ? m_syncRoots->second : m_syncRoots->first;
    // Paths are compared as text and the mirrored folder is looked up on the local disk,
    // so mirroring only makes sense when both sides and the target are local folders: a
    // remote path must never be tried as a local one.
    FileBrowserModel* other = m_panes[1 - from];
    if (!to.isLocalFile() || !sourceRoot.isLocalFile() || !destinationRoot.isLocalFile()
        || !m_panes[from]->currentURL().isLocalFile() || !other->currentURL().isLocalFile())
        return;

    // The paths keep the bytes of names that are not UTF-8 (FileOps::pathText).
    const QString target = QDir::cleanPath(FileOps::localPath(to));
    const QString sourcePath = FileOps::localPath(sourceRoot);
    const QString destinationPath = FileOps::localPath(destinationRoot);
    const bool inside
        = target == sourcePath || sourcePath == QLatin1String("/") || target.startsWith(sourcePath + QLatin1Char('/'));
    if (!inside)
        return;
    QString relative = sourcePath == QLatin1String("/") ? target : target.mid(sourcePath.size());
    if (relative == QLatin1String("/"))
        relative.clear();
    QString newPath = (destinationPath == QLatin1String("/") ? QString() : destinationPath) + relative;
    if (newPath.isEmpty())
        newPath = QStringLiteral("/");
    // Whether the mirrored folder is there is asked off the GUI thread (its volume may
    // hang); one that answers late is followed then, if the pane led there is still there.
    const QUrl mirrored = FileOps::localUrl(FileOps::pathBytes(newPath));
    const QPointer<TabState> self(this);
    const auto go = [self, from, to, mirrored](bool isFolder) {
        if (!self || !isFolder || self->m_panes[from]->currentURL() != to)
            return;
        self->m_isFollowing = true;
        self->m_panes[1 - from]->navigate(mirrored, true);
        self->m_isFollowing = false;
    };
    const std::optional<bool> isFolder
        = BoundedCall::run<bool>([newPath] { return FileOps::checkRegularFile(newPath) == EISDIR; }, this, go);
    if (isFolder)
        go(*isFolder);
}

std::optional<std::pair<QUrl, QUrl>> TabState::comparePair(const QSet<QUrl>& selection, int paneIndex) const
{
    // Only one or two selected items can make a pair; a large selection is not looked at.
    if (selection.isEmpty() || selection.size() > 2)
        return std::nullopt;
    QList<QUrl> files;
    for (const QUrl& url : selection) {
        if (isRegularFile(pane(paneIndex), url))
            files.append(url);
    }
    std::sort(files.begin(), files.end(), [](const QUrl& a, const QUrl& b) { return a.path() < b.path(); });
    if (selection.size() == 2 && files.size() == 2)
        return std::make_pair(files[0], files[1]);
    if (m_isDual && selection.size() == 1 && files.size() == 1) {
        const QSet<QUrl>& otherSelection = pane(1 - paneIndex)->selection();
        if (otherSelection.size() == 1 && isRegularFile(pane(1 - paneIndex), *otherSelection.begin())) {
            const QUrl other = *otherSelection.begin();
            return paneIndex == 0 ? std::make_pair(files[0], other) : std::make_pair(other, files[0]);
        }
    }
    return std::nullopt;
}

void TabState::transferSelection(bool copy)
{
    FileBrowserModel* active = activeModel();
    const QSet<QUrl> selection = active->selection();
    if (!m_isDual || selection.isEmpty())
        return;
    QList<QUrl> urls(selection.begin(), selection.end());
    std::sort(urls.begin(), urls.end(), [](const QUrl& a, const QUrl& b) { return a.toString() < b.toString(); });
    active->transfer(urls, otherModel()->currentURL(), copy);
}
