#pragma once

#include "core/remote/RemoteReplaceRecord.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class CacheLocks;

// Editing a server file with any local application: the file is downloaded into a
// private folder of the cache, opened, and watched once a second; when a change has
// settled (the same changed date and size at two steps in a row) the copy is sent back.
// Before sending, the server's file must still be what was last seen there as ours (its
// date, its size and the version tag WebDAV and S3 give): any other state, a change made
// meanwhile, is shown to the user, who may keep it. What an upload makes ours is only what
// it wrote, as the upload itself learnt it (RemoteClient::written()), never a state read
// back afterwards, which another writer's change could already be. Downloads and uploads are task jobs of
// the transfer queue with clients of their own. GUI thread only.
//
// Edits are never lost: stopping a session whose copy was not sent asks first, a failing
// upload is tried again after 2 s, 4 s, … up to 5 minutes, and the purge of the cache at
// start keeps every copy that changed after its download (and says so). Each folder of the
// cache holds the session's lock for as long as the session lives, and a record of what
// was made in it: a purge or a stop removes only those files, unchanged, and never a
// folder another process (another instance, even a stopped one) still uses.
class RemoteEditing final : public QObject
{
    Q_OBJECT
public:
    struct Signature {
        QDateTime modified;
        qint64 size = 0;
        bool operator==(const Signature&) const = default;
    };
    // A file's state on its server as far as it can be told without reading it.
    struct ServerState {
        std::optional<QDateTime> modified;
        quint64 size = 0;
        QString tag; // WebDAV's and S3's ETag; empty elsewhere
        bool operator==(const ServerState&) const = default;
        // Whether `now` is this state: the same size, and the same date and tag wherever this
        // one knows them (an upload may know what it wrote by its tag alone). A state that
        // knows neither matches nothing.
        bool matches(const ServerState& now) const;
    };
    struct Session {
        enum class Status { watching, uploading, skipped, failed };
        QUuid id;
        QUrl remote;
        QString local;
        Status status = Status::watching;
        QString message; // the text of `failed`
        QDateTime lastSync;
        bool uploaded = false; // an edit has been sent back since the download
        // What the server holds that is known to be ours: the state the server showed before
        // and after the download, or what the last upload wrote. None when that can't be
        // told: the next upload asks.
        std::optional<ServerState> onServer;
        // The new content of a failed upload whose replacement on the server was cut between
        // two steps (over SFTP), as the server described it once written whole: the next
        // connection may finish that replacement, and a file that is then this very one is
        // ours. None after any other end of an upload.
        std::optional<RemoteReplaceRecord::Identity> leftReplace;
        Signature signature; // what the server holds: the copy as downloaded or last sent
        std::optional<Signature> declined; // a state the user chose not to send: not offered again, still unsent
        std::optional<Signature> pending;
        int failures = 0; // uploads failed in a row
        QDateTime retryAt; // no new upload before this, after failures
        bool once = false; // a kept copy sent back (sendKept): it ends with its upload
        bool operator==(const Session&) const = default;
    };

    static RemoteEditing& shared();
    explicit RemoteEditing(QObject* parent = nullptr);
    ~RemoteEditing() override;

    // Instead of launching an application (tests): (local copy, application id or empty).
    std::function<void(const QString& local, const QString& application)> launchHook;
    // Asks whether to overwrite a file changed on the server: the file's name, then the
    // answer (true = overwrite), given later on the GUI thread. Installed by the views;
    // without it nothing is overwritten.
    std::function<void(const QString& name, std::function<void(bool)> answer)> askOverwrite;
    // Asks whether to stop a session whose latest edits are not on the server yet.
    std::function<void(const QString& name, std::function<void(bool)> answer)> askDiscard;
    // Tests: runs on the upload's job thread once the file is sent and before the server's
    // state is read back (the window in which another writer's change must not pass for ours).
    std::function<void(const QString& remotePath)> uploadedHook;

    const QList<Session>& sessions() const { return m_sessions; }
    // Whether the session's copy holds edits its server has not received (being sent,
    // failed, declined, or saved and not yet sent).
    static bool hasUnsentEdits(const Session& session);
    // The sessions with unsent edits, those being sent included: quitting would leave them
    // unsent, in their copies.
    int waitingEdits() const;
    // The sessions whose edits a job of the transfer queue is sending now (among the
    // queue's unfinished jobs, and among waitingEdits()).
    int uploadingEdits() const;

