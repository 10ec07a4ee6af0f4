/*
 * Creates the one shared hook table on first call, entries empty.
 */
#include "PaneHooks.h"

PaneHooks& PaneHooks::shared()
{
    static PaneHooks hooks;
    return hooks;
}
