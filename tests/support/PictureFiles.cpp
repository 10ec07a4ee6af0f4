/*
 * Encodes pictures as PNG and GIF files by hand and checks how a reader shows them. palette() and
 * blocks() make the colours and the truth picture, png() and gif() turn it into bytes, and
 * wrongBlocks() compares a decoded copy with the truth. The encoders look pixels up by their exact
 * ARGB value, so the colour list given to them must be the one the picture was painted with.
 * Samples pass through BitRow for PNG and through a code packer for GIF, which fill their bytes
 * from opposite ends.
 */
#include "PictureFiles.h"

#include <QColor>
#include <QFile>
#include <QHash>
#include <QtEndian>

#include <array>

namespace
{
// The CRC that PNG puts after a chunk, computed a byte at a time from a table built on the first
// call. The nine characters "123456789" give 0xcbf43926.
quint32 crc32(const QByteArray& bytes)
{
    static const auto table = [] {
        std::array<quint32, 256> t {};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 c = 0xffffffffu;
    for (const char byte : bytes)
        c = table[(c ^ quint8(byte)) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

void put32(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

void put16le(QByteArray& out, quint16 value)
{
    out.append(char(value & 0xff));
    out.append(char(value >> 8));
}

// The length counts the data alone, while the checksum covers the type and the data. An empty IEND
// thus has length 0 and a checksum over its four letters. `type` must point to at least four
// characters.
void chunk(QByteArray& out, const char* type, const QByteArray& data)
{
    put32(out, quint32(data.size()));
    const QByteArray typed = QByteArray(type, 4) + data;
    out.append(typed);
    put32(out, crc32(typed));
}

// Packs samples of `depth` bits into bytes, the first in the highest bits.
class BitRow
{
public:
    explicit BitRow(int depth)
        : m_depth(depth)
    {
    }
    void add(quint32 sample)
    {
        if (m_depth == 16) {
            m_bytes.append(char(sample >> 8));
            m_bytes.append(char(sample & 0xff));
            return;
        }
        if (m_depth == 8) {
            m_bytes.append(char(sample));
            return;
        }
        // Earlier samples move up as new ones come in: at depth 2 the samples 1, 2, 3, 0 make
        // 01101100, or 0x6c. A sample must fit in `m_depth` bits, or it would spill into its
        // neighbours. Depths 1, 2 and 4 divide 8, so a byte fills exactly.
        m_current = quint8((m_current << m_depth) | sample);
        m_filled += m_depth;
        if (m_filled == 8)
            flush();
    }
    QByteArray finish()
    {
        // A last partial byte is moved to the high end and padded with zeros: 1, 0, 1 at depth 1
        // becomes 10100000.
        if (m_filled > 0) {
            m_current = quint8(m_current << (8 - m_filled));
            flush();
        }
        return m_bytes;
    }

private:
    void flush()
    {
        m_bytes.append(char(m_current));
        m_current = 0;
        m_filled = 0;
    }
    int m_depth;
    QByteArray m_bytes;
    quint8 m_current = 0;
    int m_filled = 0;
};

// An 8-bit value as a sample of `depth` bits.
quint32 sample(int value, int depth)
{
    // Adding 127 rounds to the nearest step: at depth 2, 128 gives (128 * 3 + 127) / 255 = 2. At
    // depth 16 the scale is exactly 257, so 255 becomes 65535.
    const quint32 top = (1u << depth) - 1;
    return (quint32(value) * top + 127) / 255;
}

// One row of one pass, without its filter byte. The row has a BitRow of its own because PNG rows
// start on a byte boundary. Grey kinds take the red channel as the grey value, and a colour absent
// from `indexOf` becomes index 0.
QByteArray pngRow(
    const QImage& picture, const QHash<QRgb, int>& indexOf, const PictureFiles::Png& layout, int y, int xStart, int xStep)
{
    BitRow row(layout.depth);
    for (int x = xStart; x < picture.width(); x += xStep) {
        const QRgb p = picture.pixel(x, y);
        switch (layout.kind) {
        case PictureFiles::PngKind::palette:
            row.add(quint32(indexOf.value(p)));
            break;
        case PictureFiles::PngKind::grey:
            row.add(sample(qRed(p), layout.depth));
            break;
        case PictureFiles::PngKind::greyAlpha:
            row.add(sample(qRed(p), layout.depth));
            row.add(sample(qAlpha(p), layout.depth));
            break;
        case PictureFiles::PngKind::rgb:
        case PictureFiles::PngKind::rgba:
            row.add(sample(qRed(p), layout.depth));
            row.add(sample(qGreen(p), layout.depth));
            row.add(sample(qBlue(p), layout.depth));
            if (layout.kind == PictureFiles::PngKind::rgba)
                row.add(sample(qAlpha(p), layout.depth));
            break;
        }
    }
    return row.finish();
}
} // namespace

QList<QRgb> PictureFiles::palette(int colours, bool alpha)
{
    QList<QRgb> out;
    for (int i = 0; i < colours; ++i) {
        // Hues are spread evenly round the circle and the brightness alternates: four colours get
        // hues 0, 90, 180 and 270 at 255, 150, 255 and 150. With `alpha`, opaque, half clear and
        // fully clear entries take turns.
        QColor c = QColor::fromHsv((i * 360 / colours) % 360, 220, i % 2 ? 150 : 255);
        if (alpha && i % 3 == 1)
            c.setAlpha(128);
        else if (alpha && i % 3 == 2)
            c.setAlpha(0);
        out.append(c.rgba());
    }
    return out;
}

QImage PictureFiles::blocks(int width, int height, int block, const QList<QRgb>& colours)
{
    QImage picture(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        // A block row starts three colours further on than the one above. With five colours and
        // blocks of 8, pixel (17, 9) lies in block (2, 1) and takes colour (2 + 3) % 5 = 0.
        // `colours` must not be empty and `block` must not be 0, as both are divisors.
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, colours[(x / block + 3 * (y / block)) % colours.size()]);
    }
    return picture;
}

QByteArray PictureFiles::png(const QImage& source, const QList<QRgb>& colours, const Png& layout)
{
    const QImage picture = source.convertToFormat(QImage::Format_ARGB32);
    QHash<QRgb, int> indexOf;
    for (int i = 0; i < colours.size(); ++i)
        indexOf.insert(colours[i], i);

    QByteArray raw;
    const auto addRows = [&](int xStart, int yStart, int xStep, int yStep) {
        // A pass without columns must add nothing, not even filter bytes. A picture 4 pixels wide
        // has no column in the second pass, which starts at column 4.
        if (xStart >= picture.width())
            return;
        for (int y = yStart; y < picture.height(); y += yStep) {
            raw.append('\0'); // no filter
            raw.append(pngRow(picture, indexOf, layout, y, xStart, xStep));
        }
    };
    if (layout.interlaced) {
        // The seven passes of Adam7: start and step across and down.
        static const int passes[7][4]
            = { { 0, 0, 8, 8 }, { 4, 0, 8, 8 }, { 0, 4, 4, 8 }, { 2, 0, 4, 4 }, { 0, 2, 2, 4 }, { 1, 0, 2, 2 }, { 0, 1, 1, 2 } };
        for (const auto& pass : passes)
            addRows(pass[0], pass[1], pass[2], pass[3]);
    } else {
        addRows(0, 0, 1, 1);
    }

    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    put32(header, quint32(picture.width()));
    put32(header, quint32(picture.height()));
    header.append(char(layout.depth));
    // The values of PngKind are PNG's colour type numbers, so the cast is the encoding;
    // renumbering the enum would break the files.
    header.append(char(layout.kind));
    header.append('\0'); // deflate
    header.append('\0'); // adaptive filters
    header.append(char(layout.interlaced ? 1 : 0));
    chunk(out, "IHDR", header);
    if (layout.kind == PngKind::palette) {
        // tRNS holds one alpha per palette entry and has to stand between PLTE and IDAT. It is
        // left out when the colours are all opaque.
        QByteArray plte, trns;
        bool translucent = false;
        for (const QRgb c : colours) {
            plte.append(char(qRed(c)));
            plte.append(char(qGreen(c)));
            plte.append(char(qBlue(c)));
            trns.append(char(qAlpha(c)));
            translucent = translucent || qAlpha(c) < 255;
        }
        chunk(out, "PLTE", plte);
        if (translucent)
            chunk(out, "tRNS", trns);
    }
    chunk(out, "IDAT", qCompress(raw, 9).mid(4)); // Qt's length prefix off: a zlib stream
    chunk(out, "IEND", {});
    return out;
}

QByteArray PictureFiles::gif(const QImage& source, const QList<QRgb>& colours)
{
    const QImage picture = source.convertToFormat(QImage::Format_ARGB32);
    // GIF colour tables have a power of two entries: five colours need 3 bits and a table of 8,
    // whose spare entries are filled with black below.
    int bits = 1;
    while ((1 << bits) < colours.size())
        ++bits;
    QHash<QRgb, int> indexOf;
    for (int i = 0; i < colours.size(); ++i)
        indexOf.insert(colours[i], i);

    QByteArray out("GIF89a");
    put16le(out, quint16(picture.width()));
    put16le(out, quint16(picture.height()));
    // The high bit announces a global colour table, and the low three bits give its size as bits -
    // 1. For 3 bits the byte is 0xa2.
    out.append(char(0x80 | ((bits - 1) << 4) | (bits - 1)));
    out.append('\0');
    out.append('\0');
    for (int i = 0; i < (1 << bits); ++i) {
        const QRgb c = i < colours.size() ? colours[i] : 0;
        out.append(char(qRed(c)));
        out.append(char(qGreen(c)));
        out.append(char(qBlue(c)));
    }
    out.append(',');
    put16le(out, 0);
    put16le(out, 0);
    put16le(out, quint16(picture.width()));
    put16le(out, quint16(picture.height()));
    out.append('\0');

    // Every pixel its own code, at the starting code width: a clear code comes before the
    // decoder's table would grow past it.
    const int minimum = qMax(2, bits);
    // With 3 bits, clear is 8, end is 9, codes are 4 bits wide and a run is 6 pixels. The decoder
    // adds an entry for each pixel after the first, here 10 to 14, so it does not reach 16 and
    // widen its codes.
    const int clear = 1 << minimum;
    const int width = minimum + 1;
    const int run = (1 << minimum) - 2;
    QByteArray data;
    quint32 buffer = 0;
    int filled = 0;
    // GIF fills bytes from the lowest bit: the 4-bit codes 8 and 1 give 0x18.
    const auto code = [&](int value) {
        buffer |= quint32(value) << filled;
        filled += width;
        while (filled >= 8) {
            data.append(char(buffer & 0xff));
            buffer >>= 8;
            filled -= 8;
        }
    };
    // Starting at a full run makes a clear code the first one in the stream.
    int sinceClear = run;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (sinceClear == run) {
                code(clear);
                sinceClear = 0;
            }
            code(indexOf.value(picture.pixel(x, y)));
            ++sinceClear;
        }
    }
    code(clear + 1); // end of information
    if (filled > 0)
        data.append(char(buffer & 0xff));
    out.append(char(minimum));
    // Data goes out in sub-blocks of at most 255 bytes, since the length is one byte: 600 bytes
    // become 255, 255 and 90. The zero byte after the loop ends the chain.
    for (qsizetype at = 0; at < data.size(); at += 255) {
        const QByteArray block = data.mid(at, 255);
        out.append(char(block.size()));
        out.append(block);
    }
    out.append('\0');
    out.append(';');
    return out;
}

void PictureFiles::write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // Flushing here brings buffered write errors, such as a full disk, into this check.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
        qFatal("cannot write the picture %s", qPrintable(path));
}

