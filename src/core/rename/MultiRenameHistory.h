#pragma once

#include "RenamePair.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <optional>

#include <sys/types.h>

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
    // Called right after the batch: each item's identity (device and inode) is read at
    // its new name now, so that undo gives the old name back only to that item.
    void setLast(const QList<RenamePair>& pairs);

    // Renames the last batch back, through temporary names as the batch itself did. Each
    // item must still be the one the batch renamed: one whose new name now holds another
    // item (the user put another file there, or an editor saved the file anew), or whose
    // identity could not be read when the batch was recorded, is left as it is and named
    // in `left` (its name as shown); the others get their names back. On success it
    // forgets the batch, asks every pane to reload and returns the number of items given
    // back their names (0, and still the reload, with nothing to undo).
    // A failure (an item gone from its new name, an old name taken) throws
    // MultiRenameError after putting things back, and keeps the batch.
    int undo(QStringList* left = nullptr);
    // "«b.txt» non è più l'elemento rinominato …", for the items undo left.
    static QString leftText(const QStringList& left);

signals:
    void lastChanged();

private:
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const Identity&) const = default;
    };
    static std::optional<Identity> identityAt(const QUrl& url);

    QList<RenamePair> m_last;
    // One per pair of m_last: the item the batch renamed, none when it could not be read.
    QList<std::optional<Identity>> m_identities;
};
