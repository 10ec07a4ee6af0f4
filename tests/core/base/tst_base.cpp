/*
 * Exercises the helpers for file names, name order, size texts, change events and errors under Qt
 * Test. Each private slot is a test; one with a partner ending in _data runs once per row of the
 * table that partner fills, and fetches the columns by name. The tests share no members, so each
 * can run alone. Within a test the order does matter: files made by earlier steps occupy the names
 * that later steps expect to be taken. Several expected texts are Italian messages or number
 * formats, so a change of wording or separators has to be made here too.
 */
#include "TestEnvironment.h"

#include "core/base/AppError.h"
#include "core/base/AppEvents.h"
#include "core/base/ByteCountFormatter.h"
#include "core/base/FileNaming.h"
#include "core/base/NaturalOrder.h"
#include "platform/FileOps.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtConcurrent>

#include <unistd.h>

class BaseTest : public QObject
{
    Q_OBJECT
private slots:
    void splitNameAndExtension_data()
    {
        // The column names and types must match the QFETCH calls in the test below, which look
        // them up at run time.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("extension");
        QTest::newRow("plain") << "report.pdf"
                               << "report"
                               << "pdf";
        // A leading dot starts the base and is no separator, so the extension stays empty.
        QTest::newRow("dot file") << ".bashrc"
                                  << ".bashrc"
                                  << "";
        // With nothing after it the dot stays in the base; otherwise base and extension could not
        // tell "notes." from "notes".
        QTest::newRow("trailing dot") << "notes."
                                      << "notes."
                                      << "";
        // Only the last dot separates, so the base may itself contain dots.
        QTest::newRow("double") << "archive.tar.gz"
                                << "archive.tar"
                                << "gz";
        QTest::newRow("none") << "Makefile"
                              << "Makefile"
                              << "";
        QTest::newRow("dot file with ext") << ".config.json"
                                           << ".config"
                                           << "json";
    }
    void splitNameAndExtension()
    {
        QFETCH(QString, name);
        QFETCH(QString, base);
        QFETCH(QString, extension);
        const FileNaming::NameParts parts = FileNaming::split(name);
        QCOMPARE(parts.base, base);
        QCOMPARE(parts.extension, extension);
    }

    void uniqueNames()
    {
        const QString dir = TestEnvironment::makeTempDir();
        // The folder is still empty, so the wanted name comes back unchanged.
        QCOMPARE(FileNaming::unique(QStringLiteral("archive.tar.gz"), dir), QStringLiteral("archive.tar.gz"));
        TestEnvironment::writeFile(dir + QStringLiteral("/archive.tar.gz"), "x");
        // Numbering starts at 2 and goes between base and extension as split() cuts them:
        // "archive.tar" + " 2" + ".gz".
        QCOMPARE(FileNaming::unique(QStringLiteral("archive.tar.gz"), dir), QStringLiteral("archive.tar 2.gz"));
        // A dangling link takes its name.
        QVERIFY(::symlink("/nonexistent", QFile::encodeName(dir + QStringLiteral("/archive.tar 2.gz")).constData()) == 0);
        // The plain name and number 2 are both taken now, so the search has to move on to 3. A
        // check that follows links would report number 2 as free.
        QCOMPARE(FileNaming::unique(QStringLiteral("archive.tar.gz"), dir), QStringLiteral("archive.tar 3.gz"));
        TestEnvironment::writeFile(dir + QStringLiteral("/.bashrc"), "x");
        // Without an extension the number goes at the very end, not before the leading dot.
        QCOMPARE(FileNaming::unique(QStringLiteral(".bashrc"), dir), QStringLiteral(".bashrc 2"));
        QDir().mkdir(dir + QStringLiteral("/Nuova cartella"));
        // The folder is passed with a trailing slash here, which must not change the result.
        QCOMPARE(
            FileNaming::unique(QStringLiteral("Nuova cartella"), dir + QStringLiteral("/")), QStringLiteral("Nuova cartella 2"));
    }

