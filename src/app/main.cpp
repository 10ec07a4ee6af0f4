#include "AppSignals.h"
#include "DesktopColorScheme.h"
#include "FirstListing.h"
#include "LeftoverNotice.h"
#include "SingleInstance.h"
#include "StartupTrace.h"
#include "startup/AppStartup.h"

#include "core/shares/NetworkShareStore.h"
#include "core/updates/AppUpdater.h"
#include "core/workspace/ExternalURLInbox.h"
#include "core/workspace/WorkspaceModel.h"
#include "platform/BoundedCall.h"
#include "platform/FileOps.h"
#include "platform/UserDefaults.h"
#include "views/settings/SettingsNotice.h"
#include "views/shell/MainWindow.h"
#include "views/shell/WindowRouter.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFontDatabase>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// How long the ending program waits for work still running on its threads.
constexpr int exitWaitMs = 3000;

// URLs given on the command line: the desktop file passes brivel:// links and the
// file:// URLs of shortcut files (.inetloc) as %U; a file's path is taken as its URL. The
// arguments are read by their bytes: QCoreApplication::arguments() decodes them, and a
// folder whose name is not UTF-8 would become another path (or none).
QList<QUrl> urlArguments(int argc, char** argv)
{
    QList<QUrl> urls;
    QByteArray current;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg.isEmpty())
            continue;
        const QUrl url(QString::fromUtf8(arg), QUrl::StrictMode);
        if (FileOps::isTextName(arg) && url.isValid() && url.scheme().size() > 1) {
            urls.append(url);
            continue;
        }
        if (!arg.startsWith('/') && current.isEmpty()) {
            QByteArray buffer(PATH_MAX, '\0');
            if (::getcwd(buffer.data(), size_t(buffer.size())))
                current = QByteArray(buffer.constData());
        }
        urls.append(FileOps::localUrl(FileOps::cleanPath(arg.startsWith('/') ? arg : current + '/' + arg)));
    }
    return urls;
}

// A folder given on the command line (a path or a file:// URL) gets a window of its own;
// everything else (brivel:// links, shortcut files) goes through the inbox of external URLs.
void openRequested(WindowRouter& router, const QList<QUrl>& urls)
{
    for (const QUrl& url : urls) {
        // Looked at off the GUI thread (the folder's volume may hang): one that does not
        // answer in time gets its window, whose listing tells.
        const QByteArray path = FileOps::nativePath(url);
        const auto isFolder = [path] {
            struct stat st {
            };
            return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
        };
        if (url.isLocalFile() && BoundedCall::run<bool>(isFolder, nullptr).value_or(true))
            router.openMainWindow(url.adjusted(QUrl::NormalizePathSegments | QUrl::StripTrailingSlash));
        else
            ExternalURLInbox::shared().deliver(url);
    }
}

// Loads on worker threads what the first window would otherwise load on the GUI thread:
// the fonts, the MIME database (the kinds and icons of the listed files) and the time zone
// (the first date of the list reads it). PNG icons load no image-format plug-in (the
// program's own PNG plug-in claims them), so none is loaded here. The fonts come first and
// start as soon as the application object exists: reading the system's font configuration
// takes longest, and the window waits for it at its first text. Waited for before the
// application object goes.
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
} // namespace

int main(int argc, char** argv)
{
    StartupTrace::stage("main");
    QApplication app(argc, argv);
    StartupTrace::stage("application");
    const WarmUp warmUp { warmUpInBackground() };
    AppStartup::prepare(app);

    SingleInstance instance;
    const QList<QUrl> urls = urlArguments(argc, argv); // what QApplication left of them
    switch (instance.claim(urls)) {
    case SingleInstance::Claim::run:
        break;
    case SingleInstance::Claim::handedOver:
        return 0;
    case SingleInstance::Claim::busy: {
        // Said where the start was asked for: on the terminal, and over the desktop.
        const QString text = SingleInstance::busyText();
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        AppSignals::quitOnTermination();
        auto* box = new QMessageBox(QMessageBox::Warning, QApplication::applicationName(), text, QMessageBox::Ok);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setTextFormat(Qt::PlainText);
        box->open();
        QApplication::exec();
        return 1;
    }
    }

    AppSignals::quitOnTermination();

    AppStartup::install();
    DesktopColorScheme colorScheme;
    colorScheme.start();

    WindowRouter& router = WindowRouter::shared();
    router.watchInbox();
    openRequested(router, urls);
    QObject::connect(&instance, &SingleInstance::requested, &router, [&router](const QList<QUrl>& requested) {
        if (requested.isEmpty())
            router.openMainWindow();
        else
            openRequested(router, requested);
    });

    MainWindow* window = router.mainWindows().isEmpty() ? router.openMainWindow() : router.mainWindows().first();
    // A settings file that was damaged, or that can't be written, is told over the window.
    SettingsNotice::install(UserDefaults::shared(), window);
    // BRIVEL_START_DUAL=1 opens the first window with both panes shown (screenshots).
    if (qEnvironmentVariableIntValue("BRIVEL_START_DUAL") == 1 && !window->workspace()->currentTab()->isDual())
        window->workspace()->currentTab()->toggleDual();
    StartupTrace::stage("window");
    StartupTrace::reportReadyWhenAsked(window);
    // Automatic update checks are scheduled only once the window shows its folder.
    FirstListing::then(window, [] { AppUpdater::shared().start(); });
    // GVfs's mounts too (GIO and the GVfs daemons): the kernel's mount table served the first paint.
    FirstListing::then(window, [] { NetworkShareStore::shared().watchGvfsMounts(); });
    // What operations killed with an earlier run left in the user's folders is put back,
    // removed or told, off the GUI thread: a volume that doesn't answer never holds the window.
    FirstListing::then(window, [over = QPointer<QWidget>(window)] { LeftoverNotice::start(over); });
    AppSignals::screenshotWhenAsked(window);

    const int code = app.exec();
    // Work still held by a volume or server that hangs is not waited for: the application
    // object would wait for it as long as the server does, with the windows gone and a new
    // start refused meanwhile. The queue's jobs were ended and logged when the quit began.
    if (!QThreadPool::globalInstance()->waitForDone(exitWaitMs)) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    curl_global_cleanup();
    return code;
}
