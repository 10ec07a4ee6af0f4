#pragma once

#include <QIcon>
#include <QString>

// The desktop's icons for the symbol names the stores hand to the sidebar ("house",
// "internaldrive", "gearshape.2", …); an unknown name gives the folder icon.
namespace SidebarIcons
{
QIcon forSymbol(const QString& symbol);
}
