#pragma once

#include "GitTool.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// The program's one door to repository state, on the GUI thread. Panes inside one
// repository that ask at about the same time share one `git status`: a run still going
// is joined as long as nothing changed since it started (a change of files, or a Git
// operation ending, starts the next run afresh). It also knows which repositories have
// an operation running, so that two panes never change one repository at once.
class GitStatusHub final : public QObject
{
    Q_OBJECT
public:
    static GitStatusHub& shared();

    // Calls `done` on the GUI thread with the state of the repository holding `folder`
    // (none outside one), unless `context` is gone or `cancelled` was set meanwhile.
    using Flag = std::shared_ptr<std::atomic_bool>;
    void state(const QString& folder, QObject* context, const Flag& cancelled, std::function<void(std::optional<GitState>)> done);

    // Marks a repository as being changed by an operation; false when one already runs.
    bool begin(const QString& root);
    void end(const QString& root);
    bool isBusy(const QString& root) const { return m_busy.contains(root); }

    // Something in the repositories may have changed: runs that started before this are
    // no longer shared with new callers.
    void invalidate() { ++m_sequence; }

    // How many status runs have started, and how many callers wait on the one of a
    // repository now (for tests and benchmarks).
    int statusRuns() const { return m_statusRuns; }
    int waiting(const QUrl& root) const;

private:
    GitStatusHub();
    struct Run;
    void join(const QUrl& root, QObject* context, const Flag& cancelled, std::function<void(std::optional<GitState>)> done);

    quint64 m_sequence = 0;
    QHash<QString, std::shared_ptr<Run>> m_runs; // the newest run of each repository
    QSet<QString> m_busy;
    int m_statusRuns = 0;
};
