#pragma once

#include <QString>
#include <QUrl>

#include <optional>

class TabState;

// Brings the compare window, the external compare tools and the folder sync sheet into
// the shell: the window "diff", the tools the commands list and start, the sync sheet.
namespace CompareWiring
{
void install();

// Why the two folders can't be synchronised, naming the side that is on a server; none
// when both are folders of this computer (the sync reads and writes them directly).
std::optional<QString> syncRefusal(const QUrl& left, const QUrl& right);
// Whether the sync is offered for the tab: two panes, both on this computer.
bool canSync(const TabState* tab);
} // namespace CompareWiring
