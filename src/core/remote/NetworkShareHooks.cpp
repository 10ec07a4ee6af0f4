/*
 * Holds the program's single set of hooks, created empty on first use.
 */
#include "core/remote/NetworkShareHooks.h"

NetworkShareHooks& NetworkShareHooks::shared()
{
    static NetworkShareHooks hooks;
    return hooks;
}
