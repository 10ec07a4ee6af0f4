// Theme switching: several main windows offscreen, each showing a small folder; every switch
// selects the next built-in theme and is timed until every window has painted anew. The
// baseline paints every widget of the same windows once, without a change of theme.

#include "BenchCommand.h"

#include "core/files/FileBrowserModel.h"
#include "core/themes/ThemeStore.h"
#include "core/workspace/TabState.h"
#include "core/workspace/WorkspaceModel.h"
#include "views/base/ShellIcons.h"
#include "views/settings/ThemeWiring.h"
#include "views/shell/AppearanceManager.h"
#include "views/shell/MainWindow.h"
#include "views/sidebar/SidebarView.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace
{
struct Times {
    double mean = 0;
    double median = 0;
    double worst = 0;
    double cpu = 0; // mean processor time of the GUI thread: what the switch costs on a busy machine
};

double threadCpu()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// Notes when a window paints itself: after a change of theme every window paints whole.
class PaintWatcher final : public QObject
{
public:
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return QObject::eventFilter(watched, event);
    }
};

struct Step {
    double took = 0; // seconds from the change until every window has painted
    double cpu = 0; // processor time of the GUI thread meanwhile
};

Step timed(const std::function<void()>& step)
{
    const double start = Bench::now();
    const double cpuStart = threadCpu();
    step();
    return { Bench::now() - start, threadCpu() - cpuStart };
}

Times summary(const std::vector<Step>& steps)
{
    Times t;
    std::vector<double> all;
    for (const Step& s : steps) {
        t.cpu += s.cpu / double(steps.size());
        t.mean += s.took / double(steps.size());
        t.worst = std::max(t.worst, s.took);
        all.push_back(s.took);
    }
    std::ranges::sort(all);
    t.median = all[all.size() / 2];
    return t;
}

void report(const QString& name, const Times& t)
{
    Bench::report(name + QStringLiteral(" (mean)"), t.mean * 1000, QStringLiteral("ms"));
    Bench::report(name + QStringLiteral(" (median)"), t.median * 1000, QStringLiteral("ms"));
    Bench::report(name + QStringLiteral(" (worst)"), t.worst * 1000, QStringLiteral("ms"));
    Bench::report(name + QStringLiteral(" (GUI thread CPU)"), t.cpu * 1000, QStringLiteral("ms"));
}

int run(const QStringList& args)
{
    const int windows = args.value(0, QStringLiteral("3")).toInt();
    const int switches = args.value(1, QStringLiteral("60")).toInt();
    // Settings, data and the shown folder live in a private folder: the user's are never read.
    QTemporaryDir home;
    if (!home.isValid() || windows < 1 || switches < 1)
        return 2;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath(QStringLiteral("cache"))));
    const QString folder = home.filePath(QStringLiteral("cartella"));
    QDir().mkpath(folder);
    constexpr int files = 200;
    for (int i = 0; i < files; ++i) {
        QFile f(folder + QStringLiteral("/file %1.txt").arg(i));
        if (!f.open(QIODevice::WriteOnly))
            return 1;
    }
    qputenv("BRIVEL_START_FOLDER", QFile::encodeName(folder));

    QApplication::setStyle(QStringLiteral("Fusion"));
    ShellIcons::useDesktopTheme();
    SidebarView::install();
    ThemeWiring::install();
    AppearanceManager::shared().start();

    std::vector<std::unique_ptr<MainWindow>> open;
    for (int i = 0; i < windows; ++i) {
        auto window = std::make_unique<MainWindow>();
        window->resize(1200, 700);
        window->show();
        open.push_back(std::move(window));
    }
    // Every window has listed its folder before anything is timed.
    const double deadline = Bench::now() + 30;
    auto listed = [&open] {
        return std::ranges::all_of(
            open, [](const auto& w) { return w->workspace()->currentTab()->pane(0)->items().size() == files; });
    };
    while (!listed() && Bench::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!listed())
        return 1;
    const QList<AppTheme>& themes = AppTheme::builtins();
    auto paintAll = [&open] {
        for (const auto& w : open)
            w->repaint();
    };
    // One round first: fonts, icons and palettes of every theme are loaded outside the timing.
    for (const AppTheme& theme : themes) {
        ThemeStore::shared().select(theme);
        QCoreApplication::processEvents();
        paintAll();
    }

    // A round ends when every window has painted, as the event loop of the program would
    // have them paint.
    std::vector<std::unique_ptr<PaintWatcher>> watchers;
    for (const auto& w : open) {
        watchers.push_back(std::make_unique<PaintWatcher>());
        w->installEventFilter(watchers.back().get());
    }
    bool late = false;
    auto untilPainted = [&](const std::function<void()>& change) {
        for (const auto& watcher : watchers)
            watcher->painted = false;
        change();
        const double until = Bench::now() + 5;
        while (!std::ranges::all_of(watchers, [](const auto& w) { return w->painted; }) && Bench::now() < until)
            QCoreApplication::processEvents();
        late = late || Bench::now() >= until;
    };
    // The baseline paints every widget of every window once, without a change of colour.
    auto repaintAll = [&] {
        untilPainted([&open] {
            for (const auto& w : open) {
                w->update();
                for (QWidget* child : w->findChildren<QWidget*>())
                    child->update();
            }
        });
    };
    // The repaint and the switch take turns, the first place passing from one to the other
    // each round, so that a change of load on the machine weighs on both alike.
    std::vector<Step> plain, switched;
    for (int i = 0; i < switches; ++i) {
        auto change = [&] { untilPainted([&] { ThemeStore::shared().select(themes[i % themes.size()]); }); };
        if (i % 2 == 0) {
            plain.push_back(timed(repaintAll));
            switched.push_back(timed(change));
        } else {
            switched.push_back(timed(change));
            plain.push_back(timed(repaintAll));
        }
    }
    if (late)
        return 1;
    Bench::report(QStringLiteral("windows"), windows, QString());
    report(QStringLiteral("repaint every widget"), summary(plain));
    report(QStringLiteral("switch theme and repaint"), summary(switched));
    for (int i = 0; i < switches; ++i) {
        Bench::report(QStringLiteral("round %1 repaint").arg(i + 1), plain[i].took * 1000, QStringLiteral("ms"));
        Bench::report(QStringLiteral("round %1 switch").arg(i + 1), switched[i].took * 1000, QStringLiteral("ms"));
    }
    open.clear();
    QThreadPool::globalInstance()->waitForDone();
    return 0;
}
} // namespace

static BenchCommand reg("views-themes",
    "[WINDOWS] [SWITCHES]: switch between the built-in themes with WINDOWS main windows open (3), timing each switch "
    "until every window has painted anew",
    run);
