#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class FileBrowserModel;
struct DiffPair;
class QVariant;

// The Git side of a pane, attached from the Git layer: the repository state and badges of
// the folder shown (kept on the pane, written here only), and the Git operations, one at a
// time per pane and per repository. git itself runs on worker threads; these functions
// are called on the GUI thread.
namespace PaneGit
{
// Looks at the repository after each listing of every pane (call once at start-up).
void install();
// The "showGit" setting; true when unset.
bool enabled();
// How strongly an item's name is drawn: faded when cut, or ignored by Git.
double nameOpacity(const FileBrowserModel& pane, const QUrl& url);
// Reads the repository state and badges of the pane's folder again.
void refresh(FileBrowserModel& pane);

void stage(FileBrowserModel& pane, const QSet<QUrl>& urls);
void unstage(FileBrowserModel& pane, const QSet<QUrl>& urls);
void discard(FileBrowserModel& pane, const QSet<QUrl>& urls);
void switchTo(FileBrowserModel& pane, const QString& branch);
void fetch(FileBrowserModel& pane);
void pull(FileBrowserModel& pane);
void push(FileBrowserModel& pane);
// Commits; `done` gets nothing on success, else the Italian error text.
void commit(
    FileBrowserModel& pane, const QString& message, bool stageAll, std::function<void(std::optional<QString> error)> done);
// The pair of a file as in the last commit and as it is now, for a compare window.
void diffPair(FileBrowserModel& pane, const QUrl& url, std::function<void(const DiffPair* pair, const QString& error)> done);
void showChanges(FileBrowserModel& pane, const QUrl& url, const std::function<void(const QString&, const QVariant&)>& openWindow);
} // namespace PaneGit
