#include "BenchCommand.h"

#include "core/compare/FileDiffEngine.h"
#include "core/compare/SyncEngine.h"

#include <QFileInfo>
#include <QTextStream>
#include <QUrl>

// The compare window's work on two files: both loaded as lines, then diffed.
static BenchCommand diffCommand("diff", "OLD NEW: load and diff two text files", [](const QStringList& args) {
    if (args.size() != 2) {
        QTextStream(stderr) << "usage: brivel-bench diff OLD NEW\n";
        return 2;
    }
    const double start = Bench::now();
    try {
        const DiffText a = FileDiffEngine::load(QUrl::fromLocalFile(QFileInfo(args[0]).absoluteFilePath()));
        const DiffText b = FileDiffEngine::load(QUrl::fromLocalFile(QFileInfo(args[1]).absoluteFilePath()));
        const FileDiffResult r = FileDiffEngine::diff(a, b, false);
        const double elapsed = Bench::now() - start;
        Bench::report(QStringLiteral("elapsed"), elapsed, QStringLiteral("s"));
        Bench::report(QStringLiteral("edits"), FileDiffEngine::editCount(r), QStringLiteral("lines"));
        Bench::report(QStringLiteral("approximate"), r.approximate ? 1 : 0, QString());
    } catch (const DiffLoadError& e) {
        QTextStream(stderr) << e.message() << '\n';
        return 1;
    }
    Bench::report(QStringLiteral("peak memory"), Bench::peakMemoryMiB(), QStringLiteral("MiB"));
    return 0;
});

// The folder sync's comparison of two trees; with --content, as with "Confronta il
// contenuto" (files of equal size are read).
static BenchCommand syncCommand("syncscan", "[--content] LEFT RIGHT: compare two folder trees", [](const QStringList& arguments) {
    QStringList args = arguments;
    const bool content = !args.isEmpty() && args.first() == QLatin1String("--content");
    if (content)
        args.removeFirst();
    if (args.size() != 2) {
        QTextStream(stderr) << "usage: brivel-bench syncscan [--content] LEFT RIGHT\n";
        return 2;
    }
    const double start = Bench::now();
    const SyncEngine::Result r
        = SyncEngine::scan(QFileInfo(args[0]).absoluteFilePath(), QFileInfo(args[1]).absoluteFilePath(), content, true);
    const double elapsed = Bench::now() - start;
    int differing = 0;
    for (const SyncEntry& e : r.entries)
        differing += e.status != SyncStatus::identical && e.status != SyncStatus::folder ? 1 : 0;
    Bench::report(QStringLiteral("elapsed"), elapsed, QStringLiteral("s"));
    Bench::report(QStringLiteral("entries"), double(r.entries.size()), QString());
    Bench::report(QStringLiteral("differing"), differing, QString());
    Bench::report(QStringLiteral("peak memory"), Bench::peakMemoryMiB(), QStringLiteral("MiB"));
    return 0;
});
