// The Git side of a pane: the repository state and badges of the folder shown, and the
// Git operations, one at a time per pane and per repository. git itself runs on worker
// threads; everything here runs on the GUI thread.
#include "PaneGit.h"

#include "core/files/FileBrowserModel.h"
#include "core/files/PaneHooks.h"

#include "core/base/AppEvents.h"
#include "core/base/CacheEntries.h"
#include "core/compare/DiffPair.h"
#include "core/git/GitStatusHub.h"
#include "core/git/GitTool.h"
#include "core/remote/RemoteScheme.h"
#include "platform/FileOps.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonValue>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QtConcurrent>

namespace
{
// These texts are filed under the context "FileBrowserModel", not under this class.
QString tr(const char* text)
{
    return QCoreApplication::translate("FileBrowserModel", text);
}

QString notInRepository()
{
    return tr("Il file non è in un repository Git.");
}

QString repositoryBusy()
{
    return tr("Un'altra operazione Git è in corso in questo repository: attendi che finisca.");
}

// A path relative to the top folder of the repository: the parent folder resolved
// through symbolic links, the item itself not (a link is named by its own path).
std::optional<QString> relativeTo(const GitState& state, const QUrl& url)
{
    return state.relativePath(url);
}

// Resolves the folder once through a made-up child "x", which need not exist, and then builds each
// item's path by joining names. "src/x" gives the folder "src"; a plain "x" means the top folder,
// whose items have no prefix.
QHash<QUrl, GitBadge> badgesFor(const QList<FileItem>& items, const QUrl& folder, const GitState& state)
{
    QHash<QUrl, GitBadge> badges;
    // The folder's own links resolve the way a file's parent does.
    const std::optional<QString> probe = state.relativePath(FileOps::childUrl(folder, "x"));
    if (!probe)
        return badges;
    const int slash = probe->lastIndexOf(QLatin1Char('/'));
    const QString folderPath = slash < 0 ? QString() : probe->left(slash);
    for (const FileItem& item : items) {
        const QString name = FileOps::pathText(FileOps::nativeFileName(item.url)); // as git's output has it
        const QString relative = folderPath.isEmpty() ? name : folderPath + QLatin1Char('/') + name;
        // Items without a badge are left out of the map, so a failed lookup means there is nothing
        // to show.
        if (const auto badge = state.badge(relative, item.isDirectory))
            badges.insert(item.url, *badge);
    }
    return badges;
}

// Throwing matters for discard(): if a file can't reach the Trash, the steps after it, which could
// delete it, don't run.
void trashOrThrow(const QString& path)
{
    const int error = FileOps::moveToTrash(path);
    if (error != 0)
        throw AppError(tr("Impossibile spostare «%1» nel Cestino: %2")
                           .arg(FileOps::displayPath(QFileInfo(path).fileName()), FileOps::errorText(error)));
}
} // namespace

bool PaneGit::enabled()
{
    const QJsonValue value = UserDefaults::shared().value(QStringLiteral("showGit"));
    // A setting that is missing or is not a boolean counts as on.
    return value.isBool() ? value.toBool() : true;
}

