#pragma once

#include <QString>

// Text compared the way a user types it: case and accents folded away, with no locale,
// so "Città", "CITTA" and "citta" meet.
namespace TextFolding
{
QString folded(const QString& text);
}
