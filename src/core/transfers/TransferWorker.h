#pragma once

#include "TransferJob.h"

#include <QString>

#include <memory>

// Carries out the copy and move jobs of the queue on local and mounted volumes, on the
// job's own background thread. For each item it settles a name conflict (asking through
// the job unless a rule answers), renames the item when a move stays on one volume, and
// otherwise copies files, folders and symbolic links itself, then removes the source of
// a move once its whole copy has succeeded. The outcome is the job's end state.
namespace TransferWorker
{
// Runs the whole job; never throws. Called on the job's background thread.
void run(TransferJob& job);

// Bytes of the regular files at or under `path` (links are not followed).
qint64 size(const QString& path);

// True when `path` (not followed when it is a link) and `folder` lie on one file system.
bool sameVolume(const QString& path, const QString& folder);
} // namespace TransferWorker
