/*
 * Turns a byte count into a short Italian text by dividing by 1000 until the rounded number stays
 * below 1000, then trimming decimals that say nothing.
 */
#include "ByteCountFormatter.h"

#include "AppLocale.h"

#include <cmath>

QString ByteCountFormatter::file(qint64 bytes)
{
    if (bytes == 0)
        return QStringLiteral("Zero KB");
    const bool negative = bytes < 0;
    // Taken as a double, because the smallest qint64 has no positive counterpart to negate to.
    const double value = std::fabs(double(bytes));
    const QString sign = negative ? QStringLiteral("-") : QString();
    if (value < 1000)
        return sign + QStringLiteral("%1 byte").arg(qint64(value));

    static const char* units[] = { "KB", "MB", "GB", "TB", "PB", "EB" };
    double scaled = value / 1000.0;
    int unit = 0;
    // Round first, so 999 999 bytes reads "1 MB" and not "1000 KB".
    auto decimalsFor = [](int u) { return u == 0 ? 0 : (u == 1 ? 1 : 2); };
    // Stops at EB, the last unit. 999 999 gives 999.999, which rounds to 1000 with no decimals, so
    // it moves on to 0.999999 MB and prints as "1 MB".
    while (unit < 5) {
        const double factor = std::pow(10.0, decimalsFor(unit));
        if (std::round(scaled * factor) / factor < 1000.0)
            break;
        scaled /= 1000.0;
        ++unit;
    }
    QString number = AppLocale::current().toString(scaled, 'f', decimalsFor(unit));
    // "1,0 MB" reads better as "1 MB".
    const QChar comma = AppLocale::current().decimalPoint().at(0);
    // Zeros go only after a comma: "1,50" becomes "1,5", while "100" must keep its own.
    if (number.contains(comma)) {
        while (number.endsWith(QLatin1Char('0')))
            number.chop(1);
        if (number.endsWith(comma))
            number.chop(1);
    }
    return sign + number + QLatin1Char(' ') + QLatin1String(units[unit]);
}
