#pragma once

// Brings the help window into the shell: the window "help" that "Guida di Brivel" opens.
namespace HelpWiring
{
void install();
}
