/*
 * Compares names through one QCollator per thread, built on first use and shared by compare() and
 * sortKey(). The locale is read at that moment, so a later change doesn't reach a thread's
 * existing collator.
 */
#include "NaturalOrder.h"

#include "AppLocale.h"

#include <QCollator>

namespace
{
const QCollator& collator()
{
    thread_local const QCollator instance = [] {
        QCollator c(AppLocale::current());
        c.setNumericMode(true);
        c.setCaseSensitivity(Qt::CaseInsensitive);
        c.setIgnorePunctuation(false);
        return c;
    }();
    return instance;
}
} // namespace

int NaturalOrder::compare(const QString& a, const QString& b)
{
    return collator().compare(a, b);
}

QCollatorSortKey NaturalOrder::sortKey(const QString& name)
{
    return collator().sortKey(name);
}

void NaturalOrder::sort(QStringList& names)
{
    // The template sorts a vector, so the list is copied there and back.
    std::vector<QString> items(names.cbegin(), names.cend());
    sort(items, [](const QString& s) -> const QString& { return s; });
    names = QStringList(items.cbegin(), items.cend());
}
