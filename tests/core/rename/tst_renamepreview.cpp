/*
 * Checks the batch rename preview: rules are applied in order to each item's name, and each new
 * name is then judged without anything being renamed. Small builder functions make the rules, and
 * the main table feeds them, with the items and the files standing beside them, to one test that
 * creates real files, reads their facts with MultiRename::sources and passes these to
 * MultiRename::preview. Results come back in the order of the items, and are flattened to short
 * texts so that a whole batch compares as one string list. The other tests build sources by hand,
 * often on a folder that does not exist, to fix the time budget, list order or dates, or check the
 * facts that sources reads from the disk.
 */
#include "TestEnvironment.h"

#include "core/rename/MultiRename.h"

#include <QDir>

// Table cells are stored through Qt's meta-type system, so a list of rules needs a meta-type to
// serve as a column and be read back by QFETCH.
Q_DECLARE_METATYPE(QList<RenameRule>)

namespace
{
using Kind = RenameRule::Kind;
using Target = RenameRule::Target;
using Position = RenameRule::Position;

// Sets every search field of the rule, so "by default" in the rows below means the defaults of
// these parameters: the stem only, literal text, letter case ignored.
RenameRule replace(
    const QString& find, const QString& with, Target target = Target::name, bool regex = false, bool caseSensitive = false)
{
    RenameRule r(Kind::replace);
    r.find = find;
    r.replacement = with;
    r.target = target;
    r.useRegex = regex;
    r.caseSensitive = caseSensitive;
    return r;
}

// The index matters with Position::index only; the rows that add a prefix or suffix leave it at 0.
RenameRule insert(const QString& text, Position position, qint64 index = 0)
{
    RenameRule r(Kind::insert);
    r.text = text;
    r.position = position;
    r.index = index;
    return r;
}

// Digits is the least width of the number, sign included. As prefix or suffix the number is set
// off from the name by a space ("a 001"); at an index it goes in bare ("ab7cd").
RenameRule counter(qint64 start, qint64 step, qint64 digits, Position position = Position::suffix, qint64 index = 0)
{
    RenameRule r(Kind::counter);
    r.index = index;
    r.start = start;
    r.step = step;
    r.digits = digits;
    r.position = position;
    return r;
}

RenameRule caseRule(RenameRule::CaseMode mode, Target target = Target::name)
{
    RenameRule r(Kind::caseChange);
    r.caseMode = mode;
    r.target = target;
    return r;
}

// Counts from both ends: first characters go from the start and last from the end, so
// removeRule(1, 1) strips one at each side.
RenameRule removeRule(qint64 first, qint64 last, Target target = Target::name)
{
    RenameRule r(Kind::remove);
    r.removeFirst = first;
    r.removeLast = last;
    r.target = target;
    return r;
}

RenameRule extension(const QString& ext)
{
    RenameRule r(Kind::changeExtension);
    r.newExtension = ext;
    return r;
}

// Takes the rule by value, so the switched-off rule is a copy and any builder's result can be
// wrapped in place.
RenameRule disabled(RenameRule r)
{
    r.enabled = false;
    return r;
}

// "name" and "status" of each result in one text: "b.txt ok", "a.txt =", or the message.
QStringList describe(const QList<RenameResult>& results)
{
    QStringList out;
    for (const RenameResult& r : results) {
        QString status;
        switch (r.status.kind) {
        case RenameStatus::Kind::ok:
            status = QStringLiteral("ok");
            break;
        case RenameStatus::Kind::unchanged:
            status = QStringLiteral("=");
            break;
        // Every other kind shows its message, so the rows pin the exact wording as well as the
        // verdict.
        default:
            status = r.status.message;
        }
        // The space is added even when the new name is empty, which is why that row expects a text
        // starting with a space.
        out << r.newName + QLatin1Char(' ') + status;
    }
    return out;
}
} // namespace

