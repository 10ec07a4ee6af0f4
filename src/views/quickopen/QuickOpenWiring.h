#pragma once

// Installs the command palette and the quick-select sheet in the main windows.
namespace QuickOpenWiring
{
void install();
}
