/*
 * Checks how folder sizes are summed and how the requests for them are queued, limited to three at
 * a time, cached and given up. The first tests call FolderSizes::compute directly on trees of
 * known size. The later ones pass FolderSizes a measuring function that blocks on a semaphore, so
 * a test can look at the running and waiting folders before it lets a result through. Measurements
 * run on other threads while their results reach the test through the event loop, hence the mutex
 * in Gate and the QTRY checks. One test runs the walk in a child process, through runChild.
 */
#include "core/files/FolderSizes.h"

#include "../../support/TestEnvironment.h"
#include "../../support/TestFiles.h"
#include "PrivateMount.h"

#include <QDir>
#include <QMutex>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest/QtTest>

#include <sys/stat.h>

#include <memory>

namespace
{
QUrl local(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

// Holds every measurement until the test lets it go; a held measurement that is no
// longer wanted gives up, as a walk does at its next test.
struct Gate {
    // Each permit lets one measurement through. Permits may be released before the request, and
    // the measurement then passes without waiting.
    QSemaphore permits;
    QMutex mutex;
    // Folders in the order their measurements began, including those that later give up. Guarded
    // by mutex, since several threads append to it.
    QList<QUrl> started;

    // The returned function keeps a pointer to this Gate, so the Gate must outlive the FolderSizes
    // that uses it. The tests declare the Gate first, so it is destroyed last.
    FolderSizes::Measure measure()
    {
        return [this](const QUrl& url, const FolderSizes::CancelTest& isCancelled) -> std::optional<qint64> {
            {
                // The lock ends with this block, before the wait below. Held any longer, it would
                // block startedCount() and the other measurements.
                QMutexLocker lock(&mutex);
                started.append(url);
            }
            // Waits in slices of 5 ms, so a cancelled measurement leaves soon without using up a
            // permit. The cancel test runs only after a failed try: a permit that is available
            // wins.
            while (!permits.tryAcquire(1, 5)) {
                if (isCancelled())
                    return std::nullopt;
            }
            return FolderSizes::compute(url, isCancelled);
        };
    }
    int startedCount()
    {
        QMutexLocker lock(&mutex);
        return int(started.size());
    }
};
} // namespace

class TestFolderSizes : public QObject
{
    Q_OBJECT

    QString m_root;
    // Folder i holds one file of 100 + i bytes, so the size tells which folder was measured: f0
    // gives 100, f4 gives 104.
    QList<QUrl> folders(int count)
    {
        QList<QUrl> out;
        for (int i = 0; i < count; ++i) {
            const QString path = m_root + QStringLiteral("/f%1").arg(i);
            TestEnvironment::writeFile(path + "/dati", QByteArray(100 + i, 'x'));
            out.append(local(path));
        }
        return out;
    }

private slots:
    // QtTest runs this before each test and each data row, so no tree sees the files of an earlier
    // one.
    void init() { m_root = TestEnvironment::makeTempDir(QStringLiteral("sizes")); }

    void computeSums_data()
    {
        QTest::addColumn<QStringList>("tree");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("empty folder") << QStringList {} << qint64(0);
        // A link adds neither its own size nor its target's, and a broken one does not make the
        // walk fail.
        QTest::newRow("only folders and links")
            << QStringList { "a/b/", "c/", "link->/etc/passwd", "c/to-a->../a", "rotto->/non/esiste" } << qint64(0);
        // 10 + 200 + 3000 + 0 = 3210.
        QTest::newRow("files at every depth")
            << QStringList { "uno#10", "a/due#200", "a/b/c/tre#3000", "a/b/vuoto#0" } << qint64(3210);
        QTest::newRow("hidden and bundle contents")
            << QStringList { ".nascosto#7", ".cache/x#5", "App.app/Contents/MacOS/bin#11" } << qint64(23);
        QTest::newRow("a pipe adds nothing") << QStringList { "tubo|", "file#4" } << qint64(4);
        // The 5000 bytes count once, at their real place; following the link would give 10000.
        QTest::newRow("link to a folder is not entered")
            << QStringList { "vera/grande#5000", "giu/collegamento->../vera" } << qint64(5000);
    }

    void computeSums()
    {
        QFETCH(QStringList, tree);
        QFETCH(qint64, expected);
        TestFiles::createFiles(m_root, tree);
        QCOMPARE(FolderSizes::compute(local(m_root), [] { return false; }), std::optional<qint64>(expected));
    }