// What the rules make of names and how the new names are judged, on real folders: each
// row creates its items (a trailing "/" makes a folder) and the items outside the batch.
class RenamePreviewTest : public QObject
{
    Q_OBJECT
private slots:
    void preview_data()
    {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QStringList>("others");
        QTest::addColumn<QList<RenameRule>>("rules");
        QTest::addColumn<QStringList>("expected");
        // How many rules the preview must report as unusable. When it is not 0, the broken rule
        // has to be the first of the row, since its id is the one looked up.
        QTest::addColumn<int>("invalidRules");
        using L = QList<RenameRule>;
        const QStringList none;

        QTest::newRow("no rule") << QStringList { "a.txt", "b" } << none << L {} << QStringList { "a.txt =", "b =" } << 0;
        QTest::newRow("disabled rule is skipped")
            << QStringList { "a.txt" } << none << L { disabled(insert("x", Position::prefix)) } << QStringList { "a.txt =" } << 0;
        // The extension starts at the last dot: "report.final.pdf" splits into "report.final" and
        // "pdf", and only the second part is searched.
        QTest::newRow("extension only") << QStringList { "report.final.pdf" } << none
                                        << L { replace("pdf", "PDF", Target::fileExtension) }
                                        << QStringList { "report.final.PDF ok" } << 0;
        QTest::newRow("stem has no pdf") << QStringList { "report.final.pdf" } << none << L { replace("pdf", "PDF") }
                                         << QStringList { "report.final.pdf =" } << 0;
        QTest::newRow("both parts each") << QStringList { "ab.ab" } << none << L { replace("a", "x", Target::both) }
                                         << QStringList { "xb.xb ok" } << 0;
        QTest::newRow("case-insensitive by default")
            << QStringList { "Foto FOTO foto" } << none << L { replace("foto", "img") } << QStringList { "img img img ok" } << 0;
        QTest::newRow("case-sensitive") << QStringList { "Foto FOTO foto" } << none
                                        << L { replace("foto", "img", Target::name, false, true) }
                                        << QStringList { "Foto FOTO img ok" } << 0;
        // Spaces and dots around the typed extension are dropped, so " . txt. " counts as "txt"
        // and no doubled dot appears.
        QTest::newRow("new extension trimmed")
            << QStringList { "a.md" } << none << L { extension(" . txt. ") } << QStringList { "a.txt ok" } << 0;
        // An empty extension takes the dot away too: "a.md" becomes "a", not "a.".
        QTest::newRow("empty extension") << QStringList { "a.md" } << none << L { extension("") } << QStringList { "a ok" } << 0;
        // A folder's name is all stem, so ".2024" is no extension: the rule aimed at extensions
        // finds nothing to change, and the one that sets an extension does not add ".jpg".
        QTest::newRow("folder keeps whole name")
            << QStringList { "Photos.2024/" } << none
            << L { caseRule(RenameRule::CaseMode::upper, Target::fileExtension), extension("jpg") }
            << QStringList { "Photos.2024 =" } << 0;
        // A leading dot does not separate an extension. The stem is the whole ".bashrc", and the
        // new extension is added after it.
        QTest::newRow("dot file has no extension")
            << QStringList { ".bashrc" } << none << L { extension("txt") } << QStringList { ".bashrc.txt ok" } << 0;
        QTest::newRow("counter") << QStringList { "a", "b", "c" } << none << L { counter(1, 1, 3) }
                                 << QStringList { "a 001 ok", "b 002 ok", "c 003 ok" } << 0;
        // The sign uses one of the three places: the second item gets 0 + 1 * -1 = -1, written
        // "-01" and not "-001".
        QTest::newRow("counter negative") << QStringList { "x", "y" } << none << L { counter(0, -1, 3) }
                                          << QStringList { "x 000 ok", "y -01 ok" } << 0;
        // Removing five characters from "abc" empties the stem without error. With nothing left to
        // set the number off from, the counter adds no space: "01.txt", not "01 .txt".
        QTest::newRow("counter prefix on empty stem")
            << QStringList { "abc.txt" } << none << L { removeRule(5, 0), counter(1, 1, 2, Position::prefix) }
            << QStringList { "01.txt ok" } << 0;
        QTest::newRow("counter at index") << QStringList { "abcd" } << none << L { counter(7, 1, 1, Position::index, 2) }
                                          << QStringList { "ab7cd ok" } << 0;
        // An index beyond the name is clamped to its end, and a negative one, in the next row, to
        // its start; neither is an error nor counts from the end.
        QTest::newRow("insert past the end")
            << QStringList { "ab" } << none << L { insert("X", Position::index, 10) } << QStringList { "abX ok" } << 0;
        QTest::newRow("insert at negative") << QStringList { "ab" } << none << L { insert("X", Position::index, -3) }
                                            << QStringList { "Xab ok" } << 0;
        // Each "é" here is two code units, "e" and a combining accent, but one character to the
        // user. Index 1 therefore falls after the first accent; counting code units would put the
        // dash between the letter and its accent.
        QTest::newRow("insert counts characters")
            << QStringList { "e\u0301e\u0301.txt" } << none << L { insert("-", Position::index, 1) }
            << QStringList { "e\u0301-e\u0301.txt ok" } << 0;
        // The thumb with its skin tone is two code points and four UTF-16 units, yet goes as one
        // character. Counting units would cut it and leave broken text in the name.
        QTest::newRow("remove counts characters")
            << QStringList { "👍🏽ab👍🏽.txt" } << none << L { removeRule(1, 1) } << QStringList { "ab.txt ok" } << 0;
        // Each part loses two characters from either end. "abc" and "txt" have three each, so both
        // end up empty, the dot goes with them, and an empty name is refused.
        QTest::newRow("remove more than there is")
            << QStringList { "abc.txt" } << none << L { removeRule(2, 2, Target::both) } << QStringList { " Nome vuoto" } << 0;
        // An empty stem alone is no error: ".txt" is still a valid name, unlike the fully empty
        // one above.
        QTest::newRow("stem removed keeps extension")
            << QStringList { "abc.txt" } << none << L { removeRule(3, 0) } << QStringList { ".txt ok" } << 0;
        // An apostrophe does not start a new word, so "isola" stays small, but a digit does not
        // shield the letter after it: "2nd" gives "2Nd". The double space is kept.
        QTest::newRow("title case") << QStringList { "l'isola BELLA  2nd.txt" } << none
                                    << L { caseRule(RenameRule::CaseMode::title) } << QStringList { "L'isola Bella  2Nd.txt ok" }
                                    << 0;
        // Title case is not upper case: "ß" has the title form "Ss", a digraph its own
        // title-case letter, a ligature its first letter in capitals only.
        QTest::newRow("title case, full mapping")
            << QStringList { "ßach ǆemal ﬁsh ǉubav.txt" } << none << L { caseRule(RenameRule::CaseMode::title) }
            << QStringList { "Ssach ǅemal Fish ǈubav.txt ok" } << 0;
        // The digraph is already in its title form, so nothing changes. Plain upper-casing would
        // turn it into the all-capitals letter and report a rename.
        QTest::newRow("title case of a title-case digraph")
            << QStringList { "ǅemal.txt" } << none << L { caseRule(RenameRule::CaseMode::title) } << QStringList { "ǅemal.txt =" }
            << 0;
        // Only the first letter of the name is raised: "ßach" stays as it is in second place and
        // becomes "Ssach" when it comes first.
        QTest::newRow("sentence case, full mapping")
            << QStringList { "ǆemal ßach.txt", "ßach.txt" } << none << L { caseRule(RenameRule::CaseMode::sentence) }
            << QStringList { "ǅemal ßach.txt ok", "Ssach.txt ok" } << 0;
        // With both parts as target each is a sentence of its own, so the extension gets its own
        // capital: "TXT" becomes "Txt", not "txt".
        QTest::newRow("sentence case") << QStringList { "hELLO World.TXT" } << none
                                       << L { caseRule(RenameRule::CaseMode::sentence, Target::both) }
                                       << QStringList { "Hello world.Txt ok" } << 0;
        // Upper-casing can lengthen a name: "ß" turns into two letters, so the mapping can't be
        // done character for character.
        QTest::newRow("upper unicode") << QStringList { "straße.txt" } << none << L { caseRule(RenameRule::CaseMode::upper) }
                                       << QStringList { "STRASSE.txt ok" } << 0;
        QTest::newRow("lower unicode") << QStringList { "ÉCOLE.TXT" } << none
                                       << L { caseRule(RenameRule::CaseMode::lower, Target::both) }
                                       << QStringList { "école.txt ok" } << 0;
        // A search typed with a precomposed "é" finds a decomposed one and the reverse;
        // the rest of the name keeps its own spelling.
        QTest::newRow("composed search, decomposed name")
            << QStringList { "cafe\u0301 bar.txt" } << none << L { replace("caf\u00e9", "tea") }
            << QStringList { "tea bar.txt ok" } << 0;
        QTest::newRow("decomposed search, composed name")
            << QStringList { "caf\u00e9 bar.txt" } << none << L { replace("cafe\u0301", "tea") }
            << QStringList { "tea bar.txt ok" } << 0;
        // Both spellings of "café" are replaced, while the "été" between them keeps its mix of one
        // decomposed and one composed "é". Normalizing the whole name before the search would lose
        // that.
        QTest::newRow("the rest keeps its spelling")
            << QStringList { "cafe\u0301-e\u0301t\u00e9-caf\u00e9.txt" } << none << L { replace("caf\u00e9", "bar") }
            << QStringList { "bar-e\u0301t\u00e9-bar.txt ok" } << 0;
        QTest::newRow("composed search ignoring case")
            << QStringList { "CAFE\u0301.txt" } << none << L { replace("caf\u00e9", "tea") } << QStringList { "tea.txt ok" } << 0;
        QTest::newRow("composed search with case")
            << QStringList { "CAFE\u0301.txt" } << none << L { replace("caf\u00e9", "tea", Target::name, false, true) }
            << QStringList { "CAFE\u0301.txt =" } << 0;
        // In the decomposed name the "e" under the accent is a code unit of its own, but a plain
        // "e" must not match it, or the accent would land on the "o". Both spellings give the same
        // outcome: only the last, bare "e" changes.
        QTest::newRow("a letter never takes the letter of an accented one")
            << QStringList { "cafe\u0301 e.txt", "caf\u00e9 e.txt" } << none << L { replace("e", "o") }
            << QStringList { "cafe\u0301 o.txt ok", "caf\u00e9 o.txt ok" } << 0;
        // The two names look alike but differ in code units, so the result counts as a rename and
        // not as unchanged.
        QTest::newRow("a new spelling is a new name")
            << QStringList { "cafe\u0301.txt" } << none << L { replace("caf\u00e9", "caf\u00e9") }
            << QStringList { "caf\u00e9.txt ok" } << 0;
        // A search made of the combining accent alone does match inside a character, which lets a
        // user strip accents from decomposed names.
        QTest::newRow("an accent alone") << QStringList { "cafe\u0301.txt" } << none << L { replace("\u0301", "") }
                                         << QStringList { "cafe.txt ok" } << 0;
        QTest::newRow("extension too") << QStringList { "a.caf\u00e9" } << none
                                       << L { replace("cafe\u0301", "txt", Target::fileExtension) } << QStringList { "a.txt ok" }
                                       << 0;
        // Text that is not Unicode (a lone surrogate, as a damaged preset may hold) has no
        // name on disk: writing it would give another name.
        QTest::newRow("lone surrogate") << QStringList { "a.txt" } << none
                                        << L { insert(QString(QChar(0xD800)), Position::suffix) }
                                        << QStringList { QStringLiteral("a") + QChar(0xD800)
                                               + QStringLiteral(".txt Contiene caratteri non validi") }
                                        << 0;
        QTest::newRow("lone low surrogate in a replacement")
            << QStringList { "a.txt" } << none << L { replace("a", QString(QChar(0xDC00)) + "b") }
            << QStringList { QString(QChar(0xDC00)) + QStringLiteral("b.txt Contiene caratteri non validi") } << 0;
        QTest::newRow("a surrogate pair is fine")
            << QStringList { "a.txt" } << none << L { insert(QStringLiteral("\U0001F600"), Position::suffix) }
            << QStringList { QStringLiteral("a\U0001F600.txt ok") } << 0;
        // An expression on which the engine gives up is an error of that name, never a
        // name left silently as it was.
        QTest::newRow("runaway nested quantifier")
            << QStringList { QString(30, 'a') + "b.txt", "ciao.txt" } << none << L { replace("(a+)+$", "x", Target::name, true) }
            << QStringList { QString(30, 'a') + "b.txt espressione troppo complessa", "ciao.txt =" } << 0;
        // The closing "!" keeps the expression from matching, so the engine tries the many ways to
        // split the words before it could fail. "uno due" matches at once, which shows that giving
        // up on one name leaves the others alone.
        QTest::newRow("runaway words")
            << QStringList { "uno due tre quattro cinque sei sette otto nove dieci undici!", "uno due" } << none
            << L { replace("^(\\w+\\s?)+$", "x", Target::name, true) }
            << QStringList { "uno due tre quattro cinque sei sette otto nove dieci undici! espressione troppo complessa", "x ok" }
            << 0;
        QTest::newRow("regex groups") << QStringList { "12-34.txt" } << none
                                      << L { replace("(\\d+)-(\\d+)", "$2_$1", Target::name, true) }
                                      << QStringList { "34_12.txt ok" } << 0;
        // The template reads "\$1$10$$x". The escaped "$" is literal and leaves "$1"; with a
        // single group, "$10" is group 1 followed by "0", giving "a0"; "$$" has no special meaning
        // and stays. Together with the untouched "b" that makes "$1a0$$xb".
        QTest::newRow("regex template escapes")
            << QStringList { "ab.txt" } << none << L { replace("(a)", "\\$1$10$$x", Target::name, true) }
            << QStringList { "$1a0$$xb.txt ok" } << 0;
        QTest::newRow("regex case-insensitive")
            << QStringList { "IMG_1.jpg" } << none << L { replace("^img_", "foto ", Target::name, true) }
            << QStringList { "foto 1.jpg ok" } << 0;
        // A broken expression is skipped and reported, and does not stop the batch: the rule after
        // it still adds its "!" to both names.
        QTest::newRow("regex that does not compile") << QStringList { "a(b.txt", "c.txt" } << none
                                                     << L { replace("(", "x", Target::name, true), insert("!", Position::suffix) }
                                                     << QStringList { "a(b!.txt ok", "c!.txt ok" } << 1;
        // As a regular expression an empty search would match at every position, so it has to be
        // treated as no rule at all.
        QTest::newRow("empty search is no rule")
            << QStringList { "a.txt" } << none << L { replace("", "x", Target::name, true) } << QStringList { "a.txt =" } << 0;
        QTest::newRow("case-only change") << QStringList { "readme.md" } << none << L { caseRule(RenameRule::CaseMode::upper) }
                                          << QStringList { "README.md ok" } << 0;
        // Someone else's README.md beside readme.md: the volume tells them apart, so the
        // name is taken.
        QTest::newRow("case-only change onto another file")
            << QStringList { "readme.md" } << QStringList { "README.md" } << L { caseRule(RenameRule::CaseMode::upper) }
            << QStringList { "README.md Esiste già un file con questo nome" } << 0;
        // Rules run one after the other on the same name, so "#" keeps the two apart: "a" goes to
        // "#" and then "b", while "b" goes to "a" after the first rule has passed. Each new name
        // is held by an item that itself moves away, so neither counts as taken.
        QTest::newRow("swap") << QStringList { "a.txt", "b.txt" } << none
                              << L { replace("a", "#"), replace("b", "a"), replace("#", "b") }
                              << QStringList { "b.txt ok", "a.txt ok" } << 0;
        // The order matters: a letter is handed out only after the rule that searches for it has
        // run. Thus "c" becomes "a" once the "a" rule is past, and "b" becomes "c" once the "c"
        // rule is.
        QTest::newRow("cycle") << QStringList { "a.txt", "b.txt", "c.txt" } << none
                               << L { replace("^a$", "#", Target::name, true), replace("^c$", "a", Target::name, true),
                                      replace("^b$", "c", Target::name, true), replace("#", "b") }
                               << QStringList { "b.txt ok", "c.txt ok", "a.txt ok" } << 0;
        // Both items are marked, not just the second, since neither has a better claim to the
        // name.
        QTest::newRow("same new name") << QStringList { "a1.txt", "a2.txt" } << none
                                       << L { replace("\\d", "", Target::name, true) }
                                       << QStringList { "a.txt Nome duplicato nella lista", "a.txt Nome duplicato nella lista" }
                                       << 0;
        // Within the batch names are compared without regard to letter case, so "x.TXT" clashes
        // with "x.txt". The item that keeps its name is not blamed; only the one that moves onto
        // it is.
        QTest::newRow("same name ignoring case") << QStringList { "x.txt", "y.TXT" } << none << L { replace("y", "x") }
                                                 << QStringList { "x.txt =", "x.TXT Nome duplicato nella lista" } << 0;
        QTest::newRow("taken outside the batch") << QStringList { "a.txt" } << QStringList { "b.txt" } << L { replace("a", "b") }
                                                 << QStringList { "b.txt Esiste già un file con questo nome" } << 0;
        // The trailing "@" makes a link to nothing. A check that followed the link would find no
        // file, but the link itself holds the name.
        QTest::newRow("taken by a dangling link")
            << QStringList { "a.txt" } << QStringList { "b.txt@" } << L { replace("a", "b") }
            << QStringList { "b.txt Esiste già un file con questo nome" } << 0;
        // ".*" matches the whole stem and then once more the empty text at its end, so each stem
        // becomes "xx". The equal names are no duplicates because they stand in different folders.
        QTest::newRow("different folders") << QStringList { "d1/a.txt", "d2/b.txt" } << none
                                           << L { replace(".*", "x", Target::name, true) }
                                           << QStringList { "xx.txt ok", "xx.txt ok" } << 0;
        QTest::newRow("slash") << QStringList { "a" } << none << L { insert("/b", Position::suffix) }
                               << QStringList { "a/b Contiene «/»" } << 0;
        // The NUL goes in as a QChar because a plain string literal would end at it.
        QTest::newRow("nul") << QStringList { "a" } << none << L { insert(QString(QChar(0)), Position::suffix) }
                             << QStringList { QStringLiteral("a") + QChar(0) + QStringLiteral(" Nome non valido") } << 0;
        QTest::newRow("dot dot") << QStringList { "a" } << none << L { replace("a", "..") }
                                 << QStringList { ".. Nome non valido" } << 0;
        // The limit is 255 bytes for the whole name: "a" plus 254 letters just fits, and one
        // letter more in the next row does not.
        QTest::newRow("255 bytes") << QStringList { "a" } << none << L { insert(QString(254, 'x'), Position::suffix) }
                                   << QStringList { "a" + QString(254, 'x') + " ok" } << 0;
        QTest::newRow("256 bytes") << QStringList { "a" } << none << L { insert(QString(255, 'x'), Position::suffix) }
                                   << QStringList { "a" + QString(255, 'x') + " Nome troppo lungo" } << 0;
        // Length is measured in UTF-8 bytes: 128 characters of two bytes each make 256, over the
        // limit although the character count is far below it.
        QTest::newRow("128 two-byte characters")
            << QStringList { "é" } << none << L { insert(QString(127, QChar(0xE9)), Position::suffix) }
            << QStringList { QString(128, QChar(0xE9)) + " Nome troppo lungo" } << 0;
    }
    void preview()
    {
        QFETCH(QStringList, items);
        QFETCH(QStringList, others);
        QFETCH(QList<RenameRule>, rules);
        QFETCH(QStringList, expected);
        QFETCH(int, invalidRules);
        // Each row gets a folder of its own, so files left by an earlier row can't take a name.
        const QString root = TestEnvironment::makeTempDir();
        QList<QUrl> urls;
        for (const QString& item : items) {
            const QString path = root + QLatin1Char('/') + item;
            if (item.endsWith(QLatin1Char('/'))) {
                QVERIFY(QDir().mkpath(path));
                // The slash only marks the item as a folder in the table. It is cut from the path,
                // since a URL ending in a slash has an empty file name.
                urls << QUrl::fromLocalFile(path.chopped(1));
            } else {
                TestEnvironment::writeFile(path, "x");
                urls << QUrl::fromLocalFile(path);
            }
        }
        for (const QString& other : others) {
            if (other.endsWith(QLatin1Char('@')))
                QVERIFY(QFile::link(root + QStringLiteral("/nowhere"), root + QLatin1Char('/') + other.chopped(1)));
            else
                TestEnvironment::writeFile(root + QLatin1Char('/') + other, "y");
        }
        // Comes after all files are made: sources reads the items' facts from the disk, and the
        // preview looks for names already taken there.
        const auto preview = MultiRename::preview(MultiRename::sources(urls), rules, QDateTime::currentDateTime());
        QCOMPARE(describe(preview.results), expected);
        QCOMPARE(preview.invalidRules.size(), invalidRules);
        if (invalidRules)
            QVERIFY(preview.invalidRules.contains(rules.first().id));
    }

