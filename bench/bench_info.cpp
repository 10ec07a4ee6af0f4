#include "BenchCommand.h"

#include "core/info/FileInfoModel.h"
#include "views/info/InfoContent.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QTextStream>
#include <QUrl>

// Opens the info window of DIR offscreen, as "Ottieni info" does: the time until its first
// figures are on screen (everything but the folder's size), then until the measured size,
// size on disk and item count are shown.
static BenchCommand reg(
    "views-info", "DIR: open the info window of a folder until its size is shown", [](const QStringList& args) {
        if (args.size() != 1 || !QFileInfo(args.first()).isDir()) {
            QTextStream(stderr) << "usage: brivel-bench views-info DIR\n";
            return 2;
        }
        const QUrl folder = QUrl::fromLocalFile(QFileInfo(args.first()).absoluteFilePath());
        const double start = Bench::now();
        InfoView window(folder);
        window.resize(380, 640);
        window.show();
        QApplication::processEvents();
        const double first = Bench::now() - start;
        FileInfoModel* info = window.content()->model();
        if (info->isCalculating()) {
            QEventLoop loop;
            QObject::connect(info, &FileInfoModel::changed, &loop, [&] {
                if (!info->isCalculating())
                    loop.quit();
            });
            loop.exec();
        }
        // The figures reach the screen with the next paint.
        QApplication::processEvents();
        const double total = Bench::now() - start;
        if (!info->size() || !info->itemCount()) {
            QTextStream(stderr) << "the folder could not be measured\n";
            return 1;
        }
        Bench::report(QStringLiteral("first figures"), first, QStringLiteral("s"));
        Bench::report(QStringLiteral("total"), total, QStringLiteral("s"));
        Bench::report(QStringLiteral("bytes"), double(*info->size()), QStringLiteral("B"));
        Bench::report(QStringLiteral("items"), double(*info->itemCount()), QStringLiteral("items"));
        Bench::report(QStringLiteral("peak memory"), Bench::peakMemoryMiB(), QStringLiteral("MiB"));
        return 0;
    });
