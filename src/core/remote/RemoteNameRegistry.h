#pragma once

#include "core/remote/RemoteEndpoint.h"

#include <QMutex>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class RemoteClient;

// The server names that jobs of this program are about to place. A job holds the name it
// chose from the moment it found it free until its item stands there (or the job failed
// or stopped), so a second job of the program never chooses the same name meanwhile and
// takes the next free one instead: no server has a "write only when new" that every
// protocol offers, and a check one round trip before placing leaves a gap two jobs can
// both pass. One registry for every job and session, keyed by the server's endpoint and
// the path. Other programs writing into the same folder at the same instant are not seen.
class RemoteNameRegistry final
{
public:
    // A held name, given back when the object goes.
    class Reservation final
    {
    public:
        Reservation(Reservation&& other) noexcept;
        Reservation& operator=(Reservation&& other) noexcept;
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;
        ~Reservation();

        // The server path held.
        const QString& path() const { return m_path; }

    private:
        friend class RemoteNameRegistry;
        Reservation(QString key, QString path);
        void release() noexcept;

        QString m_key; // empty once given back (or moved from)
        QString m_path;
    };

    static RemoteNameRegistry& shared();

    // Holds `path` on the server `endpoint`; none when another caller holds it already.
    std::optional<Reservation> tryReserve(const RemoteEndpoint& endpoint, const QString& path);
    // The first of `path` and its siblings named " 2", " 3"… before the extension that no
    // one holds and nothing stands at on the server (asked through `client`, after the
    // name is held), held for the caller. A failure of the client is thrown, and so is what
    // `checkpoint` throws (a cancel of the caller's job), called before each name is asked
    // about; past FileNaming::maxNumberedNames taken names the search gives up.
    Reservation reserveFree(
        const RemoteEndpoint& endpoint, const QString& path, RemoteClient& client, const std::function<void()>& checkpoint = {});
    // Where a client places an item the caller chose `path` for (and, as a job of ours,
    // holds): `path` while nothing stands there, else, taken meanwhile, the next free name
    // as reserveFree gives it, held in `held` until the item is placed.
    QString placeable(
        const RemoteEndpoint& endpoint, const QString& path, RemoteClient& client, std::optional<Reservation>& held);
    bool isReserved(const RemoteEndpoint& endpoint, const QString& path) const;

private:
    RemoteNameRegistry() = default;
    static QString keyOf(const RemoteEndpoint& endpoint, const QString& path);

    mutable QMutex m_lock;
    QSet<QString> m_held;
};
