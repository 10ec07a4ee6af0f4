/*
 * Checks how the activity log keeps its list of entries in memory and in activity.json, from
 * loading to delayed, forced and last-moment saves. Most tests build an ActivityLog on a fresh
 * temporary folder, change it, then compare the raw file or its parsed array with what the log
 * holds. A save that must happen as the program quits needs a whole process, so this executable
 * starts itself again with a special first argument, and runChild turns that copy into a small
 * program that adds one entry and quits. The order is the same throughout: the file is put in
 * place before the log is constructed, because its content is expected right after construction.
 */
#include "core/activity/ActivityLog.h"

#include "../../support/FifoFixture.h"
#include "../../support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QtTest>

#include <sys/stat.h>
#include <thread>

namespace
{
// A file that can't be opened gives the same empty array as an empty file, so a caller that must
// tell them apart has to check for existence itself.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Text that isn't JSON, or whose top level isn't an array, comes back as an empty array. A size of
// 0 therefore doesn't prove that "[]" was written; compare the raw bytes for that.
QJsonArray readArray(const QString& path)
{
    return QJsonDocument::fromJson(readAll(path)).array();
}

// Builds one stored entry as text, so that tests can also write forms the log would refuse.
// Nothing is escaped: values must not hold quotes or backslashes. The extra part is pasted right
// after the outcome and must bring its own leading comma, as in ,"detail":3 which gives
// "outcome":"ok","detail":3}.
QByteArray entryJson(
    const QString& id, const QString& date, const QString& title, const QString& outcome, const QString& extra = {})
{
    return QStringLiteral(R"({"id":"%1","date":"%2","title":"%3","outcome":"%4"%5})")
        .arg(id, date, title, outcome, extra)
        .toUtf8();
}

// Upper case on purpose: one loading row lowers it and must still give the same id.
const QString kId = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");

// The child half of the tests that need a whole application run: opens the log in
// DIR, adds one entry and quits through the event loop at once, well inside the delay.
// Like the shared log, this one is never destroyed: only the quit can save it.
int childAddAndQuit(const QString& dir, const QString& title)
{
    auto* log = new ActivityLog(dir);
    // The addition and the quit wait for the event loop, because a quit() called before exec() has
    // no effect and the child would then run on until the parent's wait timed out.
    QTimer::singleShot(0, [log, title] {
        log->add(ActivityEntry(title, ActivityEntry::Outcome::ok));
        QCoreApplication::quit();
    });
    return QCoreApplication::exec();
}
} // namespace

class TestActivityLog : public QObject
{
    Q_OBJECT

private slots:
    void sharedLogLivesInDataFolder()
    {
        // The expected path is built from the environment variable itself, so XDG_DATA_HOME must
        // be set before this test runs.
        const QString expected = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/brivel/activity.json");
        QCOMPARE(ActivityLog::shared().filePath(), expected);
        QCOMPARE(ActivityLog::shared().url(), QUrl::fromLocalFile(expected));
    }

    void burstOfAdditionsIsWrittenOnce()
    {
        const QString dir = TestEnvironment::makeTempDir();
        ActivityLog log(dir);
        QSignalSpy saved(&log, &ActivityLog::saved);
        log.add(ActivityEntry(QStringLiteral("uno"), ActivityEntry::Outcome::ok));
        log.add(ActivityEntry(QStringLiteral("due"), ActivityEntry::Outcome::failed, QStringLiteral("errore")));
        log.add(ActivityEntry(QStringLiteral("tre"), ActivityEntry::Outcome::cancelled));
        // No event loop has run since the first addition, so a delayed save can't have happened
        // yet: the change is pending and the file is absent.
        QVERIFY(log.isSavePending());
        QVERIFY(!QFile::exists(log.filePath()));
        QVERIFY(saved.wait(5000));
        // The wait ends at the first save. One signal with three entries in the file shows that
        // the burst shared a single write.
        QCOMPARE(saved.count(), 1);
        QVERIFY(!log.isSavePending()); // nothing else can write until the next change
        const QJsonArray stored = readArray(log.filePath());
        QCOMPARE(stored.size(), 3);
        // The newest entry comes first: added as uno, due, tre, they are stored as tre, due, uno.
        QCOMPARE(stored[0].toObject().value("title").toString(), QStringLiteral("tre"));
        QCOMPARE(stored[2].toObject().value("title").toString(), QStringLiteral("uno"));
    }

