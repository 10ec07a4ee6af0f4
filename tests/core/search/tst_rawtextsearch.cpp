/*
 * Checks that searching raw bytes gives the same answer as folding the whole text and searching
 * the result. Each row of the first table and each random text takes three routes: the folded text
 * as reference, one search over the full buffer, and a search fed piece by piece. A second table
 * writes texts longer than one read to disk and goes through the file reader. The tables' answers
 * are written by hand, so an error shared by the routes still shows, while the random texts have
 * only the reference to go by.
 */
#include "core/search/ByteFolding.h"
#include "core/search/SearchMatcher.h"

#include "../../support/TestEnvironment.h"

#include <QDir>
#include <QRandomGenerator>
#include <QtTest/QtTest>

#include <fcntl.h>
#include <unistd.h>

// The content search looks at raw bytes and folds only around the places where the
// needle could begin; its answers must be those of folding the whole text first.
namespace
{
// The reference answer: foldBytes settles how the bytes are read for the whole text before the
// needle is looked for.
bool byFolding(const ByteFolding::Needle& needle, const QByteArray& raw)
{
    std::string folded;
    ByteFolding::foldBytes(raw.constData(), size_t(raw.size()), folded);
    return needle.foundIn(folded);
}

// Feeds the text to searchBytes `piece` bytes at a time, keeping only what the search
// says it needs, as a reader of a large file does.
bool byWindow(const ByteFolding::Needle& needle, const QByteArray& raw, int piece)
{
    using Progress = ByteFolding::Needle::RawProgress;
    // Carried from call to call. Its next is an offset into the window, not into the text, so it
    // has to move whenever bytes leave the front of the window.
    ByteFolding::Needle::RawSearch search;
    QByteArray window;
    qsizetype read = 0;
    for (;;) {
        // An empty text gives more == 0 and read == raw.size() on the first pass, so searchBytes
        // is called once with no bytes and told that nothing follows.
        const qsizetype more = std::min<qsizetype>(piece, raw.size() - read);
        window += raw.mid(read, more);
        read += more;
        const auto progress = needle.searchBytes(search, window.constData(), size_t(window.size()), read == raw.size());
        if (progress == Progress::found)
            return true;
        if (progress == Progress::absent)
            return false;
        // The window may have lost its front by now, so the fallback searches raw and not window.
        if (progress == Progress::needAll)
            return needle.foundInBytes(raw.constData(), size_t(raw.size()));
        const size_t context = needle.contextBytes();
        // With next at 20 and a context of 8, the first 12 bytes go and next becomes 8, still on
        // the same byte. Once bytes are gone the window no longer begins where the text does,
        // which atStart has to say. With next at or below the context nothing is dropped.
        if (search.next > context) {
            const size_t drop = search.next - context;
            window.remove(0, qsizetype(drop));
            search.next -= drop;
            search.atStart = false;
        }
    }
}

// Passes the folder as a descriptor and the file as a bare name. The answer is kept in a variable
// because the descriptor must stay open until the search ends.
bool fileContains(const QString& path, const QString& query)
{
    const int dir = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    const bool found = FileText::contains(
        dir, QFile::encodeName(QFileInfo(path).fileName()).constData(), ByteFolding::Needle(ByteFolding::fold(query)));
    ::close(dir);
    return found;
}
} // namespace