    void computeAsksToStopEvery500Items_data()
    {
        QTest::addColumn<int>("items");
        QTest::addColumn<bool>("stop");
        QTest::addColumn<int>("tests");
        QTest::addColumn<bool>("finished");
        // The callback would say stop, yet the walk finishes because 499 items never reach the
        // first test.
        QTest::newRow("499 items never asks") << 499 << true << 0 << true;
        QTest::newRow("500 items asks once") << 500 << false << 1 << true;
        // The tests fall at items 500 and 1000; the last 200 items bring no other.
        QTest::newRow("1200 items asks twice") << 1200 << false << 2 << true;
        QTest::newRow("stop at the first test") << 1200 << true << 1 << false;
    }

    void computeAsksToStopEvery500Items()
    {
        QFETCH(int, items);
        QFETCH(bool, stop);
        QFETCH(int, tests);
        QFETCH(bool, finished);
        // Items are counted across folders: half the entries are folders holding a file.
        for (int i = 0; i < items / 2; ++i)
            TestEnvironment::writeFile(m_root + QStringLiteral("/d%1/f").arg(i), "ab");
        if (items % 2)
            TestEnvironment::writeFile(m_root + "/resto", "ab");
        int asked = 0;
        const auto result = FolderSizes::compute(local(m_root), [&] {
            ++asked;
            return stop;
        });
        QCOMPARE(asked, tests);
        QCOMPARE(result.has_value(), finished);
        // Every file holds 2 bytes and half the items are folders. 1200 items give 600 files and
        // 1200 bytes; 499 give 249 files plus resto, so 500 bytes.
        if (finished)
            QCOMPARE(*result, qint64(items) / 2 * 2 + (items % 2) * 2);
    }

    void computeStaysOnItsFileSystem()
    {
        // A volume mounted inside the folder holds another file system's space: the walk
        // does not enter it, as `du -x` would not.
        TestFiles::createFiles(m_root, { "a#1000", "sotto/b#300", "montato/" });
        QString why;
        // The body returns a text instead of using QCOMPARE, which needs a function returning
        // void. An empty text means success, and no value at all means the mount could not be
        // made, which skips the test.
        const std::optional<QString> problem = PrivateMount::run(
            m_root + "/montato", "size=1m",
            [&]() -> QString {
                QFile big(m_root + "/montato/altro.bin");
                if (!big.open(QIODevice::WriteOnly) || big.write(QByteArray(5000, 'm')) != 5000)
                    return "could not write on the mounted volume";
                // Closing writes out what QFile still buffers; before that the file could measure
                // less than 5000 bytes.
                big.close();
                // An empty cancel test is accepted and means the walk is not to be interrupted.
                // The 1300 expected are a and b, 1000 + 300, without the 5000 on the volume.
                const std::optional<qint64> bytes = FolderSizes::compute(local(m_root), {});
                if (bytes != std::optional<qint64>(1300))
                    return QStringLiteral("measured %1 instead of 1300").arg(bytes ? QString::number(*bytes) : "nothing");
                // The mounted volume itself, asked for by name, is measured.
                if (FolderSizes::compute(local(m_root + "/montato"), {}) != std::optional<qint64>(5000))
                    return "the mounted volume itself was not measured";
                return {};
            },
            &why);
        if (!problem)
            QSKIP(qPrintable("no private mount namespace: " + why));
        QVERIFY2(problem->isEmpty(), qPrintable(*problem));
    }

    void computeCannotStart()
    {
        // A missing folder, a remote URL and a plain file each give no value, which callers can
        // tell apart from the 0 of an empty folder.
        QCOMPARE(FolderSizes::compute(local(m_root + "/mancante"), [] { return false; }), std::nullopt);
        QCOMPARE(FolderSizes::compute(QUrl("sftp://anna@server:22/home"), [] { return false; }), std::nullopt);
        TestEnvironment::writeFile(m_root + "/file", "x");
        QCOMPARE(FolderSizes::compute(local(m_root + "/file"), [] { return false; }), std::nullopt);
    }

    void unreadableSubfolderIsPassedOver()
    {
        // Root reads everything, so the walk runs as an unprivileged user.
        QTemporaryDir dir(QDir::tempPath() + "/brivel-sizes-XXXXXX");
        QVERIFY(dir.isValid());
        TestFiles::createFiles(dir.path(), { "aperta/a#100", "chiusa/b#1000", "c#10" });
        const auto open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther;
        // A child under another user needs the bits for others on the top folder too, or it could
        // not even begin the walk.
        QFile::setPermissions(dir.path(), open);
        QFile::setPermissions(dir.path() + "/aperta", open);
        QFile::setPermissions(dir.path() + "/chiusa", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcess child;
        const QStringList args { "--child-compute", dir.path() };
        if (TestEnvironment::isRoot())
            child.start("setpriv", TestEnvironment::asUnprivileged(QCoreApplication::applicationFilePath(), args));
        else
            child.start(QCoreApplication::applicationFilePath(), args);
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitCode(), 0);
        // 100 + 10: the closed folder's 1000 bytes are left out and the walk still returns a
        // result.
        QCOMPARE(child.readAllStandardOutput().trimmed(), QByteArray("110"));
    }

