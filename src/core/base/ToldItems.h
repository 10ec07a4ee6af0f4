#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The items a clean-up left in place and told the user of, each with its identity as told
// (MadeFiles::Item), kept in a file of their own so that a later start tells only what is
// new: an item told once is not told again while it stays as it was, and one that changed
// since is told anew. The file is replaced whole (QSaveFile); one that can't be read counts
// as empty, and its items are then told again. Two processes telling at the same moment may
// each keep only their own items, which are then told once more. Paths are bytes. GUI thread.
namespace ToldItems
{
// Of `paths`, those to tell: never told, or told when they were something else.
QList<QByteArray> untold(const QString& file, const QList<QByteArray>& paths);
// Records `paths` as told, as they are now. Records of items that are gone are dropped.
void markTold(const QString& file, const QList<QByteArray>& paths);
// What a clean-up left in `folder`: the items `names` below it, or none for the folder as a
// whole. Whether to tell of it now: false when each was told already as it is; otherwise
// *names keeps those to tell (the folder as a whole keeps none). All are recorded as told.
bool tellOnce(const QString& file, const QString& folder, QStringList* names);
// Drops the records of `paths`: they are told again, whatever they are then.
void forget(const QString& file, const QList<QByteArray>& paths);
} // namespace ToldItems
