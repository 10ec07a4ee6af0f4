#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

#include <optional>

// One entry of a remote folder listing. `name` is a single name inside its folder
// (never ".", "..", empty, or holding "/"): clients drop every name a server sends that
// is not such a name, so callers may append it to a local folder safely.
struct RemoteEntry {
    QString name;
    bool isDirectory = false;
    bool isSymlink = false;
    quint64 size = 0; // 0 for folders and when the server gives none
    std::optional<QDateTime> modified; // absent when the server gives none
    quint32 permissions = 0; // POSIX mode bits when the protocol reports them, else 0

    bool operator==(const RemoteEntry& other) const = default;
    const QString& id() const { return name; }
};

inline size_t qHash(const RemoteEntry& e, size_t seed = 0)
{
    return qHashMulti(seed, e.name, e.isDirectory, e.isSymlink, e.size,
        e.modified ? e.modified->toMSecsSinceEpoch() : Q_INT64_C(-0x7fffffffffffffff), e.permissions);
}
