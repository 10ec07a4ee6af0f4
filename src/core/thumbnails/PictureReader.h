#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

// Reads the picture of a file for showing it smaller than it is (thumbnails, the preview)
// through Qt's image readers, and tells whether the file was read whole. Qt 6.4 shrinks
// 1-bit and palette pictures wrongly: a PNG file read at a reduced size, and
// QImage::scaled of such a picture, come out as black-and-white noise without their
// colours. Such files are read whole here, and every picture is turned into 32 bits
// before it is shrunk.
namespace PictureReader
{
struct Picture {
    QImage image; // in 32 bits (RGB32 or ARGB32_Premultiplied); null when nothing was read
    // Read to its end with no error, at the size its header announces: a picture of the
    // whole file, not of a part of it (a file cut short, one still being written).
    bool whole = false;
};

// The picture in the regular file opened as descriptor `fd` (read from its start; the
// descriptor stays open), its longer side at most `pixels` (never enlarged; 0: full
// size), turned as its orientation tag says. `format` is the name's suffix, a hint only.
Picture read(int fd, const QByteArray& format, int pixels);
// The same for the file at `path`, opened only when it is a regular file.
Picture read(const QString& path, int pixels);

// `image` at `size` (proportions as given), smoothly, right for every format of picture;
// in 32 bits.
QImage scaled(const QImage& image, const QSize& size);
// `image` fitted into a square of `pixels`, keeping its proportions; never enlarged.
QImage fitted(const QImage& image, int pixels);
} // namespace PictureReader
