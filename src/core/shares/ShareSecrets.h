#pragma once

#include <QString>
#include <QUuid>

#include <optional>

// The one way passwords of saved shares reach the Secret Service, under the record's id.
// Nothing here ever writes a secret anywhere else.
namespace ShareSecrets
{
std::optional<QString> read(const QUuid& id);
// False when the secret could not be stored.
bool store(const QUuid& id, const QString& secret);
void remove(const QUuid& id);
} // namespace ShareSecrets
