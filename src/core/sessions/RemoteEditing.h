#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>

// Editing a server file with any local application: the file is downloaded into a
// private folder of the cache, opened, and watched once a second; when a change has
// settled (the same changed date and size at two steps in a row) the copy is sent back.
// Before sending, a change made meanwhile on the server is shown to the user, who may
// keep it. Downloads and uploads are task jobs of the transfer queue with clients of
// their own. GUI thread only.
//
// Edits are never lost: stopping a session whose copy was not sent asks first, a failing
// upload is tried again after 2 s, 4 s, … up to 5 minutes, and the purge of the cache at
// start keeps every copy that changed after its download (and says so).
class RemoteEditing final : public QObject
{
    Q_OBJECT
public:
    struct Signature {
        QDateTime modified;
        qint64 size = 0;
        bool operator==(const Signature&) const = default;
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
        std::optional<QDateTime> remoteModified;
        Signature signature; // what the server holds: the copy as downloaded or last sent
        std::optional<Signature> declined; // a state the user chose not to send: not offered again, still unsent
        std::optional<Signature> pending;
        int failures = 0; // uploads failed in a row
        QDateTime retryAt; // no new upload before this, after failures
        bool operator==(const Session&) const = default;
    };

    static RemoteEditing& shared();
    explicit RemoteEditing(QObject* parent = nullptr);

    // Instead of launching an application (tests): (local copy, application id or empty).
    std::function<void(const QString& local, const QString& application)> launchHook;
    // Asks whether to overwrite a file changed on the server: the file's name, then the
    // answer (true = overwrite), given later on the GUI thread. Installed by the views;
    // without it nothing is overwritten.
    std::function<void(const QString& name, std::function<void(bool)> answer)> askOverwrite;
    // Asks whether to stop a session whose latest edits are not on the server yet.
    std::function<void(const QString& name, std::function<void(bool)> answer)> askDiscard;

    const QList<Session>& sessions() const { return m_sessions; }
    // Whether the session's copy holds edits its server has not received (being sent,
    // failed, declined, or saved and not yet sent).
    static bool hasUnsentEdits(const Session& session);
    // The sessions with unsent edits that no job of the transfer queue is sending now:
    // quitting would leave them unsent.
    int waitingEdits() const;

    // Starts editing the remote file, or opens again the copy of a file already edited.
    void open(const QUrl& url, const QString& application = {});
    // Stops a session, asking first when its copy holds edits not yet sent.
    void requestStop(const QUuid& id);
    // Stops watching and deletes the copy.
    void stop(const QUuid& id);
    // One watch step (the timer's).
    void tick();

    // The first call of a run deletes the copies of earlier runs, except those changed
    // after their download: their paths are returned (and kept in keptCopies()).
    QStringList purgeCache();
    const QStringList& keptCopies() const { return m_kept; }
    // The server file a kept copy belongs to; none for a copy whose record doesn't say.
    QUrl keptRemote(const QString& copy) const { return m_keptRemotes.value(copy); }
    static QString cacheRoot();

    // The wait before the next upload after `failures` failed ones: 2 s, 4 s, … 300 s.
    static int backoffSeconds(int failures);

    static std::optional<Signature> signature(const QString& local);

signals:
    void sessionsChanged();
    // The purge kept copies holding edits that never reached their server (emitted
    // later, so that a window opened meanwhile can tell the user).
    void copiesKept(const QStringList& paths);

private:
    void upload(const QUuid& id, const Signature& signature);
    void launch(const QString& local, const QString& application);
    Session* find(const QUuid& id);
    void startTimer();

    QList<Session> m_sessions;
    QTimer m_timer;
    bool m_purged = false;
    QStringList m_kept;
    QHash<QString, QUrl> m_keptRemotes;
};
