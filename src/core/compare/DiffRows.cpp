#include "DiffRows.h"

DiffRow DiffRows::at(qsizetype i) const
{
    const Slot& s = m_slots[size_t(i)];
    DiffRow row;
    row.id = s.id;
    row.kind = s.kind;
    row.gapCount = s.gapCount;
    if (s.left >= 0) {
        row.leftNumber = s.left + 1;
        row.left = m_old.line(s.left);
    }
    if (s.right >= 0) {
        row.rightNumber = s.right + 1;
        row.right = m_new.line(s.right);
    }
    return row;
}
