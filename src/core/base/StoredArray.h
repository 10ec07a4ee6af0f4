#pragma once

#include <QJsonArray>
#include <QList>
#include <QString>

#include <optional>

class UserDefaults;

// A collection kept in the settings as the compact JSON text of an array.
namespace StoredArray
{
// The array stored under `key` (also when it was stored as an array rather than as text):
// empty when nothing is stored, none when the stored value is not an array.
std::optional<QJsonArray> read(const UserDefaults& defaults, const QString& key);

// The items stored under `key`, each made by `decode` (a QJsonValue to std::optional<T>).
// An item that can't be decoded is skipped, the others still load; `unreadable` tells
// that something stored was skipped or the whole value was not an array.
template <typename T> struct Items {
    QList<T> items;
    bool unreadable = false;
};
template <typename T, typename Decode> Items<T> readEach(const UserDefaults& defaults, const QString& key, Decode decode)
{
    Items<T> result;
    const std::optional<QJsonArray> array = read(defaults, key);
    if (!array) {
        result.unreadable = true;
        return result;
    }
    for (const QJsonValue& value : *array) {
        if (std::optional<T> item = decode(value))
            result.items.append(std::move(*item));
        else
            result.unreadable = true;
    }
    return result;
}

// Stores `array` under `key`. With `keepAside`, the value stored now is first copied to
// `key` + ".unreadable", so a value the program could not read is never lost unseen.
void write(UserDefaults& defaults, const QString& key, const QJsonArray& array, bool keepAside);
} // namespace StoredArray
