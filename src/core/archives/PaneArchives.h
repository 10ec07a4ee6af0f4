#pragma once

#include <QSet>
#include <QUrl>

#include <optional>

class FileBrowserModel;
enum class ArchiveFormat : int;

// The pane's archive actions: compressing a selection and extracting archives, each as a
// task job of the transfer queue (shown in the transfer panel, cancellable there, logged
// in the activity log). What can't be done is said in the pane's error message.
namespace PaneArchives
{
// Compresses the local items `urls` into one archive of `format` beside them.
void compress(FileBrowserModel& pane, const QSet<QUrl>& urls, ArchiveFormat format);
// Extracts each archive among `urls` beside itself, or into the local folder `destination`.
void extract(FileBrowserModel& pane, const QSet<QUrl>& urls, const std::optional<QUrl>& destination = std::nullopt);
} // namespace PaneArchives
