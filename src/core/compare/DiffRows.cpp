/*
 * Turns stored line positions into display rows; the row index isn't checked, so callers must keep
 * it within 0 and size() - 1.
 */
#include "DiffRows.h"

DiffRow DiffRows::at(qsizetype i) const
{
    const Slot& s = m_slots[size_t(i)];
    DiffRow row;
    row.id = s.id;
    row.kind = s.kind;
    row.gapCount = s.gapCount;
    if (s.left >= 0) {
        // Positions count from 0, shown numbers from 1.
        row.leftNumber = s.left + 1;
        row.left = text(i, true);
    }
    if (s.right >= 0) {
        row.rightNumber = s.right + 1;
        row.right = text(i, false);
    }
    return row;
}

std::optional<QString> DiffRows::text(qsizetype i, bool oldSide) const
{
    const Slot& s = m_slots[size_t(i)];
    const int line = oldSide ? s.left : s.right;
    if (line < 0)
        return std::nullopt;
    return (oldSide ? m_old : m_new).line(line);
}
