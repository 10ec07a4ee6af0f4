#pragma once

#include <QDateTime>

#include <algorithm>
#include <optional>

// What a client reports about one remote path.
struct RemoteAttributes {
    bool isDirectory = false;
    bool isSymlink = false;
    quint64 size = 0; // 0 when unknown
    std::optional<QDateTime> modified; // absent when unknown

    // The size a download of the path is held to: 0 for a folder, and for a link, whose
    // size in a listing (FTP's) is the link's own, not its target's.
    qint64 contentSize() const { return isDirectory || isSymlink ? 0 : qint64(std::min<quint64>(size, quint64(1) << 60)); }

    bool operator==(const RemoteAttributes& other) const = default;
};
