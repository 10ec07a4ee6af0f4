// brivel-bench views DIR [list|icons|columns]: shows DIR in the table, the icon grid and
// the column browser (offscreen; one of them when named) and prints, for each, the time
// from the listing's arrival to the first painted frame, the time to repaint one screen
// after scrolling, and the peak memory of the process.
// brivel-bench views-baseline DIR: the same figures for Qt's own file-system model in a
// plain tree view, the yardstick bench/views.sh compares against.
// brivel-bench views-filter DIR [all]: shows DIR in a pane (header and table) beside the
// toolbar's search field, types a few characters into the field one key at a time (with
// every item selected first when "all" is given) and prints the longest and the median,
// over the keys, of the longest stretch the GUI thread spent in one go on a key, from
// the key's arrival to the filtered rows painted.
#include "BenchCommand.h"

#include "core/base/QueryFolding.h"
#include "core/files/FileBrowserModel.h"
#include "core/workspace/TabState.h"
#include "views/folderviews/ColumnBrowserView.h"
#include "views/folderviews/FileItemModel.h"
#include "views/folderviews/FileListView.h"
#include "views/folderviews/FileTableView.h"
#include "views/folderviews/IconGridView.h"
#include "views/folderviews/PaneView.h"
#include "views/shell/ToolbarSearchField.h"

#include <QAbstractEventDispatcher>
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTreeView>

#include <algorithm>
#include <memory>

#include <time.h>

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

// Seconds of CPU time the calling thread has used.
double threadCpuTime()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The filter typed key by key: each key is posted to the field as a user's would be, then
// the event loop runs, one pass at a time, until the table holds the rows the text
// matches and nothing is left to do; the longest pass is the key's figure.
int runFilter(const QUrl& folder, bool selectAll)
{
    TabState tab(folder);
    FileBrowserModel* pane = tab.pane(0);
    QWidget window;
    PaneView paneView(nullptr, &tab, 0, &window);
    ToolbarSearchField field(nullptr, &window);
    field.setPane(pane);
    paneView.setGeometry(0, 40, 1100, 700);
    field.move(10, 5);
    window.resize(1100, 740);
    window.show();
    FileListView* view = paneView.findChild<FileListView*>();
    if (!spin([&] { return !pane->isLoading() && !pane->items().isEmpty(); })) {
        QTextStream(stderr) << "the folder was not listed\n";
        return 1;
    }
    spin([&] { return false; }, 0.3); // the first paint and the columns' measure
    if (selectAll) {
        view->selectAll();
        spin([&] { return false; }, 0.3);
    }
    const QString typed = QStringLiteral("elan 9");
    std::vector<double> worst, worstCpu;
    for (int i = 1; i <= typed.size(); ++i) {
        // What the table must show once the key is taken: the names holding the text.
        const QString needle = QueryFolding::folded(typed.left(i).trimmed());
        int expected = 0;
        for (const FileItem& item : pane->items())
            expected += QueryFolding::folded(item.name).contains(needle) ? 1 : 0;
        const QChar c = typed.at(i - 1);
        const int key = c == QLatin1Char(' ') ? int(Qt::Key_Space) : int(c.toUpper().unicode());
        QCoreApplication::postEvent(field.textField(), new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, QString(c)));
        QCoreApplication::postEvent(field.textField(), new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, QString(c)));
        double longest = 0, longestCpu = 0;
        const double end = Bench::now() + 60;
        int idle = 0;
        while (Bench::now() < end) {
            const double start = Bench::now(), startCpu = threadCpuTime();
            const bool busy = QCoreApplication::instance()->eventDispatcher()->processEvents(QEventLoop::AllEvents);
            longest = std::max(longest, Bench::now() - start);
            longestCpu = std::max(longestCpu, threadCpuTime() - startCpu);
            const bool shown = field.textField()->text() == typed.left(i) && view->itemModel()->rowCount() == expected
                && (!selectAll || pane->selection().size() == expected);
            // Shown, and two passes in a row found nothing more to do (paints included).
            idle = shown && !busy ? idle + 1 : 0;
            if (idle >= 2)
                break;
        }
        if (view->itemModel()->rowCount() != expected) {
            QTextStream(stderr) << "the filter \"" << typed.left(i) << "\" did not show its " << expected << " rows\n";
            return 1;
        }
        worst.push_back(longest);
        worstCpu.push_back(longestCpu);
    }
    const QString name = selectAll ? QStringLiteral("filter keystroke, all selected") : QStringLiteral("filter keystroke");
    Bench::report(name + QStringLiteral(" items"), pane->items().size(), QString());
    // The wall clock holds what other processes took from the thread; its own CPU time not.
    for (const auto& [figures, what] :
        { std::pair { &worst, QStringLiteral("") }, std::pair { &worstCpu, QStringLiteral(" cpu") } }) {
        std::vector<double> sorted = *figures;
        std::sort(sorted.begin(), sorted.end());
        Bench::report(name + what + QStringLiteral(" (longest)"), sorted.back() * 1000, QStringLiteral("ms"));
        Bench::report(name + what + QStringLiteral(" (median)"), sorted[sorted.size() / 2] * 1000, QStringLiteral("ms"));
        QString each;
        for (double w : *figures)
            each += QString::number(w * 1000, 'f', 1) + QLatin1Char(' ');
        QTextStream(stderr) << name << what << " per key (ms): " << each << "\n";
    }
    return 0;
}
} // namespace