class TestRawTextSearch : public QObject
{
    Q_OBJECT

private slots:
    void sameAsFolding_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("found");
        QTest::newRow("case") << "needle" << QByteArray("a haystack with a NeedLE in it") << true;
        QTest::newRow("absent") << "needle" << QByteArray("a haystack with neelde, nedle, neede") << false;
        QTest::newRow("at the very start") << "resume" << QByteArray("Resume") << true;
        QTest::newRow("cut short at the end") << "resume" << QByteArray("un resum") << false;
        // The e of "estate" is a false start: the search has to go on to ETE.
        QTest::newRow("accented first letter") << "Été" << QByteArray("l'estate: ETE") << true;
        QTest::newRow("accented letters in the text") << "ete" << QByteArray("l'\xC3\xA9t\xC3\xA9") << true;
        QTest::newRow("combining marks") << "resume" << QByteArray("RE\xCC\x81SUME\xCC\x81") << true;
        // The match covers 86 bytes, 1 + 80 + 5, for a needle of 6, so its length in the text
        // can't be bounded by that of the needle.
        QTest::newRow("many combining marks")
            << "resume" << QByteArray("r") + QByteArray("\xCC\x81").repeated(40) + "esume" << true;
        QTest::newRow("non-ASCII folded needle") << "Σοφία" << QByteArray("\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x8A\xCE\x91") << true;
        // The literal is split because "\xAAe" would be read as one longer hex escape. The capital
        // sharp s below is split for the same reason.
        QTest::newRow("kelvin sign, 3 bytes folding to 1") << "kelvin"
                                                           << QByteArray("\xE2\x84\xAA"
                                                                         "elvin")
                                                           << true;
        QTest::newRow("long s, 2 bytes folding to 1") << "sì" << QByteArray("\xC5\xBFi") << true;
        QTest::newRow("capital sharp s") << "straße"
                                         << QByteArray("STRA\xE1\xBA\x9E"
                                                       "E")
                                         << true;
        QTest::newRow("sharp s is not ss") << "straße" << QByteArray("STRASSE") << false;
        QTest::newRow("ligature is not expanded") << "file" << QByteArray("\xEF\xAC\x81le") << false;
        QTest::newRow("ligature as needle") << "\xEF\xAC\x81" << QByteArray("un \xEF\xAC\x81le") << true;
        QTest::newRow("supplementary letter")
            << QString::fromUtf8("\xF0\x90\x90\xA8") << QByteArray("x\xF0\x90\x90\x80y") << true;
        QTest::newRow("latin-1 text") << "caffe" << QByteArray("un caff\xE8 nero") << true;
        // The last byte makes the whole text Latin-1, so C3 A8 is no longer è but two characters,
        // the first folding to a: "caffa" and not "caffe".
        QTest::newRow("UTF-8 match in a text that is not UTF-8") << "caffe" << QByteArray("caff\xC3\xA8 e poi \xFF") << false;
        // The same reading the other way round: C3 alone is à with a tilde in place of the grave,
        // folds to a, and completes the word.
        QTest::newRow("latin-1 reading of UTF-8 bytes") << "serendipita" << QByteArray("serendipit\xC3\xA0 \xFF") << true;
        QTest::newRow("overlong encoding makes it latin-1") << "cafe" << QByteArray("caf\xC0\xA9 cafe") << true;
        // ED A0 80 would encode a lone surrogate, which UTF-8 forbids. Read as Latin-1, ED is í
        // and folds to i.
        QTest::newRow("encoded surrogate makes it latin-1") << "ai" << QByteArray("a\xED\xA0\x80") << true;
        QTest::newRow("empty text") << "a" << QByteArray() << false;
        QTest::newRow("one letter") << "é" << QByteArray("ciao E") << true;
        QTest::newRow("symbol in the needle") << "€uro" << QByteArray("euro EURO") << false;
        // A Hangul syllable is never its first consonant, in either normal form of the text.
        const QString sky = QStringLiteral("하늘 바다");
        QTest::newRow("hangul syllable kept whole") << QStringLiteral("한") << sky.toUtf8() << false;
        QTest::newRow("hangul, decomposed text")
            << QStringLiteral("한") << sky.normalized(QString::NormalizationForm_D).toUtf8() << false;
        QTest::newRow("hangul found") << QStringLiteral("바다") << sky.toUtf8() << true;
        QTest::newRow("hangul found in decomposed text")
            << QStringLiteral("바다") << sky.normalized(QString::NormalizationForm_D).toUtf8() << true;
        QTest::newRow("hangul, decomposed needle")
            << QStringLiteral("하늘").normalized(QString::NormalizationForm_D) << sky.toUtf8() << true;
        QTest::newRow("hangul syllable is not its start") << QStringLiteral("하") << QStringLiteral("한국").toUtf8() << false;
    }
    void sameAsFolding()
    {
        QFETCH(QString, query);
        QFETCH(QByteArray, text);
        QFETCH(bool, found);
        const ByteFolding::Needle needle(ByteFolding::fold(query));
        QCOMPARE(byFolding(needle, text), found);
        QCOMPARE(needle.foundInBytes(text.constData(), size_t(text.size())), found);
        // A piece of 1 cuts every multi-byte character, 2, 3 and 5 cut at shifting places, and 16
        // is the width of one scan block.
        for (int piece : { 1, 2, 3, 5, 16 })
            QCOMPARE(byWindow(needle, text, piece), found);
    }

    void everyOffsetAroundVectorBlocks()
    {
        // The scan works sixteen bytes at a time: a match must be found at any offset and
        // with any of its letters in the next block.
        const ByteFolding::Needle needle(ByteFolding::fold("serendipità"));
        for (int at = 0; at < 40; ++at) {
            // The same word as UTF-8 capitals, as Latin-1, and with a combining accent inside that
            // makes the match longer than the needle.
            for (const QByteArray& word :
                { QByteArray("SERENDIPIT\xC3\x80"), QByteArray("serendipit\xE0"), QByteArray("sere\xCC\x81ndipita") }) {
                // With at == 14, "SE" ends the first block and "RENDIPIT" opens the second. The
                // tail of 0 to 6 letters varies how much text follows the match.
                const QByteArray text = QByteArray(at, 'p') + word + QByteArray(at % 7, 'i');
                QVERIFY2(needle.foundInBytes(text.constData(), size_t(text.size())), text.constData());
            }
        }
    }

    void randomTextsAgreeWithFolding()
    {
        // Texts made of pieces that fold in every awkward way, with the same answers.
        const QList<QByteArray> pieces = { "a", "e", "s", "r", "E", "S", " ", "\xC3\x89", "e\xCC\x81", "\xE9", "\xC5\xBF",
            "\xE2\x84\xAA", "\xCC\x81", "\xC3\x9F", "k", "\xFF", "\xC3", "\xCE\xA3", "\xCF\x83" };
        const QStringList queries = { "ese", "ére", "sa", "kes", "a", "éé", "s é", "ßk", "σs", "se\u0301" };
        // The fixed seed gives the same texts on each run, so a failure can be repeated.
        QRandomGenerator random(15);
        int matches = 0;
        for (int round = 0; round < 4000; ++round) {
            QByteArray text;
            const int length = int(random.bounded(30));
            for (int i = 0; i < length; ++i) {
                // Bytes that break UTF-8 are rare, as in real files.
                int k = int(random.bounded(pieces.size()));
                // Three out of four such draws become "a". Without this, most of the longer texts
                // would be Latin-1 and the UTF-8 path would be tested far less.
                if ((pieces[k] == "\xFF" || pieces[k] == "\xC3" || pieces[k] == "\xE9") && random.bounded(4) != 0)
                    k = 0;
                text += pieces[k];
            }
            const QString query = queries[round % queries.size()];
            const ByteFolding::Needle needle(ByteFolding::fold(query));
            const bool expected = byFolding(needle, text);
            matches += expected ? 1 : 0;
            QVERIFY2(needle.foundInBytes(text.constData(), size_t(text.size())) == expected,
                qPrintable(query + " in " + text.toPercentEncoding()));
            QVERIFY2(byWindow(needle, text, 1 + round % 4) == expected, qPrintable(query + " in " + text.toPercentEncoding()));
        }
        // More than a tenth of the rounds must match, or agreement could come from texts where
        // nothing is ever found.
        QVERIFY(matches > 400); // the table tests both answers
    }

    void filesReadPieceByPiece_data()
    {
        // Files are read 128 KiB at a time: matches that cross a piece, and answers that need
        // the whole file.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("found");
        const int piece = 128 * 1024;
        // The phrase is 28 bytes long, so this is 4681 * 3 = 14043 copies, 393204 bytes: just
        // under three pieces, and enough for each left() below.
        const QByteArray filler = QByteArray("parte di un testo qualunque ").repeated(piece / 28 * 3);
        // The word takes 12 bytes: at -12 it ends exactly at the boundary, at -6 it is cut in
        // half, at -1 only its S is in the first piece, and at 0 it opens the second.
        for (int offset : { -12, -6, -1, 0, 1 }) {
            QTest::addRow("across the piece at %d", offset)
                << filler.left(piece + offset) + "SERENDIPIT\xC3\x80" + filler << "serendipita" << true;
        }
        // The ten ASCII letters end one byte before the boundary, so C3 is the last byte of the
        // first piece and A0 the first of the second.
        QTest::newRow("accent cut by the piece")
            << filler.left(piece - 11) + "serendipit\xC3\xA0" + filler << "serendipità" << true;
        // The s lies 300 bytes before the boundary and the 400 bytes of marks run past it, so the
        // next letter comes 101 bytes into the second piece.
        QTest::newRow("combining marks across the piece") << filler.left(piece - 300) + "s" + QByteArray("\xCC\x81").repeated(200)
                + "erendipita" + filler << "serendipita" << true;
        // A match in the first bytes can't be reported at once: the last byte of the file changes
        // how they are read.
        QTest::newRow("not UTF-8 after the match") << QByteArray("caff\xC3\xA8 ") + filler + "\xFF"
                                                   << "caffe" << false;
        QTest::newRow("latin-1 match after a long UTF-8 start") << filler + "caff\xE8"
                                                                << "caffe" << true;
        QTest::newRow("UTF-8 text with the word at the end") << filler + "caff\xC3\xA8"
                                                             << "caffè" << true;
        QTest::newRow("no match in a long text") << filler + filler << "serendipita" << false;
    }
    void filesReadPieceByPiece()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, query);
        QFETCH(bool, found);
        const QString root = TestEnvironment::makeTempDir("pieces");
        TestEnvironment::writeFile(root + "/t.txt", text);
        // Checks the row itself first, so a wrong expectation is told apart from an error in
        // reading the file.
        QCOMPARE(byFolding(ByteFolding::Needle(ByteFolding::fold(query)), text), found);
        QCOMPARE(fileContains(root + "/t.txt", query), found);
    }
};

// The class is declared in this .cpp, so its moc output has to be included after it.
BRIVEL_TEST_MAIN(TestRawTextSearch)
#include "tst_rawtextsearch.moc"
