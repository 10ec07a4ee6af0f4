#pragma once

#include <QJsonArray>
#include <QString>

#include <optional>

class UserDefaults;

// A collection kept in the settings as the compact JSON text of an array.
namespace StoredArray
{
// The array stored under `key` (also when it was stored as an array rather than as text):
// empty when nothing is stored, none when the stored value is not an array.
std::optional<QJsonArray> read(const UserDefaults& defaults, const QString& key);
// Stores `array` under `key`. With `keepAside`, the value stored now is first copied to
// `key` + ".unreadable", so a value the program could not read is never lost unseen.
void write(UserDefaults& defaults, const QString& key, const QJsonArray& array, bool keepAside);
} // namespace StoredArray
