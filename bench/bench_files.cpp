#include "BenchCommand.h"

#include "core/base/AppError.h"
#include "core/base/AppLocale.h"
#include "core/files/LocalFileSystemProvider.h"

#include <QDir>
#include <QLocale>
#include <QTextStream>

// brivel-bench list DIR: lists DIR as a pane does (sizes, dates, kinds, tags, Finder
// order) and prints the time of the listing and the peak memory of the process.
static BenchCommand listCommand("list", "DIR: list a folder through the local provider", [](const QStringList& args) {
    if (args.size() != 1) {
        QTextStream(stderr) << "usage: brivel-bench list DIR\n";
        return 2;
    }
    QLocale::setDefault(AppLocale::current());
    const QUrl folder = QUrl::fromLocalFile(QDir(args.first()).absolutePath());
    const double start = Bench::now();
    QList<FileItem> items;
    try {
        items = LocalFileSystemProvider().list(folder, false);
    } catch (const AppError& e) {
        QTextStream(stderr) << e.message() << "\n";
        return 1;
    }
    const double elapsed = Bench::now() - start;
    qint64 folders = 0;
    qint64 tagged = 0;
    qint64 bytes = 0;
    for (const FileItem& item : items) {
        folders += item.isDirectory ? 1 : 0;
        tagged += item.tags.isEmpty() ? 0 : 1;
        bytes += item.size.value_or(0);
    }
    Bench::report("elapsed", elapsed, "s");
    Bench::report("items", double(items.size()), "");
    Bench::report("folders", double(folders), "");
    Bench::report("tagged", double(tagged), "");
    Bench::report("bytes", double(bytes), "B");
    Bench::report("peak memory", Bench::peakMemoryMiB(), "MiB");
    return 0;
});
