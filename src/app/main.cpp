#include "AppSignals.h"
#include "DesktopColorScheme.h"
#include "SingleInstance.h"

#include "core/activity/ActivityLog.h"
#include "core/base/AppEvents.h"
#include "core/files/FileBrowserModel.h"
#include "core/search/PaneSearch.h"
#include "core/sessions/RemoteConnect.h"
#include "core/shares/NetworkShareStore.h"
#include "core/updates/AppUpdater.h"
#include "core/workspace/ExternalURLInbox.h"
#include "core/workspace/KeyNameTranslator.h"
#include "core/workspace/ShortcutStore.h"
#include "core/workspace/WorkspaceModel.h"
#include "platform/AppInfo.h"
#include "platform/UserDefaults.h"
#include "views/activity/ActivityLogWindow.h"
#include "views/archives/ArchiveViews.h"
#include "views/base/ShellIcons.h"
#include "views/compare/CompareViews.h"
#include "views/folderviews/FileListView.h"
#include "views/git/GitViews.h"
#include "views/help/HelpViews.h"
#include "views/info/InfoViews.h"
#include "views/quickopen/QuickOpenViews.h"
#include "views/remote/NetworkShareViews.h"
#include "views/remote/RemotePrompt.h"
#include "views/rename/MultiRenameView.h"
#include "views/settings/SettingsNotice.h"
#include "views/settings/SettingsWindow.h"
#include "views/settings/ThemeViews.h"
#include "views/shell/AppearanceManager.h"
#include "views/shell/MainWindow.h"
#include "views/shell/MenuCommands.h"
#include "views/shell/WindowRouter.h"
#include "views/sidebar/SidebarView.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLocale>
#include <QMimeDatabase>
#include <QTimer>
#include <QTranslator>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <curl/curl.h>
#include <functional>
#include <malloc.h>
#include <system_error>
#include <thread>

namespace
{
// With BRIVEL_STARTUP_TRACE set, prints when each stage of the start is reached: the time
// since main() began, the CPU time the process has used (it also counts the loading before
// main() and the worker threads) and the CPU time of the GUI thread alone, all in ms: where
// the GUI thread's time grows less than the time since main(), it waited. The "listed"
// stage needs BRIVEL_REPORT_READY too.
void traceStartup(const char* stage)
{
    static const bool enabled = !qEnvironmentVariableIsEmpty("BRIVEL_STARTUP_TRACE");
    if (!enabled)
        return;
    static const double begun = [] {
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
    }();
    timespec now {}, cpu {}, gui {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &gui);
    std::fprintf(stderr, "brivel-startup %-12s %7.1f ms %7.1f ms cpu %7.1f ms gui\n", stage,
        now.tv_sec * 1e3 + now.tv_nsec / 1e6 - begun, cpu.tv_sec * 1e3 + cpu.tv_nsec / 1e6, gui.tv_sec * 1e3 + gui.tv_nsec / 1e6);
}

// URLs given on the command line: the desktop file passes brivel:// links and the
// file:// URLs of shortcut files (.inetloc) as %U; a file's path is taken as its URL.
QList<QUrl> urlArguments(const QStringList& arguments)
{
    QList<QUrl> urls;
    for (const QString& arg : arguments.mid(1)) {
        const QUrl url(arg, QUrl::StrictMode);
        if (url.isValid() && url.scheme().size() > 1)
            urls.append(url);
        else if (!arg.isEmpty())
            urls.append(QUrl::fromLocalFile(QDir::current().absoluteFilePath(arg)));
    }
    return urls;
}

// Loads on worker threads what the first window would otherwise load on the GUI thread:
// the fonts, the MIME database (the kinds and icons of the listed files) and the time zone
// (the first date of the list reads it). PNG icons load no image-format plug-in (the
// program's own PNG plug-in claims them), so none is loaded here. The fonts come first and start as soon as the application
// object exists: reading the system's font configuration takes longest, and the window waits for it at its first text. Waited for
// before the application object goes.
struct WarmUp {
    QList<QFuture<void>> work;
    ~WarmUp()
    {
        for (QFuture<void>& w : work)
            w.waitForFinished();
    }
};

QList<QFuture<void>> warmUpInBackground()
{
    return { QtConcurrent::run([] {
                (void)QFontDatabase::families();
                (void)QDateTime::currentDateTime().offsetFromUtc();
            }),
        QtConcurrent::run([] { (void)QMimeDatabase().mimeTypeForName(QStringLiteral("text/plain")); }) };
}

// Calls `then` as soon as the first window's pane has listed its folder (or failed to):
// at once if it has, else from the change of its loading state, before the listing is shown.
void onFirstListing(MainWindow* window, std::function<void()> then)
{
    FileBrowserModel* pane = window->workspace()->activePane();
    if (!pane->isLoading()) {
        then();
        return;
    }
    auto* once = new QObject(window);
    QObject::connect(pane, &FileBrowserModel::isLoadingChanged, once, [once, pane, then = std::move(then)] {
        if (pane->isLoading())
            return;
        const std::function<void()> call = then;
        QObject::disconnect(pane, nullptr, once, nullptr);
        once->deleteLater();
        call();
    });
}

// Memory for the first window, its pages touched by a thread of its own meanwhile. Making
// the window and its first paint take some 6 MiB of fresh memory (the backing store alone
// some 3 MiB for the window's first size), and on a busy machine the first touch of each
// page costs the GUI thread far more than writing it (a fault each, tens of microseconds
// apiece). The blocks come from the main heap, which serves the GUI thread, and are freed
// there, touched as far as the thread got, with no wait: the one for the window's making
// when that begins, the one for the paint just before the event loop; what follows is
// carved out of pages already in place. Blocks of up to a few MiB are served
// from the heap and its freed top is kept, as the C library does by itself once such a
// block has been freed.
class FirstWindowMemory
{
public:
    enum Use { making, paint };

