#include "PictureFiles.h"
#include "ProgramApplication.h"
#include "TestEnvironment.h"
#include "core/thumbnails/ThumbnailMaker.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <sys/stat.h>
#include <utime.h>

Q_DECLARE_METATYPE(QImage)

// Thumbnails as pictures: of every layout of PNG, GIF, BMP and JPEG file, the thumbnail
// shows what the file holds (not the noise Qt makes of shrunk 1-bit and palette files),
// and the shared cache, which other programs read, gets a thumbnail only of a whole file
// that stayed the same while it was read.
class ThumbnailPicturesTest : public QObject
{
    Q_OBJECT

    QString m_dir;

    static constexpr int kBlock = 40;
    static constexpr int kSide = 128;

    static QString file(const QString& dir, const QString& name) { return dir + QLatin1Char('/') + name; }

    static QStringList cacheFiles(const QString& path)
    {
        QStringList found;
        for (const char* bucket : { "normal", "large", "x-large", "xx-large" }) {
            const QString cached = ThumbnailMaker::cachePath(path, QString::fromLatin1(bucket));
            if (QFile::exists(cached))
                found << cached;
        }
        return found;
    }

    static QImage premultiplied(const QImage& image) { return image.convertToFormat(QImage::Format_ARGB32_Premultiplied); }

    // The mean and the largest difference of two pictures of one size, over every channel
    // of every pixel, premultiplied.
    static std::pair<double, int> difference(const QImage& a, const QImage& b)
    {
        const QImage x = premultiplied(a), y = premultiplied(b);
        qint64 sum = 0;
        int largest = 0;
        for (int row = 0; row < x.height(); ++row) {
            for (int column = 0; column < x.width(); ++column) {
                const QRgb p = x.pixel(column, row), q = y.pixel(column, row);
                for (const int d : { qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q), qAlpha(p) - qAlpha(q) }) {
                    sum += qAbs(d);
                    largest = qMax(largest, qAbs(d));
                }
            }
        }
        return { double(sum) / (4.0 * x.width() * x.height()), largest };
    }

    static QList<QRgb> greys(int levels, bool alpha = false)
    {
        QList<QRgb> out;
        for (int i = 0; i < levels; ++i) {
            const int v = i * 255 / (levels - 1);
            out << qRgba(v, v, v, alpha && i % 3 == 1 ? 128 : alpha && i % 3 == 2 ? 0 : 255);
        }
        return out;
    }

    static QByteArray written(const QImage& image, const char* format, int quality = -1)
    {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, format);
        writer.setQuality(quality);
        if (!writer.write(image))
            qFatal("cannot write %s: %s", format, qPrintable(writer.errorString()));
        return bytes;
    }

    static void addPng(const char* row, int width, int height, const QList<QRgb>& colours, const PictureFiles::Png& layout)
    {
        const QImage truth = PictureFiles::blocks(width, height, kBlock, colours);
        QTest::newRow(row) << QStringLiteral("picture.png") << PictureFiles::png(truth, colours, layout) << truth << 2;
    }

    // Every layout of picture file the readers take, with the picture it holds.
    static void pictures()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QImage>("truth");
        QTest::addColumn<int>("tolerance"); // in the middle of a block, per channel
        using PictureFiles::PngKind;
        addPng("png, palette of 1 bit", 320, 240, PictureFiles::palette(2), { PngKind::palette, 1 });
        addPng("png, palette of 2 bits", 320, 240, PictureFiles::palette(4), { PngKind::palette, 2 });
        addPng("png, palette of 4 bits", 320, 240, PictureFiles::palette(16), { PngKind::palette, 4 });
        addPng("png, palette of 8 bits, translucent", 320, 240, PictureFiles::palette(12, true), { PngKind::palette, 8 });
        addPng("png, grey of 1 bit", 320, 240, greys(2), { PngKind::grey, 1 });
        addPng("png, grey of 4 bits", 320, 240, greys(16), { PngKind::grey, 4 });
        addPng("png, grey and alpha", 320, 240, greys(6, true), { PngKind::greyAlpha, 8 });
        addPng("png, grey of 16 bits", 320, 240, greys(6), { PngKind::grey, 16 });
        addPng("png, colour and alpha of 16 bits", 320, 240, PictureFiles::palette(6, true), { PngKind::rgba, 16 });
        addPng("png, interlaced palette of 1 bit", 330, 250, PictureFiles::palette(2), { PngKind::palette, 1, true });
        addPng("png, interlaced palette of 4 bits", 330, 250, PictureFiles::palette(16), { PngKind::palette, 4, true });
        addPng("png, interlaced colour and alpha", 330, 250, PictureFiles::palette(6, true), { PngKind::rgba, 8, true });
        for (const int colours : { 2, 16 }) {
            const QList<QRgb> table = PictureFiles::palette(colours);
            const QImage truth = PictureFiles::blocks(320, 240, kBlock, table);
            QTest::newRow(qPrintable(QStringLiteral("gif, %1 colours").arg(colours)))
                << QStringLiteral("picture.gif") << PictureFiles::gif(truth, table) << truth << 2;
        }
        for (const auto& [format, colours] :
            { std::pair { QImage::Format_Mono, 2 }, std::pair { QImage::Format_Indexed8, 12 } }) {
            const QList<QRgb> table = PictureFiles::palette(colours);
            const QImage truth = PictureFiles::blocks(320, 240, kBlock, table);
            QTest::newRow(qPrintable(QStringLiteral("bmp, palette of %1 colours").arg(colours)))
                << QStringLiteral("picture.bmp") << written(truth.convertToFormat(format, table), "bmp") << truth << 2;
        }
        const QImage photo = PictureFiles::blocks(320, 240, kBlock, PictureFiles::palette(6));
        QTest::newRow("jpeg") << QStringLiteral("picture.jpg") << written(photo.convertToFormat(QImage::Format_RGB32), "jpeg", 95)
                              << photo << 24;
    }

