#pragma once

#include "platform/ClaimJournal.h"

#include <QList>
#include <QString>

class QWidget;

// At start-up, what operations of an earlier run left in the user's folders when the
// program was killed or stopped (ClaimJournal): the journal is swept off the GUI thread,
// and the items it could neither put back nor remove are told over the first window, each
// by its full path and why it was left. The window never waits for the sweep.
namespace LeftoverNotice
{
// Asks for the sweep; the message opens over `window` if it still exists by then (none:
// on its own).
void start(QWidget* window);
// The message for the items left (empty when none was).
QString text(const QList<ClaimJournal::Left>& left);
} // namespace LeftoverNotice
