#pragma once

#include <QSet>
#include <QUrl>

class QMenu;
class QWidget;
class FileBrowserModel;

// The "Tag" submenu of the file menus: one checkable entry per tag colour, checked when
// every file carries that colour, and "Rimuovi tutti i tag" when any file has a tag. The
// files' tags are read when the menu is built, so the checks show the files as they are.
namespace TagMenu
{
QMenu* build(FileBrowserModel* model, const QSet<QUrl>& urls, QWidget* parent);
// Whether the menu is offered for `urls`: tags are kept beside files of this computer, so
// a server's items have none.
bool appliesTo(const QSet<QUrl>& urls);
} // namespace TagMenu
