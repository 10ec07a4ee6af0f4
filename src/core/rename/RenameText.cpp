/*
 * Title-cases names and replaces text in them, working by code point rather than by UTF-16 unit.
 * titleCased() walks the words and asks titleCase() for each first letter. replaced() hands plain
 * ASCII to Qt; for other text it searches a decomposed and, if need be, case-folded copy, and maps
 * each hit back to offsets of the original, from which the result is assembled.
 */
#include "RenameText.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace
{
// The characters whose title case is more than one character (the unconditional title
// mappings of the Unicode character database's special casing). Every other character
// takes its one-character title case.
struct SpecialTitle {
    char32_t c;
    const char16_t* title;
};
// Must stay in ascending order of c, because titleCase() finds its entry by binary search.
constexpr SpecialTitle kSpecialTitles[] = {
    { 0x00DF, u"\u0053\u0073" },
    { 0x0149, u"\u02BC\u004E" },
    { 0x01F0, u"\u004A\u030C" },
    { 0x0390, u"\u0399\u0308\u0301" },
    { 0x03B0, u"\u03A5\u0308\u0301" },
    { 0x0587, u"\u0535\u0582" },
    { 0x1E96, u"\u0048\u0331" },
    { 0x1E97, u"\u0054\u0308" },
    { 0x1E98, u"\u0057\u030A" },
    { 0x1E99, u"\u0059\u030A" },
    { 0x1E9A, u"\u0041\u02BE" },
    { 0x1F50, u"\u03A5\u0313" },
    { 0x1F52, u"\u03A5\u0313\u0300" },
    { 0x1F54, u"\u03A5\u0313\u0301" },
    { 0x1F56, u"\u03A5\u0313\u0342" },
    { 0x1FB2, u"\u1FBA\u0345" },
    { 0x1FB4, u"\u0386\u0345" },
    { 0x1FB6, u"\u0391\u0342" },
    { 0x1FB7, u"\u0391\u0342\u0345" },
    { 0x1FC2, u"\u1FCA\u0345" },
    { 0x1FC4, u"\u0389\u0345" },
    { 0x1FC6, u"\u0397\u0342" },
    { 0x1FC7, u"\u0397\u0342\u0345" },
    { 0x1FD2, u"\u0399\u0308\u0300" },
    { 0x1FD3, u"\u0399\u0308\u0301" },
    { 0x1FD6, u"\u0399\u0342" },
    { 0x1FD7, u"\u0399\u0308\u0342" },
    { 0x1FE2, u"\u03A5\u0308\u0300" },
    { 0x1FE3, u"\u03A5\u0308\u0301" },
    { 0x1FE4, u"\u03A1\u0313" },
    { 0x1FE6, u"\u03A5\u0342" },
    { 0x1FE7, u"\u03A5\u0308\u0342" },
    { 0x1FF2, u"\u1FFA\u0345" },
    { 0x1FF4, u"\u038F\u0345" },
    { 0x1FF6, u"\u03A9\u0342" },
    { 0x1FF7, u"\u03A9\u0342\u0345" },
    { 0xFB00, u"\u0046\u0066" },
    { 0xFB01, u"\u0046\u0069" },
    { 0xFB02, u"\u0046\u006C" },
    { 0xFB03, u"\u0046\u0066\u0069" },
    { 0xFB04, u"\u0046\u0066\u006C" },
    { 0xFB05, u"\u0053\u0074" },
    { 0xFB06, u"\u0053\u0074" },
    { 0xFB13, u"\u0544\u0576" },
    { 0xFB14, u"\u0544\u0565" },
    { 0xFB15, u"\u0544\u056B" },
    { 0xFB16, u"\u054E\u0576" },
    { 0xFB17, u"\u0544\u056D" },
};

// A surrogate without its partner comes back as itself with one unit, so loops that step by
// `units` still move on and end.
char32_t codePointAt(const QString& s, qsizetype i, qsizetype* units)
{
    const QChar c = s.at(i);
    if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
        *units = 2;
        return QChar::surrogateToUcs4(c, s.at(i + 1));
    }
    *units = 1;
    return c.unicode();
}

void appendCodePoint(QString& out, char32_t c)
{
    out.append(QStringView(QChar::fromUcs4(c)));
}

bool isAscii(const QString& s)
{
    return std::all_of(s.cbegin(), s.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

// An accent or other mark that belongs to the character before it.
bool joinsPrevious(char32_t c)
{
    // Marks of combining class 0, such as the enclosing circle U+20DD, count as characters of
    // their own.
    return QChar::combiningClass(c) != 0;
}

QString caseFoldedEach(const QString& s)
{
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size();) {
        qsizetype units = 1;
        const char32_t c = codePointAt(s, i, &units);
        // Folds one character to one character, so "ß" stays "ß" and does not match "ss".
        appendCodePoint(out, QChar::toCaseFolded(c));
        i += units;
    }
    return out;
}

// The form in which two spellings of one text are equal: decomposed, and with letter case
// folded away when it does not count.
QString comparable(const QString& s, bool fold)
{
    const QString decomposed = s.normalized(QString::NormalizationForm_D);
    // Folding can disturb the canonical order, as U+0345, a mark, folds to the letter U+03B9; so
    // the result is normalized again.
    return fold ? caseFoldedEach(decomposed).normalized(QString::NormalizationForm_D) : decomposed;
}
} // namespace

