#pragma once

#include "RenamePair.h"
#include "RenameResult.h"
#include "RenameRule.h"
#include "RenameSource.h"
#include "RenamedItem.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QUrl>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

// The batch-rename engine: what the rules make of each name, whether the new names can
// be given, and the rename itself. No state; everything runs on the caller's thread.
namespace MultiRename
{
// The facts rules may use of each item (type, dates, size), one per URL, in order. An
// item that cannot be read counts as a file without dates and of size 0.
QList<RenameSource> sources(const QList<QUrl>& urls);

struct Preview {
    QList<RenameResult> results; // one per source, in the order given
    QSet<QUuid> invalidRules; // rules whose regular expression does not compile
};
struct PreviewControl {
    // Raised by another thread when the preview is no longer wanted: the preview then
    // returns soon, with results that mean nothing.
    const std::atomic_bool* cancelled = nullptr;
    // How long the rules may work on one name; past it (or past the regular-expression
    // engine's own step limit) the name is an error, "espressione troppo complessa".
    std::chrono::nanoseconds budgetPerName = std::chrono::milliseconds(200);
};
// Applies the enabled rules in order to every source (numbered by its place in the
// list) and validates every changed name against the others and the folder's contents.
// A long preview: run it off the GUI thread.
Preview preview(
    const QList<RenameSource>& sources, const QList<RenameRule>& rules, const QDateTime& now, const PreviewControl& control = {});

struct PerformControl {
    // Raised by another thread to stop the batch: it stops before its next move, puts back
    // every item it moved and throws a MultiRenameError whose cancelled() is true.
    const std::atomic_bool* cancelled = nullptr;
    // Told after each move: the moves made, and those the batch takes in all (an item
    // moves once, or twice through its temporary name).
    std::function<void(qsizetype done, qsizetype total)> progress;
    // For an undo: one per pair, the item the pair must move (none: not known). An item
    // that is no longer that one as it was (RenamedItem), or that another takes the place
    // of while it moves, is left where it is (put back at once in that case); its pair's
    // index is returned and the other pairs are done.
    const QList<std::optional<RenamedItem>>* expected = nullptr;
};

// Renames every pair through a hidden temporary name in its folder, so names may be
// exchanged within the batch and a name may change only in letter case. No move ever
// replaces an existing item. When a move fails, every moved item is put back and the
// failure is thrown as a MultiRenameError (which also lists what could not be put back).
// `afterMove` (may be empty) is told of each move made, temporary ones included. Returns
// the indices of the pairs left alone (see PerformControl::expected; none without it).
// Long on a slow volume: run it off the GUI thread.
QList<qsizetype> perform(const QList<RenamePair>& pairs,
    const std::function<void(const QString& from, const QString& to)>& afterMove = {}, const PerformControl& control = {});

// For tests: called on the batch's thread with the path of each item right before it
// leaves its old name (for an item of PerformControl::expected, once it has been found to
// be that item); none: nothing is called.
void setBeforeMoveHook(void (*hook)(const QString& path));

// The prefix of the temporary names ("" + a UUID): hidden in listings.
QString temporaryPrefix();
} // namespace MultiRename