    // A folder where every name is taken (a server that answers yes to every question)
    // ends the search with a message, after a bounded number of questions; what the
    // question throws (a cancel) ends it at once.
    void uniqueNameSearchIsBounded()
    {
        // Counts the questions by reference, so the count is still readable after unique() has
        // thrown.
        int asked = 0;
        QString error;
        try {
            FileNaming::unique(QStringLiteral("nota.txt"), [&asked](const QString&) {
                ++asked;
                return true;
            });
        } catch (const AppError& e) {
            error = e.message();
        }
        // One question for the plain name, then one for each numbered name. If unique() returned
        // instead of throwing, error would stay empty and the next check would fail.
        QCOMPARE(asked, 1 + FileNaming::maxNumberedNames);
        QCOMPARE(error, FileNaming::noFreeName(QStringLiteral("nota.txt")));
        QVERIFY2(error.contains(QStringLiteral("«nota.txt»")) && error.contains(QStringLiteral("2.000")), qPrintable(error));

        asked = 0;
        QVERIFY_THROWS_EXCEPTION(CancelledError, FileNaming::unique(QStringLiteral("nota.txt"), [&asked](const QString&) {
            // The throw comes out of the fifth question. The count checked afterwards must still
            // be 5, which shows that the search neither swallowed the error nor asked again.
            if (++asked == 5)
                throw CancelledError();
            return true;
        }));
        QCOMPARE(asked, 5);

        // The last numbered name is still found.
        const QString last = QStringLiteral("nota %1.txt").arg(1 + FileNaming::maxNumberedNames);
        // Numbers start at 2, so the last one tried is 1 + maxNumberedNames. A limit off by one
        // would throw here instead of returning the name.
        QCOMPARE(FileNaming::unique(QStringLiteral("nota.txt"), [&last](const QString& name) { return name != last; }), last);
    }

