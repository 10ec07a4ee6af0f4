/*
 * Takes smart folders from a single criterion up to the stored list: criteria become search
 * predicates, join into one predicate and an Italian summary, go through JSON and end up in user
 * defaults. Predicates are compared through their text, with "none" where a criterion gives no
 * predicate. The store cases put a UserDefaults file in a temporary folder and look at both sides,
 * the folders held in memory and the raw text under SmartFolderStore::key(). Folders that can't be
 * read are followed too: the others stay usable, and the original text is set aside before it is
 * overwritten.
 */
#include "core/search/SmartFolder.h"
#include "core/search/SmartFolderStore.h"
#include "platform/UserDefaults.h"

#include "../../support/TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest/QtTest>

#include <limits>

using Kind = SmartCriterion::Kind;

namespace
{
// Only these three fields are set; whatever else a criterion holds keeps its default. The
// "public.image" and "immagini" expectations for fileKind rest on that default.
SmartCriterion criterion(Kind kind, const QString& text = {}, double number = 7)
{
    SmartCriterion c;
    c.kind = kind;
    c.text = text;
    c.number = number;
    return c;
}

// A criterion may give no predicate at all. Turning that into a plain string lets the table rows
// expect it in the same column as a real description.
QString describe(const SmartCriterion& c, const QDateTime& now)
{
    const auto p = c.predicate(now);
    return p ? p->description() : QStringLiteral("none");
}
} // namespace