    void keepsNewest500()
    {
        const QString dir = TestEnvironment::makeTempDir();
        // A stored log of 501 entries loads whole; the next addition cuts it to 500.
        QByteArray json = "[";
        for (int i = 0; i < 501; ++i) {
            if (i)
                json += ',';
            // All entries carry the same date, so their order can come from nothing but their
            // place in the array: voce 0 counts as the newest and voce 500 as the oldest.
            json += entryJson(QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("2025-03-05T14:07:09Z"),
                QStringLiteral("voce %1").arg(i), QStringLiteral("ok"));
        }
        json += "]";
        TestEnvironment::writeFile(dir + "/activity.json", json);
        ActivityLog log(dir);
        QCOMPARE(log.entries().size(), 501);
        QCOMPARE(log.entries().first().title, QStringLiteral("voce 0"));
        log.add(ActivityEntry(QStringLiteral("nuova"), ActivityEntry::Outcome::ok));
        QCOMPARE(log.entries().size(), 500);
        QCOMPARE(log.entries().first().title, QStringLiteral("nuova"));
        // 501 loaded plus one makes 502, so two go from the old end, voce 500 and voce 499. The
        // next addition is one over the limit and drops voce 498.
        QCOMPARE(log.entries().last().title, QStringLiteral("voce 498"));
        log.add(ActivityEntry(QStringLiteral("ancora"), ActivityEntry::Outcome::ok));
        QCOMPARE(log.entries().size(), 500);
        QCOMPARE(log.entries().last().title, QStringLiteral("voce 497"));
    }

