/*
 * Checks thumbnails at two levels: ThumbnailMaker, called directly to turn a path into an image,
 * and ThumbnailService, which takes requests and answers later through a signal. The maker tests
 * look at sizes, at refused input and at the copy written to the shared cache on disk, including
 * when that copy stops counting. The service tests look at what stays in memory: delivered
 * pictures, failures and pending requests. The fixtures are written once into one folder before
 * the tests run, and several tests read the same ones. Each service test builds its own service,
 * so it starts with nothing in memory, and waits on a signal spy, which runs the event loop that
 * delivery needs.
 */
#include "ByteNames.h"
#include "ProgramApplication.h"
#include "TestEnvironment.h"
#include "core/thumbnails/ThumbnailMaker.h"
#include "core/thumbnails/ThumbnailService.h"
#include "platform/FileOps.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QSignalSpy>

#include <sys/stat.h>
#include <utime.h>

class TestThumbnailService : public QObject
{
    Q_OBJECT

    QString m_dir;

    // Saves a picture in one colour with its top left quarter black, and returns its path. A test
    // that samples a colour must therefore look outside that quarter: a 500x500 picture shrunk to
    // 128 is black up to about 64, so pixel (100, 100) shows the background. An existing file of
    // the same name is overwritten, and a failed write ends the whole run, since later tests would
    // have no input.
    QString makeImage(const QString& name, QSize size, const char* format, QColor colour)
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        QPainter p(&image);
        p.fillRect(0, 0, size.width() / 2, size.height() / 2, Qt::black);
        p.end();
        const QString path = m_dir + QLatin1Char('/') + name;
        if (!image.save(path, format))
            qFatal("cannot write fixture %s", qPrintable(path));
        return path;
    }

