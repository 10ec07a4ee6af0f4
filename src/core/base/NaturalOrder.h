#pragma once

#include <QCollatorSortKey>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <vector>

// The order people expect in a file manager: Italian collation, numbers inside names
// compared by value ("file 2" before "file 10"), case ignored. Comparisons through a
// collator are slow for big folders, so sorting computes one sort key per name, once.
// Safe from any thread (each thread has its own collator).
namespace NaturalOrder
{
int compare(const QString& a, const QString& b);
inline bool lessThan(const QString& a, const QString& b)
{
    return compare(a, b) < 0;
}

QCollatorSortKey sortKey(const QString& name);

// Sorts `items` by the names `nameOf(item)` returns, computing each key once.
template <typename T, typename NameOf> void sort(std::vector<T>& items, NameOf nameOf)
{
    std::vector<std::pair<QCollatorSortKey, size_t>> keyed;
    keyed.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        keyed.emplace_back(sortKey(nameOf(items[i])), i);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (auto& k : keyed)
        sorted.push_back(std::move(items[k.second]));
    items = std::move(sorted);
}

void sort(QStringList& names);
} // namespace NaturalOrder
