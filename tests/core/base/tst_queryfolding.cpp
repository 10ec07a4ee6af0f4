/*
 * Checks QueryFolding::folded against hand-written results and against byNormalisation, a plain
 * reference that takes the definition step by step. The reference serves for the table and for
 * Latin-1 text; Hangul has expectations of its own, because there folding has to differ from plain
 * decomposition.
 */
#include "TestEnvironment.h"

#include "core/base/QueryFolding.h"

#include <QRandomGenerator>

// Folding as the palette, quick select and the filter compare text: compatibility
// decomposition, marks dropped, case folded. ASCII and Latin-1 text takes a faster road
// that must give the same answers.
namespace
{
// Decomposition comes first because it turns an accented letter into a base letter and separate
// marks, which the loop can then drop: é becomes e and U+0301, and only e is kept.
QString byNormalisation(const QString& text)
{
    QString out;
    for (QChar c : text.normalized(QString::NormalizationForm_KD)) {
        const auto category = c.category();
        if (category != QChar::Mark_NonSpacing && category != QChar::Mark_SpacingCombining && category != QChar::Mark_Enclosing)
            out.append(c);
    }
    return out.toCaseFolded();
}
} // namespace

class TextFoldingTest : public QObject
{
    Q_OBJECT
private slots:
    void folded_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ascii") << "Relazione FINALE_2.pdf"
                               << "relazione finale_2.pdf";
        QTest::newRow("latin-1 accents") << "Città PERCHÉ Über"
                                         << "citta perche uber";
        QTest::newRow("latin-1 compatibility") << "½ kg²"
                                               << "1⁄2 kg2";
        // U+00A8 decomposes to a space and a combining mark; the mark goes and the space stays.
        QTest::newRow("latin-1 spacing accent") << "a¨b"
                                                << "a b";
        QTest::newRow("ligature") << "ﬁle"
                                  << "file";
        QTest::newRow("decomposed accent") << "Cafe\u0301"
                                           << "cafe";
        QTest::newRow("greek") << "ΣΟΦΊΑ"
                               << "σοφια";
        QTest::newRow("empty") << ""
                               << "";
    }
    void folded()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(QueryFolding::folded(text), expected);
        QCOMPARE(QueryFolding::folded(text), byNormalisation(text));
    }

    void hangulSyllablesStayWhole()
    {
        // A syllable is never taken apart: "하" (ha) is not inside "한" (han), and a name in
        // either normal form folds alike.
        const QString han = QStringLiteral("한국어");
        QVERIFY(!QueryFolding::folded(han).contains(QueryFolding::folded(QStringLiteral("하"))));
        QVERIFY(QueryFolding::folded(han).contains(QueryFolding::folded(QStringLiteral("한국"))));
        // Form D spells each syllable as separate jamo, yet both spellings must end up as the same
        // folded text.
        QCOMPARE(QueryFolding::folded(han.normalized(QString::NormalizationForm_D)), QueryFolding::folded(han));
        QVERIFY(!QueryFolding::folded(QStringLiteral("하고싶다")).contains(QueryFolding::folded(QStringLiteral("한국"))));
        QCOMPARE(QueryFolding::folded(QStringLiteral("Città 한국")), QStringLiteral("citta 한국"));
    }

    void latin1TextFoldsAsNormalisationDoes()
    {
        for (int c = 0; c < 256; ++c) {
            const QString one { QChar(char16_t(c)) };
            QCOMPARE(QueryFolding::folded(one), byNormalisation(one));
        }
        // The fixed seed makes a failure repeat. Lengths run from 0 to 11, since the bound is
        // exclusive.
        QRandomGenerator random(16);
        for (int round = 0; round < 2000; ++round) {
            QString text;
            const int length = int(random.bounded(12));
            // Odd rounds draw from the whole of Latin-1, even rounds from ASCII alone, so pure
            // ASCII strings of some length come up too.
            for (int i = 0; i < length; ++i)
                text.append(QChar(char16_t(random.bounded(round % 2 ? 256 : 128))));
            QCOMPARE(QueryFolding::folded(text), byNormalisation(text));
        }
    }
};

BRIVEL_TEST_MAIN(TextFoldingTest)
#include "tst_queryfolding.moc"
