#pragma once

#include <QIcon>
#include <QString>
#include <QUrl>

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

// The icon the file lists give the item at `url` (FileItem::icon): by the name's type, a
// folder as a folder, a server's folder as one. Touches no disk.
QIcon file(const QUrl& url, bool isDirectory);

// The icon painted in the palette's text colour of its mode (disabled, selected), as the
// palette stands at each paint.
QIcon tinted(const QIcon& source);
} // namespace ShellIcons
