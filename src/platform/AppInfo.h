#pragma once

#include <QString>

// Identity of the application: the constant id names the Secret Service
// services, the desktop file and the single-instance socket.
namespace AppInfo
{
inline constexpr const char* id = "org.brivel.Brivel";
inline constexpr const char* name = "Brivel";
QString version();
} // namespace AppInfo
