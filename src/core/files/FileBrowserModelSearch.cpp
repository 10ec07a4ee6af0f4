// The pane's search until the search engine is linked in: a search that is not active
// (or that nothing can run yet) shows no results and is not running.
#include "FileBrowserModel.h"

void FileBrowserModel::updateSearch()
{
    if (m_searchTask.isValid())
        m_searchTask.cancel();
    if (m_contentTask.isValid())
        m_contentTask.cancel();
    setSearchResults({});
    setIsSearching(false);
}
