#pragma once

#include <QString>

class MediaEngine;

// The media module (brivel-media.so), which alone links Qt Multimedia. It is looked for
// beside the program (the build tree) and in the program's library folder (an installed
// program), and loaded at the first call that needs it.
namespace MediaModule
{
// The module's engine, loaded at the first call; nullptr when it can't be loaded.
MediaEngine* engine();
// Why the module couldn't be loaded, or "".
QString errorString();
// Looks for the module at `path` before anywhere else (tests run from the build tree),
// and tries again if an earlier load failed.
void setLocation(const QString& path);
} // namespace MediaModule
