#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

// The one way passwords of saved shares reach the Secret Service: the item of the
// record's id, as for every saved connection. The keyring is asked on a worker thread
// (its D-Bus calls block); nothing is ever written anywhere else.
namespace ShareSecrets
{
// Calls `done` on `context`'s thread with the stored secret, or none (no item, or no
// keyring); not at all when `context` is gone by then.
void read(const QUuid& id, QObject* context, std::function<void(std::optional<QString>)> done);
void store(const QUuid& id, const QString& secret, const QString& label);
void remove(const QUuid& id);
} // namespace ShareSecrets
