#pragma once

#include <QIcon>
#include <QString>

// What the freedesktop icon themes in use hold, read from their icon caches
// (icon-theme.cache, the table gtk-update-icon-cache writes): a name no theme of the
// chain has can be passed over without asking Qt, whose first miss parses the large
// index of the "hicolor" theme. Where a theme folder has no cache or an outdated one,
// nothing is known and every name may be there.
namespace IconThemeIndex
{
// Starts reading the caches of the current themes on a worker thread, so that the first
// question finds them read (or waits for the rest of the reading). Call on the GUI thread
// once the themes are set.
void prepare();

// False only when every folder of the current theme, the fallback theme and the themes
// they inherit from has a valid cache, none of them lists `name` or a shorter form of it
// (Qt tries "a-b" after "a-b-c"), and no fallback folder holds it as a file.
// Read again when the themes or their search paths change.
bool mayHave(const QString& name);
// The themes' icon `name`, or an empty icon when mayHave says no theme has it: Qt's own
// miss costs milliseconds. GUI thread only, as every icon lookup.
QIcon themeIcon(const QString& name);

// The SVG file Qt draws `name` from, when the caches make it certain: the first theme of
// the chain that has the name has it once, as an SVG only, in a folder its index.theme
// lists, so every size is drawn from that one file. Empty when anything is uncertain.
QString scalableFile(const QString& name);
} // namespace IconThemeIndex
