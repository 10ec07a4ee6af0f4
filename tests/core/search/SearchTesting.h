#pragma once

#include "core/search/SearchEngine.h"

#include <QtTest/QtTest>

// What the search tests share: a search run to its end, and what it found.
namespace SearchTesting
{
inline SearchPredicate nameContains(const QString& text)
{
    return SearchPredicate::compare(SearchPredicate::Attribute::name, SearchPredicate::Operator::contains, text, true);
}

// The found paths relative to `root`, sorted.
inline QStringList relative(const QString& root, const QList<QUrl>& urls)
{
    QStringList out;
    for (const QUrl& u : urls)
        out.append(u.toLocalFile().mid(root.size() + 1));
    out.sort();
    return out;
}

// Runs a search to its end on the given folder and returns what the last report held.
inline QList<QUrl> runSearch(
    const SearchPredicate& predicate, const QUrl& folder, bool showHidden = false, int* reports = nullptr)
{
    SearchEngine search;
    QList<QUrl> last;
    bool done = false;
    int count = 0;
    search.start(predicate, folder, showHidden, [&](const QList<QUrl>& urls, bool finished) {
        last = urls;
        ++count;
        done = finished;
    });
    [&] { QTRY_VERIFY_WITH_TIMEOUT(done, 60000); }();
    if (reports)
        *reports = count;
    return last;
}

inline QList<QUrl> runSearch(
    const SearchPredicate& predicate, const QString& folder, bool showHidden = false, int* reports = nullptr)
{
    return runSearch(predicate, QUrl::fromLocalFile(folder), showHidden, reports);
}
} // namespace SearchTesting
