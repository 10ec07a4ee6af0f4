#pragma once

#include "GitState.h"

#include "core/base/AppError.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

// A failure of the Git layer: one Italian text, shown as it stands.
class GitError : public AppError
{
public:
    using AppError::AppError;
};

// Asked, from the worker thread, whether to stop a running git: when it answers true
// git's process group is ended and the call throws CancelledError.
using GitCancel = std::function<bool()>;

// Everything that runs the system's git. Every call blocks: run it on a worker thread,
// never on the GUI thread. git is always run with an argument vector, no terminal, no
// prompt for passwords or editors, names taken literally (never as pathspec magic) and
// none of the caller's GIT_DIR-family variables, so the folder passed is the one used.
namespace GitTool
{

struct Output {
    int status = 0; // 128 when git was ended by a signal
    bool crashed = false; // ended by a signal it did not ask for
    QByteArray stdoutBytes; // unchanged
    QString stderrText; // decoded, trimmed
    QString text() const { return QString::fromUtf8(stdoutBytes); }
};

// The git program; "/usr/bin/git" unless a test points elsewhere.
QString executable();
void setExecutableForTesting(const QString& path);
bool isAvailable();

// Runs git in `directory`. A non-zero exit is returned, not thrown. Throws AppError when
// git can't start, GitError when the time limit passes, CancelledError when cancelled.
Output run(
    const QStringList& arguments, const QString& directory, double timeoutSeconds, bool readOnly, const GitCancel& cancel = {});
// As run(), never read-only; a non-zero exit throws GitError with friendly().
Output runChecked(const QStringList& arguments, const QString& directory, double timeoutSeconds, const GitCancel& cancel = {});
// git's English failure text turned into Italian advice, followed by git's own text.
QString friendly(const QString& text, int status);

// `git status --porcelain=v1 -z --branch` output read into a state.
GitState parse(const QByteArray& output, const QUrl& root);

// The queries never throw: none or empty on any failure.
std::optional<QUrl> root(const QString& folder, const GitCancel& cancel = {});
std::optional<GitState> state(const QString& folder, const GitCancel& cancel = {});
// The state of the repository whose top folder is `root`.
std::optional<GitState> stateOfRoot(const QUrl& root, const GitCancel& cancel = {});
QStringList branches(const QString& repository, const GitCancel& cancel = {});

// The commands throw GitError (or AppError, CancelledError). None of them runs git with
// an empty list of paths: that would act on the whole repository.
void stage(const QStringList& paths, const QString& directory);
void unstage(const QStringList& paths, const QString& directory, bool hasCommits);
// Throws away the changes of tracked paths (restored from the last commit).
void restore(const QStringList& paths, const QString& directory);
QString commit(const QString& message, bool stageAll, const QString& directory);
void push(const GitState& state);
void pull(const QString& directory);
void fetch(const QString& directory);
void switchBranch(const QString& branch, const QString& directory);
QByteArray headContent(const QString& relativePath, const QString& directory);

// The folder that holds the committed copies shown by "Mostra le modifiche": one entry
// (CacheEntries) per comparison, held by this process from before it is made to its end.
QString diffCacheRoot();
// Makes a new entry of that folder, held and not yet recorded; its path, or an Italian
// error.
QString makeDiffFolder();
// Removes the entries nobody uses that are as they were made (CacheEntries::purge).
void purgeDiffCache();

} // namespace GitTool
