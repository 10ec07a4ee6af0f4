#pragma once

#include <QHashFunctions>
#include <QList>
#include <QUrl>

#include <optional>

// A node of the sidebar's folder trees: one local folder whose subfolders are read from
// disk each time they are asked for (one listing per expansion, no cache). Equal and
// hashed by its URL.
struct FolderNode {
    QUrl url;

    // The node's subfolders without hidden ones, or none for a leaf (no subfolders, or a
    // folder that can't be read).
    std::optional<QList<FolderNode>> children() const;

    // The direct subfolders of a local folder (a link to a folder counts), hidden ones
    // only when asked for, in the file manager's order of their names. Empty when the
    // folder can't be read or the URL is not a local file. Runs on the caller's thread.
    static QList<QUrl> subfolders(const QUrl& folder, bool showHidden);

    bool operator==(const FolderNode& other) const { return url == other.url; }
};

inline size_t qHash(const FolderNode& node, size_t seed = 0)
{
    return qHash(node.url, seed);
}
