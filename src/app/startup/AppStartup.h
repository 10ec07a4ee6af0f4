#pragma once

class QApplication;

// How the program starts, in one place: main() runs it, and so do the tests that look at
// what the program shows (its thumbnails, its preview, its icons, its colours), so that they
// see the program as it ships. The library also links the program's image-format plug-in
// (its PNG reader).
namespace AppStartup
{
// Right after the application object: the program's names, its style, the desktop's icon
// theme, Qt's own texts in Italian, and a peer that closes a socket gives an error rather
// than ending the process.
void prepare(QApplication& app);
// The modules that attach to the windows and panes (servers, search, sidebar, Git,
// archives, compare, settings pages…) and the look that follows the settings and the
// theme. Before the first window.
void install();
} // namespace AppStartup
