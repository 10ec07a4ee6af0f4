#pragma once

class MainWindow;

// Measurement hooks of the start, read by the start-up benchmark; both do nothing unless
// their environment variable is set.
namespace StartupTrace
{
// With BRIVEL_STARTUP_TRACE set, prints when each stage of the start is reached: the time
// since main() began, the CPU time the process has used (it also counts the loading before
// main() and the worker threads) and the CPU time of the GUI thread alone, all in ms: where
// the GUI thread's time grows less than the time since main(), it waited. The "listed"
// stage needs BRIVEL_REPORT_READY too.
void stage(const char* name);
// With BRIVEL_REPORT_READY set, prints one line once the first window shows its first
// listed folder (painted), with the resident memory then.
void reportReadyWhenAsked(MainWindow* window);
} // namespace StartupTrace
