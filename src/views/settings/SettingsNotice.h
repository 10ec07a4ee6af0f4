#pragma once

#include <QString>

class QWidget;
class UserDefaults;

// Tells the user what became of the settings file: at start, when it could not be read
// and was put aside (the program runs on the defaults), and whenever changes stop being
// written (they then hold until the program quits).
namespace SettingsNotice
{
// Tells what has happened so far and watches `defaults` from now on. Messages open over
// `window` while it exists. Once, at start-up, on the GUI thread.
void install(UserDefaults& defaults, QWidget* window);

QString damagedText(const QString& copy);
QString unreadableText(const QString& path, const QString& reason);
QString saveFailedText(const QString& path, const QString& reason);
} // namespace SettingsNotice
