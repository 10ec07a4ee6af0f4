#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// A test program started again as a helper and killed with SIGKILL (nothing of the program
// runs after it) at a point the helper reaches: for what a killed run leaves behind.
namespace KilledHelper
{
// The helper's side: prints "stopped" and waits there to be killed.
[[noreturn]] void stopHere();
// Starts this program with `arguments` and kills it once its output holds `marker`. What
// it printed until then; none, with the reason in `why`, when it ended first or did not
// start.
std::optional<QByteArray> runUntil(const QStringList& arguments, QString* why, const QByteArray& marker = "stopped");
} // namespace KilledHelper
