#pragma once

#include <QIcon>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// The applications that open a file, opening files with one of them, and the terminals
// this computer has. Applications are the desktop's own (desktop entries and the
// mimeapps.list defaults, read through GIO) and are started by GIO, never through a
// shell. Everything runs on the GUI thread.
namespace OpenWith
{

// One application offered for a file, known by the path of its desktop entry.
struct AppInfo {
    QUrl url; // the desktop entry file
    QString name;
    QIcon icon;
    bool isDefault = false;
};

// One installed terminal, known by its executable's name (stored in "terminalApp").
struct TerminalApp {
    QString bundleID; // the executable's name, e.g. "konsole"
    QString name;
    QString url; // the executable's full path
};

// The applications that open `url`, the default one first, the others by name.
QList<AppInfo> apps(const QUrl& url);
// Every application the desktop shows in its own menus, by name.
QList<AppInfo> allApps();
// The name and icon of the application whose desktop entry is `application`.
std::optional<AppInfo> app(const QUrl& application);

// Opens local `urls` with `application`, or hands remote ones to remote editing. The
// Italian error text when the application could not be started.
std::optional<QString> open(const QList<QUrl>& urls, const QUrl& application);

// The installed known terminals, in table order; and the one chosen in "terminalApp",
// else the first installed one.
QList<TerminalApp> terminals();
std::optional<TerminalApp> preferredTerminal();
// Starts `terminal` in `folder`; the Italian error text when it can't be started.
std::optional<QString> openTerminal(const TerminalApp& terminal, const QString& folder);

} // namespace OpenWith