// Cancels the previous request, then either clears the pane or asks the hub after a short wait.
// The flag is looked at when the timer fires and again when the answer comes, so only the newest
// request can change the pane.
void PaneGit::refresh(FileBrowserModel& pane)
{
    if (pane.gitCancel())
        pane.gitCancel()->store(true);
    const PaneHooks& hooks = PaneHooks::shared();
    // Remote folders, archives and other places that are not local have no repository to ask
    // about. The hook is tested before it is called, since calling an empty std::function throws.
    const bool usable = enabled() && !RemoteScheme::isRemote(pane.currentURL()) && pane.currentURL().isLocalFile()
        && GitTool::isAvailable() && !(hooks.archiveContext && hooks.archiveContext(pane.currentURL()));
    if (!usable) {
        // The old state must not stay: the operations take their root from it and would act on the
        // repository of the folder just left.
        pane.setGit(nullptr);
        pane.setGitBadges({});
        return;
    }
    // A new flag each time. Resetting the old one would bring the cancelled requests back to life.
    const auto cancelled = std::make_shared<std::atomic_bool>(false);
    pane.gitCancel() = cancelled;
    const QUrl folder = pane.currentURL();
    // A burst of reloads (an operation, several change notices) costs one status run.
    FileBrowserModel* target = &pane;
    // The pane is the timer's context object, so Qt drops the call when the pane is destroyed and
    // the plain pointer is never used after that.
    QTimer::singleShot(150, target, [target, cancelled, folder] {
        if (cancelled->load())
            return;
        GitStatusHub::shared().state(
            FileOps::localPath(folder), target, cancelled, [target, cancelled, folder](std::optional<GitState> state) {
                // The pane may have moved to another folder while git ran; this answer would then
                // put the old folder's badges on the new list.
                if (cancelled->load())
                    return;
                if (!state) {
                    target->setGit(nullptr);
                    target->setGitBadges({});
                    return;
                }
                auto shared = std::make_shared<const GitState>(std::move(*state));
                target->setGit(shared);
                // The items are read now and not when the request was made, so the badges match
                // the list on screen.
                target->setGitBadges(badgesFor(target->items(), folder, *shared));
            });
    });
}

// Turns a selection into paths git understands, leaving out what lies outside the repository. The
// top folder has an empty relative path, which git does not accept, so it becomes ".". Sorting
// gives a fixed order, which a QSet lacks.
QStringList repositoryPaths(const FileBrowserModel& pane, const QSet<QUrl>& urls)
{
    QStringList paths;
    if (!pane.git())
        return paths;
    for (const QUrl& url : urls) {
        const std::optional<QString> relative = relativeTo(*pane.git(), url);
        if (!relative)
            continue;
        paths.append(relative->isEmpty() ? QStringLiteral(".") : *relative);
    }
    paths.sort();
    return paths;
}

