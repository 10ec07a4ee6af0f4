/*
 * Checks how FileDiffModel classifies and publishes a pair of files, by writing real files to a
 * temporary directory and watching the model's signal. Each test builds its fixtures, constructs a
 * model on two file URLs, lets the event loop run until contentChanged arrives or the content
 * reaches the expected kind, then compares fields of content(). The tests also cover what must not
 * happen: needless signals, results of superseded requests, opening a FIFO, and publishing after
 * deletion.
 */
#include "core/compare/FileDiffModel.h"

#include "../../support/FifoFixture.h"
#include "../../support/TestEnvironment.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest/QtTest>

namespace
{
QUrl url(const QString& path)
{
    return QUrl::fromLocalFile(path);
}
} // namespace

// The temporary directory lives as long as the test object, so files written by one row or test
// are still there for the next. The tests keep apart by using different file names.
class TestFileDiffModel : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString p(const QString& name) const { return m_dir.path() + QLatin1Char('/') + name; }
    // Opening with WriteOnly truncates, so a later row can write the same name again. The file is
    // closed when f goes out of scope, before the caller uses the returned path.
    QString write(const QString& name, const QByteArray& data)
    {
        QFile f(p(name));
        if (f.open(QIODevice::WriteOnly))
            f.write(data);
        return p(name);
    }
    // The encoder is chosen by the format argument, not by the file name's suffix.
    QString image(const QString& name, const char* format, QRgb colour)
    {
        QImage img(4, 3, QImage::Format_RGB32);
        img.fill(colour);
        img.save(p(name), format);
        return p(name);
    }