    FirstWindowMemory()
    {
        mallopt(M_MMAP_THRESHOLD, int(kThreshold));
        mallopt(M_TRIM_THRESHOLD, int(2 * kThreshold));
        for (Block& block : m_blocks)
            block.data = static_cast<char*>(std::malloc(block.bytes));
        try {
            m_toucher = std::thread([this] {
                for (Block& block : m_blocks) {
                    for (std::size_t at = 0; block.data && at < block.bytes && block.state.load() == touching; at += 4096)
                        reinterpret_cast<volatile char*>(block.data)[at] = 0;
                    // Freed by whichever of the two threads lets go of it last.
                    int state = touching;
                    if (!block.state.compare_exchange_strong(state, touched))
                        block.free();
                }
            });
        } catch (const std::system_error&) {
            // No thread: the window touches its pages itself, as it would have.
            for (Block& block : m_blocks)
                block.state.store(touched);
        }
    }
    FirstWindowMemory(const FirstWindowMemory&) = delete;
    FirstWindowMemory& operator=(const FirstWindowMemory&) = delete;
    ~FirstWindowMemory()
    {
        release(making);
        release(paint);
        if (m_toucher.joinable())
            m_toucher.join();
    }

    // Gives the block back to the heap, for the allocations that follow, touched as far as
    // the thread got; never waits for it: a thread still at work stops at its next page and
    // frees the block itself.
    void release(Use use)
    {
        Block& block = m_blocks[use];
        int state = touching;
        if (!block.state.compare_exchange_strong(state, released) && state == touched)
            block.free();
    }

private:
    enum State { touching, touched, released, freed };
    struct Block {
        std::size_t bytes;
        char* data = nullptr;
        std::atomic<int> state = touching;

        void free()
        {
            std::free(data);
            state.store(freed);
        }
    };
    static constexpr std::size_t kMiB = std::size_t(1) << 20;
    static constexpr std::size_t kThreshold = 5 * kMiB;
    // Allocated in this order, the block for the paint lies above the other, next to the
    // heap's top, where the paint's large blocks are carved out once it is freed.
    Block m_blocks[2] = { { 2 * kMiB }, { 4 * kMiB } };
    std::thread m_toucher;
};

// Runs `work` once the first window's pane has listed its folder (or failed to), so that
// what the first paint does not need never delays it.
void afterFirstListing(MainWindow* window, std::function<void()> work)
{
    onFirstListing(window, [window, work = std::move(work)] { QTimer::singleShot(0, window, work); });
}

void registerWindows()
{
    WindowRouter& router = WindowRouter::shared();
    router.registerScene(QStringLiteral("activity"),
        { QCoreApplication::translate("BrivelApp", "Registro delle attività"), QSize(780, 480),
            [](const QVariant&) -> QWidget* { return new ActivityLogView(ActivityLog::shared()); }, true });
}

// Runs `work` once a folder view of `window` has been painted, from the event loop's next
// round (the whole frame is painted and flushed by then).
void afterNextFolderPaint(MainWindow* window, std::function<void()> work)
{
    class Watch final : public QObject
    {
    public:
        Watch(MainWindow* window, std::function<void()> work)
            : QObject(window)
            , m_window(window)
            , m_work(std::move(work))
        {
            qApp->installEventFilter(this);
        }

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() != QEvent::Paint || m_painted || !isFolderView(watched))
                return false;
            m_painted = true;
            qApp->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                m_work();
                deleteLater();
            });
            return false;
        }

    private:
        bool isFolderView(QObject* watched) const
        {
            auto* viewport = qobject_cast<QWidget*>(watched);
            auto* view = viewport ? qobject_cast<QAbstractItemView*>(viewport->parentWidget()) : nullptr;
            if (!view || view->viewport() != viewport || view->window() != m_window)
                return false;
            for (QWidget* w = view; w; w = w->parentWidget()) {
                if (qobject_cast<FileListView*>(w))
                    return true;
            }
            return false;
        }

        MainWindow* m_window;
        std::function<void()> m_work;
        bool m_painted = false;
    };
    new Watch(window, std::move(work));
}