// Qt Test runs the private slots as test cases. A slot ending in _data fills the rows for the slot
// it is named after, which then runs once for each row.
class TestSmartFolder : public QObject
{
    Q_OBJECT

private slots:
    void criterionPredicates_data()
    {
        // Kinds travel as int and are cast back in the test, so the enum needs no registration
        // with Qt's meta-type system.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("number");
        QTest::addColumn<QString>("expected");
        QTest::newRow("name trimmed") << int(Kind::nameContains) << " foto\t" << 7.0 << "kMDItemFSName CONTAINS[cd] \"foto\"";
        // Text that is blank once trimmed gives no predicate, rather than one that matches every
        // name.
        QTest::newRow("name blank") << int(Kind::nameContains) << "  \t" << 7.0 << "none";
        QTest::newRow("extension .pdf") << int(Kind::fileExtension) << ".pdf" << 7.0 << "kMDItemFSName LIKE[cd] \"*.pdf\"";
        QTest::newRow("extension pdf") << int(Kind::fileExtension) << "pdf" << 7.0 << "kMDItemFSName LIKE[cd] \"*.pdf\"";
        // Dots are stripped from both ends, so ".pdf", "pdf" and "..pdf." all give "*.pdf"; a lone
        // dot leaves nothing and gives no predicate.
        QTest::newRow("extension ..pdf.") << int(Kind::fileExtension) << "..pdf." << 7.0 << "kMDItemFSName LIKE[cd] \"*.pdf\"";
        QTest::newRow("extension dot") << int(Kind::fileExtension) << "." << 7.0 << "none";
        QTest::newRow("kind with blank text")
            << int(Kind::fileKind) << " " << 7.0 << "kMDItemContentTypeTree == \"public.image\"";
        QTest::newRow("tag") << int(Kind::tag) << " Rosso " << 7.0 << "kMDItemUserTags ==[cd] \"Rosso\"";
        // Sizes are entered in units of 1048576 bytes: 1.5 × 1048576 = 1572864.
        QTest::newRow("size 1.5") << int(Kind::sizeAtLeast) << "" << 1.5 << "kMDItemFSSize >= 1572864";
        QTest::newRow("size 0") << int(Kind::sizeAtMost) << "" << 0.0 << "kMDItemFSSize <= 0";
        QTest::newRow("size negative") << int(Kind::sizeAtLeast) << "" << -4.0 << "kMDItemFSSize >= 0";
        // The product is far beyond 64 bits and stops at the largest qint64, 2^63 - 1. Converting
        // such a double straight to an integer is undefined in C++, and the same goes for the NaN
        // of the next row, which counts as 0.
        QTest::newRow("size huge") << int(Kind::sizeAtLeast) << "" << 1e300 << "kMDItemFSSize >= 9223372036854775807";
        QTest::newRow("size nan") << int(Kind::sizeAtLeast) << "" << std::numeric_limits<double>::quiet_NaN()
                                  << "kMDItemFSSize >= 0";
    }
    void criterionPredicates()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        QFETCH(double, number);
        QFETCH(QString, expected);
        // The time is passed because predicate() asks for one; no row here uses a criterion that
        // depends on it.
        QCOMPARE(describe(criterion(Kind(kind), text, number), QDateTime::currentDateTimeUtc()), expected);
    }

    void modifiedWithin_data()
    {
        QTest::addColumn<double>("days");
        QTest::addColumn<qint64>("secondsBack");
        // 7 days × 86400 seconds = 604800. A negative number of days counts as zero, which puts
        // the limit at now itself, and half a day keeps its fraction: 43200.
        QTest::newRow("seven") << 7.0 << qint64(604800);
        QTest::newRow("negative") << -3.0 << qint64(0);
        QTest::newRow("half") << 0.5 << qint64(43200);
    }
    void modifiedWithin()
    {
        QFETCH(double, days);
        QFETCH(qint64, secondsBack);
        // A fixed instant lets the limit be compared to the exact second.
        const QDateTime now = QDateTime::fromSecsSinceEpoch(2000000000, Qt::UTC);
        const auto p = criterion(Kind::modifiedWithin, {}, days).predicate(now);
        QVERIFY(p);
        QCOMPARE(p->date, now.addSecs(-secondsBack));
        QCOMPARE(p->op, SearchPredicate::Operator::greaterOrEqual);
    }

    void folderPredicatesAndSummaries()
    {
        SmartFolder f;
        f.matchAll = false;
        // The blank criterion drops out and one child is left. The predicate still has the orAny
        // kind: it isn't folded into its only child.
        f.criteria = { criterion(Kind::nameContains, "  "), criterion(Kind::nameContains, "x") };
        const auto p = f.predicate(QDateTime::currentDateTimeUtc());
        QVERIFY(p);
        QCOMPARE(p->kind, SearchPredicate::Kind::orAny);
        QCOMPARE(p->children.size(), 1);

        SmartFolder none;
        // Cleared by hand, so the case doesn't depend on the criteria a new SmartFolder starts
        // with.
        none.criteria.clear();
        QVERIFY(!none.predicate(QDateTime::currentDateTimeUtc()));
        QCOMPARE(none.summary(), QStringLiteral("Nessun criterio"));

        SmartFolder rossi;
        rossi.criteria = { criterion(Kind::nameContains, "rossi"), criterion(Kind::sizeAtLeast, {}, 10) };
        QCOMPARE(rossi.summary(), QStringLiteral("nome contiene «rossi» e almeno 10 MB"));
        rossi.matchAll = false;
        rossi.criteria.append(criterion(Kind::fileKind));
        rossi.criteria.append(criterion(Kind::fileExtension, " .pdf. "));
        // The summary cuts -2.7 towards zero and keeps the sign, giving -2, while the predicate
        // counts negative days as zero.
        rossi.criteria.append(criterion(Kind::modifiedWithin, {}, -2.7));
        QCOMPARE(rossi.summary(),
            QStringLiteral("nome contiene «rossi» oppure almeno 10 MB oppure immagini oppure estensione .pdf oppure "
                           "modificati negli ultimi -2 giorni"));
        // One day in the singular.
        SmartFolder today;
        today.criteria = { criterion(Kind::modifiedWithin, {}, 1) };
        QCOMPARE(today.summary(), QStringLiteral("modificati nell'ultimo giorno"));
        today.criteria = { criterion(Kind::modifiedWithin, {}, 2) };
        QCOMPARE(today.summary(), QStringLiteral("modificati negli ultimi 2 giorni"));
    }

    void jsonRoundTrip()
    {
        SmartFolder f;
        f.name = "Foto recenti";
        f.scopePath = "/home/anna/Immagini";
        f.criteria = { criterion(Kind::fileKind), criterion(Kind::modifiedWithin, {}, 30) };
        const auto back = SmartFolder::fromJson(f.toJson());
        QVERIFY(back);
        QCOMPARE(*back, f);
        // The scope is optional: without its key the folder still loads, with no scope set.
        QJsonObject noScope = f.toJson();
        noScope.remove("scopePath");
        QVERIFY(!SmartFolder::fromJson(noScope)->scopePath);
        QJsonObject badKind = f.toJson();
        // QJsonArray and QJsonObject are values, so each changed copy has to be put back into its
        // parent. One criterion of unknown kind makes the whole folder unreadable.
        QJsonArray list = badKind["criteria"].toArray();
        QJsonObject c = list[0].toObject();
        c["kind"] = "colore";
        list[0] = c;
        badKind["criteria"] = list;
        QVERIFY(!SmartFolder::fromJson(badKind));
        // Each key is required, even one the kind has no use for, such as the text of a fileKind
        // criterion.
        for (const char* key : { "id", "kind", "text", "number", "fileKind" }) {
            QJsonObject missing = f.criteria[0].toJson();
            missing.remove(key);
            QVERIFY2(!SmartCriterion::fromJson(missing), key);
        }
    }

    void store()
    {
        UserDefaults defaults(TestEnvironment::makeTempDir("store") + "/defaults.json");
        SmartFolder a, b, c;
        a.name = "A";
        b.name = "B";
        c.name = "C";
        {
            SmartFolderStore s(defaults);
            QVERIFY(s.folders().isEmpty());
            s.save(a);
            s.save(b);
            s.save(c);
            b.name = "B2";
            // Saving a folder already in the list replaces it where it stands: B2 stays at index
            // 1.
            s.save(b);
            QCOMPARE(s.folders().at(1).name, QStringLiteral("B2"));
            // The third folder goes to the front: A, B2, C becomes C, A, B2. Removing A then
            // leaves C, B2, the order the second store must read back.
            s.move({ 2 }, 0);
            QCOMPARE(s.folders().first().name, QStringLiteral("C"));
            s.remove(a);
            QCOMPARE(s.folders().size(), 2);
        }
        SmartFolderStore again(defaults);
        QCOMPARE(again.folders().size(), 2);
        QCOMPARE(again.folders().at(0).name, QStringLiteral("C"));
        QCOMPARE(again.folders().at(1).name, QStringLiteral("B2"));
        QVERIFY(!again.takeNotice());

        // A number that has no JSON form is never written.
        SmartFolder broken;
        // JSON has no infinity. The folder joins the list in memory, making three, but the stored
        // value stays as it was.
        broken.criteria = { criterion(Kind::sizeAtLeast, {}, std::numeric_limits<double>::infinity()) };
        const QJsonValue before = defaults.value(SmartFolderStore::key());
        again.save(broken);
        QCOMPARE(again.folders().size(), 3);
        QCOMPARE(defaults.value(SmartFolderStore::key()), before);
    }

    void oneUnreadableFolderKeepsTheOthers()
    {
        UserDefaults defaults(TestEnvironment::makeTempDir("unreadable") + "/defaults.json");
        SmartFolder good;
        good.name = "Buona";
        good.criteria = { criterion(Kind::tag, "Rosso") };
        QJsonObject bad = good.toJson();
        bad["id"] = "non-un-uuid";
        const QString text = QString::fromUtf8(QJsonDocument(QJsonArray { good.toJson(), bad }).toJson(QJsonDocument::Compact));
        defaults.setString(SmartFolderStore::key(), text);
        SmartFolderStore s(defaults);
        QCOMPARE(s.folders().size(), 1);
        QCOMPARE(s.folders().first(), good);
        QVERIFY(s.takeNotice());
        // Taking the notice clears it, so it is given once for each loading.
        QVERIFY(!s.takeNotice());
        // Loading alone writes nothing aside. The copy appears at the first change, when the
        // stored text is about to be replaced, and holds the whole original, the readable folder
        // included.
        QVERIFY(!defaults.contains(SmartFolderStore::key() + ".unreadable"));
        s.remove(good);
        QCOMPARE(defaults.stringValue(SmartFolderStore::key() + ".unreadable"), text);
        QCOMPARE(defaults.stringValue(SmartFolderStore::key()), QStringLiteral("[]"));

        defaults.setString(SmartFolderStore::key(), "non è JSON");
        SmartFolderStore empty(defaults);
        QVERIFY(empty.folders().isEmpty());
    }

    void relativeScopeIsUnreadable_data()
    {
        QTest::addColumn<QString>("scope");
        QTest::newRow("relative") << "Documenti/lavoro";
        QTest::newRow("dot") << ".";
        QTest::newRow("tilde") << "~/Documenti";
        QTest::newRow("empty") << "";
    }
    void relativeScopeIsUnreadable()
    {
        // A folder named relative to nothing would be searched from the program's working
        // folder: the smart folder is kept aside with the other unreadable ones.
        QFETCH(QString, scope);
        UserDefaults defaults(TestEnvironment::makeTempDir("relative") + "/defaults.json");
        SmartFolder good;
        good.name = "Assoluta";
        good.scopePath = "/home/anna/Documenti";
        good.criteria = { criterion(Kind::nameContains, "fattura") };
        SmartFolder relative = good;
        // With an id of its own the copy can't be left out as a duplicate of the good folder, so
        // the scope is what decides.
        relative.id = QUuid::createUuid();
        relative.name = "Relativa";
        relative.scopePath = scope;
        QVERIFY(!SmartFolder::fromJson(relative.toJson()));
        const QString text
            = QString::fromUtf8(QJsonDocument(QJsonArray { good.toJson(), relative.toJson() }).toJson(QJsonDocument::Compact));
        defaults.setString(SmartFolderStore::key(), text);
        SmartFolderStore s(defaults);
        QCOMPARE(s.folders(), QList<SmartFolder> { good });
        QVERIFY(s.takeNotice());
        // Saving an unchanged folder is already a write, enough to have the original text put
        // aside.
        s.save(good);
        QCOMPARE(defaults.stringValue(SmartFolderStore::key() + ".unreadable"), text);
    }
};

BRIVEL_TEST_MAIN(TestSmartFolder)
#include "tst_smartfolder.moc"
