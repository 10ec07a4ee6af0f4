#pragma once

#include <QLocale>

// The locale of user-visible dates and numbers: the program speaks Italian.
namespace AppLocale
{
QLocale current();
}
