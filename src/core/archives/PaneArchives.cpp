/*
 * Validates a pane's selection on the calling thread, then hands the slow work to the shared
 * transfer queue. Both entry points sort the selected URLs, turn away remote ones with an error
 * message, and ask the pane whether it refuses the target folder. Only then do they enqueue jobs,
 * whose closures call the blocking ArchiveTool functions.
 */
#include "PaneArchives.h"

#include "ArchiveFormat.h"
#include "ArchiveTool.h"
#include "core/files/FileBrowserModel.h"
#include "core/transfers/TransferQueue.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>

namespace
{
// A QSet has no dependable iteration order; sorting fixes which item is reported first and the
// order in which jobs are queued.
QList<QUrl> sortedByPath(const QSet<QUrl>& urls)
{
    QList<QUrl> list = urls.values();
    std::sort(list.begin(), list.end(), [](const QUrl& a, const QUrl& b) { return a.path() < b.path(); });
    return list;
}

QString lastComponent(const QUrl& url)
{
    return QFileInfo(url.isLocalFile() ? url.toLocalFile() : url.path()).fileName();
}

// The first URL that is not a local file, if any.
std::optional<QUrl> firstRemote(const QList<QUrl>& urls)
{
    const auto it = std::find_if(urls.cbegin(), urls.cend(), [](const QUrl& u) { return !ArchiveTool::isLocal(u); });
    return it == urls.cend() ? std::nullopt : std::optional<QUrl>(*it);
}

QString tr(const char* text)
{
    return QCoreApplication::translate("PaneArchives", text);
}
} // namespace

void PaneArchives::compress(FileBrowserModel& pane, const QSet<QUrl>& urls, ArchiveFormat format)
{
    const QList<QUrl> items = sortedByPath(urls);
    if (items.isEmpty())
        return;
    if (const auto remote = firstRemote(items)) {
        pane.setErrorMessage(
            tr("«%1» si trova su un server: si possono comprimere solo file locali.").arg(lastComponent(*remote)));
        return;
    }
    // The first item's folder stands for all, since ArchiveTool::compress() requires items that
    // share one folder.
    if (pane.refuseArchiveCopy(items.first().adjusted(QUrl::RemoveFilename)))
        return;
    const QString extension = ArchiveFormats::fileExtension(format);
    // The two-argument arg() substitutes in one pass, so a file name containing "%2" stays intact.
    const QString title = items.size() == 1 ? tr("Comprime «%1» in %2").arg(lastComponent(items.first()), extension)
                                            : tr("Comprime %1 elementi in %2").arg(items.size()).arg(extension);
    // Captured by value: the job may run after this function has returned.
    TransferQueue::shared().enqueueTask(
        title, [items, format](JobControl& control) { (void)ArchiveTool::compress(items, format, control); });
}

void PaneArchives::extract(FileBrowserModel& pane, const QSet<QUrl>& urls, const std::optional<QUrl>& destination)
{
    const QList<QUrl> items = sortedByPath(urls);
    if (destination && !ArchiveTool::isLocal(*destination)) {
        // A path ending in a slash, such as "/srv/", has an empty last component, so the whole
        // path is shown.
        pane.setErrorMessage(tr("Gli archivi si estraggono solo in cartelle locali: «%1» si trova su un server.")
                                 .arg(lastComponent(*destination).isEmpty() ? destination->path() : lastComponent(*destination)));
        return;
    }
    if (const auto remote = firstRemote(items)) {
        pane.setErrorMessage(
            tr("«%1» si trova su un server: si possono estrarre solo archivi locali.").arg(lastComponent(*remote)));
        return;
    }
    // Checked for every archive before anything is queued, so one refusal leaves no partial batch.
    for (const QUrl& item : items) {
        if (ArchiveTool::isArchive(item) && pane.refuseArchiveCopy(destination.value_or(item.adjusted(QUrl::RemoveFilename))))
            return;
    }
    for (const QUrl& item : items) {
        // Non-archives in a mixed selection are skipped without a message.
        if (!ArchiveTool::isArchive(item))
            continue;
        TransferQueue::shared().enqueueTask(tr("Estrae «%1»").arg(lastComponent(item)),
            [item, destination](JobControl& control) { (void)ArchiveTool::extractHere(item, destination, control); });
    }
}
