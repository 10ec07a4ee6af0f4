#pragma once

#include <QList>
#include <QUrl>

// One move of a batch rename: the item now at `from` is to be at `to`.
struct RenamePair {
    QUrl from;
    QUrl to;

    bool operator==(const RenamePair&) const = default;
};
