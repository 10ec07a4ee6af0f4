#pragma once

#include "SessionBus.h"

#include <QProcess>
#include <QString>

#include <memory>

// A private D-Bus session bus with the GVfs daemon on it, as a desktop session has, so
// that GIO mounts SMB shares and shows them under $XDG_RUNTIME_DIR/gvfs (FUSE). start()
// points this process's DBUS_SESSION_BUS_ADDRESS at the bus: call it before any GIO use.
// With `ownBus` false the daemon joins the bus already named there (a SecretService's).
// Stopping unmounts the FUSE folder and ends both daemons by their own pids.
class GvfsSession final
{
public:
    GvfsSession() = default;
    ~GvfsSession();
    GvfsSession(const GvfsSession&) = delete;
    GvfsSession& operator=(const GvfsSession&) = delete;

    bool start(bool ownBus = true);
    void stop();
    QString error() const { return m_error; }
    // The FUSE folder under which GVfs shows its mounts.
    static QString fuseDir();

private:
    QString m_error;
    SessionBus m_bus;
    std::unique_ptr<QProcess> m_gvfsd;
};
