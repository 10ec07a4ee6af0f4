// Compressing and extracting from a pane until the archive layer is linked in: the pane
// says so instead of doing nothing.
#include "FileBrowserModel.h"

#include <QCoreApplication>

void FileBrowserModel::extract(const QSet<QUrl>& urls, const std::optional<QUrl>&)
{
    if (!urls.isEmpty())
        setErrorMessage(QCoreApplication::translate("FileBrowserModel", "L'estrazione degli archivi non è ancora disponibile."));
}

void FileBrowserModel::compress(const QSet<QUrl>& urls, ArchiveFormat)
{
    if (!urls.isEmpty())
        setErrorMessage(QCoreApplication::translate("FileBrowserModel", "La compressione non è ancora disponibile."));
}
