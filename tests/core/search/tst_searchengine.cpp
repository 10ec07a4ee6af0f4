/*
 * Tests the search from text folding up to whole runs of the engine over real folders. The first
 * tests compare folded strings, wildcards and predicates directly. The later ones build a tree in
 * a temporary folder, run a predicate over it and compare the paths that come back, covering
 * hidden names, links, attributes, names that are not valid text, the result limit and stopping.
 * Where the engine is driven directly, its answer comes through a callback, so those tests wait in
 * the event loop. The remaining ones check which folders a search may start from and whether one
 * address lies inside another.
 */
#include "core/files/TagStore.h"
#include "core/search/ByteFolding.h"
#include "core/search/SearchEngine.h"
#include "core/search/SearchMatcher.h"
#include "core/search/SearchRoots.h"
#include "core/search/SmartFolder.h"
#include "platform/FileOps.h"

#include "../../support/TestEnvironment.h"
#include "SearchTesting.h"

#include <QDir>
#include <QFile>
#include <QtTest/QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using Attribute = SearchPredicate::Attribute;
using Operator = SearchPredicate::Operator;
using SearchTesting::nameContains;
using SearchTesting::relative;
using SearchTesting::runSearch;

namespace
{
// Has to run after the file's content is written, since writing sets the modification time again.
// A failed check here returns from this helper only; the calling test goes on, though it is marked
// as failed.
void setTimes(const QString& path, const QDateTime& when)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(when, QFileDevice::FileModificationTime));
}
} // namespace

