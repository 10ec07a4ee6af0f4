#pragma once

#include "RemoteSession.h"
#include "core/remote/RemoteConfig.h"
#include "core/remote/RemoteEndpoint.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>

#include <memory>

class RemoteClient;

// The live sessions of the whole program, at most one per server (scheme, user, host
// and port), and the one place where remote clients are made. Lives on the GUI thread;
// session() may be called from any thread, connect() only from a background thread.
//
// Endpoints are compared with the host as URLs give it (lower case): a connection saved
// with the host "NAS.Local" is the session of the pane URLs "sftp://…@nas.local/…".
class RemotePool final : public QObject
{
    Q_OBJECT
public:
    static RemotePool& shared();

    // The live session of the endpoint, or null.
    std::shared_ptr<RemoteSession> session(const RemoteEndpoint& endpoint) const;
    // Whether the endpoint has a session whose server answers (RemoteSession::isReachable):
    // what the sidebar shows as connected.
    bool isConnected(const RemoteEndpoint& endpoint) const;
    // Whether the endpoint has a session whose server is out of reach now.
    bool isDown(const RemoteEndpoint& endpoint) const;
    // The endpoints of every live session.
    QList<RemoteEndpoint> endpoints() const;

    // Opens a client, resolves its home folder (and, except for SFTP, lists a folder once,
    // so a wrong password or bucket fails here: `probe` when given, such as the saved start
    // folder of a WebDAV share that lives below the server's root, else the home folder)
    // and keeps the session under the endpoint, closing a session it replaces. Returns the
    // home path. Background threads only.
    QString connect(RemoteConfig config, const QString& probe = {});
    // Removes the endpoint's session; its client closes once its queued calls have run.
    void disconnect(const RemoteEndpoint& endpoint);
    // Closes every session (for tests and the end of the program).
    void disconnectAll();

    // A new client for the configuration, not kept anywhere: the caller closes it. For
    // SFTP it is connected and signed in; the libcurl clients contact no server yet.
    static std::unique_ptr<RemoteClient> makeClient(const RemoteConfig& config);

    // Checks the host key an SFTP server presents against the accepted ones, signing
    // nobody in; throws SFTPKnownHosts::Unknown or Changed, or the connection's error.
    // Background threads only.
    static void checkHostKey(const RemoteConfig& config);

    // The endpoint as the pool keys it: the host as a URL gives it.
    static RemoteEndpoint canonical(RemoteEndpoint endpoint);

signals:
    // The set of live sessions, or whether their servers answer, may have changed
    // ("brivelSFTPConnectionsChanged"); always emitted later, on the GUI thread.
    void changed();

private:
    RemotePool();
    void notify();

    mutable QMutex m_lock; // guards m_sessions only
    QHash<RemoteEndpoint, std::shared_ptr<RemoteSession>> m_sessions;
};
