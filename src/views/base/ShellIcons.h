#pragma once

#include <QIcon>
#include <QString>
#include <QUrl>

struct FileItem;

// Icons of the shell's controls from the desktop's icon theme. The one-colour "-symbolic"
// form is preferred and painted in the palette's text colour, so the same icon reads on
// a light and on a dark window (the theme draws it dark grey for light windows only);
// a name the theme has only in colour is used as it is.
namespace ShellIcons
{
// Outside a desktop session Qt knows neither where icon themes live nor which one to use:
// the standard data folders and the theme Debian installs serve then.
void useDesktopTheme();

QIcon named(const QString& name, const QString& fallback = {});

// The icon every view gives a listed item (the list, the columns, the info window, the
// inspector): the theme's icon of FileItem::iconName, else of its type's family, else a
// plain page or folder. One icon per name, shared by every row that shows it. Touches no
// disk. GUI thread only.
QIcon file(const FileItem& item);
// The same for the item at `url`, known only by its name and whether it is a folder.
QIcon file(const QUrl& url, bool isDirectory);

// The icon painted in the palette's text colour of its mode (disabled, selected), as the
// palette stands at each paint.
QIcon tinted(const QIcon& source);
} // namespace ShellIcons
