#pragma once

#include "ConflictResolution.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <future>
#include <memory>
#include <optional>

class JobControl;
class TransferQueue;
struct stat;

// One job of the transfer queue: a copy or move of local items (each with the folder it
// goes into), or a titled task run for another subsystem. The job lives on the GUI
// thread: its published members change only there, and its signals are emitted there.
// The work runs on a background thread and reaches the job through the GUI thread,
// except `askConflict`, which a worker calls from its own thread and which blocks that
// thread (never the GUI thread) until the panel, a preset or a cancel answers.
//
// Create jobs with TransferJob::make(...): the shared pointer it returns releases the
// object on the GUI thread whatever thread drops the last reference.
class TransferJob final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString currentName READ currentName NOTIFY currentNameChanged)
    Q_PROPERTY(QString title READ title CONSTANT)
public:
    enum class Kind { copy, move, task };
    Q_ENUM(Kind)

    struct State {
        enum Case { waiting, running, paused, finished, cancelled, failed };
        Case value = waiting;
        QString message; // the user-visible failure text of `failed`, or the notice of a `finished` or `cancelled` task

        State() = default;
        State(Case c) // NOLINT: a case converts, so `state() == State::running` reads well
            : value(c)
        {
        }
        static State failure(QString message)
        {
            State s(failed);
            s.message = std::move(message);
            return s;
        }
        bool isFinal() const { return value == finished || value == cancelled || value == failed; }
        bool operator==(const State& other) const
        {
            return value == other.value && (value != failed || message == other.message);
        }
    };

    // The question shown to the user while the worker waits.
    struct Conflict {
        QString name;
        bool isDirectory = false;
        bool operator==(const Conflict&) const = default;
    };

    // An item as a comparison of two folders saw it: nothing at all (`present` false), or
    // a folder or not, a file's size, and the date to the millisecond as the comparison
    // reads it (none: unknown, which matches nothing). `shown` names it to the user.
    struct Compared {
        bool present = false;
        bool isDirectory = false;
        std::optional<qint64> size {}; // none: unknown, which matches no file
        std::optional<qint64> modifiedMs {};
        QString shown {};
        bool operator==(const Compared&) const = default;
        // Whether the item read by lstat() into `st` still is as compared: the same kind,
        // a file the same size, the same date. A folder's own date changes when an entry
        // is added to it or taken from it.
        bool matches(const struct stat& st) const;
    };

    // One item to transfer and the folder it goes into (local file URLs). With `target`
    // (a folder sync's copy) the item of the source's name in the folder is replaced only
    // while it is still as compared, and a name that was free is taken only while it is
    // free: else the item is left alone and the job's end names it among the items changed
    // since the comparison.
    struct Pair {
        QUrl source;
        QUrl folder;
        std::optional<Compared> target {};
        bool operator==(const Pair&) const = default;
    };

    // The job's work, run to its end on the job's background thread.
    using Runner = std::function<void()>;

    // `title` is the custom title (none: built from the pairs); `preset` answers every
    // conflict of the job without asking (none: ask).
    TransferJob(Kind kind, QList<Pair> pairs, std::optional<QString> title = std::nullopt,
        std::optional<ConflictResolution> preset = std::nullopt);
    // Each source paired with `destination`, in order; no title; the preset is
    // TransferSettings::conflictPreset() read now.
    TransferJob(Kind kind, const QList<QUrl>& sources, const QUrl& destination);
    ~TransferJob() override;

    static std::shared_ptr<TransferJob> make(Kind kind, QList<Pair> pairs, std::optional<QString> title = std::nullopt,
        std::optional<ConflictResolution> preset = std::nullopt);
    static std::shared_ptr<TransferJob> make(Kind kind, const QList<QUrl>& sources, const QUrl& destination);

    // "3 elementi sono cambiati dopo il confronto e non sono stati toccati": the heading of
    // the items a sync left alone because they changed after its comparison.
    static QString changedSinceComparison(qsizetype count);
    // That heading and a colon, then the items' names, one a line.
    static QString changedSinceComparison(const QStringList& names);

    // What a job that did not do everything ends with: every item it failed on, each on a
    // line of its own with its reason ("«a.txt»: Permesso negato."), under a heading that
    // counts them when there are several; then the items a sync could not copy because
    // their name is held by another spelling on a volume that ignores letter case
    // ("«doc.txt» (c'è «DOC.txt»)"), and the items it left because they changed after its
    // comparison, each under its own heading. Nothing is cut: the activity log keeps the
    // whole text, and the transfer panel shows its first lines.
    static QString problemsText(
        Kind kind, const QStringList& failures, const QStringList& otherSpellings, const QStringList& changed);

    QUuid id() const { return m_id; }
    Kind kind() const { return m_kind; }
    const QList<Pair>& pairs() const { return m_pairs; }
    std::optional<QString> customTitle() const { return m_customTitle; }
    bool indeterminate() const { return m_indeterminate; }
    // Shared with whatever does the job's work; lives as long as the job or longer.
    JobControl& control() const { return *m_control; }
    std::shared_ptr<JobControl> sharedControl() const { return m_control; }

    State state() const { return m_state; }
    std::optional<QDateTime> startedAt() const { return m_startedAt; }
    double progress() const { return m_progress; }
    QString currentName() const { return m_currentName; }
    std::optional<Conflict> conflict() const { return m_conflict; }
    std::optional<ConflictResolution> applyToAll() const { return m_applyToAll; }
    const Runner& runner() const { return m_runner; }
    // Items of a sync left alone before its copies were queued, because they changed after
    // the comparison: the job's end names them with those its worker leaves for the same
    // reason, under one heading. Set before the job is queued.
    const QStringList& changedBeforeQueued() const { return m_changedBeforeQueued; }
    void setChangedBeforeQueued(QStringList names) { m_changedBeforeQueued = std::move(names); }

    // "Copia «a.txt» in «Documenti»", "Sposta 12 elementi", or the custom title.
    QString title() const;
    // Running or paused.
    bool isActive() const { return m_state.value == State::running || m_state.value == State::paused; }
    // True while a worker waits for an answer to `conflict`.
    bool hasPendingQuestion() const { return m_continuation != nullptr; }

    // GUI thread. Only a running or paused job: inverts the pause flag and the state.
    void togglePause();
    // GUI thread. Asks the work to stop (the state changes when it has stopped) and
    // answers a pending question with cancel.
    void cancel();
    // GUI thread. Answers the pending question; with `all` (and an answer other than
    // cancel) the answer also settles every later conflict of this job.
    void resolve(ConflictResolution answer, bool all);

    // Worker thread only (never the GUI thread). Returns `applyToAll` when set; else
    // publishes `conflict` and blocks until `resolve` answers. A cancelled job, or a job
    // whose GUI thread is gone, gets `cancel`.
    ConflictResolution askConflict(const QString& name, bool isDirectory);

    // GUI thread: the setters the queue and the worker publish through.
    void setState(const State& state);
    void setProgress(double progress);
    void setCurrentName(const QString& name);

signals:
    void stateChanged();
    void progressChanged();
    void currentNameChanged();
    void conflictChanged();

private:
    friend class TransferQueue;
    void beginQuestion(const QString& name, bool isDirectory, const std::shared_ptr<std::promise<ConflictResolution>>& answer);

    QUuid m_id;
    Kind m_kind;
    QList<Pair> m_pairs;
    std::optional<QString> m_customTitle;
    bool m_indeterminate = false;
    std::shared_ptr<JobControl> m_control;
    State m_state;
    Runner m_runner;
    std::optional<QDateTime> m_startedAt;
    double m_progress = 0;
    QString m_currentName;
    std::optional<Conflict> m_conflict;
    std::optional<ConflictResolution> m_applyToAll;
    std::shared_ptr<std::promise<ConflictResolution>> m_continuation;
    std::function<void(bool)> m_onFinish; // a task job's completion
    bool m_dismissed = false; // no longer listed: no row can answer a question
    QStringList m_changedBeforeQueued;
};
