#pragma once

#include <QString>

// Texts that count something. Italian has a singular and a plural, and "1 elementi"
// reads wrong: every count text comes in both forms, chosen here.
namespace CountText
{
// `one` for a count of exactly one, else `many`; "%1" in the chosen text becomes `n`.
// Both texts come translated from the caller.
QString of(qint64 n, const QString& one, const QString& many);
} // namespace CountText