    // Past its time a name is given up on, whatever the expression; a rule without a
    // regular expression takes no time worth counting. A cancelled preview ends at once.
    void timeBudgetPerName()
    {
        // Hand-made sources on a missing folder need no files, so only the rules and the time
        // budget decide the outcome.
        QList<RenameSource> sources;
        for (int i = 0; i < 3; ++i)
            sources << RenameSource(QUrl::fromLocalFile(QStringLiteral("/nonexistent-folder/a%1.txt").arg(i)));
        MultiRename::PreviewControl spent;
        // With no time at all even the simple search for "a" is over budget, so the outcome does
        // not depend on the speed of the machine.
        spent.budgetPerName = std::chrono::nanoseconds(0);
        const auto regex = MultiRename::preview(sources, { replace("a", "b", Target::name, true) }, QDateTime(), spent);
        QCOMPARE(describe(regex.results),
            QStringList({ "a0.txt espressione troppo complessa", "a1.txt espressione troppo complessa",
                "a2.txt espressione troppo complessa" }));
        // The same zero budget does not touch a literal search, so all three names are made as
        // usual.
        const auto plain = MultiRename::preview(sources, { replace("a", "b") }, QDateTime(), spent);
        QCOMPARE(describe(plain.results), QStringList({ "b0.txt ok", "b1.txt ok", "b2.txt ok" }));

        std::atomic_bool cancelled = true;
        MultiRename::PreviewControl stopped;
        stopped.cancelled = &cancelled;
        QList<RenameSource> many;
        // Thirty "a" before a "b" make the expression below run away on every name, so a preview
        // that ignored the flag would spend its budget 300 times over.
        for (int i = 0; i < 300; ++i)
            many << RenameSource(QUrl::fromLocalFile(QStringLiteral("/nonexistent-folder/%1b%2").arg(QString(30, 'a')).arg(i)));
        const auto ended = MultiRename::preview(many, { replace("(a+)+$", "x", Target::name, true) }, QDateTime(), stopped);
        // There is still one result per source, so callers can keep pairing the two lists by
        // index; what those results hold is not checked here.
        QCOMPARE(ended.results.size(), many.size());
    }