    void writtenForm()
    {
        const QString dir = TestEnvironment::makeTempDir();
        ActivityLog log(dir);
        ActivityEntry bare(QStringLiteral("Cartella «a/b» creata"), ActivityEntry::Outcome::ok);
        // The 870 milliseconds show that the written date is cut, not rounded: 14:07:09.870 must
        // be stored as 14:07:09, not 14:07:10.
        bare.date = QDateTime(QDate(2025, 3, 5), QTime(14, 7, 9, 870), Qt::UTC);
        ActivityEntry full(QStringLiteral("Copia"), ActivityEntry::Outcome::failed, QStringLiteral("Disco pieno."), 2.5);
        log.add(bare);
        log.add(full);
        // Writes at once, so the file can be read on the next line without running the event loop.
        log.saveNow();
        const QByteArray bytes = readAll(log.filePath());
        // The array is written in compact form, on a single line.
        QVERIFY(!bytes.contains('\n'));
        const QJsonArray stored = readArray(log.filePath());
        QCOMPARE(stored.size(), 2);
        // The entry added last is stored first, so index 0 is full and index 1 is bare.
        const QJsonObject first = stored[0].toObject();
        QCOMPARE(first.value("id").toString(), full.id.toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(first.value("outcome").toString(), QStringLiteral("failed"));
        QCOMPARE(first.value("detail").toString(), QStringLiteral("Disco pieno."));
        QCOMPARE(first.value("duration").toDouble(), 2.5);
        const QJsonObject second = stored[1].toObject();
        QCOMPARE(second.value("date").toString(), QStringLiteral("2025-03-05T14:07:09Z"));
        // An absent detail or duration leaves its key out altogether; it is not written as null,
        // although null is accepted when loading.
        QVERIFY(!second.contains("detail"));
        QVERIFY(!second.contains("duration"));
        QCOMPARE(second.value("title").toString(), QStringLiteral("Cartella «a/b» creata"));

        // Read back: the same entries, the date cut to whole seconds.
        ActivityLog again(dir);
        QCOMPARE(again.entries().size(), 2);
        QCOMPARE(again.entries()[0].id, full.id);
        QCOMPARE(again.entries()[0].detail, full.detail);
        QCOMPARE(again.entries()[0].duration, full.duration);
        // The copy keeps the id that bare got when it was made, so the whole entry can be compared
        // and the date is the one field that differs from what was added.
        ActivityEntry expected = bare;
        expected.date = QDateTime(QDate(2025, 3, 5), QTime(14, 7, 9), Qt::UTC);
        QCOMPARE(again.entries()[1], expected);
    }

    // Each row gives a file's content and the number of entries it must load, with -1 for a file
    // refused as a whole. Rows with a count of 1 must all describe the same id and the same
    // instant, with no detail or duration, since loading() checks them against fixed values.
    void loading_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("count"); // -1: unreadable
        const QString d = QStringLiteral("2025-03-05T14:07:09Z");
        QTest::newRow("nulls mean none") << "[" + entryJson(kId, d, "a", "ok", R"(,"detail":null,"duration":null)") + "]" << 1;
        QTest::newRow("unknown keys ignored") << "[" + entryJson(kId, d, "a", "ok", R"(,"extra":[1,2])") + "]" << 1;
        QTest::newRow("lower-case id") << "[" + entryJson(kId.toLower(), d, "a", "cancelled") + "]" << 1;
        // 16:07:09.250 at +02:00 is 14:07:09.250 UTC, which must load as the 14:07:09 that the
        // other rows hold.
        QTest::newRow("fractions and offset") << "[" + entryJson(kId, "2025-03-05T16:07:09.250+02:00", "a", "failed") + "]" << 1;
        QTest::newRow("empty array") << QByteArray("[]") << 0;
        // One bad entry spoils the whole file: the first is valid, yet nothing is loaded, so the
        // later save keeps both aside instead of silently losing the second.
        QTest::newRow("outcome skipped") << "[" + entryJson(kId, d, "a", "ok") + "," + entryJson(kId, d, "b", "skipped") + "]"
                                         << -1;
        // Written out by hand because entryJson can't leave a key out.
        QTest::newRow("id missing") << QByteArray(R"([{"date":"2025-03-05T14:07:09Z","title":"a","outcome":"ok"}])") << -1;
        QTest::newRow("id not a uuid") << "[" + entryJson("1234", d, "a", "ok") + "]" << -1;
        QTest::newRow("date without zone") << "[" + entryJson(kId, "2025-03-05T14:07:09", "a", "ok") + "]" << -1;
        QTest::newRow("date not a date") << "[" + entryJson(kId, "5 marzo 2025", "a", "ok") + "]" << -1;
        QTest::newRow("detail a number") << "[" + entryJson(kId, d, "a", "ok", R"(,"detail":3)") + "]" << -1;
        QTest::newRow("duration a string") << "[" + entryJson(kId, d, "a", "ok", R"(,"duration":"3")") + "]" << -1;
        QTest::newRow("title missing") << QByteArray(
            R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","date":"2025-03-05T14:07:09Z","outcome":"ok"}])")
                                       << -1;
        QTest::newRow("not an array") << QByteArray(R"({"entries":[]})") << -1;
        QTest::newRow("element not an object") << QByteArray("[1]") << -1;
        QTest::newRow("not JSON") << QByteArray("[{\"id\":") << -1;
        // A file of zero bytes is not an empty log: unlike "[]", it counts as unreadable and is
        // set aside.
        QTest::newRow("empty file") << QByteArray() << -1;
    }

