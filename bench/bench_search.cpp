#include "BenchCommand.h"

#include "core/search/ContentSearch.h"
#include "core/search/SearchEngine.h"

#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <atomic>

// Name search over DIR as the pane runs it (name contains PATTERN, case and accents
// ignored, hidden entries left out), with no limit on the results so that the walk is
// the same as a command-line finder's.
static BenchCommand names("search-names", "DIR PATTERN: find the names that contain PATTERN", [](const QStringList& args) {
    if (args.size() != 2 || !QFileInfo(args.first()).isDir()) {
        QTextStream(stderr) << "usage: brivel-bench search-names DIR PATTERN\n";
        return 2;
    }
    const SearchPredicate predicate
        = SearchPredicate::compare(SearchPredicate::Attribute::name, SearchPredicate::Operator::contains, args[1], true);
    std::atomic<bool> stop { false };
    std::atomic<int> firstAt { -1 };
    const double start = Bench::now();
    double first = 0;
    const int count = SearchEngine::runBlocking(predicate, { QFile::encodeName(QFileInfo(args.first()).absoluteFilePath()) },
        false, 1 << 30, stop, [&](const std::string&) {
            int expected = -1;
            if (firstAt.compare_exchange_strong(expected, 0))
                first = Bench::now() - start;
        });
    const double elapsed = Bench::now() - start;
    Bench::report(QStringLiteral("elapsed"), elapsed, QStringLiteral("s"));
    Bench::report(QStringLiteral("first result"), first, QStringLiteral("s"));
    Bench::report(QStringLiteral("matches"), count, QString());
    Bench::report(QStringLiteral("peak memory"), Bench::peakMemoryMiB(), QStringLiteral("MiB"));
    return 0;
});

// The content scan of a folder as the pane runs it, without the pane's 500-result limit.
static BenchCommand content("search-content", "DIR WORD: find the text files that contain WORD", [](const QStringList& args) {
    if (args.size() != 2 || !QFileInfo(args.first()).isDir()) {
        QTextStream(stderr) << "usage: brivel-bench search-content DIR WORD\n";
        return 2;
    }
    const double start = Bench::now();
    const int count = ContentSearch::scan(
        QUrl::fromLocalFile(QFileInfo(args.first()).absoluteFilePath()), args[1], false, 1 << 30, [] { return false; },
        [](const QUrl&) {});
    const double elapsed = Bench::now() - start;
    Bench::report(QStringLiteral("elapsed"), elapsed, QStringLiteral("s"));
    Bench::report(QStringLiteral("matches"), count, QString());
    Bench::report(QStringLiteral("peak memory"), Bench::peakMemoryMiB(), QStringLiteral("MiB"));
    return 0;
});
