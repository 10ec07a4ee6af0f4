#pragma once

#include "core/remote/RemoteEndpoint.h"
#include "core/remote/RemoteNameRegistry.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class RemoteClient;

// Copies and moves with a remote end, as task jobs of the transfer queue: one upload of
// the local sources, one download per source server, a server-side move for items that
// move inside one server, and a relay for every other server-to-server copy. Each job
// opens clients of its own from the configuration of the server's live session (only
// the server-side move runs on the session's own client), so browsing goes on beside it.
// Names already taken at the destination, or chosen by another job of the program that
// has not placed its item yet, are never replaced: " 2", " 3"… are added.
namespace RemoteTransfers
{
// GUI thread; queues the jobs and returns at once. An Italian text when nothing could be
// queued (a destination without host or user, a source name that can't be one entry).
std::optional<QString> transfer(const QList<QUrl>& sources, const QUrl& destination, bool move);

// A free path for `name` in the server folder `folder`.
QString uniqueRemote(const QString& name, const QString& folder, RemoteClient& client);
// The same, held in the program's registry of names about to be placed until the
// reservation goes: no other job of the program chooses it meanwhile, and a name another
// job holds counts as taken. What `checkpoint` throws (a cancel of the caller's job),
// called before each name is asked about, ends the search.
RemoteNameRegistry::Reservation reserveRemote(const RemoteEndpoint& endpoint, const QString& name, const QString& folder,
    RemoteClient& client, const std::function<void()>& checkpoint = {});

// The sources grouped by server, each group in input order; URLs without an endpoint are
// dropped.
QList<QPair<RemoteEndpoint, QList<QUrl>>> byServer(const QList<QUrl>& urls);
} // namespace RemoteTransfers
