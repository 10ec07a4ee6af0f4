/*
 * Builds small folders of files on disk and checks which of them ContentSearch::scan reports, how
 * many it says it found and where it stops. Local cases go through scanNames, which turns the
 * reported urls into a sorted list of paths relative to the root, so the tests compare what was
 * found and not the order of reporting. The remote case calls scan directly and counts callbacks.
 */
#include "core/search/ContentSearch.h"

#include "../../support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QtTest/QtTest>

#include <sys/stat.h>

namespace
{
// Scan reports through two callbacks: one adds a match, the other takes back a match reported
// before, and the QVERIFY fails if that url is not in the list. `cancelAfter` is given the number
// of names held at that moment. `root` must have no slash at its end, since size() + 1 cuts the
// root and one separator.
QStringList scanNames(const QString& root, const QString& query, bool showHidden = false, int limit = 500,
    std::function<bool(int)> cancelAfter = {}, int* returned = nullptr)
{
    QStringList names;
    const int n = ContentSearch::scan(
        QUrl::fromLocalFile(root), query, showHidden, limit, [&] { return cancelAfter && cancelAfter(int(names.size())); },
        [&](const QUrl& url) { names.append(url.toLocalFile().mid(root.size() + 1)); },
        [&](const QUrl& url) { QVERIFY(names.removeOne(url.toLocalFile().mid(root.size() + 1))); });
    if (returned)
        *returned = n;
    names.sort();
    return names;
}
} // namespace

class TestContentSearch : public QObject
{
    Q_OBJECT

private slots:
    void emptyQueryFindsNothing()
    {
        const QString root = TestEnvironment::makeTempDir("empty");
        TestEnvironment::writeFile(root + "/a.txt", "testo");
        // Starts at -1, so the 0 checked below has to come from scan itself.
        int n = -1;
        QCOMPARE(scanNames(root, "", false, 500, {}, &n), QStringList {});
        QCOMPARE(n, 0);
    }

    void textRules()
    {
        const QString root = TestEnvironment::makeTempDir("rules");
        // "parola" takes 6 bytes, so this file is exactly 8388608 bytes and is found; the next is
        // one byte longer and is left out.
        TestEnvironment::writeFile(root + "/esatto.txt", QByteArray(8388608 - 6, 'a') + "parola");
        TestEnvironment::writeFile(root + "/troppo.txt", QByteArray(8388609 - 6, 'a') + "parola");
        TestEnvironment::writeFile(root + "/vuoto.txt", "");
        QString utf16 = "una parola";
        // Raw UTF-16: 10 characters in 20 bytes, with a zero byte beside each letter. It is not
        // expected among the results.
        QByteArray wide(reinterpret_cast<const char*>(utf16.utf16()), utf16.size() * 2);
        TestEnvironment::writeFile(root + "/utf16.txt", wide);
        // Here the zero byte comes after 8192 others, and the word behind it must still be found.
        TestEnvironment::writeFile(root + "/zero-tardi.txt", QByteArray(8192, 'b') + QByteArray(1, '\0') + "parola");
        // Latin-1 bytes that are not valid UTF-8. The file still answers to CAFFE and PAROLA, so
        // accents are ignored in it too.
        TestEnvironment::writeFile(root + "/latino.txt", "Il caff\xE9 e la parol\xE0");
        TestEnvironment::writeFile(root + "/cv.txt", "Il mio RÉSUMÉ aggiornato");
        TestEnvironment::writeFile(root + "/node_modules/dentro.txt", "parola");
        TestEnvironment::writeFile(root + "/a/b/node_modules/dentro.txt", "parola");
        // A regular file with the name of a skipped folder: it is read, while the folders of that
        // name are passed over at any depth.
        TestEnvironment::writeFile(root + "/a/node_modules", "parola");
        TestEnvironment::writeFile(root + "/.env", "parola");
        TestEnvironment::writeFile(root + "/.git/config", "parola");
        TestEnvironment::writeFile(root + "/nascosti/.hidden", "segreto.txt\n");
        TestEnvironment::writeFile(root + "/nascosti/segreto.txt", "parola");
        // Opening a pipe that has no writer blocks, so a scan that opened it like a plain file
        // would hang here.
        QVERIFY(::mkfifo(QFile::encodeName(root + "/tubo").constData(), 0600) == 0);
        // The link leads to a matching file, yet the match is expected once, under its real name.
        QVERIFY(QFile::link(root + "/esatto.txt", root + "/collegamento.txt"));

        QCOMPARE(scanNames(root, "PAROLA"), (QStringList { "a/node_modules", "esatto.txt", "latino.txt", "zero-tardi.txt" }));
        QCOMPARE(scanNames(root, "CAFFE"), QStringList { "latino.txt" });
        QCOMPARE(scanNames(root, "Resume"), QStringList { "cv.txt" });
        // Showing hidden files adds .env and the name listed in .hidden, but still nothing from
        // .git or node_modules.
        QCOMPARE(scanNames(root, "parola", true),
            (QStringList { ".env", "a/node_modules", "esatto.txt", "latino.txt", "nascosti/segreto.txt", "zero-tardi.txt" }));
    }

