#include "ProgramApplication.h"
#include "TestEnvironment.h"

#include <QBuffer>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPixmap>

// The program's PNG plug-in, in a process started as the program starts: PNG files read
// without any image-format plug-in being loaded, and everything else read and written as
// Qt does without it.
class PngReaderTest : public QObject
{
    Q_OBJECT

    // A 2×1 RGB image: a red pixel, then a blue one.
    static QByteArray twoPixels()
    {
        return QByteArray(
            "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x01\x08\x02"
            "\x00\x00\x00\x7b\x40\xe8\xdd\x00\x00\x00\x0d\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\x00\x04\xff\x01\x07"
            "\x00\x01\xff\xe2\x23\x9e\x59\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
            70);
    }

    static QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = TestEnvironment::makeTempDir() + QLatin1Char('/') + name;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        return path;
    }

    static bool isTwoPixels(const QImage& image)
    {
        return image.size() == QSize(2, 1) && image.pixel(0, 0) == qRgb(255, 0, 0) && image.pixel(1, 0) == qRgb(0, 0, 255);
    }

    // The image-format plug-ins mapped into this process.
    static QStringList loadedFormatPlugins()
    {
        QFile maps(QStringLiteral("/proc/self/maps"));
        if (!maps.open(QIODevice::ReadOnly))
            return { QStringLiteral("(maps unreadable)") };
        QStringList found;
        for (const QByteArray& line : maps.readAll().split('\n')) {
            if (line.contains("/imageformats/"))
                found.append(QString::fromLocal8Bit(line.mid(line.lastIndexOf(' ') + 1)));
        }
        found.removeDuplicates();
        return found;
    }

private slots:
    // Runs first: once anything asks Qt to look further, its plug-ins stay loaded.
    void pngLoadsNoPlugin()
    {
        const QString path = write(QStringLiteral("icon.png"), twoPixels());
        QVERIFY(!path.isEmpty());
        QImage image;
        QVERIFY(image.load(path));
        QVERIFY(isTwoPixels(image));
        // The ways theme icons read their PNG files.
        QPixmap pixmap;
        QVERIFY(pixmap.load(path));
        QVERIFY(isTwoPixels(QIcon(path).pixmap(QSize(2, 1)).toImage().convertToFormat(QImage::Format_RGB32)));
        QCOMPARE(loadedFormatPlugins(), QStringList());
    }

    void otherImagesAreReadAsBefore()
    {
        QVERIFY(isTwoPixels(QImage::fromData(twoPixels(), "png")));
        QVERIFY(isTwoPixels(QImage::fromData(twoPixels())));
        // A BMP under a PNG name is still found by its content.
        QImage bmpSource(2, 1, QImage::Format_RGB32);
        bmpSource.setPixel(0, 0, qRgb(255, 0, 0));
        bmpSource.setPixel(1, 0, qRgb(0, 0, 255));
        QByteArray bmp;
        QBuffer buffer(&bmp);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        QVERIFY(bmpSource.save(&buffer, "BMP"));
        const QString misnamed = write(QStringLiteral("really-a-bitmap.png"), bmp);
        QImage image;
        QVERIFY(image.load(misnamed));
        QVERIFY(isTwoPixels(image.convertToFormat(QImage::Format_RGB32)));
        // A broken PNG fails as it did.
        const QString broken = write(QStringLiteral("broken.png"), twoPixels().left(40));
        QVERIFY(QImage(broken).isNull());
        // PNG is still listed among the formats read.
        QVERIFY(QImageReader::supportedImageFormats().contains("png"));
    }

    // What a reader asks before it reads, answered as Qt's own PNG reader answers: the
    // size and the format, the texts, the size asked for; the picture read after them.
    void questionsBeforeReading_data()
    {
        QTest::addColumn<QImage::Format>("format");
        QTest::newRow("colours") << QImage::Format_RGB32;
        QTest::newRow("translucent") << QImage::Format_ARGB32;
        QTest::newRow("palette") << QImage::Format_Indexed8;
        QTest::newRow("black and white") << QImage::Format_Mono;
    }
    void questionsBeforeReading()
    {
        QFETCH(QImage::Format, format);
        QImage picture(60, 40, QImage::Format_ARGB32);
        picture.fill(qRgba(200, 30, 30, 255));
        for (int x = 30; x < 60; ++x)
            for (int y = 0; y < 40; ++y)
                picture.setPixel(x, y, qRgba(30, 30, 200, format == QImage::Format_ARGB32 ? 128 : 255));
        picture = format == QImage::Format_Mono || format == QImage::Format_Indexed8
            ? picture.convertToFormat(format, Qt::ThresholdDither | Qt::AvoidDither)
            : picture.convertToFormat(format);
        picture.setText(QStringLiteral("Title"), QStringLiteral("Veduta del porto"));
        picture.setText(QStringLiteral("Thumb::URI"), QStringLiteral("file:///un/posto.png"));
        const QString path = TestEnvironment::makeTempDir() + QStringLiteral("/asked.png");
        QImageWriter writer(path, "png");
        QVERIFY2(writer.write(picture), qPrintable(writer.errorString()));
        // What Qt's reader says of the file when it reads it from memory, with no plug-in.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QBuffer memory;
        memory.setData(file.readAll());
        QImageReader qt(&memory, "png");
        const QImage::Format expectedFormat = qt.imageFormat();
        const QStringList expectedKeys = qt.textKeys();
        const QImage expected = qt.read();
        QVERIFY(!expected.isNull());

        QImageReader reader(path);
        QVERIFY(reader.canRead());
        QCOMPARE(reader.size(), QSize(60, 40));
        QCOMPARE(reader.imageFormat(), expectedFormat);
        QVERIFY(reader.canRead());
        QCOMPARE(reader.text(QStringLiteral("Title")), QStringLiteral("Veduta del porto"));
        QCOMPARE(reader.textKeys(), expectedKeys);
        const QImage read = reader.read();
        QCOMPARE(read.size(), QSize(60, 40));
        QCOMPARE(read.convertToFormat(QImage::Format_ARGB32), expected.convertToFormat(QImage::Format_ARGB32));
        QCOMPARE(read.text(QStringLiteral("Thumb::URI")), QStringLiteral("file:///un/posto.png"));
        QCOMPARE(reader.error(), QImageReader::UnknownError);

        // At a size asked for.
        QImageReader smaller(path);
        smaller.setScaledSize(QSize(30, 20));
        const QImage shrunk = smaller.read();
        QCOMPARE(shrunk.size(), QSize(30, 20));
    }

    void pngIsWrittenAsBefore()
    {
        const QString path = TestEnvironment::makeTempDir() + QStringLiteral("/saved.png");
        QImage image;
        QVERIFY(image.loadFromData(twoPixels()));
        QVERIFY(image.save(path));
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(saved.read(8) == twoPixels().left(8));
        QVERIFY(isTwoPixels(QImage(path)));
    }
};

BRIVEL_TEST_PROGRAM_MAIN(PngReaderTest)
#include "tst_pngreader.moc"
