#include "BenchCommand.h"

#include "core/base/AppEvents.h"
#include "core/files/FileBrowserModel.h"
#include "core/remote/RemoteScheme.h"
#include "core/remote/SFTPKnownHosts.h"
#include "core/sessions/RemotePool.h"
#include "core/sessions/RemoteProvider.h"
#include "core/sessions/RemoteTransfers.h"
#include "core/transfers/TransferQueue.h"

#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

// `brivel-bench sessions open URL`: a saved SFTP connection opened through the session
// pool and its folder listed by a pane, as the program does it; `sessions relay SRC DEST`:
// one copy between two servers through the transfer queue; `sessions download SRC FOLDER`:
// the same item copied into a local folder, the same way; `sessions upload LOCAL DEST`: a
// local item copied into a server's folder, the same way. Passwords come from
// BRIVEL_BENCH_SECRET; the host key must have the fingerprint in BRIVEL_BENCH_HOSTKEY.
namespace
{
// Serves the event loop until `done()` holds, asleep between events: a loop that polls
// without waiting took a whole processor from the transfer it measures.
template <typename F> void serveUntil(F done)
{
    QTimer tick;
    tick.start(10);
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

RemoteConfig configOf(const QUrl& url)
{
    RemoteConfig config;
    config.endpoint = RemoteEndpoint { url.scheme(), url.userName(QUrl::FullyDecoded), url.host(),
        url.port(RemoteScheme::defaultPort(url.scheme())) };
    config.secret = qEnvironmentVariable("BRIVEL_BENCH_SECRET");
    return config;
}

// Connects on a background thread (as the connect flow does), trusting only the
// expected host key. Empty on success, else the error.
QString connectSession(const RemoteConfig& config)
{
    QFuture<QString> run = QtConcurrent::run([config]() -> QString {
        try {
            try {
                RemotePool::shared().connect(config);
            } catch (const SFTPKnownHosts::Unknown& unknown) {
                if (unknown.fingerprint() != qEnvironmentVariable("BRIVEL_BENCH_HOSTKEY"))
                    throw;
                SFTPKnownHosts::accept(unknown.host(), unknown.port(), unknown.type(), unknown.key());
                RemotePool::shared().connect(config);
            }
        } catch (const AppError& e) {
            return e.message();
        }
        return QString();
    });
    serveUntil([&run] { return run.isFinished(); });
    return run.result();
}

int usage()
{
    QTextStream(stderr) << "usage: brivel-bench sessions open sftp://user@host:port/path | sessions relay SRC DEST | "
                           "sessions download SRC LOCAL-FOLDER | sessions upload LOCAL-ITEM DEST\n";
    return 2;
}
} // namespace

static BenchCommand reg("sessions",
    "open URL | relay SRC DEST | download SRC FOLDER | upload ITEM DEST: a pane on a server, a copy between servers, to "
    "here or from here",
    [](const QStringList& args) {
        if (args.size() < 2)
            return usage();
        RemoteProvider::install();
        const double start = Bench::now();
        if (args[0] == QLatin1String("open") && args.size() == 2) {
            const QUrl url(args[1]);
            if (const QString error = connectSession(configOf(url)); !error.isEmpty()) {
                QTextStream(stderr) << error << "\n";
                return 1;
            }
            const double connected = Bench::now();
            FileBrowserModel pane(url);
            if (!FileBrowserModel::waitForListings(600000) || !pane.errorMessage().isEmpty()) {
                QTextStream(stderr) << pane.errorMessage() << "\n";
                return 1;
            }
            const double listed = Bench::now();
            Bench::report(QStringLiteral("entries"), pane.items().size(), QString());
            Bench::report(QStringLiteral("connect"), connected - start, QStringLiteral("s"));
            Bench::report(QStringLiteral("list"), listed - connected, QStringLiteral("s"));
            Bench::report(QStringLiteral("total"), listed - start, QStringLiteral("s"));
            return 0;
        }
        const bool download = args[0] == QLatin1String("download");
        const bool upload = args[0] == QLatin1String("upload");
        if ((args[0] == QLatin1String("relay") || download || upload) && args.size() == 3) {
            const QUrl source = upload ? QUrl::fromLocalFile(args[1]) : QUrl(args[1]);
            const QUrl destination = download ? QUrl::fromLocalFile(args[2]) : QUrl(args[2]);
            for (const QUrl& url : { source, destination }) {
                if (url.isLocalFile())
                    continue;
                if (const QString error = connectSession(configOf(url)); !error.isEmpty()) {
                    QTextStream(stderr) << error << "\n";
                    return 1;
                }
            }
            const double connected = Bench::now();
            if (const auto refused = RemoteTransfers::transfer({ source }, destination, false)) {
                QTextStream(stderr) << *refused << "\n";
                return 1;
            }
            TransferQueue& queue = TransferQueue::shared();
            serveUntil([&queue] {
                return std::all_of(
                    queue.jobs().cbegin(), queue.jobs().cend(), [](const auto& job) { return job->state().isFinal(); });
            });
            for (const auto& job : queue.jobs()) {
                if (job->state().value != TransferJob::State::finished) {
                    QTextStream(stderr) << job->state().message << "\n";
                    return 1;
                }
            }
            Bench::report(QString(args[0]), Bench::now() - connected, QStringLiteral("s"));
            Bench::report(QStringLiteral("connect"), connected - start, QStringLiteral("s"));
            Bench::report(QStringLiteral("peak memory"), Bench::peakMemoryMiB(), QStringLiteral("MiB"));
            return 0;
        }
        return usage();
    });