    // In a folder of many renamed items the folder is read once instead of asking for
    // every new name, and the names are made and checked in slices side by side: what
    // stands there must still be found wherever it falls, a link that leads nowhere and
    // a name held under another letter case (on a volume that tells cases apart) too.
    void existenceInABigFolder()
    {
        const QString root = TestEnvironment::makeTempDir();
        QList<QUrl> urls;
        for (int i = 0; i < 5000; ++i) {
            // Four digits with leading zeros, so that "f0007.txt" turns into exactly the
            // "g0007.txt" made below.
            const QString path = root + QStringLiteral("/f%1.txt").arg(i, 4, 10, QLatin1Char('0'));
            TestEnvironment::writeFile(path, "x");
            urls << QUrl::fromLocalFile(path);
        }
        TestEnvironment::writeFile(root + QStringLiteral("/g0007.txt"), "y");
        // Differs from the new name "g0008.txt" in letter case only. It must not block that name,
        // which is why 8 is missing from the conflicts expected below.
        TestEnvironment::writeFile(root + QStringLiteral("/G0008.txt"), "y");
        TestEnvironment::writeFile(root + QStringLiteral("/g4321.txt"), "y");
        QVERIFY(QFile::link(root + QStringLiteral("/nowhere"), root + QStringLiteral("/g0009.txt")));
        const auto preview
            = MultiRename::preview(MultiRename::sources(urls), { replace("f", "g") }, QDateTime::currentDateTime());
        // Every result is checked, not just the special ones, so a slice put together in the wrong
        // order or a false conflict shows up too.
        for (int i = 0; i < 5000; ++i) {
            const RenameStatus expected = i == 7 || i == 9 || i == 4321
                ? RenameStatus::conflict(QStringLiteral("Esiste già un file con questo nome"))
                : RenameStatus::ok();
            QCOMPARE(preview.results.at(i).status, expected);
            QCOMPARE(preview.results.at(i).newName, QStringLiteral("g%1.txt").arg(i, 4, 10, QLatin1Char('0')));
        }
    }