private slots:
    void initTestCase()
    {
        m_dir = TestEnvironment::makeTempDir(QStringLiteral("thumbs"));
        makeImage(QStringLiteral("wide.png"), { 800, 400 }, "PNG", Qt::red);
        makeImage(QStringLiteral("tall photo.jpg"), { 300, 900 }, "JPEG", Qt::green);
        makeImage(QStringLiteral("small.png"), { 40, 30 }, "PNG", Qt::blue);
        TestEnvironment::writeFile(m_dir + QStringLiteral("/notes.txt"), "riga uno\nriga due\n\tterza\n");
        // The length is given because the data starts with a zero byte, at which a plain C string
        // would end: 4 control bytes and 7 letters make 11.
        TestEnvironment::writeFile(m_dir + QStringLiteral("/blob.bin"), QByteArray("\x00\x01\x02\x03garbage", 11));
        TestEnvironment::writeFile(m_dir + QStringLiteral("/fake.png"), "this is not a png at all");
        QDir(m_dir).mkdir(QStringLiteral("folder.png"));
        // Opening a pipe for reading blocks until something writes to it, and nothing here does,
        // so a maker that opened this one would hang the test.
        QVERIFY(::mkfifo(QFile::encodeName(m_dir + QStringLiteral("/pipe.txt")).constData(), 0600) == 0);
    }

    void make_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("pixels");
        QTest::addColumn<QSize>("expected"); // invalid: no thumbnail

        // The longer side takes the requested size and the other follows: 800x400 at 128 gives
        // 128x64, and 300x900 at 96 gives 32x96.
        QTest::newRow("png wider than tall") << "wide.png" << 128 << QSize(128, 64);
        QTest::newRow("jpeg taller than wide") << "tall photo.jpg" << 96 << QSize(32, 96);
        QTest::newRow("small image is not enlarged") << "small.png" << 128 << QSize(40, 30);
        // A page of text has sides of 3 to 4, whatever the text's length: 64 high, 48 wide.
        QTest::newRow("text file becomes a page") << "notes.txt" << 64 << QSize(48, 64);
        QTest::newRow("binary data") << "blob.bin" << 64 << QSize();
        QTest::newRow("broken image") << "fake.png" << 64 << QSize();
        QTest::newRow("folder") << "folder.png" << 64 << QSize();
        QTest::newRow("fifo is never opened") << "pipe.txt" << 64 << QSize();
        QTest::newRow("missing file") << "nothing.png" << 64 << QSize();
    }

    void make()
    {
        QFETCH(QString, name);
        QFETCH(int, pixels);
        QFETCH(QSize, expected);
        const QImage image = ThumbnailMaker::make(m_dir + QLatin1Char('/') + name, pixels);
        // A default QSize is -1x-1 and so invalid, which marks the rows where a null image is the
        // right answer.
        if (!expected.isValid()) {
            QVERIFY(image.isNull());
            return;
        }
        QVERIFY(!image.isNull());
        // Decoders round the shorter side either way.
        QCOMPARE(qMax(image.width(), image.height()), qMax(expected.width(), expected.height()));
        QVERIFY2(qAbs(qMin(image.width(), image.height()) - qMin(expected.width(), expected.height())) <= 1,
            qPrintable(QStringLiteral("%1x%2").arg(image.width()).arg(image.height())));
    }

    void writesTheSharedCache()
    {
        const QString path = makeImage(QStringLiteral("cached.png"), { 600, 600 }, "PNG", Qt::yellow);
        // 100 is asked for, yet the stored copy is checked below to be 128x128: the cache holds
        // its bucket's full size, so that other requests can use it too.
        QVERIFY(!ThumbnailMaker::make(path, 100).isNull());
        const QString file = ThumbnailMaker::cachePath(path, QStringLiteral("normal"));
        QVERIFY2(QFile::exists(file), qPrintable(file));
        QVERIFY(file.startsWith(qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/thumbnails/normal/")));
        const QImage stored(file);
        QCOMPARE(stored.text(QStringLiteral("Thumb::URI")), QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
        struct stat st {
        };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(stored.text(QStringLiteral("Thumb::MTime")), QString::number(st.st_mtim.tv_sec));
        QCOMPARE(stored.size(), QSize(128, 128));
        // Neither the group nor others may read the cached file, as it shows the content of a
        // picture that may be private.
        QCOMPARE(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    }

    // Magenta stands for "taken from the cache" and white for "made from the file", so the colour
    // of one pixel tells which way the maker went.
    void readsTheCacheOnlyWhileValid()
    {
        const QString path = makeImage(QStringLiteral("changes.png"), { 500, 500 }, "PNG", Qt::white);
        QVERIFY(!ThumbnailMaker::make(path, 128).isNull());
        // Put a recognisable picture in the cache under the file's current time stamp.
        const QString file = ThumbnailMaker::cachePath(path, QStringLiteral("normal"));
        QImage marker(128, 128, QImage::Format_RGB32);
        marker.fill(Qt::magenta);
        const QImage original(file);
        // The marker passes as the file's own thumbnail because it carries the same URI and time.
        // It has no Thumb::Size, and is still expected to be used.
        marker.setText(QStringLiteral("Thumb::URI"), original.text(QStringLiteral("Thumb::URI")));
        marker.setText(QStringLiteral("Thumb::MTime"), original.text(QStringLiteral("Thumb::MTime")));
        QVERIFY(marker.save(file, "PNG"));
        QCOMPARE(ThumbnailMaker::make(path, 128).pixelColor(100, 100), QColor(Qt::magenta));

        // The file changes: the cached picture no longer counts.
        struct utimbuf times {
            // Access and modification time, in seconds. The picture's bytes stay the same, so the
            // new time alone makes the cached copy invalid, and the copy made in its place must
            // record it.
            1000000000, 1000000000
        };
        QCOMPARE(::utime(QFile::encodeName(path).constData(), &times), 0);
        QCOMPARE(ThumbnailMaker::make(path, 128).pixelColor(100, 100), QColor(Qt::white));
        QCOMPARE(QImage(file).text(QStringLiteral("Thumb::MTime")), QStringLiteral("1000000000"));
    }

    // A request returns true when it starts new work, and false when the same path and size is
    // pending or already in memory.
    void serviceDeliversAndCaches()
    {
        ThumbnailService service;
        QSignalSpy spy(&service, &ThumbnailService::thumbnailReady);
        const QString path = m_dir + QStringLiteral("/wide.png");
        QVERIFY(service.cached(path, 64).isNull());
        QVERIFY(service.request(path, 64));
        QVERIFY(!service.request(path, 64)); // already on its way
        QVERIFY(spy.wait());
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), path);
        QCOMPARE(spy.at(0).at(1).toInt(), 64);
        const QImage image = service.cached(path, 64);
        QVERIFY(!image.isNull());
        // The signal and the lookup use the size as asked for, 64, while the image has that many
        // pixels times the scale: 128 wide at a scale of 2.
        QCOMPARE(image.width(), int(64 * ThumbnailService::scale()));
        QVERIFY(!service.request(path, 64)); // in memory: nothing to do

        // Another size is another entry and another request.
        QVERIFY(service.cached(path, 128).isNull());
        QVERIFY(service.request(path, 128));
        QVERIFY(spy.wait());
        QVERIFY(!service.cached(path, 128).isNull());
        QVERIFY(!service.cached(path, 64).isNull());
    }

    // A text file whose name, or whose folder's name, is not UTF-8 gets its page, found
    // by its content when its name has no extension; the cache names it by its bytes.
    void textPageOfANameThatIsNotText_data()
    {
        QTest::addColumn<QByteArray>("folder");
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("Latin-1 name") << QByteArray() << ByteNames::latin1Name;
        // The lone byte E9 at the end is not valid UTF-8, and without an extension the content
        // alone can show that this is text.
        QTest::newRow("no extension") << QByteArray() << QByteArray("leggimi\xe9");
        QTest::newRow("CP437 folder") << ByteNames::cp437Folder << QByteArray("note.txt");
    }
    void textPageOfANameThatIsNotText()
    {
        QFETCH(QByteArray, folder);
        QFETCH(QByteArray, name);
        const QByteArray dir = ByteNames::makeFolder(folder);
        const QByteArray file = dir + '/' + name;
        ByteNames::writeFile(file, "prima riga\nseconda riga\n");
        // The path goes from bytes to URL to QString through FileOps, so that the odd bytes
        // survive and the same string serves for the request, the signal and the lookup.
        const QUrl url = FileOps::localUrl(file);
        ThumbnailService service;
        QSignalSpy spy(&service, &ThumbnailService::thumbnailReady);
        const QString path = FileOps::localPath(url);
        QVERIFY(service.request(path, 64));
        QVERIFY(spy.wait());
        QCOMPARE(spy.at(0).at(0).toString(), path);
        const QImage image = service.cached(path, 64);
        QVERIFY(!image.isNull());
        QCOMPARE(image.size(), QSize(48, 64) * ThumbnailService::scale());
        const QImage stored(ThumbnailMaker::cachePath(path, QStringLiteral("normal")));
        QCOMPARE(stored.text(QStringLiteral("Thumb::URI")).toLatin1(), url.toEncoded());
    }

    // A failure is signalled too, with a null image, so a waiting view gets its answer. It is then
    // remembered, and a second request neither starts work nor stays pending.
    void serviceRemembersFailures()
    {
        ThumbnailService service;
        QSignalSpy spy(&service, &ThumbnailService::thumbnailReady);
        const QString path = m_dir + QStringLiteral("/blob.bin");
        QVERIFY(service.request(path, 64));
        QVERIFY(spy.wait());
        QVERIFY(spy.at(0).at(2).value<QImage>().isNull());
        QVERIFY(service.failed(path, 64));
        QVERIFY(!service.request(path, 64));
        QCOMPARE(service.pendingCount(), 0);
    }

    // The picture in memory is found by path and size, without a look at the file: after the
    // overwrite the cyan picture still stands and no new one is made.
    void keepsAThumbnailOfAReplacedFile()
    {
        ThumbnailService service;
        QSignalSpy spy(&service, &ThumbnailService::thumbnailReady);
        const QString path = makeImage(QStringLiteral("replaced.png"), { 64, 64 }, "PNG", Qt::cyan);
        QVERIFY(service.request(path, 32));
        QVERIFY(spy.wait());
        const QImage first = service.cached(path, 32);
        makeImage(QStringLiteral("replaced.png"), { 64, 64 }, "PNG", Qt::darkGreen);
        QVERIFY(!service.request(path, 32));
        QCOMPARE(service.cached(path, 32), first);
    }

    void newestFirstAndStaleOnesDropped()
    {
        // Scrolling through a large folder asks for far more pictures than are made at
        // once: the ones asked for last (on screen now) come first, and those overtaken
        // by many newer ones are dropped, neither made nor marked as failed.
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("many-thumbs"));
        QImage tiny(8, 8, QImage::Format_RGB32);
        tiny.fill(Qt::magenta);
        // Well beyond the limit, so that the oldest requests are certain to be overtaken.
        const int count = 3 * ThumbnailService::staleAfter;
        QStringList paths;
        for (int i = 0; i < count; ++i) {
            paths << dir + QStringLiteral("/p%1.png").arg(i);
            QVERIFY(tiny.save(paths.last(), "PNG"));
        }
        ThumbnailService service;
        QSignalSpy spy(&service, &ThumbnailService::thumbnailReady);
        // The requests are made in one go, without returning to the event loop, and each is
        // accepted at first; dropping comes later.
        for (const QString& path : std::as_const(paths))
            QVERIFY(service.request(path, 16));
        // Dropped requests must leave the pending count as well, or it would never reach 0.
        QTRY_COMPARE_WITH_TIMEOUT(service.pendingCount(), 0, 60000);
        QVERIFY(!service.cached(paths.last(), 16).isNull());
        // Fewer signals than requests: a dropped one ends without a signal.
        QVERIFY(spy.count() < count);
        QString dropped;
        // Searches from the oldest request on, where the dropped ones are expected.
        for (const QString& path : std::as_const(paths))
            if (service.cached(path, 16).isNull()) {
                dropped = path;
                break;
            }
        QVERIFY(!dropped.isEmpty());
        // If dropping counted as failure, the request below would be refused and the picture would
        // stay missing when scrolled back to.
        QVERIFY(!service.failed(dropped, 16));
        // Shown again, it is made.
        QVERIFY(service.request(dropped, 16));
        QTRY_VERIFY(!service.cached(dropped, 16).isNull());
    }
};

BRIVEL_TEST_PROGRAM_MAIN(TestThumbnailService)
#include "tst_thumbnailservice.moc"
