#include "AppSignals.h"

#include "views/transfers/QuitGuard.h"

#include <QApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
int g_pipe[2] = { -1, -1 };

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
}
} // namespace

void AppSignals::quitOnTermination()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char byte;
        [[maybe_unused]] const ssize_t n = ::read(g_pipe[0], &byte, 1);
        // Asked to end from outside: no question, the jobs end (and are logged) at once.
        QuitGuard::quitNow();
    });
    struct sigaction action {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

void AppSignals::screenshotWhenAsked(QWidget* window)
{
    const QString path = qEnvironmentVariable("BRIVEL_SCREENSHOT");
    if (path.isEmpty())
        return;
    const int delay = qEnvironmentVariableIntValue("BRIVEL_SCREENSHOT_DELAY_MS");
    QTimer::singleShot(delay > 0 ? delay : 800, window, [window, path] {
        // Written under a temporary name and renamed, so a watcher never reads half a file.
        const QString partial = path + QStringLiteral(".part.png");
        if (window->grab().save(partial, "PNG"))
            QFile::rename(partial, path);
    });
}