QString RenameText::titleCase(char32_t c)
{
    // lower_bound gives the first entry not below c, which need not be c: for "a" it stops at
    // 0x00DF, the test fails and the one-character mapping gives "A".
    const auto special = std::lower_bound(std::begin(kSpecialTitles), std::end(kSpecialTitles), c,
        [](const SpecialTitle& entry, char32_t value) { return entry.c < value; });
    if (special != std::end(kSpecialTitles) && special->c == c)
        return QString::fromUtf16(special->title);
    QString out;
    appendCodePoint(out, QChar::toTitleCase(c));
    return out;
}

QString RenameText::titleCased(const QString& s)
{
    QString out;
    out.reserve(s.size());
    bool wordStart = true;
    for (qsizetype i = 0; i < s.size();) {
        qsizetype units = 1;
        const char32_t cp = codePointAt(s, i, &units);
        const QString unit = s.mid(i, units);
        if (QChar::isSpace(cp)) {
            wordStart = true;
            out += unit;
        } else if (wordStart && QChar::isLetter(cp)) {
            // Only a letter ends the wait for a word's start. In "2nd" the digit leaves wordStart
            // set, so "n" is raised; in "l'isola" the "l" clears it and the apostrophe does not
            // set it again.
            wordStart = false;
            out += titleCase(cp);
        } else {
            out += unit.toLower();
        }
        i += units;
    }
    return out;
}

QString RenameText::replaced(const QString& text, const QString& find, const QString& replacement, Qt::CaseSensitivity cs)
{
    if (find.isEmpty() || text.isEmpty())
        return text;
    // Nothing in ASCII has another spelling.
    if (isAscii(text) && isAscii(find))
        return QString(text).replace(find, replacement, cs);
    const bool fold = cs == Qt::CaseInsensitive;
    const QString needle = comparable(find, fold);
    if (needle.isEmpty())
        return text;

    // The text as a run of characters with their accents, each in its comparable form,
    // laid end to end. An offset of that form is known in the text where a character
    // begins, and inside a character only where the text already spells it decomposed.
    QString hay;
    hay.reserve(text.size() + text.size() / 2);
    std::vector<qsizetype> textAt; // the text's offset at each offset of `hay`, or -1
    std::vector<bool> starts; // whether a character begins there
    for (qsizetype i = 0; i < text.size();) {
        qsizetype units = 1;
        codePointAt(text, i, &units);
        qsizetype end = i + units;
        while (end < text.size()) {
            qsizetype more = 1;
            if (!joinsPrevious(codePointAt(text, end, &more)))
                break;
            end += more;
        }
        const QString character = text.mid(i, end - i);
        const QString form = comparable(character, fold);
        // Offsets inside the character carry over only if it was decomposed already and folding
        // kept its length. A decomposed "é" at i maps to i and i + 1; a precomposed one, a single
        // unit, maps to i and -1.
        const bool aligned = form.size() == character.size() && character.normalized(QString::NormalizationForm_D) == character;
        for (qsizetype k = 0; k < form.size(); ++k) {
            textAt.push_back(k == 0 ? i : aligned ? i + k : -1);
            starts.push_back(k == 0);
        }
        hay += form;
        i = end;
    }
    // One entry past the end, so that a match reaching the end of `hay` has a stop offset.
    textAt.push_back(text.size());
    starts.push_back(true);

    qsizetype units = 1;
    // A needle that begins with a mark may start inside a character, and one that ends with a mark
    // may stop inside one.
    const bool freeStart = joinsPrevious(codePointAt(needle, 0, &units));
    qsizetype last = needle.size() - 1;
    if (last > 0 && needle.at(last).isLowSurrogate() && needle.at(last - 1).isHighSurrogate())
        --last;
    const bool freeEnd = joinsPrevious(codePointAt(needle, last, &units));

    QString out;
    qsizetype copied = 0;
    bool any = false;
    for (qsizetype from = 0;;) {
        const qsizetype at = hay.indexOf(needle, from);
        if (at < 0)
            break;
        const qsizetype end = at + needle.size();
        const qsizetype begin = textAt[size_t(at)];
        const qsizetype stop = textAt[size_t(end)];
        // With a precomposed "café", textAt is 0, 1, 2, 3, -1, 4. Finding "e" hits 3 to 4, where
        // stop is -1, and is refused; finding "é" hits 3 to 5 and replaces text offsets 3 to 4.
        if (begin < copied || begin < 0 || stop < 0 || (!starts[size_t(at)] && !freeStart)
            || (!starts[size_t(end)] && !freeEnd)) {
            // Moves one unit only, as a valid match may overlap the refused one.
            from = at + 1;
            continue;
        }
        out += QStringView(text).mid(copied, begin - copied);
        out += replacement;
        copied = stop;
        any = true;
        // Goes on behind the match, so matches never overlap, and the replacement, which is not in
        // `hay`, is not searched.
        from = end;
    }
    if (!any)
        return text;
    out += QStringView(text).mid(copied);
    return out;
}