class TestSearchEngine : public QObject
{
    Q_OBJECT

private slots:
    // Text and query are both folded before they are compared, so a row may put the accent, the
    // capitals or the decomposed form on either side.
    void folding_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("found");
        QTest::newRow("case") << "Report.pdf"
                              << "report" << true;
        QTest::newRow("accents") << "RÉSUMÉ finale"
                                 << "Resume" << true;
        QTest::newRow("decomposed accents") << QString::fromUtf8("cafe\xCC\x81") << "CAFÉ" << true;
        QTest::newRow("accent in query") << "citta vecchia"
                                         << "città" << true;
        QTest::newRow("absent") << "rapporto"
                                << "report" << false;
        // The match starts 40 characters in, far from both ends of a long plain ASCII text.
        QTest::newRow("long ascii") << QString(40, 'x') + "NeedLE" + QString(40, 'y') << "needle" << true;
        QTest::newRow("greek") << "ΣΟΦΊΑ"
                               << "σοφια" << true;
        // A Hangul syllable is never reduced to its first consonant, in either normal form.
        const QString hanguk = QStringLiteral("한국");
        const QString hagosipda = QStringLiteral("하고싶다.txt");
        QTest::newRow("hangul syllable kept whole") << hagosipda << hanguk << false;
        QTest::newRow("hangul, decomposed name") << hagosipda.normalized(QString::NormalizationForm_D) << hanguk << false;
        QTest::newRow("hangul, decomposed query") << hagosipda << hanguk.normalized(QString::NormalizationForm_D) << false;
        QTest::newRow("hangul found") << QStringLiteral("한국어 문서") << hanguk << true;
        QTest::newRow("hangul found in decomposed name")
            << QStringLiteral("한국어 문서").normalized(QString::NormalizationForm_D) << hanguk << true;
        QTest::newRow("hangul decomposed query, composed name")
            << QStringLiteral("한국어 문서") << hanguk.normalized(QString::NormalizationForm_D) << true;
        QTest::newRow("hangul syllable is not its start") << QStringLiteral("한") << QStringLiteral("하") << false;
        // U+0B94 decomposes into U+0B92 and a second sign. That sign is part of the letter and not
        // an accent: dropping it would make this letter equal to U+0B92, which the next row
        // forbids.
        QTest::newRow("tamil two-part vowel, decomposed")
            << QStringLiteral("\u0B94").normalized(QString::NormalizationForm_D) << QStringLiteral("\u0B94") << true;
        QTest::newRow("tamil two-part vowel is not its first part")
            << QStringLiteral("\u0B94") << QStringLiteral("\u0B92") << false;
        // Here the mark is dropped: が decomposes into か and a voicing mark, which folds away as an
        // accent does.
        QTest::newRow("kana with voicing mark") << QStringLiteral("が") << QStringLiteral("か") << true;
    }
    void folding()
    {
        QFETCH(QString, text);
        QFETCH(QString, query);
        QFETCH(bool, found);
        const ByteFolding::Needle needle(ByteFolding::fold(query));
        QCOMPARE(needle.foundIn(ByteFolding::fold(text)), found);
    }

    // Goes through the characters that fit in one UTF-16 unit, comparing the fold of the composed
    // form with that of the decomposed form.
    void bothNormalFormsFoldAlike()
    {
        // Every character folds the same whether a text holds it composed or decomposed.
        for (uint c = 1; c < 0x10000; ++c) {
            // A lone surrogate is not a character, and an unassigned code point has no properties
            // to fold by.
            if ((c >= 0xD800 && c <= 0xDFFF) || QChar::category(c) == QChar::Other_NotAssigned)
                continue;
            const QString one { QChar(char16_t(c)) };
            // A character may join with its neighbours when normalized, as U+0301 after "a" gives
            // á, so each one is tried alone, between letters and next to itself.
            for (const QString& text : { one, QStringLiteral("a") + one + QStringLiteral("b"), one + one }) {
                const std::string composed = ByteFolding::fold(text.normalized(QString::NormalizationForm_C));
                const std::string decomposed = ByteFolding::fold(text.normalized(QString::NormalizationForm_D));
                // Compared by hand so that the failure names the character, for example U+00e9,
                // which two differing byte strings would not show.
                if (composed != decomposed)
                    QFAIL(qPrintable(QStringLiteral("U+%1").arg(c, 4, 16, QLatin1Char('0'))));
            }
        }
        const QString sentence = QStringLiteral("대한민국의 수도는 서울이다");
        QCOMPARE(ByteFolding::fold(sentence.normalized(QString::NormalizationForm_D)), ByteFolding::fold(sentence));
        // The comparison above would also hold if both forms lost the same letters. This one pins
        // the result: composed syllables, unchanged, in UTF-8.
        QCOMPARE(ByteFolding::fold(sentence), sentence.toStdString());
    }

    void marksAloneFoldToNothing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("acute accent") << QStringLiteral("\u0301");
        QTest::newRow("several marks") << QStringLiteral("\u0301\u0308\u20DD");
        QTest::newRow("variation selector") << QStringLiteral("\uFE0F");
        // This selector lies beyond U+FFFF and takes two UTF-16 units, so folding has to join the
        // pair before it can tell that it is a mark.
        QTest::newRow("supplementary variation selector") << QString::fromUcs4(U"\U000E0100");
    }
    void marksAloneFoldToNothing()
    {
        QFETCH(QString, text);
        QVERIFY(ByteFolding::fold(text).empty());
        QVERIFY(QueryFolding::isEmptyQuery(text));
        // White space around the marks doesn't make a query of them, while one letter before them
        // does, as the next check shows.
        QVERIFY(QueryFolding::isEmptyQuery(QStringLiteral(" ") + text + QStringLiteral("\t")));
        QVERIFY(!QueryFolding::isEmptyQuery(QStringLiteral("e") + text));
        // A search for it finds nothing rather than everything.
        const QString root = TestEnvironment::makeTempDir("marks");
        TestEnvironment::writeFile(root + "/qualcosa.txt", "testo");
        SmartCriterion criterion;
        criterion.text = text;
        // No predicate is built at all when the text folds to nothing. The same criterion is then
        // tried as an extension and as a tag, because each kind has to refuse such text.
        QVERIFY(!criterion.predicate(QDateTime::currentDateTimeUtc()));
        criterion.kind = SmartCriterion::Kind::fileExtension;
        QVERIFY(!criterion.predicate(QDateTime::currentDateTimeUtc()));
        criterion.kind = SmartCriterion::Kind::tag;
        QVERIFY(!criterion.predicate(QDateTime::currentDateTimeUtc()));
    }

    void latin1Fallback()
    {
        std::string folded;
        const char bytes[] = "caf\xE9 cr\xE8me";
        // The size leaves out the closing zero of the literal. E9 followed by a space is not
        // UTF-8, so foldUtf8 returns false, and the "caf" before it must not stay in the output.
        QVERIFY(!ByteFolding::foldUtf8(bytes, sizeof bytes - 1, folded));
        QVERIFY(folded.empty());
        // foldBytes takes the same bytes and falls back to Latin-1, where E9 is é and E8 is è.
        ByteFolding::foldBytes(bytes, sizeof bytes - 1, folded);
        QCOMPARE(QString::fromStdString(folded), QStringLiteral("cafe creme"));
    }

    void wildcards_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("match");
        QTest::newRow("extension") << "Relazione.PDF"
                                   << "*.pdf" << true;
        // The pattern has to cover the whole name: the x left over after ".pdf" is enough to
        // refuse it.
        QTest::newRow("other extension") << "relazione.pdfx"
                                         << "*.pdf" << false;
        // The question mark stands for one character, and à is one even though it takes two bytes
        // in UTF-8.
        QTest::newRow("question mark on accent") << "città"
                                                 << "citt?" << true;
        QTest::newRow("star in middle") << "foto-2024-mare.jpg"
                                        << "foto*mare*" << true;
    }
    void wildcards()
    {
        QFETCH(QString, name);
        QFETCH(QString, pattern);
        QFETCH(bool, match);
        // The pattern is folded as well, so its * and ? have to come out of fold unchanged.
        QCOMPARE(ByteFolding::wildcardMatch(ByteFolding::fold(name), ByteFolding::fold(pattern)), match);
    }

    void normalized()
    {
        const SearchPredicate a = nameContains("a");
        const SearchPredicate b = nameContains("b");
        const SearchPredicate c = nameContains("c");
        const SearchPredicate either = SearchPredicate::any({ a, b });
        // A group with a single member means the same as that member, so the group around it is
        // removed.
        QCOMPARE(SearchPredicate::normalized(SearchPredicate::all({ either })), either);
        const SearchPredicate three = SearchPredicate::all({ a, b, c });
        QCOMPARE(SearchPredicate::normalized(three), three);
        const SearchPredicate notA = SearchPredicate::negate(a);
        // A negation has one member too, but must stay: unwrapping it would turn "not a" into "a".
        QCOMPARE(SearchPredicate::normalized(notA).kind, SearchPredicate::Kind::negation);
        // Both levels have one member, so unwrapping has to go on through the nested group until a
        // is left.
        QCOMPARE(SearchPredicate::normalized(SearchPredicate::all({ SearchPredicate::any({ a }) })), a);
    }

    void namesHiddenAndLinks()
    {
        const QString root = TestEnvironment::makeTempDir("names");
        TestEnvironment::writeFile(root + "/Report.pdf", "x");
        TestEnvironment::writeFile(root + "/sub/rapport-REPORT.txt", "x");
        TestEnvironment::writeFile(root + "/sub/Répört finale.odt", "x");
        TestEnvironment::writeFile(root + "/.nascosta/report-segreto.txt", "x");
        TestEnvironment::writeFile(root + "/.report-nascosto", "x");
        TestEnvironment::writeFile(root + "/elenco/report-elencato.txt", "x");
        // A .hidden file lists, one per line, names in its own folder to treat as hidden, so the
        // file beside it shows up only when hidden files are asked for.
        TestEnvironment::writeFile(root + "/elenco/.hidden", "report-elencato.txt\n");
        // Has the word in its content and not in its name, so a search by name must leave it out.
        TestEnvironment::writeFile(root + "/altro.txt", "report");
        // A link back to the root must neither loop nor be entered.
        QVERIFY(QFile::link(root, root + "/sub/giro-report"));
        // A FIFO is listed by name like other entries. Opening one for reading normally blocks
        // until a writer comes, so a name search that opened what it meets could hang here.
        QVERIFY(::mkfifo(QFile::encodeName(root + "/report.fifo").constData(), 0600) == 0);

        const QStringList shown = relative(root, runSearch(nameContains("report"), root));
        QCOMPARE(shown,
            (QStringList { "Report.pdf", "report.fifo", "sub/Répört finale.odt", "sub/giro-report", "sub/rapport-REPORT.txt" }));
        // The last argument asks for hidden entries too.
        const QStringList all = relative(root, runSearch(nameContains("report"), root, true));
        QVERIFY(all.contains(".nascosta/report-segreto.txt"));
        QVERIFY(all.contains(".report-nascosto"));
        QVERIFY(all.contains("elenco/report-elencato.txt"));
        // The link itself is a result in the list above, but nothing may be reported from beyond
        // it.
        QVERIFY(!all.contains("sub/giro-report/Report.pdf"));
    }

    void sizesDatesTypesAndTags()
    {
        const QString root = TestEnvironment::makeTempDir("attributes");
        TestEnvironment::writeFile(root + "/grande.bin", QByteArray(3 * 1048576, '\0'));
        TestEnvironment::writeFile(root + "/piccolo.txt", "ciao");
        TestEnvironment::writeFile(root + "/foto.png", QByteArray::fromHex("89504e470d0a1a0a0000000d49484452"));
        TestEnvironment::writeFile(root + "/documento.pdf", "%PDF-1.4\n");
        TestEnvironment::writeFile(root + "/archivio.tar.gz", QByteArray::fromHex("1f8b0800000000000003"));
        QVERIFY(QDir(root).mkdir("cartella"));
        // Thirty days back is well outside the seven-day limit used below, so the two files given
        // this date drop out and the four entries just created stay.
        const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-30);
        setTimes(root + "/grande.bin", old);
        setTimes(root + "/foto.png", old);
        TagStore::write({ FileTag { "Rosso", 6 }, FileTag { "Lavoro", 0 } }, QUrl::fromLocalFile(root + "/piccolo.txt"));

        auto names = [&](const SearchPredicate& p) {
            QStringList out = relative(root, runSearch(p, root));
            return out;
        };
        QCOMPARE(names(SearchPredicate::compareNumber(Attribute::size, Operator::greaterOrEqual, 2 * 1048576)),
            QStringList { "grande.bin" });
        // The folder "cartella" has an a in its name and would be found here if a folder counted
        // as 0 bytes.
        QCOMPARE(names(SearchPredicate::all(
                     { SearchPredicate::compareNumber(Attribute::size, Operator::lessOrEqual, 0), nameContains("a") })),
            QStringList {}); // folders have no size
        QCOMPARE(names(SearchPredicate::compareDate(
                     Attribute::modified, Operator::greaterOrEqual, QDateTime::currentDateTimeUtc().addDays(-7))),
            (QStringList { "archivio.tar.gz", "cartella", "documento.pdf", "piccolo.txt" }));
        // Compares against the tree of types: a file matches its own type and also the broader
        // ones above it, as foto.png matches public.image.
        auto kind = [&](const char* uti) {
            return names(SearchPredicate::compare(Attribute::contentTypeTree, Operator::equal, QString::fromLatin1(uti), false));
        };
        QCOMPARE(kind("public.image"), QStringList { "foto.png" });
        QCOMPARE(kind("com.adobe.pdf"), QStringList { "documento.pdf" });
        QCOMPARE(kind("public.folder"), QStringList { "cartella" });
        QCOMPARE(kind("public.archive"), QStringList { "archivio.tar.gz" });
        QCOMPARE(kind("public.text").join(","), QStringLiteral("piccolo.txt"));
        QCOMPARE(
            names(SearchPredicate::compare(Attribute::tags, Operator::equal, "Rosso", false)), QStringList { "piccolo.txt" });
        // With the last argument false the tag has to match letter for letter, so "rosso" misses
        // "Rosso". With true, as in the next check, case and accents are folded and "LAVORÒ" finds
        // "Lavoro".
        QCOMPARE(names(SearchPredicate::compare(Attribute::tags, Operator::equal, "rosso", false)), QStringList {});
        QCOMPARE(
            names(SearchPredicate::compare(Attribute::tags, Operator::equal, "LAVORÒ", true)), QStringList { "piccolo.txt" });
        // foto.png comes in by its name and piccolo.txt by its content, so each side of the "any"
        // adds one result.
        QCOMPARE(names(SearchPredicate::any({ nameContains("foto"),
                     SearchPredicate::compare(Attribute::textContent, Operator::contains, "CIAO", true) })),
            (QStringList { "foto.png", "piccolo.txt" }));
        // Four names contain an o: archivio.tar.gz, documento.pdf, foto.png and piccolo.txt. The
        // first negation takes foto.png out.
        QCOMPARE(names(SearchPredicate::all({ nameContains("o"), SearchPredicate::negate(nameContains("foto")),
                     SearchPredicate::negate(nameContains("cartella")) })),
            (QStringList { "archivio.tar.gz", "documento.pdf", "piccolo.txt" }));
    }

    void namesThatAreNotText()
    {
        // Old names in Latin-1 and CP437: the search starts in such a folder by its bytes,
        // its results keep the bytes (so the files open), and a file's kind is read from
        // the file itself, not from a path decoded from its name.
        const QByteArray folder = QFile::encodeName(TestEnvironment::makeTempDir("bytes")) + "/r\x82sum\x82";
        QVERIFY(::mkdir(folder.constData(), 0755) == 0);
        // Goes through POSIX calls with raw bytes, since a QString path could not carry bytes that
        // are not valid UTF-8 and give them back unchanged. O_EXCL makes an unexpected existing
        // file an error.
        auto write = [](const QByteArray& path, const QByteArray& content) {
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            QCOMPARE(::write(fd, content.constData(), size_t(content.size())), ssize_t(content.size()));
            ::close(fd);
        };
        write(folder + "/caf\xe9 men\xf9.txt", "testo del men\xf9");
        write(folder + "/foto di caf\xe9", QByteArray::fromHex("89504e470d0a1a0a0000000d49484452"));
        // localUrl and nativePath are used as a pair: the first puts the raw bytes in a URL, the
        // second takes them out again for the comparisons below.
        const QUrl root = FileOps::localUrl(folder);
        auto found = [&](const SearchPredicate& predicate) {
            QList<QByteArray> paths;
            for (const QUrl& url : runSearch(predicate, root))
                paths.append(FileOps::nativePath(url));
            // Sorted by bytes so that the expected lists have one fixed order.
            std::sort(paths.begin(), paths.end());
            return paths;
        };
        QCOMPARE(
            found(nameContains("CAF")), (QList<QByteArray> { folder + "/caf\xe9 men\xf9.txt", folder + "/foto di caf\xe9" }));
        QCOMPARE(found(SearchPredicate::compare(Attribute::textContent, Operator::contains, "TESTO", true)),
            QList<QByteArray> { folder + "/caf\xe9 men\xf9.txt" });
        // This name has no extension, so the kind can only come from the content.
        QCOMPARE(found(SearchPredicate::compare(Attribute::contentTypeTree, Operator::equal, "public.image", false)),
            QList<QByteArray> { folder + "/foto di caf\xe9" });
        QByteArray content;
        // value(0) gives an empty path when nothing was found, so a missing result fails this
        // check and doesn't read past the end of the list.
        QCOMPARE(FileOps::readRegularFile(found(nameContains("men")).value(0), 100, &content), 0);
        QCOMPARE(content, QByteArray("testo del men\xf9"));
    }

    void stopsAtTheLimitSortedByName()
    {
        const QString root = TestEnvironment::makeTempDir("limit");
        // Neighbouring numbers go to different folders, 0000 to d0 and 0001 to d1, so walking one
        // folder after another doesn't meet the names in order. Four digits keep the order of the
        // strings equal to that of the numbers.
        for (int i = 0; i < 1200; ++i)
            TestEnvironment::writeFile(QString("%1/d%2/voce %3.txt").arg(root).arg(i % 7).arg(i, 4, 10, QChar('0')), "");
        int reports = 0;
        const QList<QUrl> urls = runSearch(nameContains("voce"), root, false, &reports);
        QCOMPARE(urls.size(), SearchEngine::limit);
        QVERIFY(reports >= 1);
        // The strict comparison also rules out the same name appearing twice.
        for (int i = 1; i < urls.size(); ++i)
            QVERIFY(urls[i - 1].fileName() < urls[i].fileName());
        // The first 500 by name, wherever the walk met them, and the same on every run.
        for (int i = 0; i < urls.size(); ++i)
            QCOMPARE(urls[i].fileName(), QString("voce %1.txt").arg(i, 4, 10, QChar('0')));
        // A second run has to give the same URLs in the same order, not just as many.
        QCOMPARE(runSearch(nameContains("voce"), root), urls);
    }

    void startsInAFolderReachedThroughALink()
    {
        // A pane at /lib (a link on Debian) searches where the link leads; links met below
        // the starting folder are still never followed.
        const QString real = TestEnvironment::makeTempDir("vero");
        const QString other = TestEnvironment::makeTempDir("altrove");
        TestEnvironment::writeFile(real + "/x86/libc.so", "testo della libreria");
        // Its name also contains "libc", so it would turn up in the results if the inner link were
        // followed.
        TestEnvironment::writeFile(other + "/libc.so.fuori", "x");
        QVERIFY(QFile::link(other, real + "/x86/collegato"));
        const QString link = TestEnvironment::makeTempDir("collegamenti") + "/lib";
        QVERIFY(QFile::link(real, link));
        QCOMPARE(relative(link, runSearch(nameContains("libc"), link)), QStringList { "x86/libc.so" });
        // A slash after the link's name must not change where the search starts or what the
        // results look like.
        QCOMPARE(relative(link, runSearch(nameContains("libc"), link + "/")), QStringList { "x86/libc.so" });
        QCOMPARE(relative(link,
                     runSearch(SearchPredicate::compare(Attribute::textContent, Operator::contains, "LIBRERIA", true), link)),
            QStringList { "x86/libc.so" });
    }

    void stoppedSearchNeverReports()
    {
        const QString root = TestEnvironment::makeTempDir("stopped");
        for (int i = 0; i < 50; ++i)
            TestEnvironment::writeFile(QString("%1/f%2.txt").arg(root).arg(i), "");
        SearchEngine search;
        int calls = 0;
        // Counts any report from the first search, partial or final. The count must stay at 0 even
        // if the walk had begun before stop().
        search.start(nameContains("f"), QUrl::fromLocalFile(root), false, [&](const QList<QUrl>&, bool) { ++calls; });
        search.stop();
        bool second = false;
        // The second search uses the same engine, so its callback also shows that an engine can be
        // started again after stop().
        search.start(nameContains("nulla"), QUrl::fromLocalFile(root), false, [&](const QList<QUrl>& urls, bool finished) {
            QVERIFY(urls.isEmpty());
            second = finished;
        });
        // Waiting runs the event loop, which gives a late report of the first search the chance to
        // arrive before calls is checked.
        QTRY_VERIFY(second);
        QCOMPARE(calls, 0);
    }

    void serverFolderIsNeverWalked()
    {
        SearchEngine search;
        bool finished = false;
        // Starts with one URL in it, so the list can only be empty at the end if the callback ran
        // and replaced it.
        QList<QUrl> got { QUrl("x") };
        // A remote address still gets a final report with no results, so a caller waiting for the
        // end isn't left hanging.
        search.start(nameContains("a"), QUrl("sftp://u@h:22/home"), false, [&](const QList<QUrl>& urls, bool f) {
            got = urls;
            finished = f;
        });
        QTRY_VERIFY(finished);
        QVERIFY(got.isEmpty());
    }

    void wholeComputerRoots()
    {
        const QByteArrayList roots = SearchRoots::wholeComputer();
        // The home folder has to come first in the list; the order of the other roots is not
        // checked here.
        QCOMPARE(roots.first(), QFile::encodeName(QDir::homePath()));
        for (const QByteArray& r : roots) {
            QVERIFY(!r.startsWith("/proc"));
            QVERIFY(!r.startsWith("/sys"));
            // Under /run only /run/media/ is allowed, where many Linux desktops mount removable
            // drives. The rest of /run holds runtime state and not the user's files.
            QVERIFY(r == "/" || !r.startsWith("/run/") || r.startsWith("/run/media/"));
        }
    }

    void insideComparesWholeComponents_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("inside");
        // A closing slash on the folder makes no difference, and a folder counts as inside itself.
        QTest::newRow("same") << "file:///media/Data"
                              << "file:///media/Data/" << true;
        QTest::newRow("below") << "file:///media/Data/x"
                               << "file:///media/Data" << true;
        // Comparing the strings alone would accept this one, because "/media/Data2/x" begins with
        // "/media/Data". The match has to end where a path component ends.
        QTest::newRow("longer name") << "file:///media/Data2/x"
                                     << "file:///media/Data" << false;
        QTest::newRow("other port") << "sftp://u@h:2222/a"
                                    << "sftp://u@h:22" << false;
        // A missing port counts as 22, the default for sftp, so both addresses mean the same
        // server. In the row above the port is given and differs.
        QTest::newRow("default port") << "sftp://u@h/a/b"
                                      << "sftp://u@h:22/" << true;
        QTest::newRow("other user") << "sftp://v@h:22/a"
                                    << "sftp://u@h:22/" << false;
    }
    void insideComparesWholeComponents()
    {
        QFETCH(QString, url);
        QFETCH(QString, folder);
        QFETCH(bool, inside);
        QCOMPARE(SearchRoots::isInside(QUrl(url), QUrl(folder)), inside);
    }

    // Runs the search over 200 folders of 500 files, 100000 in all, with one file to find in each
    // folder.
    void hundredThousandFiles()
    {
        const QString root = TestEnvironment::makeTempDir("big");
        const QByteArray base = QFile::encodeName(root);
        for (int d = 0; d < 200; ++d) {
            const QByteArray dir = base + "/cartella " + QByteArray::number(d);
            QVERIFY(::mkdir(dir.constData(), 0755) == 0);
            for (int f = 0; f < 500; ++f) {
                // Numbers run on across folders: in folder 3 the file to find is "file 1750
                // Trovami.txt", from 3 * 500 + 250.
                const QByteArray path = dir + "/file " + QByteArray::number(d * 500 + f) + (f == 250 ? " Trovami.txt" : ".dat");
                const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
                QVERIFY(fd >= 0);
                ::close(fd);
            }
        }
        // The accent in the query has to fold away to match "Trovami". The 200 results stay below
        // the engine's limit of 500, so the count shows that no folder was missed.
        const QList<QUrl> urls = runSearch(nameContains("trovàmi"), root);
        QCOMPARE(urls.size(), 200);
    }
};

BRIVEL_TEST_MAIN(TestSearchEngine)
#include "tst_searchengine.moc"