    // Starts editing the remote file, or opens again the copy of a file already edited.
    void open(const QUrl& url, const QString& application = {});
    // Stops a session, asking first when its copy holds edits not yet sent.
    void requestStop(const QUuid& id);
    // Stops watching and deletes the copy, its record and its folder; whatever else was
    // saved in the folder stays, and filesKept() names it.
    void stop(const QUuid& id);
    // One watch step (the timer's).
    void tick();

    // Files that a purge or a stop found beside a copy and left where they are.
    struct KeptFiles {
        QString folder;
        QStringList names; // below the folder; none: the folder as a whole
        bool operator==(const KeptFiles&) const = default;
    };

    // The first call of a run deletes the copies of earlier runs that are as they were
    // downloaded or last sent, with their records and folders, and passes by the folders
    // another process still uses. The copies changed after that stay: their paths are
    // returned (and kept in keptCopies()). Anything else found in a folder stays too, listed
    // in keptFiles().
    QStringList purgeCache();
    const QStringList& keptCopies() const { return m_kept; }
    // The server file a kept copy belongs to; none for a copy whose record doesn't say.
    QUrl keptRemote(const QString& copy) const { return m_keptRemotes.value(copy); }
    const QList<KeptFiles>& keptFiles() const { return m_keptFiles; }
    static QString cacheRoot();

    // Sends a kept copy back over the server file it belongs to, with the check of every
    // save-back: the server's file must still be what the copy's record last saw there as
    // ours, or askOverwrite() asks. The copy goes once it is sent (keptSent() tells how it
    // ended); until then it stays kept. Returns why it can't be sent (its record names no
    // server file, the server is not connected, another process holds it), none when the
    // upload is queued.
    std::optional<QString> sendKept(const QString& copy);
    // Lets a kept copy go: the copy is moved to the Trash, then its record and its folder
    // are removed (what else is in the folder stays, and filesKept() names it). Returns why
    // it could not, none once done.
    std::optional<QString> dropKept(const QString& copy);

    // The wait before the next upload after `failures` failed ones: 2 s, 4 s, … 300 s.
    static int backoffSeconds(int failures);

    static std::optional<Signature> signature(const QString& local);

signals:
    void sessionsChanged();
    // The purge kept copies holding edits that never reached their server (emitted
    // later, so that a window opened meanwhile can tell the user). Each copy is told once:
    // one an earlier start told, still as it was then, is kept without a word.
    void copiesKept(const QStringList& paths);
    // A purge or a stop left files in a copy's folder that it did not make, or that changed
    // since (emitted later by the purge, at once by a stop). Each is told once, as copies are.
    void filesKept(const QString& folder, const QStringList& names);
    // A kept copy's upload (sendKept) ended: sent (and the copy gone), or not, with why.
    void keptSent(const QString& copy, bool sent, const QString& message);

private:
    struct Cleared; // what clearing a folder left

    void upload(const QUuid& id, const Signature& signature);
    void launch(const QString& local, const QString& application);
    Session* find(const QUuid& id);
    void startTimer();
    // Removes from a copy's folder what the session made there and is still as made (the
    // copy named `givenUp` whatever it holds: its session was stopped), then the folder
    // when it ends empty.
    Cleared clearFolder(const QString& folder, const QString& givenUp = {});
    // `state`: what the server holds that is known to be ours, none when unknown.
    bool writeMarker(
        const QString& local, const QUrl& remote, const Signature& signature, const std::optional<ServerState>& state);
    // The end of a kept copy's upload (sendKept).
    void endKeptSend(Session session, bool finished, const std::optional<ServerState>& state, const QString& failure,
        bool skipped, const Signature& sig);
    // Tells that `names` in `folder` (none: the folder as a whole) stay, once.
    void tellKeptFiles(const QString& folder, const QStringList& names);
    // The record of what was told (ToldItems).
    static QString toldFile();

    QList<Session> m_sessions;
    QTimer m_timer;
    bool m_purged = false;
    QStringList m_kept;
    QHash<QString, QUrl> m_keptRemotes;
    QList<KeptFiles> m_keptFiles;
    // This object's own locks: one per session's folder, from before the folder exists
    // until the session stops.
    std::unique_ptr<CacheLocks> m_locks;
};
