/*
 * Prints start-up timings to stderr and one ready line to stdout. The ready report passes through
 * three waits: FirstListing calls back when the listing has arrived, an event filter on the whole
 * application then looks for the paint of a folder view, and a zero timer runs the report after
 * that paint. The report calls stage() itself, so the stage lines and the ready line share one
 * clock start. That start is set by the first enabled call of stage(), which main() therefore
 * makes before anything else.
 */
#include "StartupTrace.h"

#include "FirstListing.h"
#include "views/folderviews/FileListView.h"
#include "views/shell/MainWindow.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <functional>

namespace
{
// Runs `work` once a folder view of `window` has been painted, from the event loop's next
// round (the whole frame is painted and flushed by then).
void afterNextFolderPaint(MainWindow* window, std::function<void()> work)
{
    // A child of the window, so it goes with a window that closes before any paint; otherwise it
    // deletes itself once the work has run.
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
            // The filter sees the event before the view does, so nothing is painted yet at this
            // point. It returns false in every case, since true would swallow the paint.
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
            // An item view paints on its viewport, so that is the object watched here, with the
            // view as its parent. A header can have the same parent, hence the comparison with
            // viewport().
            auto* view = viewport ? qobject_cast<QAbstractItemView*>(viewport->parentWidget()) : nullptr;
            if (!view || view->viewport() != viewport || view->window() != m_window)
                return false;
            // Starts at the view itself, so it matches a FileListView that is the item view as
            // well as one that contains it.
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
} // namespace

void StartupTrace::stage(const char* name)
{
    static const bool enabled = !qEnvironmentVariableIsEmpty("BRIVEL_STARTUP_TRACE");
    if (!enabled)
        return;
    // Seconds and nanoseconds both become milliseconds: 12 s and 345600000 ns give 12345.6.
    static const double begun = [] {
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
    }();
    timespec now {}, cpu {}, gui {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    // This clock counts the calling thread, so the last column is right only for calls from the
    // GUI thread.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &gui);
    std::fprintf(stderr, "brivel-startup %-12s %7.1f ms %7.1f ms cpu %7.1f ms gui\n", name,
        now.tv_sec * 1e3 + now.tv_nsec / 1e6 - begun, cpu.tv_sec * 1e3 + cpu.tv_nsec / 1e6, gui.tv_sec * 1e3 + gui.tv_nsec / 1e6);
}

void StartupTrace::reportReadyWhenAsked(MainWindow* window)
{
    if (qEnvironmentVariableIsEmpty("BRIVEL_REPORT_READY"))
        return;
    auto report = [] {
        // Stays 0 when the status file can't be opened or has no such line. From "VmRSS: 51200 kB"
        // the label is cut off, and the first field left is 51200.
        qint64 rssKiB = 0;
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : status.readAll().split('\n')) {
                if (line.startsWith("VmRSS:"))
                    rssKiB = line.mid(6).trimmed().split(' ').value(0).toLongLong();
            }
        }
        stage("listed");
        std::printf("brivel-ready rss-kib=%lld\n", static_cast<long long>(rssKiB));
        // Output to a pipe is buffered, and a reader waiting for this line would otherwise get it
        // much later.
        std::fflush(stdout);
    };
    // Reported once a view has been painted with the listing: watched from the moment the
    // listing arrives, so that its first paint can't go by unseen.
    FirstListing::whenListed(window, [window, report] { afterNextFolderPaint(window, report); });
}
