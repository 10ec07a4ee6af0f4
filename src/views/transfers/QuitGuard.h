#pragma once

#include <QString>

#include <functional>

class QWidget;

// The question before the program quits while jobs of the transfer queue run, are paused
// or wait, or while edits of server files wait to be sent: quitting ends them all.
// Shared by every way of quitting that the user starts (closing the last window, closing
// its last tab, "Esci"); a termination signal does not ask, it only ends the jobs. Edits
// waiting to be sent are not ended: their copies stay and are reported at the next start.
namespace QuitGuard
{
// How many jobs quitting now would end, edits waiting to be sent (or being sent) included,
// each counted once.
int jobsThatWouldEnd();

// With no such job, `proceed` runs at once. Otherwise a window-modal question on
// `parent` (one at a time: asking again raises the one shown); "Esci" ends every job,
// each with its activity-log entry, then runs `proceed`; "Annulla" leaves all as it was.
void confirm(QWidget* parent, std::function<void()> proceed);

// Ends every job, then closes every window and quits, asking nothing: a termination signal.
void quitNow();

// True while the quit the user confirmed (or a termination signal) closes the windows: an
// edit waiting to be sent stays waiting in its local copy, and a window closing then must
// not ask again about what was already answered.
bool isQuitting();

// The question's text for `transfers` jobs of the queue and `edits` edits of server files
// that wait to be sent (`sending` of them being sent now), and the line below it: a
// transfer is ended half done, an edit stays in its local copy.
QString questionText(int transfers, int edits = 0);
QString informativeText(int transfers, int edits = 0, int sending = 0);
} // namespace QuitGuard