    // "Mantieni entrambi" on a name near the 255-byte limit: the number still fits, the
    // base shortened on a character's boundary and the extension kept, unless the base
    // would be gone: it keeps its first character and the extension gives up its end; in
    // a folder and on a server alike.
    void longNamesMakeRoomForTheNumber_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        const QString e = QStringLiteral("è"); // two bytes
        // clang-format off
        QTest::newRow("255 bytes with an extension") << QString(251, QLatin1Char('a')) + ".txt" << QString(249, QLatin1Char('a')) + " 2.txt";
        // The name has 250 + 1 + 4 = 255 bytes. " 2" and ".jpg" leave 249 for the base, which
        // falls inside the 125th "è"; the cut steps back to 124 of them, 248 bytes, and the result
        // has 254.
        QTest::newRow("cut inside a character") << e.repeated(125) + "x.jpg" << e.repeated(124) + " 2.jpg";
        QTest::newRow("no extension") << QString(255, QLatin1Char('b')) << QString(253, QLatin1Char('b')) + " 2";
        // The extension with its dot takes 254 bytes, so with " 2" it passes 255 even without a
        // base. The name is then cut as a whole to 253 bytes and the number goes at its end.
        QTest::newRow("an extension that leaves no room") << "c." + QString(253, QLatin1Char('c')) << "c." + QString(251, QLatin1Char('c')) + " 2";
        // The name has 254 bytes and the number would make 256. Dot, extension and number leave
        // one byte for a base that needs two, so the base stays whole and the extension loses one
        // character: 2 + 2 + 1 + 250 = 255.
        QTest::newRow("a long extension keeps the base") << e + "." + QString(251, QLatin1Char('e')) << e + " 2." + QString(250, QLatin1Char('e'));
        // Same rule with a base of four bytes: the extension goes from 250 to 248 characters, and
        // 4 + 2 + 1 + 248 = 255. The base is a surrogate pair in UTF-16, so keeping one QChar
        // would split it.
        QTest::newRow("a four-byte base") << QStringLiteral("😀.") + QString(250, QLatin1Char('x')) << QStringLiteral("😀 2.") + QString(248, QLatin1Char('x'));
        // clang-format on
    }

    void longNamesMakeRoomForTheNumber()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        // Guards the table itself: the limit counts UTF-8 bytes, not the characters that
        // QString::size() would give.
        QVERIFY(expected.toUtf8().size() <= 255);
        const QString dir = TestEnvironment::makeTempDir();
        TestEnvironment::writeFile(dir + QLatin1Char('/') + name, "x");
        QCOMPARE(FileNaming::unique(name, dir), expected);
        // The same search with a question in place of the folder; both forms have to agree on the
        // name.
        QCOMPARE(FileNaming::unique(name, [&name](const QString& candidate) { return candidate == name; }), expected);
        // The free name can be made.
        TestEnvironment::writeFile(dir + QLatin1Char('/') + expected, "y");
        QVERIFY(QFileInfo::exists(dir + QLatin1Char('/') + expected));
    }

    void safeEntryNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << "a.txt" << true;
        QTest::newRow("spaces and accents") << "perché è così.txt" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dotdot") << ".." << false;
        QTest::newRow("slash") << "a/b" << false;
        QTest::newRow("parent escape") << "../x" << false;
        // System calls end a path at the first NUL, so this name would reach the disk as "a".
        QTest::newRow("nul") << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b")) << false;
        // Only "." and ".." have a special meaning in a path; three dots are an ordinary name.
        QTest::newRow("three dots") << "..." << true;
    }
    void safeEntryNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(FileNaming::isSafeEntryName(name), safe);
    }

    // An edit of a shown name keeps the bytes of what the user left as it was: each stray
    // byte is shown as U+FFFD, and a U+FFFD that can't be told apart is refused.
    void editedNames_data()
    {
        QTest::addColumn<QByteArray>("original");
        QTest::addColumn<QString>("edited");
        QTest::addColumn<QByteArray>("expected"); // the new name's bytes
        QTest::addColumn<QString>("refusal"); // part of the error's text; empty: none
        // The first refusal is for a U+FFFD that no byte of the old name accounts for, the second
        // for stray bytes of which it is unclear which ones the edit left.
        const QString typed = QStringLiteral("non si può scrivere");
        const QString unclear = QStringLiteral("quali caratteri «\uFFFD» sono stati tolti");
        // clang-format off
        QTest::newRow("typed in front") << QByteArray("srv\xe9_sftp.txt") << QStringLiteral("xsrv\uFFFD_sftp.txt") << QByteArray("xsrv\xe9_sftp.txt") << QString();
        QTest::newRow("typed behind") << QByteArray("caf\xe9.txt") << QStringLiteral("caf\uFFFD 2.txt") << QByteArray("caf\xe9 2.txt") << QString();
        // The typed "é" is ordinary text and is written as UTF-8, two bytes in place of the stray
        // one.
        QTest::newRow("stray byte retyped") << QByteArray("caf\xe9.txt") << QStringLiteral("café.txt") << QByteArray("caf\xc3\xa9.txt") << QString();
        QTest::newRow("stray byte deleted") << QByteArray("caf\xe9.txt") << QStringLiteral("caf.txt") << QByteArray("caf.txt") << QString();
        QTest::newRow("all typed over") << QByteArray("caf\xe9.txt") << QStringLiteral("nuovo.txt") << QByteArray("nuovo.txt") << QString();
        // The unchanged start and end each keep their own byte: \xe9 in front, \xe8 behind.
        QTest::newRow("between two strays") << QByteArray("\xe9x\xe8") << QStringLiteral("\uFFFDyy\uFFFD") << QByteArray("\xe9yy\xe8") << QString();
        // Whichever of the two was deleted, the bytes left are the same, so there is nothing to
        // refuse. The literal is split before "b" because b is a hex digit and would be read as
        // part of the escape.
        QTest::newRow("one of two like strays") << QByteArray("a\xe9\xe9" "b") << QStringLiteral("a\uFFFDb") << QByteArray("a\xe9" "b") << QString();
        // Here the U+FFFD left could stand for \xe9 or for \xe8, and each gives a different name.
        QTest::newRow("one of two unlike strays") << QByteArray("a\xe9\xe8" "b") << QStringLiteral("a\uFFFDb") << QByteArray() << unclear;
        QTest::newRow("cut across strays") << QByteArray("\xe9x\xe8") << QStringLiteral("\uFFFD") << QByteArray() << unclear;
        QTest::newRow("typed into a text name") << QByteArray("nota.txt") << QStringLiteral("n\uFFFDota.txt") << QByteArray() << typed;
        // The old name has one stray byte and the edit shows two U+FFFD, so one of them was typed.
        QTest::newRow("typed beside a stray") << QByteArray("caf\xe9.txt") << QStringLiteral("caf\uFFFD\uFFFD.txt") << QByteArray() << typed;
        // These three bytes are valid UTF-8 for U+FFFD itself: a character of the name, not a
        // stray byte, and it survives the edit as such.
        QTest::newRow("own U+FFFD kept") << QByteArray("a\xef\xbf\xbd" "b") << QStringLiteral("xa\uFFFDb") << QByteArray("xa\xef\xbf\xbd" "b") << QString();
        QTest::newRow("beside a pair") << QByteArray("\xf0\x9f\x98\x80\xe9") << QStringLiteral("😀x\uFFFD") << QByteArray("\xf0\x9f\x98\x80x\xe9") << QString();
        // clang-format on
    }
    void editedNames()
    {
        QFETCH(QByteArray, original);
        QFETCH(QString, edited);
        QFETCH(QByteArray, expected);
        QFETCH(QString, refusal);
        // The test starts from bytes because a plain UTF-8 decoding would lose the stray ones;
        // pathBytes() below has to give them back.
        const QString name = FileOps::pathText(original);
        // The shown form has one character for each stray byte.
        QCOMPARE(FileOps::displayPath(name).size(), name.size());
        try {
            const QString result = FileNaming::fromEdited(name, edited);
            // Reaching this line means that no error was thrown, which is wrong for a row that
            // expects a refusal; the message then shows the name that was accepted.
            QVERIFY2(refusal.isEmpty(), qPrintable(result));
            QCOMPARE(FileOps::pathBytes(result), expected);
        } catch (const AppError& e) {
            QVERIFY2(!refusal.isEmpty() && e.message().contains(refusal), qPrintable(e.message()));
        }
    }

    void finderOrder()
    {
        QStringList names { QStringLiteral("file 10.txt"), QStringLiteral("File 2.txt"), QStringLiteral("èlite"),
            QStringLiteral("elite 2"), QStringLiteral("Zeta"), QStringLiteral("alpha"), QStringLiteral("file 1.txt") };
        // Digits compare by their value and case is ignored, which puts "File 2.txt" between "file
        // 1.txt" and "file 10.txt".
        NaturalOrder::sort(names);
        // Accents are secondary: "èlite" sorts as "elite", before the longer "elite 2".
        QCOMPARE(names,
            (QStringList { QStringLiteral("alpha"), QStringLiteral("èlite"), QStringLiteral("elite 2"),
                QStringLiteral("file 1.txt"), QStringLiteral("File 2.txt"), QStringLiteral("file 10.txt"),
                QStringLiteral("Zeta") }));
        QVERIFY(NaturalOrder::lessThan(QStringLiteral("img9"), QStringLiteral("img10")));
        // Zero means equal in order, not the same text, so a zero result must not be taken as
        // proof that two names are identical.
        QCOMPARE(NaturalOrder::compare(QStringLiteral("ABC"), QStringLiteral("abc")), 0);
    }

    void finderOrderKeysMatchComparisons()
    {
        // Sorting by cached keys must give the order of direct comparisons.
        QStringList names;
        // Five letters and 300 numbers give at most 1500 different names, so 2000 draws are
        // certain to hold duplicates. That is why neighbours are compared with <= and not <.
        auto* rng = QRandomGenerator::global();
        for (int i = 0; i < 2000; ++i)
            names << QStringLiteral("%1 %2").arg(QChar(u'a' + rng->bounded(5))).arg(rng->bounded(300));
        QStringList byKeys = names;
        NaturalOrder::sort(byKeys);
        for (int i = 1; i < byKeys.size(); ++i)
            QVERIFY(NaturalOrder::compare(byKeys.at(i - 1), byKeys.at(i)) <= 0);
    }

    void byteCounts_data()
    {
        // QFETCH needs the exact type of the column, hence the qint64 around each number in the
        // rows.
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "Zero KB";
        QTest::newRow("one") << qint64(1) << "1 byte";
        QTest::newRow("bytes") << qint64(532) << "532 byte";
        QTest::newRow("kB") << qint64(1234) << "1 KB";
        // Units step by 1000 and KB shows no decimals: 999.499 rounds down to 999.
        QTest::newRow("kB round") << qint64(999499) << "999 KB";
        // 999.999 KB would round to 1000 KB, so the text moves up to the next unit.
        QTest::newRow("kB to MB") << qint64(999999) << "1 MB";
        QTest::newRow("MB") << qint64(1234567) << "1,2 MB";
        // MB shows one decimal and GB two, with a decimal comma: 3.4568 becomes "3,46". The TB row
        // shows that zero decimals are dropped.
        QTest::newRow("GB") << qint64(3456789012) << "3,46 GB";
        QTest::newRow("TB") << qint64(2000000000000) << "2 TB";
    }
    void byteCounts()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(ByteCountFormatter::file(bytes), text);
    }

    void filesChangedArrivesOnTheGuiThread()
    {
        // The spy has to exist before the first post, since it records only what is emitted after
        // it is connected.
        QSignalSpy spy(&AppEvents::shared(), &AppEvents::filesChanged);
        AppEvents::postFilesChanged(); // from the GUI thread: synchronous
        QCOMPARE(spy.count(), 1);
        QThread* seenOn = nullptr;
        auto connection
            = connect(&AppEvents::shared(), &AppEvents::filesChanged, this, [&seenOn] { seenOn = QThread::currentThread(); });
        QtConcurrent::run([] { AppEvents::postFilesChanged(); }).waitForFinished();
        // QTRY_COMPARE runs the event loop while it waits, so a delivery queued for this thread
        // can arrive; a plain QCOMPARE could look too early.
        QTRY_COMPARE(spy.count(), 2);
        QCOMPARE(seenOn, QCoreApplication::instance()->thread());
        // The shared sender outlives this test and the lambda refers to the local seenOn, so a
        // later signal would write through a dangling reference.
        disconnect(connection);
    }

    void cancellationIsItsOwnError()
    {
        // Handlers are tried in order, so code that treats a cancel apart has to list
        // CancelledError before AppError.
        try {
            throw CancelledError();
        } catch (const CancelledError& e) {
            QCOMPARE(e.message(), QStringLiteral("Operazione annullata."));
        } catch (const AppError&) {
            QFAIL("caught as a plain failure");
        }
    }
};

// The class is defined in a .cpp file, so the code moc generates for Q_OBJECT is included after
// it; without that include the meta-object would be missing at link time.
BRIVEL_TEST_MAIN(BaseTest)
#include "tst_base.moc"