private slots:
    void initTestCase() { m_dir = TestEnvironment::makeTempDir(QStringLiteral("pictures")); }

    void cleanup() { ThumbnailMaker::setReadHook(nullptr); }

    // The thumbnail, and the copy in the shared cache, show the file's picture: the middle
    // of each block in the block's colour, and the whole close to the picture read whole
    // and shrunk.
    void thumbnailShowsThePicture_data() { pictures(); }
    void thumbnailShowsThePicture()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QImage, truth);
        QFETCH(int, tolerance);
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("picture"));
        const QString path = file(dir, name);
        PictureFiles::write(path, bytes);
        // The file as Qt reads it whole: the fixture holds what it should.
        const QImage whole = QImageReader(path).read();
        QCOMPARE(whole.size(), truth.size());
        QVERIFY2(PictureFiles::wrongBlocks(whole, truth, kBlock, tolerance).isEmpty(),
            qPrintable(PictureFiles::wrongBlocks(whole, truth, kBlock, tolerance).join(", ")));

        const QImage thumbnail = ThumbnailMaker::make(path, kSide);
        QVERIFY(!thumbnail.isNull());
        const QSize expected = truth.size().scaled(kSide, kSide, Qt::KeepAspectRatio);
        QCOMPARE(thumbnail.width(), expected.width());
        QVERIFY(qAbs(thumbnail.height() - expected.height()) <= 1);
        const QStringList wrong = PictureFiles::wrongBlocks(thumbnail, truth, kBlock, tolerance);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral(", "))));
        const QImage reference = premultiplied(whole).scaled(thumbnail.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const auto [mean, largest] = difference(thumbnail, reference);
        QVERIFY2(mean <= tolerance / 2.0 + 1, qPrintable(QStringLiteral("mean %1, largest %2").arg(mean).arg(largest)));

        // What other programs read: the same picture, in colour.
        const QStringList cached = cacheFiles(path);
        QCOMPARE(cached, QStringList { ThumbnailMaker::cachePath(path, QStringLiteral("normal")) });
        const QImage stored(cached.first());
        QVERIFY(stored.format() != QImage::Format_Mono && stored.format() != QImage::Format_Indexed8);
        QCOMPARE(stored.size(), thumbnail.size());
        QCOMPARE(difference(stored, thumbnail).second, 0);
        // Read back from the cache, the same again.
        QCOMPARE(difference(ThumbnailMaker::make(path, kSide), thumbnail).second, 0);
    }

    // A file cut short (a download still running, a damaged copy) gets no thumbnail, and
    // the shared cache nothing.
    void partOfAFileWritesNothing_data() { pictures(); }
    void partOfAFileWritesNothing()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("cut"));
        // Short of the last pixels' bytes, and of more than a third.
        for (const qsizetype kept : { bytes.size() - 24, bytes.size() * 6 / 10 }) {
            const QString path = file(dir, QString::number(kept) + name);
            PictureFiles::write(path, bytes.left(kept));
            QVERIFY2(ThumbnailMaker::make(path, kSide).isNull(), qPrintable(QString::number(kept)));
            QCOMPARE(cacheFiles(path), QStringList());
        }
    }

    // A file that changes while it is read (its writer still at work) gets no thumbnail
    // then, and the shared cache nothing; read again once still, it gets both.
    void fileChangedWhileReadWritesNothing()
    {
        const QList<QRgb> colours = PictureFiles::palette(4);
        const QImage truth = PictureFiles::blocks(320, 240, kBlock, colours);
        static QString changing;
        changing = file(m_dir, QStringLiteral("changing.png"));
        PictureFiles::write(changing, PictureFiles::png(truth, colours, { PictureFiles::PngKind::palette, 2 }));
        ThumbnailMaker::setReadHook([](const QString& path) {
            if (path != changing)
                return;
            const struct utimbuf times {
                1500000000, 1500000000
            };
            ::utime(QFile::encodeName(path).constData(), &times);
        });
        QVERIFY(ThumbnailMaker::make(changing, kSide).isNull());
        QCOMPARE(cacheFiles(changing), QStringList());

        ThumbnailMaker::setReadHook(nullptr);
        const QImage thumbnail = ThumbnailMaker::make(changing, kSide);
        QVERIFY(!thumbnail.isNull());
        QVERIFY(PictureFiles::wrongBlocks(thumbnail, truth, kBlock, 2).isEmpty());
        QCOMPARE(QImage(ThumbnailMaker::cachePath(changing, QStringLiteral("normal"))).text(QStringLiteral("Thumb::MTime")),
            QStringLiteral("1500000000"));
    }

    // A thumbnail in the shared cache in 1 bit made by this program is the noise of the
    // versions that shrank palette pictures wrongly: made again, and replaced. Another
    // program's stays theirs to keep.
    void noiseOfEarlierVersionsIsMadeAgain_data()
    {
        QTest::addColumn<QString>("software");
        QTest::addColumn<bool>("madeAgain");
        QTest::newRow("ours") << "Brivel" << true;
        QTest::newRow("another program's") << "Altro visore" << false;
    }
    void noiseOfEarlierVersionsIsMadeAgain()
    {
        QFETCH(QString, software);
        QFETCH(bool, madeAgain);
        const QList<QRgb> colours = PictureFiles::palette(2);
        const QImage truth = PictureFiles::blocks(320, 240, kBlock, colours);
        const QString path = file(TestEnvironment::makeTempDir(QStringLiteral("noise")), QStringLiteral("scan.png"));
        PictureFiles::write(path, PictureFiles::png(truth, colours, { PictureFiles::PngKind::palette, 1 }));
        struct stat st {
        };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);

        QImage noise(128, 96, QImage::Format_Mono);
        noise.setColorTable({ qRgb(0, 0, 0), qRgb(255, 255, 255) });
        for (int y = 0; y < noise.height(); ++y) {
            for (int x = 0; x < noise.width(); ++x)
                noise.setPixel(x, y, (x * 7 + y * 13) % 3 == 0);
        }
        noise.setText(QStringLiteral("Thumb::URI"), QString::fromLatin1(ThumbnailMaker::cacheUri(path)));
        noise.setText(QStringLiteral("Thumb::MTime"), QString::number(st.st_mtim.tv_sec));
        noise.setText(QStringLiteral("Thumb::Size"), QString::number(st.st_size));
        noise.setText(QStringLiteral("Software"), software);
        const QString cached = ThumbnailMaker::cachePath(path, QStringLiteral("normal"));
        QVERIFY(QDir().mkpath(QFileInfo(cached).path()));
        QVERIFY(noise.save(cached, "png"));
        QCOMPARE(QImage(cached).format(), QImage::Format_Mono);

        const QImage thumbnail = ThumbnailMaker::make(path, kSide);
        QVERIFY(!thumbnail.isNull());
        if (!madeAgain) {
            QCOMPARE(difference(thumbnail, noise).second, 0);
            QCOMPARE(QImage(cached).format(), QImage::Format_Mono);
            return;
        }
        QVERIFY2(PictureFiles::wrongBlocks(thumbnail, truth, kBlock, 2).isEmpty(),
            qPrintable(PictureFiles::wrongBlocks(thumbnail, truth, kBlock, 2).join(", ")));
        const QImage stored(cached);
        QVERIFY(stored.format() != QImage::Format_Mono);
        QCOMPARE(difference(stored, thumbnail).second, 0);
    }

    // A thumbnail that records another size than the file's is of another version of it
    // (one rewritten within the same second).
    void thumbnailOfAnotherSizeIsNotUsed()
    {
        const QList<QRgb> colours = PictureFiles::palette(4);
        const QImage truth = PictureFiles::blocks(320, 240, kBlock, colours);
        const QString path = file(m_dir, QStringLiteral("rewritten.png"));
        PictureFiles::write(path, PictureFiles::png(truth, colours, { PictureFiles::PngKind::palette, 8 }));
        struct stat st {
        };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QImage other(128, 96, QImage::Format_RGB32);
        other.fill(Qt::magenta);
        other.setText(QStringLiteral("Thumb::URI"), QString::fromLatin1(ThumbnailMaker::cacheUri(path)));
        other.setText(QStringLiteral("Thumb::MTime"), QString::number(st.st_mtim.tv_sec));
        other.setText(QStringLiteral("Thumb::Size"), QString::number(st.st_size + 1));
        const QString cached = ThumbnailMaker::cachePath(path, QStringLiteral("normal"));
        QVERIFY(QDir().mkpath(QFileInfo(cached).path()));
        QVERIFY(other.save(cached, "png"));
        const QImage thumbnail = ThumbnailMaker::make(path, kSide);
        QVERIFY(PictureFiles::wrongBlocks(thumbnail, truth, kBlock, 2).isEmpty());
        QCOMPARE(QImage(cached).text(QStringLiteral("Thumb::Size")), QString::number(st.st_size));
    }
};

BRIVEL_TEST_PROGRAM_MAIN(ThumbnailPicturesTest)
#include "tst_thumbnailpictures.moc"
