#pragma once

#include <QDateTime>

#include <optional>

// What a client reports about one remote path.
struct RemoteAttributes {
    bool isDirectory = false;
    bool isSymlink = false;
    quint64 size = 0; // 0 when unknown
    std::optional<QDateTime> modified; // absent when unknown

    bool operator==(const RemoteAttributes& other) const = default;
};
