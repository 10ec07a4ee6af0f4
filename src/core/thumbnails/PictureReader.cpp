#include "PictureReader.h"

#include "platform/FileOps.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QtEndian>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The file as the decoder reads it, telling whether the decoder asked for more than the
// file holds. Decoders of formats with an end of their own stop there in a whole file;
// some (JPEG) fill a file cut short with grey and report no error, having asked for more.
// A QFile still: the program's PNG reader serves files only.
class WatchedFile final : public QFile
{
public:
    bool ranOut() const { return m_ranOut; }
    // Readers look through the whole file for its size or its frames (GIF) before
    // reading: only what the picture's reading asks for counts.
    void watch() { m_ranOut = false; }

protected:
    qint64 readData(char* data, qint64 length) override
    {
        const qint64 got = QFile::readData(data, length);
        if (got == 0 && length > 0)
            m_ranOut = true;
        return got;
    }

private:
    bool m_ranOut = false;
};

// Whether the pixels of the BMP file whose start is `head` fit in its `size` bytes: Qt
// reads the rows of a BMP file cut short as blank, with no error.
bool bmpComplete(const QByteArray& head, qint64 size)
{
    if (head.size() < 26 || !head.startsWith("BM"))
        return true; // not one to judge
    const auto* bytes = reinterpret_cast<const uchar*>(head.constData());
    const qint64 offset = qFromLittleEndian<quint32>(bytes + 10);
    const quint32 headerSize = qFromLittleEndian<quint32>(bytes + 14);
    qint64 width = 0, height = 0, depth = 0, compression = 0, imageSize = 0;
    if (headerSize == 12) { // the oldest header: 16-bit sizes, no compression
        width = qFromLittleEndian<quint16>(bytes + 18);
        height = qFromLittleEndian<quint16>(bytes + 20);
        depth = qFromLittleEndian<quint16>(bytes + 24);
    } else if (headerSize >= 40 && head.size() >= 38) {
        width = qFromLittleEndian<qint32>(bytes + 18);
        height = qAbs(qint64(qFromLittleEndian<qint32>(bytes + 22))); // negative: top row first
        depth = qFromLittleEndian<quint16>(bytes + 28);
        compression = qFromLittleEndian<quint32>(bytes + 30);
        imageSize = qFromLittleEndian<quint32>(bytes + 34);
    } else {
        return true;
    }
    constexpr qint64 plain = 0, rle8 = 1, rle4 = 2, bitfields = 3, alphaBitfields = 6;
    if (compression == plain || compression == bitfields || compression == alphaBitfields) {
        const qint64 stride = (width * depth + 31) / 32 * 4;
        return offset + stride * height <= size;
    }
    if (compression == rle8 || compression == rle4)
        return offset + imageSize <= size;
    return true;
}

// The formats that Qt's smooth scaling shrinks right, and that decoders read at a reduced
// size of their own (JPEG decodes at a half, a quarter or an eighth directly).
bool shrinksRight(QImage::Format format)
{
    switch (format) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_Grayscale8:
        return true;
    default:
        return false;
    }
}

QImage in32Bits(const QImage& image)
{
    if (image.isNull())
        return image;
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied:
        return image;
    default:
        return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    }
}

// A picture this many bytes large in 32 bits is first thinned to a few times the size it
// is shrunk to (a large 1-bit scan is small as read, and would take gigabytes).
constexpr qint64 kThinAbove = 64 * 1024 * 1024;
} // namespace

QImage PictureReader::scaled(const QImage& image, const QSize& size)
{
    if (image.isNull() || size.isEmpty())
        return {};
    if (image.size() == size)
        return in32Bits(image);
    QImage source = image;
    if (!shrinksRight(source.format())) {
        const qint64 bytes = qint64(source.width()) * source.height() * 4;
        if (bytes > kThinAbove && source.width() > 4 * size.width() && source.height() > 4 * size.height())
            source = source.scaled(size * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        source = in32Bits(source);
    }
    return in32Bits(source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

QImage PictureReader::fitted(const QImage& image, int pixels)
{
    if (image.isNull() || pixels <= 0 || (image.width() <= pixels && image.height() <= pixels))
        return in32Bits(image);
    QSize size = image.size().scaled(pixels, pixels, Qt::KeepAspectRatio);
    size = size.expandedTo(QSize(1, 1));
    return scaled(image, size);
}

PictureReader::Picture PictureReader::read(int fd, const QByteArray& format, int pixels)
{
    Picture out;
    struct stat st {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::lseek(fd, 0, SEEK_SET) != 0)
        return out;
    WatchedFile file;
    // Unbuffered: each read the decoder asks for reaches the file, so asking past its
    // end shows.
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
        return out;
    QByteArray head(64, '\0');
    head.resize(qMax<ssize_t>(0, ::pread(fd, head.data(), head.size(), 0)));
    QImageReader reader(&file, format);
    reader.setAutoTransform(true);
    if (!reader.canRead())
        return out;
    const QSize full = reader.size();
    const bool reduce = pixels > 0 && full.isValid() && (full.width() > pixels || full.height() > pixels);
    QSize expected = full;
    // Only where the decoder's own reduced read comes out right: see the header.
    if (reduce && shrinksRight(reader.imageFormat())) {
        expected = full.scaled(pixels, pixels, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
        reader.setScaledSize(expected);
    }
    file.watch();
    const QImage image = reader.read();
    if (image.isNull())
        return out;
    // The orientation tag turns the picture after it was read at the size asked.
    if (expected.isValid() && (reader.transformation() & QImageIOHandler::TransformationRotate90))
        expected.transpose();
    const QByteArray read = reader.format();
    const bool document = read == "svg" || read == "svgz"; // read to its end by design
    out.whole = reader.error() == QImageReader::UnknownError && expected.isValid() && image.size() == expected
        && (document || !file.ranOut()) && bmpComplete(head, qint64(st.st_size));
    out.image = fitted(image, pixels);
    return out;
}

PictureReader::Picture PictureReader::read(const QString& path, int pixels)
{
    int fd = -1;
    if (FileOps::openRegularFile(path, &fd) != 0)
        return {};
    Picture picture = read(fd, QFileInfo(path).suffix().toLower().toLatin1(), pixels);
    ::close(fd);
    return picture;
}
