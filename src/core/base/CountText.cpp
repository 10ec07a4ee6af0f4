/*
 * Picks the singular only for exactly 1; zero and negative counts take the plural.
 */
#include "CountText.h"

QString CountText::of(qint64 n, const QString& one, const QString& many)
{
    const QString& text = n == 1 ? one : many;
    return text.contains(QLatin1String("%1")) ? text.arg(n) : text;
}