QStringList PictureFiles::wrongBlocks(const QImage& shown, const QImage& truth, int block, int tolerance)
{
    QStringList wrong;
    // Premultiplied, a fully clear pixel is 0 whatever colour it hid, so such colours do not count
    // as a difference.
    const QImage seen = shown.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage held = truth.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Partial blocks at the right and bottom edges are left out.
    for (int by = 0; (by + 1) * block <= truth.height(); ++by) {
        for (int bx = 0; (bx + 1) * block <= truth.width(); ++bx) {
            const QPoint middle(bx * block + block / 2, by * block + block / 2);
            const QRgb want = held.pixel(middle);
            // The middle is scaled to the copy's size: with blocks of 8, a truth 64 wide and a
            // copy 16 wide, block 1 has its middle at 12 and is read at 12 * 16 / 64 = 3.
            const QRgb got = seen.pixel(middle.x() * shown.width() / truth.width(), middle.y() * shown.height() / truth.height());
            const int d = qMax(qMax(qAbs(qRed(want) - qRed(got)), qAbs(qGreen(want) - qGreen(got))),
                qMax(qAbs(qBlue(want) - qBlue(got)), qAbs(qAlpha(want) - qAlpha(got))));
            if (d > tolerance)
                wrong << QStringLiteral("(%1,%2) %3 for %4").arg(bx).arg(by).arg(got, 8, 16).arg(want, 8, 16);
        }
    }
    return wrong;
}
