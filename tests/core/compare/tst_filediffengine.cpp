/*
 * Checks FileDiffEngine from bytes to rows: reading files into lines, splitting text, aligning two
 * lists of lines, collapsing unchanged stretches and comparing the content of files. Small cases
 * have their results written in tables. Larger and random ones are held against a reference:
 * decodedLines for the decoding, and the system's diff command for the length of the edit script.
 * Each test writes the files it needs to a temporary folder, and random input comes from fixed
 * seeds, so a failure repeats.
 */
#include "core/compare/FileDiffEngine.h"

#include "../../support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <sys/stat.h>

namespace
{
// Returns the path so that a call can be nested in the one that reads the file; an empty path
// means it could not be opened for writing. The file is closed, and so flushed, when f goes out of
// scope, before the caller gets to use the path.
QString write(const QString& path, const QByteArray& data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(data);
    return path;
}

QUrl url(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

// One letter per row, so that a whole diff compares as a short string: "ucu" is an unchanged, a
// changed and an unchanged row. The letter is picked by the numeric value of the kind, so the
// string below has to follow the order of DiffRowKind.
QString kinds(const DiffRows& rows)
{
    QString s;
    for (const DiffRow& r : rows)
        s += QStringLiteral("ucrag").at(int(r.kind));
    return s;
}

// Bare rows for hunkStarts, which needs no real diff behind them. The id is the row's position,
// because size() is read before the row is appended.
DiffRows ofKinds(std::initializer_list<DiffRowKind> kinds)
{
    DiffRows rows;
    for (const DiffRowKind kind : kinds)
        rows.append({ int(rows.size()), -1, -1, kind, 0 });
    return rows;
}

// How the lines of a file read before they were kept in one buffer: the whole text
// decoded (ISO Latin-1 when it is not UTF-8), then split.
QStringList decodedLines(const QByteArray& bytes)
{
    // Stateless makes a sequence cut short at the end an error. Otherwise the decoder would hold
    // it back for a next call, and text such as "caf\xe9" would lose its last byte without falling
    // back to Latin-1.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    // One malformed sequence is enough to drop the whole decoded text and read every byte as
    // Latin-1, including parts that were good UTF-8.
    if (utf8.hasError())
        text = QString::fromLatin1(bytes);
    return FileDiffEngine::split(text);
}

// The number of lines GNU diff --minimal removes and adds.
int gnuEdits(const QString& a, const QString& b)
{
    QProcess p;
    p.start(QStringLiteral("diff"), { QStringLiteral("--minimal"), QStringLiteral("--"), a, b });
    p.waitForFinished(120000);
    int edits = 0;
    // In diff's normal output removed lines start with < and added ones with >, so a replaced line
    // counts twice: a, b, c against a, x, c prints "< b" and "> x" and gives 2. If diff can't be
    // started there is no output and the result is 0, which the callers' checks don't accept.
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (line.startsWith('<') || line.startsWith('>'))
            ++edits;
    return edits;
}

// The alphabet is the number of distinct lines to draw from: a small one gives many repeats, a
// very large one gives lines that are nearly all unique.
QStringList randomLines(QRandomGenerator& rng, int count, int alphabet)
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << QStringLiteral("line %1").arg(rng.bounded(alphabet));
    return lines;
}

// `edits` random edits of `lines`: a line removed, one inserted ("<inserted> N") or one
// replaced by another line of the alphabet.
void edit(QRandomGenerator& rng, QStringList& lines, int edits, int alphabet, const QString& inserted)
{
    for (int i = 0; i < edits; ++i) {
        // The list must not be empty here. The position is always that of an existing line, so an
        // insertion goes before a line and never after the last one.
        const int at = rng.bounded(int(lines.size()));
        switch (rng.bounded(3)) {
        case 0:
            lines.removeAt(at);
            break;
        case 1:
            lines.insert(at, QStringLiteral("%1 %2").arg(inserted).arg(rng.bounded(alphabet)));
            break;
        default:
            // The new line may happen to equal the old one, so the true distance between the lists
            // can be smaller than the number of edits asked for.
            lines[at] = QStringLiteral("line %1").arg(rng.bounded(alphabet));
        }
    }
}
} // namespace

class TestFileDiffEngine : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString p(const QString& name) const { return m_dir.path() + QLatin1Char('/') + name; }

