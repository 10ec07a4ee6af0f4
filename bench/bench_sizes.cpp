#include "BenchCommand.h"

#include "core/files/FolderSizes.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QTextStream>
#include <QUrl>

// Measures DIR as the list view has it measured: one forced request to the shared
// folder sizes service, timed from the request to the result in the cache.
static BenchCommand reg("sizes", "DIR: measure a folder with the folder sizes service", [](const QStringList& args) {
    if (args.size() != 1 || !QFileInfo(args.first()).isDir()) {
        QTextStream(stderr) << "usage: brivel-bench sizes DIR\n";
        return 2;
    }
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(args.first()).absoluteFilePath());
    FolderSizes& sizes = FolderSizes::shared();
    QEventLoop loop;
    QObject::connect(&sizes, &FolderSizes::computingChanged, &loop, [&] {
        if (!sizes.computing().contains(folder))
            loop.quit();
    });
    const double start = Bench::now();
    sizes.request({ folder }, true, true);
    if (sizes.computing().contains(folder))
        loop.exec();
    const double elapsed = Bench::now() - start;
    const std::optional<qint64> bytes = sizes.size(folder);
    if (!bytes) {
        QTextStream(stderr) << "the folder could not be measured\n";
        return 1;
    }
    Bench::report(QStringLiteral("elapsed"), elapsed, QStringLiteral("s"));
    Bench::report(QStringLiteral("bytes"), double(*bytes), QStringLiteral("B"));
    Bench::report(QStringLiteral("peak memory"), Bench::peakMemoryMiB(), QStringLiteral("MiB"));
    return 0;
});
