#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// Ejects (or, when it can't be ejected, unmounts) the volume mounted at a folder through
// GIO, in the background; a volume GIO does not manage (one the system mounted under /mnt,
// a separate /home) is unmounted by umount, as in a terminal. `done` runs on the GUI thread with an Italian error text, or
// none on success; it is dropped when `context` is gone.
namespace VolumeEject
{
void eject(const QString& mountPoint, QObject* context, std::function<void(const std::optional<QString>& error)> done);
}
