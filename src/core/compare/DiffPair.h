#pragma once

#include <QHash>
#include <QJsonObject>
#include <QMetaType>
#include <QUrl>

#include <optional>

// The two files a compare window shows: `left` on the left side, `right` on the right.
// One compare window per pair.
struct DiffPair {
    QUrl left;
    QUrl right;

    QJsonObject toJson() const;
    static std::optional<DiffPair> fromJson(const QJsonObject& object);
    bool operator==(const DiffPair& other) const = default;
};

inline size_t qHash(const DiffPair& pair, size_t seed = 0)
{
    return qHashMulti(seed, pair.left, pair.right);
}

Q_DECLARE_METATYPE(DiffPair)