    void measuresLocalFoldersOnly()
    {
        FolderSizes sizes;
        // The path exists on this disk, so only the scheme can rule the URL out.
        const QUrl remote("sftp://anna@server:22" + m_root);
        const QUrl folder = folders(1).first();
        QSignalSpy cached(&sizes, &FolderSizes::cacheChanged);
        sizes.request({ remote, folder }, true, false);
        // request() updates both sets before it returns, so they can be compared without waiting.
        QCOMPARE(sizes.wanted(), QSet<QUrl> { folder });
        QCOMPARE(sizes.computing(), QSet<QUrl> { folder });
        QVERIFY(cached.wait(10000));
        QCOMPARE(sizes.size(folder), std::optional<qint64>(100));
        QVERIFY(sizes.computing().isEmpty());
        QCOMPARE(sizes.size(remote), std::nullopt);
        // Another form of the same folder's URL is another key.
        QCOMPARE(sizes.size(local(folder.toLocalFile() + "/")), std::nullopt);
        QVERIFY(sizes.cache().value(folder).date.secsTo(QDateTime::currentDateTimeUtc()) < 60);
    }

    // With n results in, 5 - n folders are left and at most three of them run: 3 after the first
    // result, 2 after the third, 0 after the fifth. This holds inside cacheChanged only if the
    // next folder starts before the signal is sent.
    void threeAtOnceAndTheNextStartsWhenOneEnds()
    {
        Gate gate;
        FolderSizes sizes(gate.measure());
        const QList<QUrl> five = folders(5);
        int most = 0;
        // Sampled at every change, because a fourth measurement running for a moment would escape
        // the checks further down.
        connect(&sizes, &FolderSizes::computingChanged, this, [&] { most = qMax(most, int(sizes.computing().size())); });
        // Whenever a result lands, the next queued folder has already started.
        connect(&sizes, &FolderSizes::cacheChanged, this,
            [&] { QCOMPARE(sizes.computing().size(), qMin<qsizetype>(3, 5 - sizes.cache().size())); });
        sizes.request(five + QList<QUrl> { five[0] }, false, false); // the same folder twice is queued once
        QCOMPARE(sizes.computing(), QSet<QUrl>({ five[0], five[1], five[2] }));
        QCOMPARE(sizes.waiting(), QList<QUrl>({ five[3], five[4] }));
        // A folder counts as computing as soon as it is given a place; its thread reaches the gate
        // a little later.
        QTRY_COMPARE(gate.startedCount(), 3);
        // Any of the three held measurements may take the permit, so only counts are compared
        // until all have ended.
        gate.permits.release(1);
        QTRY_COMPARE(sizes.cache().size(), 1);
        QCOMPARE(sizes.computing().size(), 3);
        QCOMPARE(sizes.waiting().size(), 1);
        gate.permits.release(4);
        QTRY_COMPARE(sizes.cache().size(), 5);
        QVERIFY(sizes.computing().isEmpty());
        QCOMPARE(most, 3);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(sizes.size(five[i]), std::optional<qint64>(100 + i));
    }

    void freshResultsAreKeptUnlessForced()
    {
        Gate gate;
        FolderSizes sizes(gate.measure());
        const QUrl folder = folders(1).first();
        gate.permits.release(1);
        sizes.request({ folder }, true, false);
        QTRY_COMPARE(sizes.cache().size(), 1);
        // Brings the folder to 150 bytes, so a new measurement can be told from the cached 100.
        TestEnvironment::writeFile(folder.toLocalFile() + "/altro", QByteArray(50, 'y'));

        sizes.request({ folder }, true, false); // measured moments ago
        QVERIFY(sizes.computing().isEmpty());
        QCOMPARE(gate.startedCount(), 1);

        sizes.request({ folder }, false, true);
        QCOMPARE(sizes.computing(), QSet<QUrl> { folder });
        sizes.request({ folder }, false, true); // already being measured: not queued again
        QVERIFY(sizes.waiting().isEmpty());
        QCOMPARE(sizes.size(folder), std::optional<qint64>(100)); // the old value until the new one
        gate.permits.release(1);
        QTRY_COMPARE(sizes.size(folder), std::optional<qint64>(150));
        // The first request and the first forced one; the other two started nothing.
        QCOMPARE(gate.startedCount(), 2);
    }

