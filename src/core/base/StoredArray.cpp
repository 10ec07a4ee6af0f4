/*
 * Keeps a JSON array in the settings as text, telling a missing value (an empty array) from an
 * unusable one (none).
 */
#include "StoredArray.h"

#include "platform/UserDefaults.h"

#include <QJsonDocument>

std::optional<QJsonArray> StoredArray::read(const UserDefaults& defaults, const QString& key)
{
    const QJsonValue stored = defaults.value(key);
    if (stored.isUndefined() || stored.isNull())
        return QJsonArray();
    if (stored.isArray())
        return stored.toArray();
    if (!stored.isString())
        return std::nullopt;
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(stored.toString().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    return doc.array();
}

void StoredArray::write(UserDefaults& defaults, const QString& key, const QJsonArray& array, bool keepAside)
{
    // Must come before the write below, which replaces the value. The copy has one fixed key, so a
    // later call with `keepAside` overwrites it.
    if (keepAside)
        defaults.setValue(key + QStringLiteral(".unreadable"), defaults.value(key));
    defaults.setString(key, QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
}
