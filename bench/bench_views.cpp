// brivel-bench views DIR: shows DIR in the table, the icon grid and the column browser
// (offscreen) and prints, for each, the time from the listing's arrival to the first
// painted frame, the time to repaint one screen after scrolling, and the peak memory.
#include "BenchCommand.h"

#include "core/files/FileBrowserModel.h"
#include "core/workspace/TabState.h"
#include "views/ColumnBrowserView.h"
#include "views/FileItemModel.h"
#include "views/FileListView.h"
#include "views/FileTableView.h"
#include "views/IconGridView.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextStream>

#include <memory>

namespace
{
// Waits in the event loop until `done` holds or `seconds` pass.
bool spin(const std::function<bool()>& done, double seconds = 120)
{
    const double end = Bench::now() + seconds;
    while (!done()) {
        if (Bench::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Paints one screen after each of `steps` page scrolls; returns the mean and worst time.
std::pair<double, double> repaintTimes(QAbstractItemView* view, int steps = 30)
{
    QScrollBar* bar = view->verticalScrollBar();
    double total = 0, worst = 0;
    for (int i = 0; i < steps; ++i) {
        bar->setValue(qMin(bar->maximum(), bar->value() + qMax(1, bar->pageStep())));
        QCoreApplication::processEvents(); // thumbnails and layouts settle outside the timing
        const double start = Bench::now();
        view->viewport()->repaint();
        const double took = Bench::now() - start;
        total += took;
        worst = qMax(worst, took);
    }
    return { total / steps, worst };
}

void report(const QString& mode, double firstPaint, std::pair<double, double> repaint)
{
    Bench::report(mode + QStringLiteral(" first paint after listing"), firstPaint * 1000, QStringLiteral("ms"));
    Bench::report(mode + QStringLiteral(" repaint one screen (mean)"), repaint.first * 1000, QStringLiteral("ms"));
    Bench::report(mode + QStringLiteral(" repaint one screen (worst)"), repaint.second * 1000, QStringLiteral("ms"));
}

// The table or the icon grid: the pane lists DIR, the view shows it.
int runPaneView(const QUrl& folder, ViewMode mode, const QString& name, bool print = true)
{
    TabState tab(folder);
    FileBrowserModel* pane = tab.pane(0);
    pane->setViewMode(mode);
    double arrived = 0, painted = 0;
    // Connected before the view: the clock starts before the view hears of the listing.
    QObject::connect(pane, &FileBrowserModel::itemsChanged, pane, [&] {
        if (!pane->items().isEmpty() && arrived == 0)
            arrived = Bench::now();
    });
    FileListView view(nullptr, &tab, 0);
    view.resize(1100, 700);
    view.show();
    QAbstractItemView* shown = mode == ViewMode::icons ? static_cast<QAbstractItemView*>(view.iconGrid())
                                                       : static_cast<QAbstractItemView*>(view.tableView());
    QObject::connect(pane, &FileBrowserModel::itemsChanged, &view, [&] {
        if (arrived == 0 || painted != 0)
            return;
        // The layout a view would otherwise do from its next event-loop turn, then a paint.
        shown->doItemsLayout();
        shown->viewport()->repaint();
        painted = Bench::now();
    });
    if (!spin([&] { return painted != 0; })) {
        QTextStream(stderr) << "the folder was not listed\n";
        return 1;
    }
    if (!print)
        return 0;
    Bench::report(name + QStringLiteral(" items"), view.itemModel()->rowCount(), QString());
    report(name, painted - arrived, repaintTimes(shown));
    return 0;
}

int runColumns(const QUrl& folder)
{
    TabState tab(folder);
    FileBrowserModel* pane = tab.pane(0);
    ColumnBrowserView browser(pane, &tab, 0);
    browser.resize(1100, 700);
    browser.show();
    FolderColumn* column = browser.column(0);
    double arrived = 0, painted = 0;
    QObject::connect(column->columnModel(), &QAbstractItemModel::modelAboutToBeReset, &browser, [&] {
        if (arrived == 0)
            arrived = Bench::now();
    });
    QObject::connect(column->columnModel(), &FolderColumnModel::loaded, &browser, [&] {
        column->doItemsLayout();
        column->viewport()->repaint();
        painted = Bench::now();
    });
    if (!spin([&] { return painted != 0; })) {
        QTextStream(stderr) << "the column was not listed\n";
        return 1;
    }
    Bench::report(QStringLiteral("columns items"), column->columnModel()->rowCount(), QString());
    report(QStringLiteral("columns"), painted - arrived, repaintTimes(column));
    return 0;
}
} // namespace

static BenchCommand reg("views", "DIR: show DIR as a table, an icon grid and columns; time the first paint and a repaint",
    [](const QStringList& args) {
        if (args.size() != 1 || !QFileInfo(args.first()).isDir()) {
            QTextStream(stderr) << "usage: brivel-bench views DIR\n";
            return 2;
        }
        const QUrl folder = QUrl::fromLocalFile(QFileInfo(args.first()).absoluteFilePath());
        int rc = 0;
        // One small folder first, so fonts and the icon theme are loaded
        // before the clock runs, as in a program that has started.
        {
            QTemporaryDir warm;
            QFile(warm.filePath(QStringLiteral("a.txt"))).open(QIODevice::WriteOnly);
            QDir(warm.path()).mkdir(QStringLiteral("b"));
            runPaneView(QUrl::fromLocalFile(warm.path()), ViewMode::list, QString(), false);
        }
        rc |= runPaneView(folder, ViewMode::list, QStringLiteral("list"));
        rc |= runPaneView(folder, ViewMode::icons, QStringLiteral("icons"));
        rc |= runColumns(folder);
        Bench::report(QStringLiteral("peak memory"), Bench::peakMemoryMiB(), QStringLiteral("MiB"));
        return rc;
    });