    void loading()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, count);
        const QString dir = TestEnvironment::makeTempDir();
        TestEnvironment::writeFile(dir + "/activity.json", content);
        ActivityLog log(dir);
        // An unreadable file gives an empty list, so -1 is raised to 0 here.
        QCOMPARE(log.entries().size(), qMax(count, 0));
        // Loading never writes: the file stays as it was.
        QCOMPARE(readAll(dir + "/activity.json"), content);
        if (count == 1) {
            const ActivityEntry& e = log.entries().first();
            QCOMPARE(e.id, QUuid::fromString(kId));
            QCOMPARE(e.date, QDateTime(QDate(2025, 3, 5), QTime(14, 7, 9), Qt::UTC));
            QVERIFY(!e.detail);
            QVERIFY(!e.duration);
        }

        // The first save keeps an unreadable file aside and writes the new list.
        log.add(ActivityEntry(QStringLiteral("dopo"), ActivityEntry::Outcome::ok));
        log.saveNow();
        // The new entry joins what was loaded: a count of 1 gives 2 entries, while 0 and -1 both
        // give 1.
        QCOMPARE(readArray(dir + "/activity.json").size(), qMax(count, 0) + 1);
        if (count < 0) {
            QVERIFY(!log.setAsidePath().isEmpty());
            QVERIFY(log.setAsidePath().startsWith(dir + "/activity.json.unreadable-"));
            QCOMPARE(readAll(log.setAsidePath()), content);
        } else {
            QVERIFY(log.setAsidePath().isEmpty());
            // Hidden files are listed too, so a temporary file left behind by the save would show
            // up here.
            QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList { "activity.json" });
        }
    }

    void setAsideNeverReplacesAnEarlierOne()
    {
        const QString dir = TestEnvironment::makeTempDir();
        // Each round puts new garbage over the file saved by the round before and opens a new log
        // on the same folder, so two unreadable files are set aside one after the other.
        for (const QByteArray& garbage : { QByteArray("primo"), QByteArray("secondo") }) {
            TestEnvironment::writeFile(dir + "/activity.json", garbage);
            ActivityLog log(dir);
            // Clearing counts as a change even though the unreadable file loaded as an empty list;
            // it gives saveNow() something to write.
            log.clear();
            log.saveNow();
            QCOMPARE(readAll(log.setAsidePath()), garbage);
        }
        QStringList kept = QDir(dir).entryList({ "activity.json.unreadable-*" }, QDir::Files);
        // Both files are still there, so the second was given a name of its own.
        QCOMPARE(kept.size(), 2);
    }

    void clearOfEmptyLogStillWrites()
    {
        // None of these nested folders exists yet, so the save has to create the whole path.
        const QString dir = TestEnvironment::makeTempDir() + "/non/ancora/creata";
        ActivityLog log(dir);
        QSignalSpy saved(&log, &ActivityLog::saved);
        QSignalSpy changed(&log, &ActivityLog::entriesChanged);
        log.clear();
        // The change is announced during clear() itself, before any event loop runs, and even
        // though the list was already empty.
        QCOMPARE(changed.count(), 1);
        QVERIFY(saved.wait(5000));
        // Compared as bytes, because readArray would also return an empty array for a missing or
        // broken file.
        QCOMPARE(readAll(dir + "/activity.json"), QByteArray("[]"));
    }

    void additionFromAnotherThreadReachesTheLog()
    {
        const QString dir = TestEnvironment::makeTempDir();
        ActivityLog log(dir);
        std::thread worker([&log] { log.add(ActivityEntry(QStringLiteral("dal lavoro"), ActivityEntry::Outcome::ok)); });
        // The thread is joined before anything is checked: it uses the log by reference, and a
        // std::thread destroyed while still joinable ends the program.
        worker.join();
        // The retry runs the event loop, so the entry may also arrive through a call queued to
        // this thread.
        QTRY_COMPARE(log.entries().size(), 1);
        QCOMPARE(log.entries().first().title, QStringLiteral("dal lavoro"));
    }

    void pendingEntryIsSavedWhenLogGoesAway()
    {
        const QString dir = TestEnvironment::makeTempDir();
        {
            ActivityLog log(dir);
            log.add(ActivityEntry(QStringLiteral("ultima"), ActivityEntry::Outcome::ok));
            // The save is still waiting when the scope ends, and no event loop runs before the
            // file is read, so the destructor has to write it.
            QVERIFY(log.isSavePending());
        }
        QCOMPARE(readArray(dir + "/activity.json").size(), 1);
    }

    void pendingEntryIsSavedAtQuit()
    {
        const QString dir = TestEnvironment::makeTempDir();
        QProcess child;
        // Starts this same test executable again; runChild recognises the first argument and takes
        // the other two as the folder and the title.
        child.start(QCoreApplication::applicationFilePath(), { "--child-add-and-quit", dir, "in chiusura" });
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitCode(), 0);
        const QJsonArray stored = readArray(dir + "/activity.json");
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0].toObject().value("title").toString(), QStringLiteral("in chiusura"));
    }

    void aFifoInPlaceOfTheLogIsNeverOpened()
    {
        // Reading a FIFO would hold the start until a writer came, and free a writer that
        // waits for a reader: it is set aside as an unreadable log at the first save.
        const QString dir = TestEnvironment::makeTempDir();
        const QString path = dir + QStringLiteral("/activity.json");
        QVERIFY(FifoFixture::make(path));
        // A writer opening a FIFO blocks until someone opens it for reading, so as long as it is
        // still waiting, the log has not opened the file to read it.
        const auto writer = FifoFixture::startWriter(path);
        QVERIFY(writer);
        // The log lives on this thread; a wrong open is freed by the watchdog, and the
        // writer then no longer waits.
        FifoFixture::Watchdog watchdog({ QFile::encodeName(path) });
        // Declared after the watchdog and therefore destroyed before it, so the log's destructor
        // is covered as well.
        ActivityLog log(dir);
        QVERIFY(writer->stillWaiting());
        QVERIFY(log.entries().isEmpty());
        log.add(ActivityEntry(QStringLiteral("nuova"), ActivityEntry::Outcome::ok));
        log.saveNow();
        QVERIFY(writer->stillWaiting());
        // The name now belongs to a regular file with the new entry. The FIFO was moved away, not
        // written into, and its writer still waits.
        QVERIFY(QFileInfo(path).isFile());
        QCOMPARE(readArray(path).size(), 1);
        QVERIFY(!log.setAsidePath().isEmpty());
    }

    void fileTheUserCannotReadIsSetAside()
    {
        // A log left unreadable (another owner, no permission): the program starts with
        // an empty log and, at its first save, keeps the old file under another name.
        QTemporaryDir dir(QDir::tempPath() + "/brivel-activity-perm-XXXXXX");
        QVERIFY(dir.isValid());
        // When the tests run as root, the child is another user and must be able to rename and
        // create files here, while QTemporaryDir gives access to the owner alone. The mode has no
        // sticky bit, which would keep that user from renaming root's file.
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0777) == 0);
        const QByteArray original = "[" + entryJson(kId, "2025-03-05T14:07:09Z", "segreto", "ok") + "]";
        const QString file = dir.path() + "/activity.json";
        TestEnvironment::writeFile(file, original);
        QProcess child;
        // Permission bits don't stop root from reading, so under root the child runs as an
        // unprivileged user and the file stays with root at mode 0600. Otherwise the owner takes
        // away its own access with mode 0000. Renaming works in both cases, since it needs write
        // permission on the folder, not on the file.
        if (TestEnvironment::isRoot()) {
            QVERIFY(::chmod(QFile::encodeName(file).constData(), 0600) == 0);
            child.start(QStringLiteral("setpriv"),
                TestEnvironment::asUnprivileged(
                    QCoreApplication::applicationFilePath(), { "--child-add-and-quit", dir.path(), "nuova" }));
        } else {
            QVERIFY(::chmod(QFile::encodeName(file).constData(), 0000) == 0);
            child.start(QCoreApplication::applicationFilePath(), { "--child-add-and-quit", dir.path(), "nuova" });
        }
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitCode(), 0);
        const QStringList aside = QDir(dir.path()).entryList({ "activity.json.unreadable-*" }, QDir::Files | QDir::System);
        QCOMPARE(aside.size(), 1);
        // The file set aside still has its old mode, so without this an ordinary user could not
        // read it back to compare it.
        QVERIFY(::chmod(QFile::encodeName(dir.path() + "/" + aside.first()).constData(), 0600) == 0);
        QCOMPARE(readAll(dir.path() + "/" + aside.first()), original);
        const QJsonArray stored = readArray(file);
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0].toObject().value("title").toString(), QStringLiteral("nuova"));
    }
};

namespace
{
// The helper the tests start in a process of its own.
std::optional<int> runChild(int argc, char** argv)
{
    // The count is four because the program's own name comes first. With any other arguments the
    // empty result says that this is not a child run.
    if (!(argc == 4 && qstrcmp(argv[1], "--child-add-and-quit") == 0))
        return std::nullopt;
    // The application object must exist before the log is made and the event loop is entered, and
    // it must outlive the call below.
    QCoreApplication app(argc, argv);
    return childAddAndQuit(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
}
} // namespace

BRIVEL_TEST_MAIN_CHILD(TestActivityLog, runChild)

#include "tst_activitylog.moc"
