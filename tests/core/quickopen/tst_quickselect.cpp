/*
 * Runs queries through QuickSelectMatcher::result over a fixed set of items and compares the
 * selected URLs, turned into sorted file names, with an expected list. One table uses replace mode
 * with an empty base, so the outcome is the bare set of matches; another starts from a base
 * selection and checks how the modes combine with it. The wildcard engine is also tested alone,
 * and a last test edits a large list between queries to see that kept data is renewed.
 */
#include "TestEnvironment.h"
#include "core/quickopen/QuickSelectMatcher.h"

#include <QCoreApplication>

// Quick select: which items a query selects, in each mode.
class QuickSelectTest : public QObject
{
    Q_OBJECT

    static FileItem item(const QString& name, bool folder = false, const QStringList& tags = {})
    {
        FileItem i;
        i.name = name;
        // The URL carries the same name, because names() reads the result back from URLs and not
        // from items.
        i.url = QUrl::fromLocalFile(QStringLiteral("/d/") + name);
        i.isDirectory = folder;
        for (const QString& t : tags)
            i.tags.append(FileTag { t, 6 });
        return i;
    }
    static QList<FileItem> items()
    {
        // x.jpg is a folder and .jpg has nothing before its dot: both contain "jpg" in the name,
        // yet neither counts as a file with that extension.
        return { item(QStringLiteral("a.jpg")), item(QStringLiteral("B.JPG")), item(QStringLiteral("x.jpg"), true),
            item(QStringLiteral("Caffè.txt")), item(QStringLiteral("foto_01")), item(QStringLiteral("foto_010")),
            item(QStringLiteral("una foto_01")), item(QStringLiteral("rosa.png"), false, { QStringLiteral("Rosa") }),
            item(QStringLiteral("r.pdf"), false, { QStringLiteral("Rosso") }), item(QStringLiteral("arch.tar.gz")),
            item(QStringLiteral(".jpg")), item(QStringLiteral(".jpeg")) };
    }
    static QStringList names(const QSet<QUrl>& urls)
    {
        QStringList out;
        for (const QUrl& u : urls)
            out.append(u.fileName());
        // A QSet has no fixed order, so the names are sorted. The sort goes by character code, so
        // expected lists put "." before capitals and capitals before small letters.
        out.sort();
        return out;
    }

private slots:
    void replace_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("tag prefix") << QStringLiteral("Tag:Rosso") << QStringList { "r.pdf" };
        QTest::newRow("hash, accents and case") << QStringLiteral("#ros") << QStringList { "r.pdf", "rosa.png" };
        QTest::newRow("ext") << QStringLiteral("ext:JPG") << QStringList { "B.JPG", "a.jpg" };
        QTest::newRow("dotted ext") << QStringLiteral(".JPG") << QStringList { "B.JPG", "a.jpg" };
        // The text after "ext:" is compared as it stands, dot included, and no extension starts
        // with a dot.
        QTest::newRow("ext with dot matches nothing") << QStringLiteral("ext:.jpg") << QStringList();
        QTest::newRow("second dot is a name") << QStringLiteral(".tar.gz") << QStringList { "arch.tar.gz" };
        // A wildcard turns the term from an extension into a pattern for the whole name: a.jpg has
        // a letter too many in front, and .jpeg has two characters where "?" takes one.
        QTest::newRow("glob with dot") << QStringLiteral(".j?g") << QStringList { ".jpg" };
        QTest::newRow("question mark is one") << QStringLiteral("foto_0?") << QStringList { "foto_01" };
        QTest::newRow("star, case") << QStringLiteral("*.PDF") << QStringList { "r.pdf" };
        QTest::newRow("name folds") << QStringLiteral("CAFFE") << QStringList { "Caffè.txt" };
        // Terms add up, and a plain term matches anywhere in a name, so the folder x.jpg and the
        // bare .jpg are selected here though "ext:jpg" would skip them.
        QTest::newRow("two terms") << QStringLiteral("jpg, png") << QStringList { ".jpg", "B.JPG", "a.jpg", "rosa.png", "x.jpg" };
        // After "#" the star is an ordinary character, and no tag starts with "ros*".
        QTest::newRow("hash wins over glob") << QStringLiteral("#ros*") << QStringList();
    }
    void replace()
    {
        QFETCH(QString, query);
        QTEST(names(QuickSelectMatcher::result(items(), query, QuickSelectMode::replace, {})), "expected");
    }

    void modes_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("no terms keep the base")
            << QStringLiteral(" , ,") << int(QuickSelectMode::replace) << QStringList { "a.jpg", "zz" };
        // A prefix with nothing after it is no term. If it matched all items, exclude would remove
        // a.jpg from the base.
        QTest::newRow("only empty prefixes")
            << QStringLiteral("#, tag: ,ext:") << int(QuickSelectMode::exclude) << QStringList { "a.jpg", "zz" };
        QTest::newRow("add keeps unlisted base")
            << QStringLiteral("*.pdf") << int(QuickSelectMode::add) << QStringList { "a.jpg", "r.pdf", "zz" };
        // a.jpg leaves the base, while r.pdf matches but was not in the base and so stays out.
        QTest::newRow("exclude never adds") << QStringLiteral("*.jpg, *.pdf") << int(QuickSelectMode::exclude)
                                            << QStringList { "zz" };
        QTest::newRow("replace drops the base")
            << QStringLiteral("*.pdf") << int(QuickSelectMode::replace) << QStringList { "r.pdf" };
    }
    void modes()
    {
        QFETCH(QString, query);
        QFETCH(int, mode);
        // a.jpg is among the items and zz is not, so zz shows what happens to a selected URL that
        // no item stands for.
        const QSet<QUrl> base { QUrl::fromLocalFile(QStringLiteral("/d/a.jpg")), QUrl::fromLocalFile(QStringLiteral("/d/zz")) };
        QTEST(names(QuickSelectMatcher::result(items(), query, QuickSelectMode(mode), base)), "expected");
    }

    void wildcards_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("match");
        QTest::newRow("star matches empty") << "a*"
                                            << "a" << true;
        QTest::newRow("whole name") << "foto_0?"
                                    << "una foto_01" << false;
        QTest::newRow("accents") << "caff?.*"
                                 << "CAFFÈ.txt" << true;
        QTest::newRow("star runs") << "*a*b*c"
                                   << "xxaxxbxxc" << true;
        QTest::newRow("trailing stars") << "abc**"
                                        << "abc" << true;
        // The star can take up more and more of the name, but no "b" ever follows, so the search
        // has to run out and fail.
        QTest::newRow("mismatch after star") << "*ab"
                                             << "aaaaac" << false;
    }
    void wildcards()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, name);
        QTEST(QuickSelectMatcher::wildcardMatch(pattern, name), "match");
    }

    void pathologicalPatternEnds()
    {
        // Backtracking engines take exponential time here; this one answers at once.
        const QString name(20000, QLatin1Char('a'));
        // The name has no "b", so the first pattern fails only after the stars have been tried;
        // the second differs in its end and matches.
        QVERIFY(!QuickSelectMatcher::wildcardMatch(QStringLiteral("*a*a*a*a*a*a*a*a*a*a*a*a*b"), name));
        QVERIFY(QuickSelectMatcher::wildcardMatch(QStringLiteral("*a*a*a*a*a*a*a*a*a*a*a*a*"), name));
    }

    void largeFolderAnswersForItsItemsAsTheyAreNow()
    {
        // A large folder's folded names and extensions are kept between keystrokes: a name
        // or a URL that changed meanwhile must be looked at again.
        QList<FileItem> many;
        for (int i = 0; i < 1500; ++i)
            many.append(item(QStringLiteral("voce %1.txt").arg(i)));
        // The lambda holds the list by reference, so each call sees the edits made since the last
        // one.
        const auto select
            = [&](const QString& query) { return QuickSelectMatcher::result(many, query, QuickSelectMode::replace, {}).size(); };
        // Number 7, numbers 70 to 79 and numbers 700 to 799 give 1 + 10 + 100 = 111.
        QCOMPARE(select(QStringLiteral("voce 7")), 111);
        QCOMPARE(select(QStringLiteral(".pdf")), 0);
        many[7].name = QStringLiteral("Città.pdf");
        many[7].url = QUrl::fromLocalFile(QStringLiteral("/d/Città.pdf"));
        // Only the URL changes here; the name stays "voce 8.txt". That separates the two sources:
        // the extension query follows the URL and finds two items, while the "*.PDF" pattern
        // follows the name and finds one.
        many[8].url = QUrl::fromLocalFile(QStringLiteral("/d/voce 8.pdf"));
        QCOMPARE(select(QStringLiteral("citta")), 1);
        QCOMPARE(select(QStringLiteral("voce 7")), 110);
        QCOMPARE(select(QStringLiteral(".pdf")), 2);
        QCOMPARE(select(QStringLiteral("*.PDF")), 1);
    }
};

BRIVEL_TEST_MAIN(QuickSelectTest)
#include "tst_quickselect.moc"
