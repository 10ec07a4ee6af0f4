/*
 * Puts ArchiveTool's building blocks to the test one at a time: running a command, telling and
 * naming archives by their path, moving a result into place and deleting a tree. The commands are
 * short /bin/sh scripts, so the test itself picks exit status, error text and lifetime, and no
 * archiver is involved. A slot with a partner ending in _data runs once for each row the partner
 * adds, reading the columns with QFETCH.
 */
#include "ArchiveFixtures.h"

#include "core/archives/ArchiveFailure.h"
#include "core/archives/ArchiveFormat.h"
#include "core/archives/ArchiveTool.h"
#include "core/transfers/JobControl.h"

#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <csignal>

// The tool runner, the archive test and name, the formats, and the move that never replaces.
class ArchiveToolTest : public QObject
{
    Q_OBJECT

    static QString sh() { return QStringLiteral("/bin/sh"); }

private slots:
    // Each script ends with a non-zero status after writing its text to stderr. The row past the
    // bound writes 1,100,000 bytes of "a" as one line, more than the 1,048,576 of 1 MiB, so that
    // line goes and "b\nc" is left.
    void failedRunsCarryTheToolsText_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("message");
        // With nothing on stderr the message falls back to a sentence holding the exit status.
        QTest::newRow("silent exit 1") << "exit 1" << QStringLiteral("Il comando è terminato con errore 1.");
        // Blanks, tabs and line breaks count as no text, so the fallback sentence is expected here
        // too.
        QTest::newRow("only blanks") << "printf '  \\n\\n \\t\\n' >&2; exit 2"
                                     << QStringLiteral("Il comando è terminato con errore 2.");
        QTest::newRow("trimmed") << "printf '\\n  bsdtar: guasto  \\n' >&2; exit 1" << QStringLiteral("bsdtar: guasto");
        // One line of 5000 bytes, with a different letter at each end, so a cut at either end
        // would show.
        QTest::newRow("long, whole")
            << "head -c 3000 /dev/zero | tr '\\000' a >&2; head -c 2000 /dev/zero | tr '\\000' b >&2; exit 3"
            << QString(3000, QLatin1Char('a')) + QString(2000, QLatin1Char('b'));
        // Only a tool gone wild writes more than 1 MiB: the oldest lines go, whole.
        QTest::newRow("past the bound, the newest lines")
            << "head -c 1100000 /dev/zero | tr '\\000' a >&2; printf '\\nb\\nc\\n' >&2; exit 3" << QStringLiteral("b\nc");
        // The byte 0xFF (octal 377) can't occur in UTF-8: it becomes U+FFFD and its neighbours
        // stay.
        QTest::newRow("not UTF-8") << "printf 'x\\377y' >&2; exit 4" << QStringLiteral("x\uFFFDy");
    }
    void failedRunsCarryTheToolsText()
    {
        QFETCH(QString, script);
        QFETCH(QString, message);
        JobControl control;
        try {
            ArchiveTool::run(sh(), { QStringLiteral("-c"), script }, QString(), control);
            // Reached when run() returns in spite of the non-zero status; QFAIL leaves the slot.
            QFAIL("no failure");
        } catch (const ArchiveFailure& failure) {
            QCOMPARE(failure.message(), message);
        }
    }

    void successAndWorkingFolder()
    {
        const QString folder = TestEnvironment::makeTempDir();
        JobControl control;
        // The script names its file relatively, so finding it in the folder shows where the tool
        // ran. Text on stderr with exit status 0 must not count as a failure.
        ArchiveTool::run(sh(), { QStringLiteral("-c"), QStringLiteral("echo fatto > out; echo rumore >&2") }, folder, control);
        QVERIFY(QFile::exists(folder + QStringLiteral("/out")));
    }

    void cancelStopsTheToolAtOnce()
    {
        const QString pidFile = TestEnvironment::makeTempDir() + QStringLiteral("/pid");
        JobControl control;
        // The call blocks until the tool ends, so it runs on a pool thread and gives its outcome
        // back as text.
        QFuture<QString> run = QtConcurrent::run([&] {
            try {
                // After sh -c and the script, the next argument becomes $0, which spares quoting
                // the path inside the script. The exec keeps the shell's pid, so the number
                // written is that of the sleep itself.
                ArchiveTool::run(sh(), { QStringLiteral("-c"), QStringLiteral("echo $$ > \"$0\"; exec sleep 60"), pidFile },
                    QString(), control);
                return QStringLiteral("returned");
            } catch (const CancelledError&) {
                return QStringLiteral("cancelled");
            } catch (const AppError& e) {
                return e.message();
            }
        });
        // Waits for content, not for the file: the shell creates it before echo writes the pid.
        QTRY_VERIFY(QFile(pidFile).size() > 0);
        QFile f(pidFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const pid_t pid = pid_t(f.readAll().trimmed().toLongLong());
        QVERIFY(pid > 0);
        QElapsedTimer elapsed;
        elapsed.start();
        control.setCancelled(true);
        run.waitForFinished();
        QCOMPARE(run.result(), QStringLiteral("cancelled"));
        // Far less than the 60 seconds of the sleep, so waiting for its natural end would fail
        // here.
        QVERIFY2(elapsed.elapsed() < 10000, "the tool was waited for instead of stopped");
        // Signal 0 just looks the process up. A zombie would still be found, so ESRCH needs the
        // reaping too.
        QVERIFY(::kill(pid, 0) != 0 && errno == ESRCH); // terminated and reaped
    }

    void aToolThatCannotStartIsNoArchiveFailure()
    {
        JobControl control;
        try {
            ArchiveTool::run(QStringLiteral("/nonexistent/tool"), {}, QString(), control);
            QFAIL("no failure");
        } catch (const ArchiveFailure&) {
            // This handler stands before the AppError one, so an ArchiveFailure can't pass for a
            // launch error.
            QFAIL("a launch error is not the tool's failure");
        } catch (const AppError& e) {
            QVERIFY(e.message().contains(QLatin1String("/nonexistent/tool")));
        }
    }

    void isArchive_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("create");
        QTest::addColumn<bool>("expected");
        QTest::newRow("upper-case zip") << "Foto.ZIP" << false << true << true;
        // What is on disk counts as well as the name: a folder with an archive's suffix is no
        // archive.
        QTest::newRow("folder named .zip") << "Progetto.zip" << true << true << false;
        QTest::newRow("lone gz") << "dati.gz" << false << true << false;
        QTest::newRow("rar") << "vecchio.rar" << false << true << true;
        // Nothing is created for this row, so a missing local file is judged by its name.
        QTest::newRow("missing tar.gz") << "manca.tar.gz" << false << false << true;
        QTest::newRow("tbz") << "b.TBZ" << false << true << true;
        QTest::newRow("text") << "note.txt" << false << true << false;
    }
    void isArchive()
    {
        QFETCH(QString, name);
        QFETCH(bool, folder);
        QFETCH(bool, create);
        QFETCH(bool, expected);
        const QString path = TestEnvironment::makeTempDir() + QLatin1Char('/') + name;
        // The content "x" is no valid archive, so a true answer can't come from reading the file.
        if (create && folder)
            QVERIFY(QDir().mkpath(path));
        else if (create)
            TestEnvironment::writeFile(path, "x");
        QCOMPARE(ArchiveTool::isArchive(QUrl::fromLocalFile(path)), expected);
    }

    void serverFilesAreNeverArchives()
    {
        // Both names have archive suffixes, so the refusal has to come from the URL not being
        // local.
        QVERIFY(!ArchiveTool::isArchive(QUrl(QStringLiteral("sftp://host/home/u/Foto.zip"))));
        QVERIFY(!ArchiveTool::isArchive(QUrl(QStringLiteral("s3://bucket/a.tar.gz"))));
    }

    void baseName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("tar.gz keeps case") << "Foto.TAR.GZ"
                                           << "Foto";
        QTest::newRow("tgz") << "backup.tgz"
                             << "backup";
        // Taking off just ".bz2" would leave "x.tar".
        QTest::newRow("longest suffix") << "x.tar.bz2"
                                        << "x";
        QTest::newRow("no archive suffix") << "note.txt"
                                           << "note";
        QTest::newRow("no dot") << "LEGGIMI"
                                << "LEGGIMI";
        QTest::newRow("7z") << "a.b.7z"
                            << "a.b";
    }
    void baseName()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(ArchiveTool::baseName(QUrl::fromLocalFile(QStringLiteral("/tmp/") + name)), expected);
    }

    void formats()
    {
        const QList<ArchiveFormat> all = ArchiveFormats::allCases();
        QCOMPARE(all.size(), 5);
        QStringList titles, extensions;
        for (ArchiveFormat f : all) {
            QCOMPARE(ArchiveFormats::fromRawValue(ArchiveFormats::rawValue(f)), std::optional<ArchiveFormat>(f));
            titles << ArchiveFormats::title(f);
            extensions << ArchiveFormats::fileExtension(f);
        }
        // Comparing whole lists also fixes the order in which allCases() gives the formats.
        QCOMPARE(titles,
            QStringList({ "ZIP (.zip)", "TAR + gzip (.tar.gz)", "TAR + bzip2 (.tar.bz2)", "TAR + xz (.tar.xz)", "7-Zip (.7z)" }));
        QCOMPARE(extensions, QStringList({ "zip", "tar.gz", "tar.bz2", "tar.xz", "7z" }));
        QCOMPARE(ArchiveFormats::rawValue(ArchiveFormat::sevenZip), QStringLiteral("sevenZip"));
        QVERIFY(!ArchiveFormats::fromRawValue(QStringLiteral("ZIP")));
    }

    void moveIntoPlaceNeverReplaces_data()
    {
        QTest::addColumn<bool>("fromFolder");
        QTest::addColumn<int>("target"); // 0 nothing, 1 file, 2 empty folder, 3 full folder
        QTest::addColumn<int>("expected");
        QTest::newRow("file to a free name") << false << 0 << 0;
        QTest::newRow("file onto a file") << false << 1 << int(EEXIST);
        QTest::newRow("folder to a free name") << true << 0 << 0;
        // A plain rename() would silently replace an empty folder, so this row tells the two moves
        // apart.
        QTest::newRow("folder onto an empty folder") << true << 2 << int(EEXIST);
        QTest::newRow("folder onto a full folder") << true << 3 << int(EEXIST);
    }
    void moveIntoPlaceNeverReplaces()
    {
        QFETCH(bool, fromFolder);
        QFETCH(int, target);
        QFETCH(int, expected);
        const QString root = TestEnvironment::makeTempDir();
        const QString from = root + QStringLiteral("/from"), to = root + QStringLiteral("/to");
        if (fromFolder)
            TestEnvironment::writeFile(from + QStringLiteral("/inside"), "nuovo");
        else
            TestEnvironment::writeFile(from, "nuovo");
        if (target == 1)
            TestEnvironment::writeFile(to, "vecchio");
        if (target == 2)
            QVERIFY(QDir().mkpath(to));
        if (target == 3)
            TestEnvironment::writeFile(to + QStringLiteral("/vecchio"), "vecchio");
        // The outcome comes back as an errno value, 0 for success, and the paths go in as encoded
        // bytes.
        QCOMPARE(ArchiveTool::moveIntoPlace(QFile::encodeName(from), QFile::encodeName(to)), expected);
        if (expected == 0) {
            QVERIFY(!QFileInfo::exists(from));
            QCOMPARE(QFileInfo(to).isDir(), fromFolder);
        } else {
            // A refused move must leave the source where it was.
            QVERIFY(QFileInfo::exists(from));
            if (target == 1) {
                QFile old(to);
                QVERIFY(old.open(QIODevice::ReadOnly));
                QCOMPARE(old.readAll(), QByteArray("vecchio"));
            }
            if (target == 3)
                QVERIFY(QFileInfo::exists(to + QStringLiteral("/vecchio")));
        }
    }

    void removeTreeOpensLockedFoldersButNeverFollowsLinks()
    {
        const QString root = TestEnvironment::makeTempDir();
        const QString keep = root + QStringLiteral("/fuori/tieni.txt");
        TestEnvironment::writeFile(keep, "x");
        const QString tree = root + QStringLiteral("/albero");
        TestEnvironment::writeFile(tree + QStringLiteral("/chiusa/dentro.txt"), "x");
        QVERIFY(QFile::link(root + QStringLiteral("/fuori"), tree + QStringLiteral("/collegamento")));
        // Mode 0500 takes away the write permission, so without a change of mode an ordinary user
        // couldn't delete what the folder holds.
        QVERIFY(::chmod(QFile::encodeName(tree + QStringLiteral("/chiusa")).constData(), 0500) == 0);
        ArchiveTool::removeTree(tree);
        QVERIFY(!QFileInfo::exists(tree));
        // The link inside the tree goes, the folder it points to keeps its file.
        QVERIFY(QFileInfo::exists(keep));
    }
};

// The class lives in a .cpp file, so the code moc generates for it has to be included after it.
BRIVEL_TEST_MAIN(ArchiveToolTest)
#include "tst_archivetool.moc"
