/*
 * Translates the sidebar's symbol names into desktop icons. The symbol is looked up in a fixed
 * table of icon name pairs, and a plain folder icon stands in when the symbol is not listed or its
 * pair yields no icon.
 */
#include "SidebarIcons.h"

#include "views/base/ShellIcons.h"

#include <QHash>

namespace SidebarIcons
{
QIcon forSymbol(const QString& symbol)
{
    // Built on the first call and kept from then on. Each symbol has two icon names, the more
    // specific one first, since an icon theme need not contain both. A new entry needs plain
    // Latin-1 names, because that is how they are converted below.
    static const QHash<QString, std::pair<const char*, const char*>> names = {
        { QStringLiteral("house"), { "user-home", "go-home" } },
        { QStringLiteral("menubar.dock.rectangle"), { "user-desktop", "folder" } },
        { QStringLiteral("doc.text"), { "folder-documents", "folder" } },
        { QStringLiteral("arrow.down.circle"), { "folder-download", "folder" } },
        { QStringLiteral("photo"), { "folder-pictures", "folder" } },
        { QStringLiteral("music.note"), { "folder-music", "folder" } },
        { QStringLiteral("film"), { "folder-videos", "folder" } },
        { QStringLiteral("square.grid.2x2"), { "applications-other", "folder" } },
        { QStringLiteral("internaldrive"), { "drive-harddisk", "drive-harddisk-system" } },
        { QStringLiteral("externaldrive"), { "drive-removable-media", "drive-harddisk" } },
        { QStringLiteral("sdcard"), { "media-flash", "drive-removable-media" } },
        { QStringLiteral("externaldrive.connected.to.line.below"), { "folder-remote", "network-server" } },
        { QStringLiteral("server.rack"), { "network-server", "folder-remote" } },
        { QStringLiteral("lock.shield"), { "channel-secure", "security-high" } },
        { QStringLiteral("arrow.up.arrow.down.circle"), { "network-transmit-receive", "folder-remote" } },
        { QStringLiteral("globe"), { "web-browser", "applications-internet" } },
        { QStringLiteral("cloud"), { "weather-overcast", "folder-remote" } },
        { QStringLiteral("gearshape.2"), { "folder-saved-search", "system-search" } },
        { QStringLiteral("plus.circle"), { "list-add", "document-new" } },
        { QStringLiteral("eject.fill"), { "media-eject", "media-eject" } },
    };
    const auto it = names.constFind(symbol);
    if (it != names.constEnd()) {
        const QIcon icon = ShellIcons::named(QString::fromLatin1(it->first), QString::fromLatin1(it->second));
        // A listed symbol can still end without an icon. "house" asks for "user-home" and
        // "go-home", and if the result is null it takes the same path as an unknown symbol, down
        // to the folder.
        if (!icon.isNull())
            return icon;
    }
    return ShellIcons::named(QStringLiteral("folder"));
}
} // namespace SidebarIcons
