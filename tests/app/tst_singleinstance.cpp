#include "TestEnvironment.h"
#include "TestFiles.h"

#include "core/base/ArchiveCache.h"
#include "core/base/MadeFiles.h"
#include "platform/AppPaths.h"
#include "platform/FileOps.h"

#include <QDir>
#include <QProcess>

#include <csignal>
#include <sys/stat.h>

// Two real processes: the first start runs, a second start hands its URL (or its wish
// for a window) to the first and exits at once.
class SingleInstanceTest : public QObject
{
    Q_OBJECT

    static QProcessEnvironment environment()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BRIVEL_REPORT_READY"), QStringLiteral("1"));
        env.insert(QStringLiteral("BRIVEL_START_FOLDER"), TestEnvironment::makeTempDir());
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("brivel.instance.debug=true;brivel.windows.debug=true"));
        return env;
    }

    // Starts the first instance and waits until its window has listed its folder.
    static void startFirst(QProcess& first, QByteArray& out)
    {
        first.setProcessEnvironment(environment());
        first.start(qEnvironmentVariable("BRIVEL_EXECUTABLE"), {});
        QVERIFY(first.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT((out += first.readAllStandardOutput()).contains("brivel-ready"), 30000);
    }

    static void stop(QProcess& p)
    {
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(15000));
        QCOMPARE(p.exitCode(), 0);
    }

