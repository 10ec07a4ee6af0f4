#include "ThumbnailMaker.h"

#include "platform/FileOps.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeDatabase>
#include <QPainter>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>
#include <QUrl>

#include <sys/stat.h>

namespace
{
struct Bucket {
    const char* name;
    int pixels;
};
constexpr Bucket kBuckets[] = { { "normal", 128 }, { "large", 256 }, { "x-large", 512 }, { "xx-large", 1024 } };

QString thumbnailRoot()
{
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.cache");
    return base + QStringLiteral("/thumbnails");
}

// Only regular files are read: a FIFO or a device would block or never end.
bool regularFile(const QString& path, qint64* mtime, qint64* size)
{
    struct stat st {
    };
    if (::stat(FileOps::pathBytes(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    *mtime = qint64(st.st_mtim.tv_sec);
    *size = qint64(st.st_size);
    return true;
}

QImage fit(const QImage& image, int pixels)
{
    if (image.isNull())
        return image;
    if (image.width() <= pixels && image.height() <= pixels)
        return image;
    return image.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QImage decodeImage(const QString& path, int pixels)
{
    // The reader gets the opened file: given the path, it would open whatever stands
    // there now, a FIFO too.
    QFile file;
    if (FileOps::openRegularFile(file, path) != 0)
        return {};
    QImageReader reader(&file, QFileInfo(path).suffix().toLower().toLatin1());
    reader.setAutoTransform(true);
    if (!reader.canRead())
        return {};
    const QSize full = reader.size();
    if (full.isValid() && (full.width() > pixels || full.height() > pixels))
        reader.setScaledSize(full.scaled(pixels, pixels, Qt::KeepAspectRatio));
    QImage image = reader.read();
    return fit(image, pixels);
}

// A small white page with the file's first lines, like a sheet of paper seen from afar.
QImage renderText(const QString& path, int pixels)
{
    QFile file;
    if (FileOps::openRegularFile(file, path) != 0)
        return {};
    const QByteArray head = file.read(4096);
    if (head.contains('\0'))
        return {};
    const QString text = QString::fromUtf8(head);
    const int height = pixels;
    const int width = qMax(1, pixels * 3 / 4);
    QImage page(width, height, QImage::Format_ARGB32_Premultiplied);
    page.fill(Qt::white);
    QPainter painter(&page);
    painter.setPen(QColor(0xc8, 0xc8, 0xc8));
    painter.drawRect(page.rect().adjusted(0, 0, -1, -1));
    QFont font(QStringLiteral("monospace"));
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(qMax(4, height / 22));
    painter.setFont(font);
    painter.setPen(QColor(0x30, 0x30, 0x30));
    const int margin = qMax(2, width / 12);
    const int lineHeight = font.pixelSize() + 1;
    int y = margin + font.pixelSize();
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (y > height - margin)
            break;
        painter.drawText(margin, y, QString(line).replace(QLatin1Char('\t'), QStringLiteral("    ")));
        y += lineHeight;
    }
    painter.end();
    return page;
}

enum class Kind { None, Image, Text };

Kind kindOf(const QString& path)
{
    const QMimeType mime = FileOps::mimeTypeOf(path);
    if (mime.name().startsWith(QLatin1String("image/"))) {
        const QList<QByteArray> supported = QImageReader::supportedMimeTypes();
        if (supported.contains(mime.name().toLatin1()))
            return Kind::Image;
        for (const QString& parent : mime.parentMimeTypes())
            if (supported.contains(parent.toLatin1()))
                return Kind::Image;
        return Kind::None;
    }
    if (mime.inherits(QStringLiteral("text/plain")))
        return Kind::Text;
    return Kind::None;
}

void writeCache(const QString& path, const QString& bucket, const QImage& image, qint64 mtime, qint64 size)
{
    const QString folder = thumbnailRoot() + QLatin1Char('/') + bucket;
    if (!QDir().mkpath(folder))
        return;
    ::chmod(QFile::encodeName(thumbnailRoot()).constData(), 0700);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    QImage tagged = image;
    tagged.setText(QStringLiteral("Thumb::URI"), QString::fromLatin1(ThumbnailMaker::cacheUri(path)));
    tagged.setText(QStringLiteral("Thumb::MTime"), QString::number(mtime));
    tagged.setText(QStringLiteral("Thumb::Size"), QString::number(size));
    tagged.setText(QStringLiteral("Software"), QStringLiteral("Brivel"));
    QSaveFile out(ThumbnailMaker::cachePath(path, bucket));
    if (!out.open(QIODevice::WriteOnly))
        return;
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QImageWriter writer(&out, "png");
    if (!writer.write(tagged)) {
        out.cancelWriting();
        return;
    }
    out.commit();
}
} // namespace

QString ThumbnailMaker::bucketFor(int pixels)
{
    for (const Bucket& b : kBuckets)
        if (pixels <= b.pixels)
            return QString::fromLatin1(b.name);
    return {};
}

int ThumbnailMaker::bucketPixels(const QString& bucket)
{
    for (const Bucket& b : kBuckets)
        if (bucket == QLatin1String(b.name))
            return b.pixels;
    return 0;
}

QByteArray ThumbnailMaker::cacheUri(const QString& path)
{
    // A name that is not UTF-8 keeps its bytes percent-encoded, as the cache's other users name it.
    return FileOps::localUrl(FileOps::pathBytes(QFileInfo(path).absoluteFilePath())).toEncoded();
}

QString ThumbnailMaker::cachePath(const QString& path, const QString& bucket)
{
    const QByteArray md5 = QCryptographicHash::hash(cacheUri(path), QCryptographicHash::Md5).toHex();
    return thumbnailRoot() + QLatin1Char('/') + bucket + QLatin1Char('/') + QString::fromLatin1(md5) + QStringLiteral(".png");
}

QImage ThumbnailMaker::readCache(const QString& path, int pixels)
{
    qint64 mtime = 0, size = 0;
    if (!regularFile(path, &mtime, &size))
        return {};
    const QByteArray uri = cacheUri(path);
    for (const Bucket& b : kBuckets) {
        if (b.pixels < pixels)
            continue;
        QFile file;
        if (FileOps::openRegularFile(file, cachePath(path, QString::fromLatin1(b.name))) != 0)
            continue;
        QImageReader reader(&file, "png");
        if (!reader.canRead())
            continue;
        const QImage image = reader.read();
        // A thumbnail is valid only for the file it names, as it was when it was made.
        if (image.isNull() || image.text(QStringLiteral("Thumb::URI")).toLatin1() != uri
            || image.text(QStringLiteral("Thumb::MTime")) != QString::number(mtime))
            continue;
        // A picture smaller than its bucket is the whole original, good for any size.
        const int side = qMax(image.width(), image.height());
        if (side >= pixels || side < b.pixels)
            return fit(image, pixels);
    }
    return {};
}

QImage ThumbnailMaker::make(const QString& path, int pixels)
{
    if (pixels <= 0)
        return {};
    qint64 mtime = 0, size = 0;
    if (!regularFile(path, &mtime, &size))
        return {};
    // Never make thumbnails of the thumbnails themselves.
    const QString canonical = QFileInfo(path).absoluteFilePath();
    if (canonical.startsWith(thumbnailRoot() + QLatin1Char('/')))
        return {};

    const Kind kind = kindOf(path);
    if (kind == Kind::None)
        return {};

    const QImage cached = readCache(path, pixels);
    if (!cached.isNull())
        return cached;

    const QString bucket = bucketFor(pixels);
    const int makePixels = bucket.isEmpty() ? pixels : bucketPixels(bucket);
    QImage image = kind == Kind::Image ? decodeImage(path, makePixels) : renderText(path, makePixels);
    if (image.isNull())
        return {};
    if (!bucket.isEmpty())
        writeCache(path, bucket, image, mtime, size);
    return fit(image, pixels);
}