    // The counter numbers by the place in the list given, whatever the names.
    void counterFollowsListOrder()
    {
        QList<RenameSource> sources;
        // The names run from "z" down to "q", the reverse of alphabetical order. A preview that
        // sorted them would give "z" the number 010 instead of 001.
        for (int i = 0; i < 10; ++i)
            sources << RenameSource(QUrl::fromLocalFile(QStringLiteral("/nonexistent-folder/%1").arg(QChar('z' - i))));
        const auto preview = MultiRename::preview(sources, { counter(1, 1, 3) }, QDateTime::currentDateTime());
        QCOMPARE(preview.results.first().newName, QStringLiteral("z 001"));
        QCOMPARE(preview.results.at(9).newName, QStringLiteral("q 010"));
    }

    void dates_data()
    {
        // The enum travels as an int, so it needs no meta-type of its own; the test casts it back.
        QTest::addColumn<int>("source");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("expected");
        QTest::newRow("modified") << int(RenameRule::DateSource::modified) << "yyyy-MM-dd"
                                  << "2024-03-05 - foto.jpg";
        QTest::newRow("created") << int(RenameRule::DateSource::created) << "dd MMM yyyy"
                                 << "foto.jpg";
        QTest::newRow("now") << int(RenameRule::DateSource::now) << "yyyyMMdd HH.mm"
                             << "20261216 09.30 - foto.jpg";
    }
    void dates()
    {
        QFETCH(int, source);
        QFETCH(QString, format);
        QFETCH(QString, expected);
        // Position is left at its default, which puts the date in front of the name, followed by "
        // - ".
        RenameRule rule(Kind::date);
        rule.dateSource = RenameRule::DateSource(source);
        rule.dateFormat = format;
        // No creation date: the rule leaves the name alone.
        const RenameSource item(QUrl::fromLocalFile(QStringLiteral("/nonexistent-folder/foto.jpg")), false,
            QDateTime(QDate(2024, 3, 5), QTime(23, 59)), std::nullopt, 10);
        // "Now" is an argument and not read from the clock, so the expected text can be fixed: 16
        // December 2026 at 9:30 gives "20261216 09.30".
        const auto preview = MultiRename::preview({ item }, { rule }, QDateTime(QDate(2026, 12, 16), QTime(9, 30)));
        QCOMPARE(preview.results.first().newName, expected);
    }

