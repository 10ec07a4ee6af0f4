/*
 * Checks the palette's search in two layers. The static rank and score functions are called
 * directly with a small catalogue or with tokens, to pin down which entries match, their order and
 * some exact scores. Then a QuickOpenModel is loaded and driven as a user would, with moves and
 * new queries, to check the cap on results and the limits of the highlighted row.
 */
#include "TestEnvironment.h"
#include "core/quickopen/QuickOpenModel.h"

#include <QCoreApplication>

// The palette's ranking: which entries a query finds, and in which order.
class RankingTest : public QObject
{
    Q_OBJECT

    static QuickOpenItem item(const QString& title, QuickOpenCategory category, const QString& keywords = {},
        std::optional<QString> subtitle = std::nullopt)
    {
        QuickOpenItem i;
        i.title = title;
        i.category = category;
        i.keywords = keywords;
        i.subtitle = subtitle;
        return i;
    }
    static QList<QuickOpenItem> catalogue()
    {
        // Order matters here: the two spellings of "Città" share a category and fold to the same
        // text, and the expected lists have them in the order given here.
        return {
            item(QStringLiteral("Documenti"), QuickOpenCategory::favorite),
            item(QStringLiteral("Download"), QuickOpenCategory::favorite),
            item(QStringLiteral("Dati"), QuickOpenCategory::device),
            item(QStringLiteral("Documenti vecchi"), QuickOpenCategory::folder),
            item(QStringLiteral("Città"), QuickOpenCategory::folder),
            item(QStringLiteral("CITTÀ"), QuickOpenCategory::folder),
            item(QStringLiteral("Lavoro"), QuickOpenCategory::workspace),
            item(QStringLiteral("Tag «Rosso»"), QuickOpenCategory::tag, QStringLiteral("tag etichetta colore")),
            item(QStringLiteral("Apri nel Terminale"), QuickOpenCategory::command, QStringLiteral("shell")),
            item(QStringLiteral("Git: push"), QuickOpenCategory::command, QStringLiteral("invia")),
            item(QStringLiteral("Nuova cartella"), QuickOpenCategory::command),
            item(QStringLiteral("Ricerca foto"), QuickOpenCategory::smartFolder),
        };
    }
    static QStringList titles(const QList<QuickOpenItem>& items)
    {
        QStringList out;
        for (const QuickOpenItem& i : items)
            out.append(i.title);
        return out;
    }

private slots:
    void ranking_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        // With no query, devices, folders, tags and smart folders are left out; the rest come
        // grouped by category. A query of spaces must behave the same way.
        QTest::newRow("empty: favourites, layouts, commands")
            << QString()
            << QStringList { "Documenti", "Download", "Lavoro", "Apri nel Terminale", "Git: push", "Nuova cartella" };
        QTest::newRow("spaces only") << QStringLiteral(
            "   ") << QStringList { "Documenti", "Download", "Lavoro", "Apri nel Terminale", "Git: push", "Nuova cartella" };
        // A favourite before a folder at the same score; the word start beats "anywhere".
        QTest::newRow("prefix, then category") << QStringLiteral("doc") << QStringList { "Documenti", "Documenti vecchi" };
        QTest::newRow("word start") << QStringLiteral("term") << QStringList { "Apri nel Terminale" };
        // The opening guillemet is glued to the word and must not hide it from the search.
        QTest::newRow("guillemets") << QStringLiteral("rosso") << QStringList { "Tag «Rosso»" };
        QTest::newRow("accents and case") << QStringLiteral("CITTA") << QStringList { "Città", "CITTÀ" };
        QTest::newRow("every token must match") << QStringLiteral("git push") << QStringList { "Git: push" };
        // "git" matches "Git: push", but "pull" matches nothing, and one failed token drops the
        // entry.
        QTest::newRow("one token unmatched") << QStringLiteral("git pull") << QStringList();
        // The word stands only in this entry's keywords, not in its title.
        QTest::newRow("keywords and category title") << QStringLiteral("shell") << QStringList { "Apri nel Terminale" };
        // Folders match "cart" through their category title only (15 points), after the title match.
        QTest::newRow("anywhere beats extra")
            << QStringLiteral("cart") << QStringList { "Nuova cartella", "Documenti vecchi", "Città", "CITTÀ", "Ricerca foto" };
    }
    void ranking()
    {
        QFETCH(QString, query);
        QTEST(titles(QuickOpenModel::rank(catalogue(), query, QuickOpenModel::limit)), "expected");
    }

    void scores()
    {
        // The title begins with "git" and has "push" at a word start; the two tokens together give
        // 180.
        QCOMPARE(
            *QuickOpenModel::score({ QStringLiteral("git"), QStringLiteral("push") }, QStringLiteral("git: push"), QString()),
            180);
        // The match lies in the third argument, the extra text, and not in the title, which is
        // worth just 15.
        QCOMPARE(*QuickOpenModel::score({ QStringLiteral("comando") }, QStringLiteral("nuova"), QStringLiteral("  comando")), 15);
        // No match is an empty optional, which differs from the score of 0 that an empty token
        // list gets below. A caller that mixed the two up would drop the whole list for an empty
        // query.
        QVERIFY(!QuickOpenModel::score({ QStringLiteral("x") }, QStringLiteral("nuova"), QString()));
        QCOMPARE(*QuickOpenModel::score({}, QStringLiteral("nuova"), QString()), 0);
    }

    void highlightAndLimit()
    {
        QuickOpenModel model;
        QList<QuickOpenItem> many;
        for (int i = 0; i < 100; ++i)
            many.append(item(QStringLiteral("Comando %1").arg(i), QuickOpenCategory::command));
        model.load(many);
        // One hundred entries match the empty query, but the list is cut at 60, so 59 is the last
        // row that can be highlighted.
        QCOMPARE(model.results().size(), 60);
        model.move(-1);
        QCOMPARE(model.selected(), 0);
        model.move(+5);
        QCOMPARE(model.selected(), 5);
        // From row 5 this asks for row 105 and is held at 59; the move by -1 above is held at 0 in
        // the same way.
        model.move(+100);
        QCOMPARE(model.selected(), 59);
        // A new query puts the highlight back on the first row, from 59 here.
        model.setQuery(QStringLiteral("comando"));
        QCOMPARE(model.selected(), 0);
        model.setQuery(QStringLiteral("nulla"));
        QVERIFY(model.results().isEmpty());
        // With no rows, the upper bound would be -1 if taken as size minus one; the index must
        // still stay at 0.
        model.move(1);
        QCOMPARE(model.selected(), 0);
        // Index 0 does not prove that a row exists, so current() has to be checked before use.
        QVERIFY(!model.current());
    }
};

BRIVEL_TEST_MAIN(RankingTest)
#include "tst_ranking.moc"
