// The pane's Git side until the Git layer is linked in: no folder is in a repository,
// so there is no state, no badge and nothing for an operation to act on.
#include "FileBrowserModel.h"

#include <QCoreApplication>

namespace
{
QString notInRepository()
{
    return QCoreApplication::translate("FileBrowserModel", "Il file non è in un repository Git.");
}
} // namespace

void FileBrowserModel::refreshGit()
{
    if (m_gitTask.isValid())
        m_gitTask.cancel();
    setGit(nullptr);
    setGitBadges({});
}

double FileBrowserModel::nameOpacity(const QUrl& url) const
{
    if (m_cutURLs.contains(url))
        return 0.4;
    const auto it = m_gitBadges.constFind(url);
    if (it != m_gitBadges.cend() && static_cast<int>(it.value()) == 0) // ignored by Git
        return 0.5;
    return 1.0;
}

void FileBrowserModel::gitStage(const QSet<QUrl>&) { }
void FileBrowserModel::gitUnstage(const QSet<QUrl>&) { }
void FileBrowserModel::gitDiscard(const QSet<QUrl>&) { }
void FileBrowserModel::gitSwitch(const QString&) { }
void FileBrowserModel::gitFetch() { }
void FileBrowserModel::gitPull() { }
void FileBrowserModel::gitPush() { }

void FileBrowserModel::gitCommit(const QString&, bool, std::function<void(std::optional<QString>)> done)
{
    if (done)
        done(notInRepository());
}

void FileBrowserModel::gitDiffPair(const QUrl&, std::function<void(const DiffPair*, const QString&)> done)
{
    if (done)
        done(nullptr, notInRepository());
}

void FileBrowserModel::gitShowChanges(const QUrl&, const OpenWindowAction&)
{
    setErrorMessage(notInRepository());
}
