#pragma once

// Installs the Git views in the shell: the commit sheet of the main windows.
namespace GitWiring
{
void install();
}
