/*
 * Builds a comparison key: compatibility decomposition splits accents from letters, marks are
 * dropped and the rest is case-folded, so "È" gives "e".
 */
#include "TextFolding.h"

QString TextFolding::folded(const QString& text)
{
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (QChar c : decomposed) {
        const auto category = c.category();
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining || category == QChar::Mark_Enclosing)
            continue;
        out.append(c);
    }
    return out.toCaseFolded();
}
