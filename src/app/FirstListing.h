#pragma once

#include <functional>

class MainWindow;

// What waits for the first window to show its folder: the start's work that the first
// paint does not need, and the start-up benchmark's report.
namespace FirstListing
{
// Calls `then` as soon as the window's active pane has listed its folder (or failed to): at
// once if it has, else from the change of its loading state, before the listing is shown.
// Never once the pane is gone.
void whenListed(MainWindow* window, std::function<void()> then);
// Runs `work` from the event loop once the window's pane has listed its folder (or failed
// to), so that it never delays the first paint; also when the pane or its window is closed
// before its listing ends, since the run's start-up work must start all the same.
void then(MainWindow* window, std::function<void()> work);
} // namespace FirstListing