    void replacingDropsTheQueueAndStopsUnwantedWork()
    {
        Gate gate;
        FolderSizes sizes(gate.measure());
        const QList<QUrl> all = folders(6);
        sizes.request(all.mid(0, 5), true, false);
        // The first three must be held at the gate before the list is replaced, or the test would
        // not cover running work.
        QTRY_COMPARE(gate.startedCount(), 3);
        QSignalSpy computing(&sizes, &FolderSizes::computingChanged);
        // The pane now shows other folders: f2 is still wanted, f5 is new.
        sizes.request({ all[2], all[5] }, true, false);
        // f5 has to wait at first, because f0, f1 and f2 still hold the three places.
        QCOMPARE(sizes.waiting(), QList<QUrl> { all[5] });
        QCOMPARE(sizes.wanted(), QSet<QUrl>({ all[2], all[5] }));
        // f0 and f1 give up without a result; f5 takes a free place.
        QTRY_COMPARE(sizes.computing(), QSet<QUrl>({ all[2], all[5] }));
        // Released only after f0 and f1 have gone, so they cannot take the permits meant for f2
        // and f5.
        gate.permits.release(2);
        QTRY_VERIFY(sizes.computing().isEmpty());
        QCOMPARE(QSet<QUrl>(sizes.cache().keyBegin(), sizes.cache().keyEnd()), QSet<QUrl>({ all[2], all[5] }));
        QCOMPARE(gate.startedCount(), 4); // f3 and f4 never started
    }

    void unwantedRunningWalkStopsAtItsNextTest()
    {
        // A real walk through enough items to reach a test after the folder stops being wanted.
        const QString big = m_root + "/grande";
        for (int i = 0; i < 2000; ++i)
            TestEnvironment::writeFile(big + QStringLiteral("/%1").arg(i), "x");
        // The two semaphores fix the order: entered tells the test that the measurement has begun,
        // and proceed holds it until the test has changed what is wanted.
        QSemaphore entered;
        QSemaphore proceed;
        FolderSizes sizes([&](const QUrl& url, const FolderSizes::CancelTest& isCancelled) {
            entered.release();
            proceed.acquire();
            return FolderSizes::compute(url, isCancelled);
        });
        QSignalSpy computing(&sizes, &FolderSizes::computingChanged);
        sizes.request({ local(big) }, true, false);
        entered.acquire();
        // Must come before proceed is released, or the walk could pass its tests while the folder
        // is still wanted.
        sizes.setWanted({}); // the pane left the folder
        sizes.setWaiting({});
        proceed.release();
        QTRY_VERIFY(sizes.computing().isEmpty());
        QCOMPARE(sizes.size(local(big)), std::nullopt);
    }

    void smallUnwantedWalkStillStoresItsResult()
    {
        // Fewer than 500 items: the walk never reaches a test, so its result counts.
        QSemaphore entered;
        QSemaphore proceed;
        FolderSizes sizes([&](const QUrl& url, const FolderSizes::CancelTest& isCancelled) {
            entered.release();
            proceed.acquire();
            return FolderSizes::compute(url, isCancelled);
        });
        const QUrl folder = folders(1).first();
        sizes.request({ folder }, true, false);
        entered.acquire();
        // An empty replacing request leaves nothing wanted, while the measurement is already under
        // way.
        sizes.request({}, true, false);
        proceed.release();
        QTRY_VERIFY(sizes.computing().isEmpty());
        QCOMPARE(sizes.size(folder), std::optional<qint64>(100));
    }

    void leavingTheFolderMeasuresNothingMore()
    {
        Gate gate;
        FolderSizes sizes(gate.measure());
        const QList<QUrl> all = folders(5);
        sizes.request(all, true, false);
        QTRY_COMPARE(gate.startedCount(), 3);
        // Both calls are needed: the first makes the running measurements give up, the second
        // keeps f3 and f4 from taking the freed places. No permit is ever released here, so the
        // running set can empty only by giving up.
        sizes.setWanted({});
        sizes.setWaiting({});
        QTRY_VERIFY(sizes.computing().isEmpty());
        QVERIFY(sizes.cache().isEmpty());
        QCOMPARE(gate.startedCount(), 3);
    }
};

namespace
{
// The helper the tests start in a process of its own.
std::optional<int> runChild(int argc, char** argv)
{
    if (!(argc == 3 && qstrcmp(argv[1], "--child-compute") == 0))
        return std::nullopt;
    QCoreApplication app(argc, argv);
    const auto bytes = FolderSizes::compute(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2])), [] { return false; });
    // The temporary QByteArray lives until printf returns, so its pointer stays valid. A failed
    // walk prints none and still exits with 0, so the parent has to compare the text.
    printf("%s\n", bytes ? QByteArray::number(*bytes).constData() : "none");
    return 0;
}
} // namespace

BRIVEL_TEST_MAIN_CHILD(TestFolderSizes, runChild)

#include "tst_foldersizes.moc"
