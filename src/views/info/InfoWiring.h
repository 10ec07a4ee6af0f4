#pragma once

// The file information layer's part of the interface: the terminals of the shell's
// menu and of a pane's "Apri nel Terminale", and opening server files with a chosen
// application, the info window and the inspector column. Installed once at start-up, on the GUI thread.
namespace InfoWiring
{
void install();
}
