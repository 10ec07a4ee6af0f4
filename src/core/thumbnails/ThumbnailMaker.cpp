#include "ThumbnailMaker.h"

#include "PictureReader.h"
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

#include <optional>

#include <sys/stat.h>
#include <unistd.h>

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

// What a file was when it was looked at: a thumbnail is written only for a file that
// stayed the same while it was read.
struct Version {
    qint64 mtime = 0; // seconds, as the cache records it
    qint64 mtimeNanoseconds = 0;
    qint64 size = 0;
    bool operator==(const Version&) const = default;
};

std::optional<Version> versionOf(const struct stat& st)
{
    if (!S_ISREG(st.st_mode))
        return std::nullopt;
    return Version { qint64(st.st_mtim.tv_sec), qint64(st.st_mtim.tv_nsec), qint64(st.st_size) };
}

// Only regular files are read: a FIFO or a device would block or never end.
std::optional<Version> regularFile(const QString& path)
{
    struct stat st {
    };
    if (::stat(FileOps::pathBytes(path).constData(), &st) != 0)
        return std::nullopt;
    return versionOf(st);
}

std::optional<Version> versionOf(int fd)
{
    struct stat st {
    };
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    return versionOf(st);
}

void (*readHook)(const QString& path) = nullptr;

// A small white page with the file's first lines, like a sheet of paper seen from afar.
QImage renderText(int fd, int pixels)
{
    QByteArray head(4096, '\0');
    const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
    if (got < 0)
        return {};
    head.resize(got);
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
    const std::optional<Version> version = regularFile(path);
    if (!version)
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
            || image.text(QStringLiteral("Thumb::MTime")) != QString::number(version->mtime))
            continue;
        // Recorded by most makers, and telling a file rewritten within the same second.
        if (const QString size = image.text(QStringLiteral("Thumb::Size"));
            !size.isEmpty() && size != QString::number(version->size))
            continue;
        // Ours in 1 bit or a palette: made by a version that shrank such pictures into
        // noise (ours are written in 32 bits). Made again, and so replaced.
        if (image.text(QStringLiteral("Software")) == QLatin1String("Brivel")
            && (image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB
                || image.format() == QImage::Format_Indexed8))
            continue;
        // A picture smaller than its bucket is the whole original, good for any size.
        const int side = qMax(image.width(), image.height());
        if (side >= pixels || side < b.pixels)
            return PictureReader::fitted(image, pixels);
    }
    return {};
}

void ThumbnailMaker::setReadHook(void (*hook)(const QString& path))
{
    readHook = hook;
}

QImage ThumbnailMaker::make(const QString& path, int pixels)
{
    if (pixels <= 0)
        return {};
    if (!regularFile(path))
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

    // The descriptor decides what is read and what the thumbnail records: the name may
    // stand for another file by now.
    int fd = -1;
    if (FileOps::openRegularFile(path, &fd) != 0)
        return {};
    const std::optional<Version> before = versionOf(fd);
    const QString bucket = bucketFor(pixels);
    const int makePixels = bucket.isEmpty() ? pixels : bucketPixels(bucket);
    PictureReader::Picture made;
    if (kind == Kind::Image)
        made = PictureReader::read(fd, QFileInfo(path).suffix().toLower().toLatin1(), makePixels);
    else
        made = { renderText(fd, makePixels), true };
    if (readHook)
        readHook(path);
    const std::optional<Version> after = versionOf(fd);
    ::close(fd);
    // A picture of part of the file, or of a file that changed while it was read, is not
    // one of the file: none is shown, and the cache, which other programs read too, gets
    // nothing. Made once the file is whole and still.
    if (made.image.isNull() || !made.whole || !before || before != after)
        return {};
    if (!bucket.isEmpty())
        writeCache(path, bucket, made.image, before->mtime, before->size);
    return PictureReader::fitted(made.image, pixels);
}
