#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// Dates written by a Unicode date pattern ("yyyy-MM-dd", "dd MMM yyyy", "EEEE d MMMM"):
// the letters people type in rename rules and exchange in presets. Qt's own format
// letters mean other things ("ddd" is a weekday there), so the pattern is read here and
// only the names come from the locale. Text between single quotes is literal, '' is one
// quote; any character that is no pattern letter stands for itself.
namespace DatePattern
{
QString format(const QDateTime& dateTime, const QString& pattern, const QLocale& locale);
}