private slots:
    void sizeLimitAndBinaryProbe_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("zeroAt"); // -1: none
        QTest::addColumn<QString>("outcome");
        // 10 × 1024 × 1024 bytes are still accepted; the limit is inclusive.
        QTest::newRow("exactly the limit") << qint64(10'485'760) << qint64(-1) << "ok";
        QTest::newRow("one byte over") << qint64(10'485'761) << qint64(-1) << "tooBig";
        // The two rows fix the probe at the first 8000 bytes: a zero at index 7999, the last one
        // looked at, makes the file binary, and one at index 8000 goes unnoticed.
        QTest::newRow("zero inside the probe") << qint64(9000) << qint64(7999) << "binary";
        QTest::newRow("zero past the probe") << qint64(9000) << qint64(8000) << "ok";
    }
    void sizeLimitAndBinaryProbe()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, zeroAt);
        QFETCH(QString, outcome);
        QByteArray data(size, 'a');
        for (qint64 i = 99; i < size; i += 100)
            data[i] = '\n';
        // This has to come after the newlines: index 7999 is also one of their places (99 + 79 ×
        // 100), and the loop would overwrite the zero.
        if (zeroAt >= 0)
            data[zeroAt] = '\0';
        const QString path = write(p(QStringLiteral("limit")), data);
        try {
            const QStringList lines = FileDiffEngine::lines(url(path));
            // Reached only when nothing was thrown, so a row that expects a failure fails here.
            QCOMPARE(outcome, QStringLiteral("ok"));
            QVERIFY(!lines.isEmpty());
        } catch (const DiffLoadError& e) {
            QCOMPARE(outcome, e.kind() == DiffLoadError::Kind::tooBig ? QStringLiteral("tooBig") : QStringLiteral("binary"));
            // The error carries the file's real size, here 10,485,761, and not the limit.
            if (e.kind() == DiffLoadError::Kind::tooBig)
                QCOMPARE(e.size(), size);
        }
    }

    // A FIFO is never opened for reading (that would block until a writer comes), a
    // file whose size the system doesn't know is still read only up to the limit, and
    // a failing read is reported, not taken for the end of the file.
    void onlyRegularFilesAreRead()
    {
        const QString fifo = p(QStringLiteral("fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
        try {
            FileDiffEngine::lines(url(fifo));
            QFAIL("a FIFO was read");
        } catch (const DiffLoadError& e) {
            QCOMPARE(e.kind(), DiffLoadError::Kind::unreadable);
            QVERIFY(e.message().startsWith(QStringLiteral("Impossibile leggere il file: ")));
        }
        // Even a path compared with itself is not the same content when it can't be read as a
        // regular file.
        QVERIFY(!FileDiffEngine::sameContent(fifo, fifo));
        try {
            // On Linux this file opens, but reading it from offset 0 fails because nothing is
            // mapped there. That gives a read error after a successful open.
            FileDiffEngine::lines(url(QStringLiteral("/proc/self/mem")));
            QFAIL("a read error gave lines");
        } catch (const DiffLoadError& e) {
            QCOMPARE(e.kind(), DiffLoadError::Kind::unreadable);
        }
    }

    void latin1Fallback()
    {
        // Here \xe9 is followed by a newline and \xef by v, neither a continuation byte, so the
        // file is not UTF-8.
        const QString path = write(p(QStringLiteral("latin1")), QByteArray("caf\xe9\nna\xefve\n"));
        QCOMPARE(FileDiffEngine::lines(url(path)), (QStringList { QStringLiteral("café"), QStringLiteral("naïve") }));
        // A lead byte at the very end is no UTF-8 either, and is not dropped.
        const QString tail = write(p(QStringLiteral("latin1tail")), QByteArray("caf\xe9"));
        QCOMPARE(FileDiffEngine::lines(url(tail)), QStringList { QStringLiteral("café") });
    }

    // The lines are cut from the file's bytes in one buffer: they must read exactly as
    // the whole text decoded and then split, for every separator, byte-order mark and
    // malformed sequence (which turns the whole file into ISO Latin-1).
    void bytesReadAsTheDecodedText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // The literal is cut into pieces because a hex escape takes in each hex digit that
        // follows, so the b would become part of \x85. CR LF counts as one break, which makes the
        // lines a, b, c, d, three empty ones and e.
        QTest::newRow("separators of UTF-8") << QByteArray("a\xc2\x85"
                                                           "b\xe2\x80\xa8"
                                                           "c\xe2\x80\xa9"
                                                           "d\r\n\r\x0b\x0c"
                                                           "e");
        // Only the mark at the very start is dropped; the later one stays in the text as U+FEFF.
        QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbf"
                                                       "a\nb\xef\xbb\xbf\n");
        QTest::newRow("only a byte-order mark") << QByteArray("\xef\xbb\xbf");
        // A lone \x85 is malformed UTF-8, but once the file is read as Latin-1 it is U+0085, a
        // line break: the lines are café and noé.
        QTest::newRow("NEL of ISO Latin-1") << QByteArray("caf\xe9\x85no\xe9");
        QTest::newRow("surrogate") << QByteArray("a\n\xed\xa0\x80x\n");
        // These are longer encodings of a slash than needed, which UTF-8 forbids, so they count as
        // malformed.
        QTest::newRow("overlong") << QByteArray("a\xc0\xaf\n\xe0\x80\xaf");
        // The four bytes spell U+110000, one past the last code point.
        QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80\n");
        QTest::newRow("four bytes and a noncharacter") << QByteArray("\xf0\x9f\x98\x80\n\xef\xbf\xbe\n");
        QTest::newRow("cut short at the end") << QByteArray("ab\n\xe2\x80");
        QTest::newRow("combining accent") << QByteArray("cafe\xcc\x81\ncaf\xc3\xa9");
        // The breaks lie at bytes 16, 17, 25, 26 and 44, so they come both on and off an
        // eight-byte boundary.
        QTest::newRow("long lines across words") << QByteArray("0123456789abcdef\r\n0123456\n\n0123456789abcdefg\r");
    }
    void bytesReadAsTheDecodedText()
    {
        QFETCH(QByteArray, bytes);
        // The bytes are checked twice, directly in memory and then through a file, so a fault in
        // reading can be told from one in decoding.
        QCOMPARE(DiffText::fromUtf8(bytes).toStringList(), decodedLines(bytes));
        const QString path = write(p(QStringLiteral("bytes")), bytes);
        QCOMPARE(FileDiffEngine::lines(url(path)), decodedLines(bytes));
    }
    // The same over random bytes drawn from the ones that matter.
    void randomBytesReadAsTheDecodedText()
    {
        // Lead bytes, continuation bytes and line breaks are mixed so that chance builds both
        // whole and broken sequences: \xc2 before \x85 is a valid line break, while \xff is valid
        // nowhere.
        const QByteArray alphabet
            = QByteArrayLiteral("a \n\r\x0b\x85\xc2\xe2\x80\xa8\xa9\xcc\x81\xef\xbb\xbf\xf0\x90\xed\xa0\xe9\xff");
        QRandomGenerator rng(18);
        for (int round = 0; round < 3000; ++round) {
            QByteArray bytes;
            const int length = rng.bounded(40);
            for (int i = 0; i < length; ++i)
                bytes.append(alphabet.at(rng.bounded(int(alphabet.size()))));
            QCOMPARE(DiffText::fromUtf8(bytes).toStringList(), decodedLines(bytes));
        }
    }

    void split_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        const QStringList ab { QStringLiteral("a"), QStringLiteral("b") };
        QTest::newRow("CRLF") << "a\r\nb" << ab;
        QTest::newRow("CR") << "a\rb" << ab;
        QTest::newRow("LF") << "a\nb" << ab;
        QTest::newRow("U+2028") << QStringLiteral("a\u2028b") << ab;
        // A break ends a line and does not start a new one. So "a\n" is one line, "a\n\n" has an
        // empty second line, a lone "\n" is one empty line, and empty text has no lines at all.
        QTest::newRow("one LF") << "a\n" << QStringList { QStringLiteral("a") };
        QTest::newRow("two LF") << "a\n\n" << QStringList { QStringLiteral("a"), QString() };
        QTest::newRow("empty") << "" << QStringList();
        QTest::newRow("only LF") << "\n" << QStringList { QString() };
        QTest::newRow("NEL, VT, FF") << QStringLiteral("a\u0085b\vc\fd")
                                     << QStringList { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                                            QStringLiteral("d") };
    }
    void split()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        QCOMPARE(FileDiffEngine::split(text), lines);
    }

    void diffRows_data()
    {
        QTest::addColumn<QStringList>("oldLines");
        QTest::addColumn<QStringList>("newLines");
        QTest::addColumn<bool>("ignore");
        QTest::addColumn<QString>("kinds");
        QTest::addColumn<QList<int>>("counts"); // added, removed, changed
        QTest::newRow("both empty") << QStringList() << QStringList() << false << "" << QList<int> { 0, 0, 0 };
        QTest::newRow("all added") << QStringList() << QStringList { "a", "b", "c" } << false << "aaa" << QList<int> { 3, 0, 0 };
        QTest::newRow("one changed") << QStringList { "a", "b", "c" } << QStringList { "a", "x", "c" } << false << "ucu"
                                     << QList<int> { 0, 0, 1 };
        // A block of removed lines is paired with the added lines in the same place, row by row.
        // Here b and c give way to x: b beside x is a changed row, and c, left without a partner,
        // is a removed one.
        QTest::newRow("changed and removed")
            << QStringList { "a", "b", "c", "d" } << QStringList { "a", "x", "d" } << false << "ucru" << QList<int> { 0, 1, 1 };
        QTest::newRow("whitespace counted") << QStringList { "a  b" } << QStringList { " a b " } << false << "c"
                                            << QList<int> { 0, 0, 1 };
        // Ignoring whitespace covers the double space in the middle as well as the spaces at both
        // ends.
        QTest::newRow("whitespace ignored") << QStringList { "a  b" } << QStringList { " a b " } << true << "u"
                                            << QList<int> { 0, 0, 0 };
        QTest::newRow("no-break space ignored")
            << QStringList { QStringLiteral("caf\u00e9\u00a0 b") } << QStringList { QStringLiteral("caf\u00e9 b") } << true << "u"
            << QList<int> { 0, 0, 0 };
        QTest::newRow("canonical twins, whitespace ignored")
            << QStringList { QStringLiteral(" caf\u00e9") } << QStringList { QStringLiteral("cafe\u0301  ") } << true << "u"
            << QList<int> { 0, 0, 0 };
        // The two spellings of é differ in code points but are canonically equivalent, and they
        // count as equal even when whitespace is not ignored.
        QTest::newRow("canonical twins") << QStringList { QStringLiteral("caf\u00e9") }
                                         << QStringList { QStringLiteral("cafe\u0301") } << false << "u"
                                         << QList<int> { 0, 0, 0 };
        // Three old lines face five new ones: three changed rows come first, then the two new
        // lines left over as added.
        QTest::newRow("three for five") << QStringList { "x", "a", "b", "c", "y" }
                                        << QStringList { "x", "1", "2", "3", "4", "5", "y" } << false << "ucccaau"
                                        << QList<int> { 2, 0, 3 };
    }
    void diffRows()
    {
        QFETCH(QStringList, oldLines);
        QFETCH(QStringList, newLines);
        QFETCH(bool, ignore);
        QFETCH(QString, kinds);
        QFETCH(QList<int>, counts);
        const FileDiffResult r = FileDiffEngine::diff(oldLines, newLines, ignore);
        // The leading :: is needed because the fetched variable of the same name hides the
        // function.
        QCOMPARE(::kinds(r.rows), kinds);
        QCOMPARE((QList<int> { r.added, r.removed, r.changed }), counts);
        QVERIFY(!r.approximate);
        // Ids are the row positions in the full diff, which collapse() relies on being kept, as
        // the next test shows.
        for (int i = 0; i < r.rows.size(); ++i)
            QCOMPARE(r.rows[i].id, i);
        // Rows carry the lines as read, numbered from 1.
        for (const DiffRow& row : r.rows) {
            // A row may lack one side, as an added line has no left. For canonical twins this also
            // shows that each side keeps its own spelling.
            if (row.left)
                QCOMPARE(*row.left, oldLines[*row.leftNumber - 1]);
            if (row.right)
                QCOMPARE(*row.right, newLines[*row.rightNumber - 1]);
        }
    }

    void collapseAndHunks()
    {
        QStringList a, b;
        for (int i = 0; i < 30; ++i)
            a << QString::number(i);
        b = a;
        b[10] = QStringLiteral("x");
        const FileDiffResult r = FileDiffEngine::diff(a, b, false);
        // With the change at row 10 and three rows of context, rows 7 to 13 stay. Rows 0 to 6
        // become a gap of 7 and rows 14 to 29 a gap of 16, which makes 1 + 7 + 1 = 9 rows. A gap
        // takes the id of the first row it hides, and the rows that stay keep theirs.
        const DiffRows c = FileDiffEngine::collapse(r.rows, 3);
        QCOMPARE(c.size(), 9);
        QCOMPARE(c[0].kind, DiffRowKind::gap);
        QCOMPARE(c[0].id, 0);
        QCOMPARE(c[0].gapCount, 7);
        QCOMPARE(c[1].id, 7);
        QCOMPARE(c[7].id, 13);
        QCOMPARE(c[8].id, 14);
        QCOMPARE(c[8].gapCount, 16);
        // With no change there is nothing to keep context around, so all 30 rows fall into one
        // gap.
        const DiffRows same = FileDiffEngine::collapse(FileDiffEngine::diff(a, a, false).rows, 3);
        QCOMPARE(same.size(), 1);
        QCOMPARE(same[0].gapCount, 30);
        QCOMPARE(FileDiffEngine::collapse({}, 3).size(), 0);

        using K = DiffRowKind;
        // Changed and removed rows that touch form one hunk, which starts at row 1; the added row
        // after an unchanged one starts another at row 4.
        QCOMPARE(FileDiffEngine::hunkStarts(ofKinds({ K::unchanged, K::changed, K::removed, K::unchanged, K::added })),
            (QList<int> { 1, 4 }));
        // A gap parts hunks just as an unchanged row does.
        QCOMPARE(FileDiffEngine::hunkStarts(ofKinds({ K::changed, K::gap, K::changed })), (QList<int> { 0, 2 }));
    }

    void sameContent()
    {
        const QString e1 = write(p(QStringLiteral("e1")), {});
        const QString e2 = write(p(QStringLiteral("e2")), {});
        // These files differ only in their very last byte, so the comparison has to go all the way
        // to the end to tell them apart; c is the same data one byte shorter.
        const QString a = write(p(QStringLiteral("a")), QByteArray(3'000'000, 'z') + "1");
        const QString b = write(p(QStringLiteral("b")), QByteArray(3'000'000, 'z') + "2");
        const QString c = write(p(QStringLiteral("c")), QByteArray(3'000'000, 'z'));
        const QString a2 = write(p(QStringLiteral("a2")), QByteArray(3'000'000, 'z') + "1");
        QVERIFY(FileDiffEngine::sameContent(url(e1), url(e2)));
        QVERIFY(FileDiffEngine::sameContent(url(a), url(a2)));
        QVERIFY(!FileDiffEngine::sameContent(url(a), url(b)));
        QVERIFY(!FileDiffEngine::sameContent(url(a), url(c)));
        QVERIFY(!FileDiffEngine::sameContent(url(a), url(p(QStringLiteral("missing")))));
        // Two files that fail to read are not "the same".
        QVERIFY(!FileDiffEngine::sameContent(QStringLiteral("/proc/self/mem"), QStringLiteral("/proc/self/mem")));
    }

    // GNU diff --minimal is the oracle: our script is never longer unless it says that
    // it fell back to a cheaper alignment.
    void editDistanceAgainstGnuDiff_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("alphabet");
        QTest::addColumn<int>("changePercent");
        QTest::newRow("1% of 2000, unique lines") << 2000 << 1'000'000 << 1;
        QTest::newRow("10% of 1000, many repeats") << 1000 << 20 << 10;
        QTest::newRow("30% of 3000, repeats") << 3000 << 200 << 30;
        // An alphabet of 0 marks the case with no common lines: each line of b gets a # in front,
        // so the shortest script removes all 2000 lines and adds 2000.
        QTest::newRow("disjoint") << 2000 << 0 << 100;
    }
    void editDistanceAgainstGnuDiff()
    {
        QFETCH(int, count);
        QFETCH(int, alphabet);
        QFETCH(int, changePercent);
        // The seed depends on the row, so each row has its own input and gets the same one at each
        // run.
        QRandomGenerator rng(count + alphabet + changePercent);
        QStringList a = randomLines(rng, count, alphabet ? alphabet : 1'000'000);
        QStringList b = a;
        if (alphabet == 0) {
            for (QString& line : b)
                line.prepend(QLatin1Char('#'));
        } else {
            // The word "new" makes inserted lines that can't match any line of a, all of which
            // start with "line". For 10% of 1000 lines this is 100 edits.
            edit(rng, b, count * changePercent / 100, alphabet, QStringLiteral("new"));
        }
        // Both files end in a newline, so diff has no missing final newline to count as a
        // difference.
        const QString fa = write(p(QStringLiteral("oa")), a.join(QLatin1Char('\n')).toUtf8() + '\n');
        const QString fb = write(p(QStringLiteral("ob")), b.join(QLatin1Char('\n')).toUtf8() + '\n');
        const FileDiffResult r = FileDiffEngine::diff(FileDiffEngine::lines(url(fa)), FileDiffEngine::lines(url(fb)), false);
        QVERIFY(!r.approximate);
        // The counts can only agree if a changed row counts as two edits, one line removed and one
        // added, as in diff's output.
        QCOMPARE(FileDiffEngine::editCount(r), gnuEdits(fa, fb));
    }

    // Past the cost limit, text of few distinct lines (a column of repeated values) is
    // still aligned close to the shortest script, with GNU diff --minimal as the oracle:
    // the fallback anchors on runs of lines that are unique where single lines are not.
    void lowVarietyStaysNearTheMinimum_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("alphabet");
        QTest::addColumn<int>("edits");
        QTest::newRow("9 distinct lines, 60,000 lines, 6,000 edits") << 60000 << 9 << 6000;
        QTest::newRow("3 distinct lines, 30,000 lines, 6,000 edits") << 30000 << 3 << 6000;
        QTest::newRow("50 distinct lines, 100,000 lines, 8,000 edits") << 100000 << 50 << 8000;
    }
    void lowVarietyStaysNearTheMinimum()
    {
        QFETCH(int, count);
        QFETCH(int, alphabet);
        QFETCH(int, edits);
        QRandomGenerator rng(quint32(count + alphabet));
        const QStringList a = randomLines(rng, count, alphabet);
        QStringList b = a;
        // Inserted lines start with "line" here too, so they come from the same small alphabet and
        // the text keeps its few distinct lines.
        edit(rng, b, edits, alphabet, QStringLiteral("line"));
        const QString fa = write(p(QStringLiteral("va")), a.join(QLatin1Char('\n')).toUtf8() + '\n');
        const QString fb = write(p(QStringLiteral("vb")), b.join(QLatin1Char('\n')).toUtf8() + '\n');
        const FileDiffResult r = FileDiffEngine::diff(FileDiffEngine::load(url(fa)), FileDiffEngine::load(url(fb)), false);
        QVERIFY(r.approximate); // past the budget of the shortest script
        const int minimum = gnuEdits(fa, fb);
        const int ours = FileDiffEngine::editCount(r);
        // The fallback may be up to 5% longer: a minimum of 8000 allows 8400. A result below the
        // minimum would mean that the rows leave out some edits.
        QVERIFY2(ours >= minimum && ours <= minimum + minimum / 20,
            qPrintable(QStringLiteral("%1 edits, at least %2").arg(ours).arg(minimum)));
        // Every line is still shown once, unchanged rows beside equal lines.
        int left = 0, right = 0, unequal = 0;
        for (const DiffRow& row : r.rows) {
            left += row.left ? 1 : 0;
            right += row.right ? 1 : 0;
            // Both sides are read only for unchanged rows, which must have them; the test on the
            // kind comes first for that reason.
            unequal += row.kind == DiffRowKind::unchanged && *row.left != *row.right ? 1 : 0;
        }
        QCOMPARE(left, int(a.size()));
        QCOMPARE(right, int(b.size()));
        QCOMPARE(unequal, 0);
    }

    // Past the cost limit the diff falls back, says so, and still pairs every line.
    void fallsBackPastTheCostLimit()
    {
        QRandomGenerator rng(7);
        // The two lists are drawn independently, so they share lines only by chance and the
        // shortest script is far too long for the cost limit.
        QStringList a = randomLines(rng, 40000, 50);
        QStringList b = randomLines(rng, 40000, 50);
        const FileDiffResult r = FileDiffEngine::diff(a, b, false);
        QVERIFY(r.approximate);
        int left = 0, right = 0;
        for (const DiffRow& row : r.rows) {
            left += row.left ? 1 : 0;
            right += row.right ? 1 : 0;
            if (row.kind == DiffRowKind::unchanged)
                QCOMPARE(*row.left, *row.right);
        }
        QCOMPARE(left, 40000);
        QCOMPARE(right, 40000);
        // The flag is set before the call, so the diff has to notice it by itself and report
        // cancelled; its rows are not looked at.
        std::atomic<bool> cancel { true };
        QVERIFY(FileDiffEngine::diff(a, b, false, &cancel).cancelled);
    }
};

// The .moc file is included here because the Q_OBJECT class is defined in a source file, and it
// must follow the class it describes.
BRIVEL_TEST_MAIN(TestFileDiffEngine)
#include "tst_filediffengine.moc"
