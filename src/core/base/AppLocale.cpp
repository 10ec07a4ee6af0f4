/*
 * Builds the Italian locale once, on first use, and returns copies.
 */
#include "AppLocale.h"

QLocale AppLocale::current()
{
    static const QLocale locale(QLocale::Italian, QLocale::Italy);
    return locale;
}
