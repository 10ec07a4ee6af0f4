#pragma once

#include "RenamePair.h"

#include <QList>
#include <QObject>

// The last batch done through the rename sheet, so that it can be undone: one level,
// in memory only (lost when the program quits). GUI thread only.
class MultiRenameHistory final : public QObject
{
    Q_OBJECT
public:
    static MultiRenameHistory& shared();
    explicit MultiRenameHistory(QObject* parent = nullptr);

    // The pairs of the last batch in the order they were done; empty: nothing to undo.
    const QList<RenamePair>& last() const { return m_last; }
    void setLast(const QList<RenamePair>& pairs);

    // Renames the last batch back, through temporary names as the batch itself did. On
    // success it forgets the batch, asks every pane to reload and returns the number of
    // items given back their names (0, and still the reload, with nothing to undo).
    // A failure throws MultiRenameError after putting things back, and keeps the batch.
    int undo();

signals:
    void lastChanged();

private:
    QList<RenamePair> m_last;
};
