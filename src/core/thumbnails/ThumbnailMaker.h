#pragma once

#include <QDateTime>
#include <QImage>
#include <QString>

// Makes the picture of one local file, off the GUI thread. Images are decoded at a
// reduced size where the format allows it; text files become a small page of their
// first lines. The freedesktop thumbnail cache ($XDG_CACHE_HOME/thumbnails) is read
// first and written after a new picture was made, so other programs and later runs
// share the work. Paths are FileOps::pathText() strings: a name that is not UTF-8 keeps
// its bytes.
namespace ThumbnailMaker
{

// The freedesktop size folders: normal 128, large 256, x-large 512, xx-large 1024.
// Returns the folder name for the smallest bucket that holds `pixels`, or an empty
// string when even xx-large is too small.
QString bucketFor(int pixels);
int bucketPixels(const QString& bucket);

// The canonical URI of a local path as the cache names it (file:///…, percent-encoded).
QByteArray cacheUri(const QString& path);
// Path of the cache file for `path` in `bucket`.
QString cachePath(const QString& path, const QString& bucket);

// A picture of `path` whose longer side is at most `pixels` (never enlarged), or a
// null image when no picture can be made (not a regular file, not an image or text,
// unreadable, cut short, changed while it was read). Reads and writes the shared cache.
QImage make(const QString& path, int pixels);

// The cached picture of `path` in the shared cache when it is valid for the file's
// current modification time and at least `pixels` large; else a null image.
QImage readCache(const QString& path, int pixels);

// For tests: called with the path between the reading of a file and the check that it
// stayed the same (none: nothing is called). Called on the thread that makes the picture.
void setReadHook(void (*hook)(const QString& path));
} // namespace ThumbnailMaker
