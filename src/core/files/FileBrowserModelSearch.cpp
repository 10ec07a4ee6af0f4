// The pane's search is run by the search layer; until it is installed, a search shows
// no results and is not running.
#include "FileBrowserModel.h"
#include "PaneHooks.h"

void FileBrowserModel::updateSearch()
{
    if (const auto& hook = PaneHooks::shared().updateSearch) {
        hook(this);
        return;
    }
    setSearchResults({});
    setIsSearching(false);
}

QString FileBrowserModel::searchRefusal() const
{
    const auto& hook = PaneHooks::shared().searchRefusal;
    return hook ? hook(this) : QString();
}