private slots:
    void secondStartHandsOver_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("logged");
        QTest::newRow("link") << QStringList { QStringLiteral("brivel://mount?id=6f9619ff-8b86-d011-b42d-00c04fc964ff&sub=docs") }
                              << QByteArray("brivel://mount?id=6f9619ff-8b86-d011-b42d-00c04fc964ff&sub=docs");
        QTest::newRow("no link: a window") << QStringList() << QByteArray("request from a later start: new window");
    }
    void secondStartHandsOver()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, logged);
        QProcess first;
        QByteArray out;
        startFirst(first, out);
        if (QTest::currentTestFailed())
            return;

        QProcess second;
        second.setProcessEnvironment(environment());
        second.start(qEnvironmentVariable("BRIVEL_EXECUTABLE"), arguments);
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // The second start showed nothing of its own.
        QVERIFY(!second.readAllStandardOutput().contains("brivel-ready"));

        QByteArray err;
        QTRY_VERIFY_WITH_TIMEOUT((err += first.readAllStandardError()).contains(logged), 15000);
        QCOMPARE(first.state(), QProcess::Running);
        stop(first);
    }

    // A shortcut file given by its path (relative to the folder the program starts in) or
    // as a file:// URL, as the desktop passes it, reaches the running instance as its URL.
    void shortcutFileOnTheCommandLine()
    {
        QProcess first;
        QByteArray out;
        startFirst(first, out);
        if (QTest::currentTestFailed())
            return;
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("scrivania"));
        TestEnvironment::writeFile(dir + QStringLiteral("/Casa NAS.inetloc"), "<plist/>");
        QProcess second;
        second.setProcessEnvironment(environment());
        second.setWorkingDirectory(dir);
        second.start(qEnvironmentVariable("BRIVEL_EXECUTABLE"),
            { QStringLiteral("Casa NAS.inetloc"), QUrl::fromLocalFile(dir + QStringLiteral("/Altro.inetloc")).toString() });
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitCode(), 0);
        const QByteArray expected = QUrl::fromLocalFile(dir + QStringLiteral("/Casa NAS.inetloc")).toString().toUtf8() + ' '
            + QUrl::fromLocalFile(dir + QStringLiteral("/Altro.inetloc")).toString().toUtf8();
        QByteArray err;
        QTRY_VERIFY_WITH_TIMEOUT((err += first.readAllStandardError()).contains(expected), 15000);
        QCOMPARE(first.state(), QProcess::Running);
        stop(first);
    }

    // A folder given on the command line, as a path or a file:// URL, opens a window on
    // that folder: at the first start, and in a new window of the running instance. A
    // name that is not UTF-8 ("Caffè" in Latin-1) is the folder of those bytes.
    void folderArgumentOpensThatFolder_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("asUrl");
        QTest::addColumn<bool>("running");
        const QByteArray latin1("Caff\xe8");
        QTest::newRow("path, first start") << QByteArray("Progetti") << false << false;
        QTest::newRow("file url, first start") << QByteArray("Progetti") << true << false;
        QTest::newRow("path, already running") << QByteArray("Progetti") << false << true;
        QTest::newRow("file url, already running") << QByteArray("Progetti") << true << true;
        QTest::newRow("latin-1 path, already running") << latin1 << false << true;
        QTest::newRow("latin-1 file url, first start") << latin1 << true << false;
        QTest::newRow("latin-1 file url, already running") << latin1 << true << true;
    }
    void folderArgumentOpensThatFolder()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, asUrl);
        QFETCH(bool, running);
        const QString parent = TestEnvironment::makeTempDir(QStringLiteral("argomenti"));
        const QByteArray folder = QFile::encodeName(parent) + '/' + name;
        QCOMPARE(::mkdir(folder.constData(), 0755), 0);
        const QByteArray argument = asUrl ? FileOps::localUrl(folder + '/').toString(QUrl::FullyEncoded).toUtf8() : name;
        const QByteArray expected = "window on " + FileOps::localUrl(folder).toString().toUtf8();

        QProcess first;
        QByteArray out;
        if (running) {
            startFirst(first, out);
            if (QTest::currentTestFailed())
                return;
        }
        QProcess start;
        start.setProcessEnvironment(environment());
        start.setWorkingDirectory(parent);
        if (FileOps::isTextName(argument)) {
            start.start(qEnvironmentVariable("BRIVEL_EXECUTABLE"), { QString::fromUtf8(argument) });
        } else {
            // A QString argument can't carry bytes that are not UTF-8: xargs passes them
            // on as they are (a later start only, which xargs waits for).
            QVERIFY(running);
            start.start(QStringLiteral("xargs"), { QStringLiteral("-0"), qEnvironmentVariable("BRIVEL_EXECUTABLE") });
            QVERIFY(start.waitForStarted());
            start.write(argument + '\0');
            start.closeWriteChannel();
        }
        QVERIFY(start.waitForStarted());
        QProcess& shown = running ? first : start;
        QByteArray err;
        QTRY_VERIFY_WITH_TIMEOUT((err += shown.readAllStandardError()).contains(expected), 30000);
        if (running) {
            // The later start has handed its folder over and ended (maybe already).
            QTRY_COMPARE_WITH_TIMEOUT(start.state(), QProcess::NotRunning, 30000);
            QCOMPARE(start.exitStatus(), QProcess::NormalExit);
            QCOMPARE(start.exitCode(), 0);
        }
        stop(shown);
    }

    void leftoverSocketDoesNotBlockStart()
    {
        // A file where the socket should be, as a crashed run may leave behind.
        const QString path = AppPaths::runtimeDir() + QStringLiteral("/org.brivel.Brivel");
        QFile::remove(path);
        TestEnvironment::writeFile(path, "");
        QProcess first;
        QByteArray out;
        startFirst(first, out);
        if (QTest::currentTestFailed())
            return;
        QProcess second;
        second.setProcessEnvironment(environment());
        second.start(qEnvironmentVariable("BRIVEL_EXECUTABLE"), { QStringLiteral("brivel://mount?id=x") });
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitCode(), 0);
        QByteArray err;
        QTRY_VERIFY_WITH_TIMEOUT((err += first.readAllStandardError()).contains("brivel://mount?id=x"), 15000);
        stop(first);
    }

    // A start that finds the running instance stopped (SIGSTOP) takes nothing from it: it
    // says so and ends, so no window of its own purges what the instance still uses (its
    // edited copies, the extractions its panes show). Woken, the instance drops the request
    // that start had sent, and later starts reach it again.
    void aStoppedInstanceKeepsItsPlace()
    {
        QProcess first;
        QByteArray out;
        startFirst(first, out);
        if (QTest::currentTestFailed())
            return;
        // What a new window's purges would take: a copy as it was downloaded, and an
        // extraction as it was made.
        const QString copy = AppPaths::cacheDir() + QStringLiteral("/remote-edit/6F9619FF-8B86-D011-B42D-00C04FC964FF/nota.txt");
        TestEnvironment::writeFile(copy, "scaricata");
        const qint64 modified = QFileInfo(copy).lastModified().toMSecsSinceEpoch();
        TestEnvironment::writeFile(QFileInfo(copy).absolutePath() + QStringLiteral("/.brivel-edit.json"),
            QStringLiteral("{\"name\":\"nota.txt\",\"modified\":%1,\"size\":9}").arg(modified).toUtf8());
        const QString extraction = ArchiveCache::root() + QStringLiteral("/00000000000000ab");
        TestEnvironment::writeFile(extraction + QStringLiteral("/a.txt"), "a");
        const std::optional<MadeFiles::Record> record = MadeFiles::walk(FileOps::pathBytes(extraction));
        QVERIFY(record);
        TestEnvironment::writeFile(ArchiveCache::recordPath(QStringLiteral("00000000000000ab")), MadeFiles::serialize(*record));
        const QFileInfo socket(AppPaths::runtimeDir() + QStringLiteral("/org.brivel.Brivel"));
        struct stat before {
        };
        QCOMPARE(::lstat(QFile::encodeName(socket.filePath()).constData(), &before), 0);

        ::kill(pid_t(first.processId()), SIGSTOP);
        QProcess second;
        second.setProcessEnvironment(environment());
        second.start(qEnvironmentVariable("BRIVEL_EXECUTABLE"), { QStringLiteral("brivel://mount?id=second") });
        QVERIFY(second.waitForStarted());
        QByteArray err2;
        QTRY_VERIFY_WITH_TIMEOUT(
            (err2 += second.readAllStandardError()).contains("Brivel è già in esecuzione, ma non risponde."), 30000);
        QByteArray out2 = second.readAllStandardOutput();
        // The message stays until the user closes it (here: until the start is asked to end).
        ::kill(pid_t(second.processId()), SIGTERM);
        QVERIFY(second.waitForFinished(15000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 1);
        QVERIFY(!(out2 += second.readAllStandardOutput()).contains("brivel-ready"));
        QCOMPARE(TestFiles::readFile(copy), QByteArray("scaricata"));
        QVERIFY(QFileInfo::exists(extraction + QStringLiteral("/a.txt")));
        struct stat after {
        };
        QCOMPARE(::lstat(QFile::encodeName(socket.filePath()).constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);

        ::kill(pid_t(first.processId()), SIGCONT);
        QByteArray err1;
        QTRY_VERIFY_WITH_TIMEOUT((err1 += first.readAllStandardError()).contains("request dropped"), 15000);
        QVERIFY(!err1.contains("request from a later start"));
        QProcess third;
        third.setProcessEnvironment(environment());
        third.start(qEnvironmentVariable("BRIVEL_EXECUTABLE"), { QStringLiteral("brivel://mount?id=third") });
        QVERIFY(third.waitForFinished(30000));
        QCOMPARE(third.exitCode(), 0);
        QVERIFY(!third.readAllStandardOutput().contains("brivel-ready"));
        QTRY_VERIFY_WITH_TIMEOUT((err1 += first.readAllStandardError()).contains("brivel://mount?id=third"), 15000);
        stop(first);

        // Once it has ended, the next start runs, and its window's purges take both.
        QProcess next;
        QByteArray nextOut;
        startFirst(next, nextOut);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!QFileInfo::exists(copy));
        QVERIFY(!QFileInfo::exists(extraction));
        stop(next);
    }

    // Several starts at the same moment: exactly one runs, the others hand over to it.
    void simultaneousStartsLeaveOneInstance()
    {
        constexpr int kStarts = 3;
        QProcess starts[kStarts];
        QByteArray out[kStarts];
        for (QProcess& p : starts) {
            p.setProcessEnvironment(environment());
            p.start(qEnvironmentVariable("BRIVEL_EXECUTABLE"), {});
        }
        int running = -1;
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
            int finished = 0;
            running = -1;
            for (int i = 0; i < kStarts; ++i) {
                out[i] += starts[i].readAllStandardOutput();
                if (starts[i].state() == QProcess::NotRunning)
                    ++finished;
                else if (out[i].contains("brivel-ready"))
                    running = i;
            }
            return finished == kStarts - 1 && running >= 0;
        }()),
            60000);
        for (int i = 0; i < kStarts; ++i) {
            if (i == running)
                continue;
            QCOMPARE(starts[i].exitCode(), 0);
            QVERIFY(!out[i].contains("brivel-ready"));
        }
        // The one that runs served both other starts with a window each.
        QByteArray err;
        QTRY_VERIFY_WITH_TIMEOUT(
            (err += starts[running].readAllStandardError()).count("request from a later start: new window") == kStarts - 1,
            15000);
        stop(starts[running]);
    }

    void sharedRuntimeFolderIsNotUsed()
    {
        // A socket folder others may write to: each start runs on its own, nothing is
        // handed over through it.
        const QString shared = TestEnvironment::makeTempDir(QStringLiteral("run"));
        QVERIFY(QFile::setPermissions(shared,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
                | QFileDevice::WriteOther | QFileDevice::ExeOther));
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), shared);
        QProcess first, second;
        QByteArray out1, out2;
        for (auto [p, out] : { std::pair { &first, &out1 }, std::pair { &second, &out2 } }) {
            p->setProcessEnvironment(env);
            p->start(qEnvironmentVariable("BRIVEL_EXECUTABLE"), { QStringLiteral("brivel://mount?id=y") });
            QVERIFY(p->waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT((*out += p->readAllStandardOutput()).contains("brivel-ready"), 30000);
        }
        QVERIFY(!QFile::exists(shared + QStringLiteral("/org.brivel.Brivel")));
        stop(first);
        stop(second);
    }
};

BRIVEL_TEST_MAIN(SingleInstanceTest)
#include "tst_singleinstance.moc"
