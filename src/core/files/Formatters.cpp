/*
 * Shows valid times in local time; invalid ones give an empty string.
 */
#include "Formatters.h"

#include "core/base/AppLocale.h"

QLocale Formatters::dateLocale()
{
    // Initialised once, even if threads race here.
    static const QLocale locale = AppLocale::current();
    return locale;
}

QString Formatters::date(const QDateTime& dateTime)
{
    if (!dateTime.isValid())
        return {};
    return dateLocale().toString(dateTime.toLocalTime(), QLocale::ShortFormat);
}