    void limitAndCancel()
    {
        const QString root = TestEnvironment::makeTempDir("many");
        for (int i = 0; i < 520; ++i)
            TestEnvironment::writeFile(QString("%1/d%2/f%3.txt").arg(root).arg(i % 5).arg(i), "trova");
        int n = 0;
        QCOMPARE(scanNames(root, "trova", false, 500, {}, &n).size(), 500);
        QCOMPARE(n, 500);
        QCOMPARE(scanNames(
                     root, "trova", false, 500, [](int found) { return found >= 3; }, &n)
                     .size(),
            3);
        // Exactly 3: no further match may be reported once the cancel callback has answered true.
        QCOMPARE(n, 3);
    }

    void limitKeepsTheFirstInWalkOrder()
    {
        // 1,200 matching files: the 500 kept are the first a walk by name meets, the same
        // on every run, whichever files the reading threads happen to reach first.
        const QString root = TestEnvironment::makeTempDir("ordine");
        QStringList all;
        for (int i = 0; i < 1200; ++i) {
            // The zero padding makes text order equal walk order. Each of the 12 folders gets 100
            // files, so the first 500 are all of c00 to c04.
            const QString name = QString("c%1/f%2.txt").arg(i % 12, 2, 10, QChar('0')).arg(i, 4, 10, QChar('0'));
            // One file in three is 15 bytes long, the others 20005, so a later file can be read
            // before an earlier one.
            TestEnvironment::writeFile(root + "/" + name, QByteArray(i % 3 ? 20000 : 10, 'x') + "trova");
            all.append(name);
        }
        all.sort();
        int n = 0;
        const QStringList first = scanNames(root, "trova", false, 500, {}, &n);
        QCOMPARE(n, 500);
        QCOMPARE(first, all.mid(0, 500));
        QCOMPARE(scanNames(root, "trova"), first);
    }

    void startsInAFolderReachedThroughALink()
    {
        const QString real = TestEnvironment::makeTempDir("vero");
        TestEnvironment::writeFile(real + "/doc/leggimi.txt", "una parola rara");
        const QString link = TestEnvironment::makeTempDir("collegamenti") + "/doc";
        QVERIFY(QFile::link(real, link));
        // The path is cut by the length of the link, so this also checks that results keep the
        // link's path and not its target's.
        QCOMPARE(scanNames(link, "RARA"), QStringList { "doc/leggimi.txt" });
    }

    void marksAloneFindNothing()
    {
        const QString root = TestEnvironment::makeTempDir("segni");
        TestEnvironment::writeFile(root + "/a.txt", "testo");
        int n = -1;
        // A combining accent with no letter under it is treated like the empty query.
        QCOMPARE(scanNames(root, QStringLiteral("\u0301"), false, 500, {}, &n), QStringList {});
        QCOMPARE(n, 0);
    }

    void remoteRootScansNothing()
    {
        int calls = 0;
        QCOMPARE(ContentSearch::scan(
                     QUrl("sftp://u@h:22/home"), "x", false, 500, [] { return false; }, [&](const QUrl&) { ++calls; }),
            0);
        QCOMPARE(calls, 0);
    }

    void fileCutShortWhileRead()
    {
        // A file that shrinks between listing and reading is read as it now is.
        const QString root = TestEnvironment::makeTempDir("shrink");
        TestEnvironment::writeFile(root + "/a.txt", QByteArray(100000, 'z') + "fine");
        QFile f(root + "/a.txt");
        QVERIFY(f.resize(10));
        QCOMPARE(scanNames(root, "fine"), QStringList {});
        QCOMPARE(scanNames(root, "zzz"), QStringList { "a.txt" });
    }
};

BRIVEL_TEST_MAIN(TestContentSearch)
#include "tst_contentsearch.moc"