// With BRIVEL_REPORT_READY set, prints one line once the first window shows its first
// listed folder (painted), with the resident memory then (read by the start-up benchmark).
void reportReadyWhenAsked(MainWindow* window)
{
    if (qEnvironmentVariableIsEmpty("BRIVEL_REPORT_READY"))
        return;
    auto report = [] {
        qint64 rssKiB = 0;
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : status.readAll().split('\n')) {
                if (line.startsWith("VmRSS:"))
                    rssKiB = line.mid(6).trimmed().split(' ').value(0).toLongLong();
            }
        }
        traceStartup("listed");
        std::printf("brivel-ready rss-kib=%lld\n", static_cast<long long>(rssKiB));
        std::fflush(stdout);
    };
    // Reported once a view has been painted with the listing: watched from the moment the
    // listing arrives, so that its first paint can't go by unseen.
    onFirstListing(window, [window, report] { afterNextFolderPaint(window, report); });
}
} // namespace

int main(int argc, char** argv)
{
    // A peer that closes a socket must give an error, not kill the program.
    traceStartup("main");
    std::signal(SIGPIPE, SIG_IGN);
    FirstWindowMemory firstWindowMemory;

    QApplication app(argc, argv);
    traceStartup("application");
    const WarmUp warmUp { warmUpInBackground() };
    QApplication::setApplicationName(QString::fromLatin1(AppInfo::name));
    QApplication::setApplicationVersion(AppInfo::version());
    QApplication::setDesktopFileName(QString::fromLatin1(AppInfo::id));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("system-file-manager")));
    QApplication::setStyle(QStringLiteral("Fusion"));
    ShellIcons::useDesktopTheme();

    // Qt's own texts (key names in menus, standard buttons) in Italian.
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(QLocale::Italian), QStringLiteral("qtbase"), QStringLiteral("_"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts);
    // Installed last, asked first: the key names Qt's Italian leaves in English.
    KeyNameTranslator keyNames;
    QApplication::installTranslator(&keyNames);

    SingleInstance instance;
    const QList<QUrl> urls = urlArguments(QApplication::arguments());
    if (!instance.claim(urls))
        return 0;

    AppSignals::quitOnTermination();

    ThemeViews::install();
    AppearanceManager::shared().start();
    DesktopColorScheme colorScheme;
    colorScheme.start();
    // Git badges follow the setting at once: every pane lists its folder again.
    QObject::connect(&UserDefaults::shared(), &UserDefaults::changed, &app, [](const QString& key) {
        if (key == QLatin1String("showGit"))
            AppEvents::postFilesChanged();
    });
    // Panes reach servers through the live sessions of the pool.
    RemoteConnect::install();
    RemoteViews::install();
    PaneSearch::install();
    SidebarView::install();
    ShortcutStore::shared();
    MenuCommands::shared();
    MultiRenameView::install();
    SettingsWindow::install();
    registerWindows();
    NetworkShareViews::install();
    GitViews::install();
    InfoViews::install();
    QuickOpenViews::install();
    CompareViews::install();
    ArchiveViews::install();
    HelpViews::install();

    WindowRouter& router = WindowRouter::shared();
    router.watchInbox();
    for (const QUrl& url : urls)
        ExternalURLInbox::shared().deliver(url);
    QObject::connect(&instance, &SingleInstance::requested, &router, [&router](const QList<QUrl>& requested) {
        if (requested.isEmpty()) {
            router.openMainWindow();
            return;
        }
        for (const QUrl& url : requested)
            ExternalURLInbox::shared().deliver(url);
    });

    firstWindowMemory.release(FirstWindowMemory::making);
    MainWindow* window = router.mainWindows().isEmpty() ? router.openMainWindow() : router.mainWindows().first();
    // A settings file that was damaged, or that can't be written, is told over the window.
    SettingsNotice::install(UserDefaults::shared(), window);
    // BRIVEL_START_DUAL=1 opens the first window with both panes shown (screenshots).
    if (qEnvironmentVariableIntValue("BRIVEL_START_DUAL") == 1 && !window->workspace()->currentTab()->isDual())
        window->workspace()->currentTab()->toggleDual();
    traceStartup("window");
    reportReadyWhenAsked(window);
    // Automatic update checks are scheduled only once the window shows its folder.
    afterFirstListing(window, [] { AppUpdater::shared().start(); });
    // GVfs's mounts too (GIO and the GVfs daemons): the kernel's mount table served the first paint.
    afterFirstListing(window, [] { NetworkShareStore::shared().watchGvfsMounts(); });
    AppSignals::screenshotWhenAsked(window);

    // The window is made; its first paint comes with the event loop.
    firstWindowMemory.release(FirstWindowMemory::paint);
    const int code = app.exec();
    curl_global_cleanup();
    return code;
}