// Runs `work` on a worker thread under two marks, the pane's busy label and the hub's claim on the
// repository. A begin() that succeeds is paired with one end(), posted back to the GUI thread
// however the work ended. `work` must carry copies of all it needs, since it may not touch the
// pane.
void perform(FileBrowserModel& pane, const QString& label, bool reloadFiles, std::function<void()> work)
{
    if (!pane.git() || !pane.gitBusy().isEmpty())
        return;
    // Kept as a copy, because end() must get the same text as begin() even if the pane has changed
    // repository by then.
    const QString root = FileOps::localPath(pane.git()->root);
    GitStatusHub& hub = GitStatusHub::shared();
    if (!hub.begin(root)) {
        pane.setErrorMessage(repositoryBusy());
        return;
    }
    pane.setGitBusy(label);
    // Followed only on the GUI thread, where the pane can't vanish between the test and its use.
    QPointer<FileBrowserModel> self(&pane);
    (void)QtConcurrent::run([self, root, reloadFiles, work = std::move(work)] {
        // Stays empty after success and also after a cancellation, which is not reported as an
        // error.
        QString failure;
        try {
            work();
        } catch (const CancelledError&) {
        } catch (const AppError& e) {
            failure = e.message();
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        // The hub outlives every pane: the repository is released even when the pane is gone.
        MainThread::post(&GitStatusHub::shared(), [self, root, reloadFiles, failure] {
            // Comes before the refresh below, so that a new status run is not joined to one begun
            // before the operation ended.
            GitStatusHub::shared().end(root);
            if (!self)
                return;
            if (!failure.isEmpty())
                self->setErrorMessage(failure);
            self->setGitBusy(QString());
            // True for operations that change files on disk; the others touch only the index or
            // refs, so a new status is enough. It happens after a failure too, since the work may
            // have got part of the way.
            if (reloadFiles)
                AppEvents::postFilesChanged();
            else
                PaneGit::refresh(*self);
        });
    });
}

void PaneGit::stage(FileBrowserModel& pane, const QSet<QUrl>& urls)
{
    if (!pane.git())
        return;
    // Worked out here because the state belongs to the GUI thread. An empty list still goes on:
    // GitTool::stage() refuses it and the pane shows the message.
    const QStringList paths = repositoryPaths(pane, urls);
    const QString root = FileOps::localPath(pane.git()->root);
    perform(pane, tr("Aggiungo all'area di preparazione…"), false, [paths, root] { GitTool::stage(paths, root); });
}

void PaneGit::unstage(FileBrowserModel& pane, const QSet<QUrl>& urls)
{
    if (!pane.git())
        return;
    const QStringList paths = repositoryPaths(pane, urls);
    const QString root = FileOps::localPath(pane.git()->root);
    // Decides which git command is used, so it is copied with the root from the same state.
    const bool hasCommits = pane.git()->hasCommits;
    perform(pane, tr("Tolgo dall'area di preparazione…"), false,
        [paths, root, hasCommits] { GitTool::unstage(paths, root, hasCommits); });
}

void PaneGit::discard(FileBrowserModel& pane, const QSet<QUrl>& urls)
{
    if (!pane.git())
        return;
    const GitState state = *pane.git();
    const QString root = FileOps::localPath(state.root);
    // Which entries the selection means: a file its own entry, a folder every changed
    // entry inside it (an ignored one is not a change to throw away).
    QSet<QString> entries;
    for (const QUrl& url : urls) {
        const std::optional<QString> relative = relativeTo(state, url);
        if (!relative)
            continue;
        // Entries are named as git reported them: that is the spelling git knows.
        if (const auto own = state.entryPath(*relative)) {
            entries.insert(*own);
            continue;
        }
        // No entry and not a folder means an unchanged file, with nothing to discard. An empty
        // path is the top of the repository and is let through.
        if (FileOps::checkRegularFile(FileOps::nativePath(url)) != EISDIR && !relative->isEmpty())
            continue;
        // The slash keeps "src2/a" out when "src" is selected. For the top folder the prefix is
        // empty, and every entry begins with that.
        const QString prefix = relative->isEmpty() ? QString() : *relative + QLatin1Char('/');
        const QString composedPrefix = gitNormalizedPath(prefix);
        for (auto it = state.statuses.cbegin(); it != state.statuses.cend(); ++it) {
            if (it->badge() == GitBadge::ignored)
                continue;
            // The name on disk and the one in git may spell an accented letter differently, so the
            // normalized forms are compared too.
            if (it.key().startsWith(prefix) || gitNormalizedPath(it.key()).startsWith(composedPrefix))
                entries.insert(it.key());
        }
    }
    // Untracked files go to the Trash after the restore; files the last commit does not
    // hold (added, the new side of a rename or copy) go before it, since restoring
    // would delete them for good. A rename's old path is restored with it.
    QStringList untracked, newInIndex, restore;
    for (const QString& path : std::as_const(entries)) {
        const GitFileStatus status = state.statuses.value(path);
        const QString full = root + QLatin1Char('/') + path;
        // git restore does not know untracked files, so they must not enter its list: one unknown
        // path makes the whole command fail.
        if (status.index == QLatin1Char('?')) {
            untracked.append(full);
            continue;
        }
        // Before the first commit this holds for every tracked entry. An "A" in the second column
        // is a file added with intent only.
        const bool absentFromHead = !state.hasCommits || status.index == QLatin1Char('A') || status.worktree == QLatin1Char('A')
            || status.index == QLatin1Char('R') || status.index == QLatin1Char('C');
        // A file added and then deleted has nothing to move to the Trash, but it stays in the
        // restore list so that its index entry goes.
        if (absentFromHead && FileOps::entryExists(full))
            newInIndex.append(full);
        restore.append(path);
        // For a rename from old.txt to new.txt both names are restored: new.txt leaves the index
        // and old.txt comes back.
        if (const auto source = state.renameSources.constFind(path); source != state.renameSources.cend())
            restore.append(*source);
    }
    untracked.sort();
    newInIndex.sort();
    restore.sort();
    // Two copies can share one source, and a source may also be selected itself.
    restore.removeDuplicates();
    const bool hasCommits = state.hasCommits;
    perform(pane, tr("Annullo le modifiche…"), true, [root, untracked, newInIndex, restore, hasCommits] {
        for (const QString& path : newInIndex)
            trashOrThrow(path);
        if (!restore.isEmpty()) {
            // Without a HEAD there is nothing to restore from, so the entries are only taken out
            // of the index; the files themselves are in the Trash by now.
            if (hasCommits)
                GitTool::restore(restore, root);
            else
                GitTool::unstage(restore, root, false);
        }
        for (const QString& path : untracked)
            trashOrThrow(path);
    });
}

void PaneGit::switchTo(FileBrowserModel& pane, const QString& branch)
{
    if (!pane.git())
        return;
    const QString root = FileOps::localPath(pane.git()->root);
    perform(pane, tr("Cambio ramo…"), true, [branch, root] { GitTool::switchBranch(branch, root); });
}

void PaneGit::fetch(FileBrowserModel& pane)
{
    if (!pane.git())
        return;
    const QString root = FileOps::localPath(pane.git()->root);
    // No reload of files: a fetch changes only what is known of the remote, and the refresh brings
    // the new ahead and behind counts.
    perform(pane, tr("Fetch…"), false, [root] { GitTool::fetch(root); });
}

void PaneGit::pull(FileBrowserModel& pane)
{
    if (!pane.git())
        return;
    const QString root = FileOps::localPath(pane.git()->root);
    perform(pane, tr("Pull…"), true, [root] { GitTool::pull(root); });
}

void PaneGit::push(FileBrowserModel& pane)
{
    if (!pane.git() || pane.git()->isDetached)
        return;
    // The whole state is copied, because GitTool::push() chooses its command from the branch and
    // the upstream.
    const GitState state = *pane.git();
    perform(pane, tr("Push…"), false, [state] { GitTool::push(state); });
}

// Follows the same steps as perform(), but the outcome goes to `done` and not to the pane's error
// message: none means success. `done` is called once on each path, also when the pane is gone by
// the end.
void PaneGit::commit(
    FileBrowserModel& pane, const QString& message, bool stageAll, std::function<void(std::optional<QString>)> done)
{
    auto finish = [done](std::optional<QString> error) {
        if (done)
            done(std::move(error));
    };
    if (!pane.git()) {
        finish(tr("Questa cartella non è in un repository Git."));
        return;
    }
    const QString root = FileOps::localPath(pane.git()->root);
    GitStatusHub& hub = GitStatusHub::shared();
    // The pane is tested first, so begin() is not called, and nothing is left claimed, when the
    // pane itself is busy.
    if (!pane.gitBusy().isEmpty() || !hub.begin(root)) {
        finish(repositoryBusy());
        return;
    }
    pane.setGitBusy(tr("Creo il commit…"));
    QPointer<FileBrowserModel> self(&pane);
    (void)QtConcurrent::run([self, root, message, stageAll, finish] {
        std::optional<QString> failure;
        try {
            GitTool::commit(message, stageAll, root);
        } catch (const AppError& e) {
            failure = e.message();
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        MainThread::post(&GitStatusHub::shared(), [self, root, failure, finish] {
            GitStatusHub::shared().end(root);
            if (self) {
                self->setGitBusy(QString());
                PaneGit::refresh(*self);
            }
            // Outside the test for the pane, so whoever waits for the result gets it in any case.
            finish(failure);
        });
    });
}

// Writes the committed version to a new cache folder and pairs it with the file on disk. The pair
// passed to `done` lives only for that call, so a receiver has to copy it. Once the pane is gone
// `done` is not called.
void PaneGit::diffPair(FileBrowserModel& pane, const QUrl& url, std::function<void(const DiffPair*, const QString&)> done)
{
    auto fail = [done](const QString& error) {
        if (done)
            done(nullptr, error);
    };
    if (!pane.git()) {
        fail(notInRepository());
        return;
    }
    const GitState state = *pane.git();
    const std::optional<QString> relative = state.relativePath(url);
    if (!relative || relative->isEmpty()) {
        fail(notInRepository());
        return;
    }
    const std::optional<QString> entryPath = state.entryPath(*relative);
    // A file without an entry is unchanged and gets a default status; it can still be compared.
    const GitFileStatus entry = entryPath ? state.statuses.value(*entryPath) : GitFileStatus();
    if (entryPath && (entry.index == QLatin1Char('?') || entry.index == QLatin1Char('A'))) {
        fail(tr("Il file è nuovo: non c'è una versione precedente con cui confrontarlo."));
        return;
    }
    QPointer<FileBrowserModel> self(&pane);
    (void)QtConcurrent::run([self, state, relative = *relative, url, done] {
        DiffPair pair;
        QString failure;
        try {
            // Read before the folder is made, so a file the last commit does not hold leaves no
            // empty folder behind.
            const QByteArray committed = GitTool::headContent(relative, FileOps::localPath(state.root));
            const QString folder = GitTool::makeDiffFolder();
            const QFileInfo info(url.toLocalFile());
            // "notes.tar.gz" splits into "notes.tar" and "gz". For ".gitignore" the base would be
            // empty, so the whole name is the base and there is no suffix.
            const QString base = info.completeBaseName().isEmpty() ? info.fileName() : info.completeBaseName();
            const QString suffix = info.completeBaseName().isEmpty() ? QString() : info.suffix();
            // Puts the tag before the suffix, as in "a (ultimo commit).txt", so the copy keeps the
            // file's extension.
            auto named = [&](const QString& tag) {
                return folder + QLatin1Char('/') + base + tag + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
            };
            auto write = [](const QString& path, const QByteArray& bytes) {
                QFile file(path);
                // NewOnly refuses to write over an existing file. The flush brings out a full disk
                // here, where it can be reported, and not when the file is closed.
                if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(bytes) != bytes.size() || !file.flush())
                    throw AppError(tr("Impossibile scrivere «%1»: %2").arg(path, FileOps::errorText(file)));
            };
            const QString copy = named(tr(" (ultimo commit)"));
            write(copy, committed);
            pair.left = QUrl::fromLocalFile(copy);
            if (FileOps::entryExists(FileOps::nativePath(url))) {
                pair.right = url;
            } else {
                const QString placeholder = named(tr(" (eliminato)"));
                // A deleted file is compared with an empty one, so all of its content shows as
                // removed.
                write(placeholder, {});
                pair.right = QUrl::fromLocalFile(placeholder);
            }
            // What a later purge may take: these copies, as written.
            CacheEntries::record(GitTool::diffCacheRoot(), QFileInfo(folder).fileName());
        } catch (const AppError& e) {
            failure = e.message();
        }
        MainThread::post(&GitStatusHub::shared(), [self, pair, failure, done] {
            if (!self || !done)
                return;
            if (failure.isEmpty())
                done(&pair, QString());
            else
                done(nullptr, failure);
        });
    });
}

void PaneGit::showChanges(FileBrowserModel& pane, const QUrl& url, const OpenWindowAction& openWindow)
{
    QPointer<FileBrowserModel> self(&pane);
    diffPair(pane, url, [self, openWindow](const DiffPair* pair, const QString& error) {
        if (!self)
            return;
        if (!pair) {
            self->setErrorMessage(error);
            return;
        }
        if (openWindow)
            openWindow(QStringLiteral("diff"), QVariant::fromValue(*pair));
    });
}

void PaneGit::install()
{
    // The hook holds one function, so assigning it replaces whatever was there.
    PaneHooks::shared().listed = [](FileBrowserModel* pane) { refresh(*pane); };
}

double PaneGit::nameOpacity(const FileBrowserModel& pane, const QUrl& url)
{
    // Tested first, so a file that is both cut and ignored gets 0.4.
    if (pane.cutURLs().contains(url))
        return 0.4;
    const auto it = pane.gitBadges().constFind(url);
    if (it != pane.gitBadges().cend() && it.value() == GitBadge::ignored)
        return 0.5;
    return 1.0;
}
