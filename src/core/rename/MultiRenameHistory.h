#pragma once

#include "MultiRenameError.h"
#include "RenamePair.h"
#include "RenamedItem.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

// The last batch done through the rename sheet, so that it can be undone: one level,
// in memory only (lost when the program quits). GUI thread only; the renames of an undo
// run on a worker thread when asked with undoInBackground.
class MultiRenameHistory final : public QObject
{
    Q_OBJECT
public:
    static MultiRenameHistory& shared();
    explicit MultiRenameHistory(QObject* parent = nullptr);

    // The pairs of the last batch in the order they were done; empty: nothing to undo.
    const QList<RenamePair>& last() const { return m_last; }
    // Called right after the batch: each item is read at its new name now (RenamedItem),
    // so that undo gives the old name back only to that item as the batch left it.
    void setLast(const QList<RenamePair>& pairs);
    // The same with the items read already, one per pair (none: could not be read), by
    // the thread that did the batch.
    void setLast(const QList<RenamePair>& pairs, const QList<std::optional<RenamedItem>>& items);
    // Reads the items of a batch just done, one per pair; any thread.
    static QList<std::optional<RenamedItem>> itemsAfter(const QList<RenamePair>& pairs);

    // Renames the last batch back, through temporary names as the batch itself did. Each
    // item must still be the one the batch renamed, as the batch left it: one whose new
    // name now holds another item (the user put another file there, or an editor saved the
    // file anew), one changed since in any way, or one that could not be read when the
    // batch was recorded, is left as it is and named in `left` (its name as shown); the
    // others get their names back. On success it forgets the batch, asks every pane to
    // reload and returns the number of items given back their names (0, and still the
    // reload, with nothing to undo).
    // A failure (an item gone from its new name, an old name taken) throws
    // MultiRenameError after putting things back, and keeps the batch.
    int undo(QStringList* left = nullptr);
    // The same on a worker thread: `done` is called on the GUI thread with the count and
    // the items left alone, or with the failure. While it runs, isUndoing() is true and
    // nothing else is undone.
    struct Outcome {
        int count = 0;
        QStringList left;
        std::optional<MultiRenameError> error;
    };
    void undoInBackground(std::function<void(const Outcome&)> done);
    bool isUndoing() const { return m_undoing; }
    // Whether there is a batch to undo now.
    bool canUndo() const { return !m_last.isEmpty() && !m_undoing; }

    // "«b.txt» è cambiato dopo la rinomina …", for the items undo left.
    static QString leftText(const QStringList& left);

signals:
    void lastChanged();

private:
    // The undo's own work, on any thread; `items` comes back with what a failed batch
    // that put its items back has learnt of them.
    static Outcome undoBatch(const QList<RenamePair>& pairs, QList<std::optional<RenamedItem>>& items);
    void finishUndo(const QList<RenamePair>& pairs, const QList<std::optional<RenamedItem>>& items, const Outcome& outcome);

    QList<RenamePair> m_last;
    // One per pair of m_last: the item the batch renamed, none when it could not be read.
    QList<std::optional<RenamedItem>> m_items;
    bool m_undoing = false;
};
