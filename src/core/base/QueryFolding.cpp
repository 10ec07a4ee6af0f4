#include "QueryFolding.h"

#include <array>

namespace
{
QString foldedSlowly(const QString& text)
{
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    bool jamo = false;
    for (QChar c : decomposed) {
        const auto category = c.category();
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining || category == QChar::Mark_Enclosing)
            continue;
        jamo = jamo || (c.unicode() >= 0x1100 && c.unicode() < 0x1200);
        out.append(c);
    }
    // Decomposition takes a Hangul syllable apart into letters, which are no marks: joined
    // again, so that "하" is not found inside "한".
    if (jamo)
        out = out.normalized(QString::NormalizationForm_C);
    return out.toCaseFolded();
}

// The folded form of each Latin-1 character. A text made of them folds character by
// character: the compatibility decomposition of one never reaches into the next, and the
// marks it gives, which alone could be reordered, are all dropped.
const std::array<QString, 256>& latin1Folds()
{
    static const std::array<QString, 256> table = [] {
        std::array<QString, 256> t;
        for (int c = 0; c < 256; ++c)
            t[size_t(c)] = foldedSlowly(QString(QChar(char16_t(c))));
        return t;
    }();
    return table;
}

qsizetype longestLatin1Fold()
{
    static const qsizetype longest = [] {
        qsizetype n = 1;
        for (const QString& f : latin1Folds())
            n = std::max(n, f.size());
        return n;
    }();
    return longest;
}
} // namespace

QString QueryFolding::folded(const QString& text)
{
    // Names are mostly ASCII and Latin-1, folded many thousand times per keystroke by
    // quick select: those take a table instead of normalisation.
    char16_t widest = 0;
    for (QChar c : text)
        widest = std::max(widest, c.unicode());
    if (widest >= 0x100)
        return foldedSlowly(text);
    // Written straight into the string, long enough for the longest fold of every character.
    QString out(text.size() * (widest < 0x80 ? 1 : longestLatin1Fold()), Qt::Uninitialized);
    QChar* o = out.data();
    if (widest < 0x80) {
        for (QChar c : text) {
            const char16_t u = c.unicode();
            *o++ = QChar(char16_t(u >= 'A' && u <= 'Z' ? u + 32 : u));
        }
        return out;
    }
    const auto& table = latin1Folds();
    for (QChar c : text) {
        const QString& f = table[c.unicode()];
        for (QChar g : f)
            *o++ = g;
    }
    out.resize(o - out.constData());
    return out;
}

QString QueryFolding::trimBlanks(const QString& s)
{
    auto blank = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    qsizetype start = 0;
    qsizetype end = s.size();
    while (start < end && blank(s[start]))
        ++start;
    while (end > start && blank(s[end - 1]))
        --end;
    return s.mid(start, end - start);
}

bool QueryFolding::isEmptyQuery(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        if (c == U'\t')
            continue;
        const auto category = QChar::category(c);
        if (category != QChar::Separator_Space && category != QChar::Mark_NonSpacing && category != QChar::Mark_Enclosing)
            return false;
    }
    return true;
}
