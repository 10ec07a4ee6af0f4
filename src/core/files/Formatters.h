#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// The shared date format of the file views: short date and short time, in the locale
// the program shows dates in (fixed when first used, for the whole run).
namespace Formatters
{
QString date(const QDateTime& dateTime);
QLocale dateLocale();
} // namespace Formatters
