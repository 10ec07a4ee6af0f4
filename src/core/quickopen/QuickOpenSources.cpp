/*
 * Provides the single shared set of palette sources, created on first use.
 */
#include "QuickOpenSources.h"

QuickOpenSources& QuickOpenSources::shared()
{
    static QuickOpenSources sources;
    return sources;
}
