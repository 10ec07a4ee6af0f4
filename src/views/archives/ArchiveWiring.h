#pragma once

#include <QPointer>
#include <QSet>
#include <QUrl>

class FileBrowserModel;
class QMenu;

// The archive layer's part of the interface: the pane's archive hooks, the palette's
// archive formats, the purge of the browsing cache that spares what windows still show
// (and tells what it left), and the "Comprimi" submenu of the file menus. Installed once at
// start-up.
namespace ArchiveWiring
{
void install();

// Whether every URL is a local file: archives are made and read only from those.
bool allLocal(const QSet<QUrl>& urls);

// Adds the submenu "Comprimi" (one entry per format) to `menu` for `subject`, unless
// the subject is empty or holds a URL that is not a local file. Returns the submenu.
QMenu* addCompressMenu(QMenu* menu, QPointer<FileBrowserModel> pane, const QSet<QUrl>& subject);
} // namespace ArchiveWiring
