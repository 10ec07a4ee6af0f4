#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRgb>
#include <QString>
#include <QStringList>

// Picture files written byte by byte, in the layouts Qt's writers never produce: PNG files
// of 1, 2 and 4 bits per pixel, grey with alpha, 16 bits per channel, interlaced; GIF
// files. Each comes with the picture it holds, to compare what a reader makes of it.
namespace PictureFiles
{
enum class PngKind {
    grey = 0,
    rgb = 2,
    palette = 3,
    greyAlpha = 4,
    rgba = 6,
};

struct Png {
    PngKind kind = PngKind::palette;
    int depth = 8; // bits per channel or per palette index: 1, 2, 4, 8 or 16
    bool interlaced = false;
};

// The picture held by the test files: blocks of `block` pixels, each of one colour of
// `colours` (in turn along rows and columns), so that the block's middle keeps its colour
// in any shrunk copy.
QImage blocks(int width, int height, int block, const QList<QRgb>& colours);
// `colours` many colours, distinct in hue and brightness; with `alpha`, some translucent.
QList<QRgb> palette(int colours, bool alpha = false);

// `picture` (whose pixels are all among `colours` for a palette, and grey for the grey
// kinds) as a PNG file of `layout`.
QByteArray png(const QImage& picture, const QList<QRgb>& colours, const Png& layout);
// `picture` (pixels among `colours`, at most 256, opaque) as a GIF file.
QByteArray gif(const QImage& picture, const QList<QRgb>& colours);

// The blocks (of `block` pixels) of `truth` whose middle, in `shown` (a copy of any size),
// is not of the block's colour within `tolerance` per channel, premultiplied; each named
// with the colour found and the one wanted.
QStringList wrongBlocks(const QImage& shown, const QImage& truth, int block, int tolerance);

// Writes `bytes` to `path`, failing the test on error.
void write(const QString& path, const QByteArray& bytes);
} // namespace PictureFiles
