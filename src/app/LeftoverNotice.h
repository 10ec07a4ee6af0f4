#pragma once

#include "platform/JournalSweep.h"

#include <QList>
#include <QString>

class QWidget;

// What operations of an earlier run, or of a volume pulled out in the middle, left in the
// user's folders when they were cut (JournalSweep): the journal is swept off the GUI thread
// at start-up and again for every volume that appears while the program runs, and what the
// sweep put back and what it had to leave are told once over the window, one line per item,
// in a window that fits the screen and scrolls. The window never waits for a sweep.
namespace LeftoverNotice
{
// Asks for the sweep and watches for volumes; a notice opens over `window` if it still
// exists by then (none: on its own).
void start(QWidget* window);

// One line of the notice.
struct Line {
    QString where; // where the item is now
    QString was; // what it was called ("" when nothing else, or unknown)
    QString why; // what became of it
};
// What the sweep put back (or moved to the Trash), and what it left; empty when nothing.
QList<Line> restoredLines(const JournalSweep::Report& report);
QList<Line> leftLines(const JournalSweep::Report& report);
// Opens the notice over `window` for `report`, unless it has nothing to tell; the notice.
QWidget* tell(QWidget* window, const JournalSweep::Report& report);
} // namespace LeftoverNotice