private slots:
    void classification_data()
    {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        // The enum travels as a plain int, which QTest can store and print without registering a
        // type.
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("identical");
        QTest::newRow("identical text") << "t1.txt"
                                        << "t1b.txt" << int(FileDiffModel::Content::text) << true;
        QTest::newRow("same image bytes") << "i1.png"
                                          << "i1b.png" << int(FileDiffModel::Content::image) << true;
        // The pixels match but the encoded bytes differ, and the expected value is false:
        // identical speaks of the files, not of the picture.
        QTest::newRow("same picture, two formats") << "i1.png"
                                                   << "i1.bmp" << int(FileDiffModel::Content::image) << false;
        QTest::newRow("png against text") << "i1.png"
                                          << "t1.txt" << int(FileDiffModel::Content::binary) << false;
        QTest::newRow("damaged jpeg") << "i1.png"
                                      << "broken.jpg" << int(FileDiffModel::Content::binary) << false;
        // This row and the next use the same two files in opposite order and expect different
        // kinds, so the sides are not interchangeable.
        QTest::newRow("binary against too big") << "bin.dat"
                                                << "big.txt" << int(FileDiffModel::Content::binary) << false;
        QTest::newRow("too big against binary") << "big.txt"
                                                << "bin.dat" << int(FileDiffModel::Content::failed) << false;
        QTest::newRow("missing") << "t1.txt"
                                 << "missing.txt" << int(FileDiffModel::Content::failed) << false;
    }
    void classification()
    {
        QFETCH(QString, left);
        QFETCH(QString, right);
        QFETCH(int, kind);
        QFETCH(bool, identical);
        write(QStringLiteral("t1.txt"), "a\nb\n");
        write(QStringLiteral("t1b.txt"), "a\nb\n");
        image(QStringLiteral("i1.png"), "PNG", qRgb(200, 10, 10));
        // QFile::copy refuses to overwrite, and the copy made for an earlier row may still be
        // there.
        QFile::remove(p(QStringLiteral("i1b.png")));
        QFile::copy(p(QStringLiteral("i1.png")), p(QStringLiteral("i1b.png")));
        image(QStringLiteral("i1.bmp"), "BMP", qRgb(200, 10, 10));
        // The length is passed because the data contains a zero byte, where a plain C string would
        // end.
        write(QStringLiteral("broken.jpg"), QByteArray("\xff\xd8\xff\xe0\0\x10JFIF\0broken", 16));
        write(QStringLiteral("bin.dat"), QByteArray("\0\1\2", 3));
        // One byte more than 10 MiB (10 × 1024 × 1024 = 10'485'760). It is written once and kept
        // for the later rows.
        if (!QFile::exists(p(QStringLiteral("big.txt"))))
            write(QStringLiteral("big.txt"), QByteArray(10'485'761, 'x'));

        FileDiffModel model(url(p(left)), url(p(right)));
        // The spy is attached after construction, so the test relies on the first result arriving
        // through the event loop and not from inside the constructor.
        QSignalSpy spy(&model, &FileDiffModel::contentChanged);
        QVERIFY(spy.wait(20000));
        QCOMPARE(int(model.content().kind), kind);
        if (kind == FileDiffModel::Content::image || kind == FileDiffModel::Content::binary)
            QCOMPARE(model.content().identical, identical);
        // For text, sameness is checked through the diff itself: equal files give no added,
        // removed or changed lines.
        if (kind == FileDiffModel::Content::text)
            QCOMPARE(model.content().result.added + model.content().result.removed + model.content().result.changed, 0);
        // In the row of bin.dat against big.txt, for example, leftSize must be 3.
        if (kind == FileDiffModel::Content::binary)
            QCOMPARE(model.content().leftSize, QFileInfo(p(left)).size());
        if (left == QLatin1String("big.txt"))
            QVERIFY(model.content().message.startsWith(QStringLiteral("Il file è troppo grande")));
        // Whitespace does nothing outside text.
        if (kind != FileDiffModel::Content::text) {
            model.setIgnoreWhitespace(true);
            // wait() returns false only when the full 200 ms pass without a signal.
            QVERIFY(!spy.wait(200));
        }
    }

    // The whitespace option re-diffs the kept lines: one text result follows the other
    // without a loading state, and only the newest request's result is shown.
    void whitespaceRediffs()
    {
        // The first lines differ only in spacing, so the count is one changed line at first and
        // zero once whitespace is ignored.
        write(QStringLiteral("w1.txt"), "a  b\nc\n");
        write(QStringLiteral("w2.txt"), " a b \nc\n");
        FileDiffModel model(url(p(QStringLiteral("w1.txt"))), url(p(QStringLiteral("w2.txt"))));
        QTRY_COMPARE(int(model.content().kind), int(FileDiffModel::Content::text));
        QCOMPARE(model.content().result.changed, 1);
        QList<int> seen;
        // Connected only after the first text result, so the list holds just what the three calls
        // below cause.
        connect(&model, &FileDiffModel::contentChanged, this, [&] { seen << model.content().kind; });
        model.setIgnoreWhitespace(true);
        model.setIgnoreWhitespace(false);
        model.setIgnoreWhitespace(true);
        QTRY_COMPARE(model.content().result.changed, 0);
        // Leaves time for results of the two superseded requests to turn up; one that was
        // published would add a second element to the list.
        QTest::qWait(100);
        QCOMPARE(seen, QList<int> { FileDiffModel::Content::text });
        QCOMPARE(model.content().result.changed, 0);
    }

    // A FIFO under an image's name is never opened: the image reader would wait for a
    // writer for ever (and free one that waits for a reader).
    void fifoUnderAnImageName()
    {
        const QString fifo = p(QStringLiteral("x.png"));
        QVERIFY(FifoFixture::make(fifo));
        // Opening a FIFO for writing blocks until somebody opens it for reading, so a writer still
        // waiting at the end shows that the model never opened it.
        const auto writer = FifoFixture::startWriter(fifo);
        QVERIFY(writer);
        FifoFixture::Watchdog watchdog({ QFile::encodeName(fifo) });
        FileDiffModel model(url(fifo), url(image(QStringLiteral("y.png"), "PNG", qRgb(1, 2, 3))));
        QTRY_VERIFY_WITH_TIMEOUT(model.content().kind == FileDiffModel::Content::failed, 10000);
        QVERIFY2(model.content().message.contains(QStringLiteral("non è un file normale")), qPrintable(model.content().message));
        QVERIFY(writer->stillWaiting());
        QVERIFY(!watchdog.fired());
    }

    void closingWhileLoadingPublishesNothing()
    {
        write(QStringLiteral("l1.txt"), QByteArray(5'000'000, 'a'));
        auto* model = new FileDiffModel(url(p(QStringLiteral("l1.txt"))), url(p(QStringLiteral("l1.txt"))));
        int published = 0;
        QObject watcher;
        connect(model, &FileDiffModel::contentChanged, &watcher, [&published] { ++published; });
        // No event loop turn separates construction from deletion, so a result queued for delivery
        // cannot have been handled yet.
        delete model;
        // The background load ends and its result, delivered from the event loop, finds
        // nobody to publish to.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(published, 0);
        // A model that stays publishes the same load.
        FileDiffModel kept(url(p(QStringLiteral("l1.txt"))), url(p(QStringLiteral("l1.txt"))));
        QSignalSpy loaded(&kept, &FileDiffModel::contentChanged);
        QVERIFY(loaded.wait(60000));
        QVERIFY(kept.content().kind != FileDiffModel::Content::loading);
    }
};

BRIVEL_TEST_MAIN(TestFileDiffModel)
#include "tst_filediffmodel.moc"
