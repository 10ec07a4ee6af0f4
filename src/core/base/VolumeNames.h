#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// What the user calls the root folder of a mounted volume whose folder carries a name of
// the system's own making: a share mounted through GVfs appears as
// "smb-share:server=…,share=…", and is shown by the name of its connection. Tabs, crumbs
// and transfer titles all ask here. GUI thread only.
namespace VolumeNames
{
// The volume's name when `folder` is the root of such a volume; none for any other folder.
std::optional<QString> of(const QUrl& folder);
// The name to show for `folder`: the volume's, else `own`.
QString shown(const QUrl& folder, const QString& own);
// Installed by the saved connections at start-up; empty: no folder has such a name.
std::function<std::optional<QString>(const QUrl& folder)>& lookup();
} // namespace VolumeNames