// Qt's file-system model in a tree view of four columns, sorted by name: it lists on a
// thread of its own and inserts rows as they come; the clock starts when it reports the
// folder loaded.
int runBaseline(const QString& path)
{
    QFileSystemModel model;
    model.setOption(QFileSystemModel::DontWatchForChanges);
    QTreeView view;
    view.setRootIsDecorated(false);
    view.setUniformRowHeights(true);
    view.setSortingEnabled(true);
    view.sortByColumn(0, Qt::AscendingOrder);
    view.setModel(&model);
    view.resize(1100, 700);
    view.show();
    double arrived = 0, painted = 0;
    QObject::connect(&model, &QFileSystemModel::directoryLoaded, &view, [&](const QString& loaded) {
        if (loaded != path || arrived != 0)
            return;
        arrived = Bench::now();
        // The model sorts the folder on its next turn of the event loop; then a paint.
        QCoreApplication::processEvents();
        view.doItemsLayout();
        view.viewport()->repaint();
        painted = Bench::now();
    });
    view.setRootIndex(model.setRootPath(path));
    if (!spin([&] { return painted != 0 && model.rowCount(view.rootIndex()) > 0; })) {
        QTextStream(stderr) << "the folder was not listed\n";
        return 1;
    }
    // Rows may still be coming in batches: the repaints start from the whole folder.
    spin([&] { return false; }, 2);
    Bench::report(QStringLiteral("baseline items"), model.rowCount(view.rootIndex()), QString());
    report(QStringLiteral("baseline"), painted - arrived, repaintTimes(&view));
    Bench::report(QStringLiteral("baseline peak memory"), Bench::peakMemoryMiB(), QStringLiteral("MiB"));
    return 0;
}

static BenchCommand baseline(
    "views-baseline", "DIR: Qt's file-system model in a tree view, timed like views", [](const QStringList& args) {
        if (args.size() != 1 || !QFileInfo(args.first()).isDir()) {
            QTextStream(stderr) << "usage: brivel-bench views-baseline DIR\n";
            return 2;
        }
        return runBaseline(QFileInfo(args.first()).absoluteFilePath());
    });

static BenchCommand reg("views",
    "DIR [list|icons|columns]: show DIR as a table, an icon grid and columns; time the first paint and a repaint",
    [](const QStringList& args) {
        const QStringList modes { QStringLiteral("list"), QStringLiteral("icons"), QStringLiteral("columns") };
        if (args.isEmpty() || args.size() > 2 || !QFileInfo(args.first()).isDir()
            || (args.size() == 2 && !modes.contains(args.at(1)))) {
            QTextStream(stderr) << "usage: brivel-bench views DIR [list|icons|columns]\n";
            return 2;
        }
        const QStringList run = args.size() == 2 ? QStringList { args.at(1) } : modes;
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
        if (run.contains(QStringLiteral("list")))
            rc |= runPaneView(folder, ViewMode::list, QStringLiteral("list"));
        if (run.contains(QStringLiteral("icons")))
            rc |= runPaneView(folder, ViewMode::icons, QStringLiteral("icons"));
        if (run.contains(QStringLiteral("columns")))
            rc |= runColumns(folder);
        Bench::report(QStringLiteral("peak memory"), Bench::peakMemoryMiB(), QStringLiteral("MiB"));
        return rc;
    });

static BenchCommand filter("views-filter",
    "DIR [all]: type into the filter of a pane showing DIR (everything selected first with all); time each key",
    [](const QStringList& args) {
        if (args.isEmpty() || args.size() > 2 || !QFileInfo(args.first()).isDir()
            || (args.size() == 2 && args.at(1) != QLatin1String("all"))) {
            QTextStream(stderr) << "usage: brivel-bench views-filter DIR [all]\n";
            return 2;
        }
        return runFilter(QUrl::fromLocalFile(QFileInfo(args.first()).absoluteFilePath()), args.size() == 2);
    });