    void unreadableItemHasNoFacts()
    {
        // An item that can't be read still yields a source, with its name taken from the URL, so
        // the list keeps its length and order.
        const auto sources
            = MultiRename::sources({ QUrl::fromLocalFile(TestEnvironment::root() + QStringLiteral("/missing.txt")) });
        QCOMPARE(sources.size(), 1);
        QVERIFY(!sources.first().isDirectory);
        // Unknown dates are empty optionals and not some zero date, which lets a date rule leave
        // such a name alone.
        QVERIFY(!sources.first().modified && !sources.first().created);
        QCOMPARE(sources.first().size, 0);
        QCOMPARE(sources.first().name, QStringLiteral("missing.txt"));
    }

    void factsOfRealItems()
    {
        const QString root = TestEnvironment::makeTempDir();
        TestEnvironment::writeFile(root + QStringLiteral("/f.bin"), QByteArray(1234, 'x'));
        QFile f(root + QStringLiteral("/f.bin"));
        // Setting the time needs an open file, and ReadWrite opens it without truncating;
        // WriteOnly alone would empty it and break the size check below.
        QVERIFY(f.open(QIODevice::ReadWrite));
        const QDateTime when(QDate(2020, 1, 2), QTime(3, 4, 5));
        QVERIFY(f.setFileTime(when, QFileDevice::FileModificationTime));
        f.close();
        // The folder holding the file serves as the second item, so one call covers both a file
        // and a directory.
        const auto sources
            = MultiRename::sources({ QUrl::fromLocalFile(root + QStringLiteral("/f.bin")), QUrl::fromLocalFile(root) });
        QCOMPARE(sources.at(0).size, 1234);
        QCOMPARE(sources.at(0).modified, std::optional(when));
        QVERIFY(!sources.at(0).isDirectory);
        QVERIFY(sources.at(1).isDirectory);
    }
};

BRIVEL_TEST_MAIN(RenamePreviewTest)
#include "tst_renamepreview.moc"
