#include "BenchCommand.h"

#include "core/archives/ArchiveBrowser.h"
#include "core/archives/ArchiveFormat.h"
#include "core/archives/PaneArchives.h"
#include "core/files/FileBrowserModel.h"
#include "core/transfers/TransferJob.h"
#include "core/transfers/TransferQueue.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThreadPool>
#include <QUrl>

// Archive jobs as the user starts them: through a pane model and the transfer queue,
// each job's time from the call to its end (or, for browsing, to the pane's listing).
namespace
{
// Settings and the activity log of the run live in a private folder, never the user's,
// in memory where the machine has /dev/shm: their synced writes are no part of the job.
struct PrivateHome {
    QTemporaryDir home { QFileInfo(QStringLiteral("/dev/shm")).isDir()
            ? QStringLiteral("/dev/shm/brivel-bench-archive-XXXXXX")
            : QDir::tempPath() + QStringLiteral("/brivel-bench-archive-XXXXXX") };
    PrivateHome()
    {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/config")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/data")));
    }
};

// Waits for the last queued job to end; false when it did not end finished.
bool waitForLastJob()
{
    const auto jobs = TransferQueue::shared().jobs();
    if (jobs.isEmpty())
        return false;
    const std::shared_ptr<TransferJob> job = jobs.last();
    QEventLoop loop;
    QObject::connect(job.get(), &TransferJob::stateChanged, &loop, [&] {
        if (job->state().isFinal())
            loop.quit();
    });
    if (!job->state().isFinal())
        loop.exec();
    if (job->state().value != TransferJob::State::finished) {
        QTextStream(stderr) << job->title() << ": " << job->state().message << "\n";
        return false;
    }
    return true;
}

int finish(double start, bool ok)
{
    const double elapsed = Bench::now() - start;
    // The files-changed reload of the pane may still be listing: never exit under it.
    TransferQueue::shared().waitForIdle();
    FileBrowserModel::waitForListings();
    QThreadPool::globalInstance()->waitForDone();
    Bench::report(QStringLiteral("elapsed"), elapsed, QStringLiteral("s"));
    Bench::report(QStringLiteral("peak memory"), Bench::peakMemoryMiB(), QStringLiteral("MiB"));
    return ok ? 0 : 1;
}
} // namespace

static BenchCommand compressCommand(
    "archive-compress", "FORMAT ITEM: compress one item next to itself (zip, tarGz, …)", [](const QStringList& args) {
        const std::optional<ArchiveFormat> format = args.size() == 2 ? ArchiveFormats::fromRawValue(args.at(0)) : std::nullopt;
        if (!format || !QFileInfo::exists(args.at(1))) {
            QTextStream(stderr) << "usage: brivel-bench archive-compress zip|tarGz|tarBz2|tarXz|sevenZip ITEM\n";
            return 2;
        }
        PrivateHome home;
        const QUrl item = QUrl::fromLocalFile(QFileInfo(args.at(1)).absoluteFilePath());
        FileBrowserModel pane(item.adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash));
        const double start = Bench::now();
        PaneArchives::compress(pane, { item }, *format);
        return finish(start, waitForLastJob());
    });

static BenchCommand extractCommand(
    "archive-extract", "ARCHIVE FOLDER: extract an archive into a folder as one new item", [](const QStringList& args) {
        if (args.size() != 2 || !QFileInfo(args.at(0)).isFile() || !QFileInfo(args.at(1)).isDir()) {
            QTextStream(stderr) << "usage: brivel-bench archive-extract ARCHIVE FOLDER\n";
            return 2;
        }
        PrivateHome home;
        const QUrl archive = QUrl::fromLocalFile(QFileInfo(args.at(0)).absoluteFilePath());
        const QUrl folder = QUrl::fromLocalFile(QFileInfo(args.at(1)).absoluteFilePath());
        FileBrowserModel pane(folder);
        const double start = Bench::now();
        PaneArchives::extract(pane, { archive }, folder);
        return finish(start, waitForLastJob());
    });

// Browsing: from the open to the pane's first listing of the archive's top level. The
// archive is extracted into the cache of brivel-bench's private home, which the script
// places beside the tools' output and clears before each run.
static BenchCommand openCommand(
    "archive-open", "ARCHIVE: browse an archive in a pane, to its first listing", [](const QStringList& args) {
        if (args.size() != 1 || !QFileInfo(args.at(0)).isFile()) {
            QTextStream(stderr) << "usage: brivel-bench archive-open ARCHIVE\n";
            return 2;
        }
        PrivateHome home;
        const QUrl archive = QUrl::fromLocalFile(QFileInfo(args.at(0)).absoluteFilePath());
        const QUrl folder = archive.adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash);
        FileBrowserModel pane(folder);
        QEventLoop settle;
        QObject::connect(&pane, &FileBrowserModel::isLoadingChanged, &settle, [&] {
            if (!pane.isLoading())
                settle.quit();
        });
        if (pane.isLoading())
            settle.exec();

        QEventLoop loop;
        bool listed = false;
        auto check = [&] {
            if (pane.currentURL() != folder && !pane.isLoading() && !pane.items().isEmpty()) {
                listed = true;
                loop.quit();
            }
        };
        QObject::connect(&pane, &FileBrowserModel::itemsChanged, &loop, check);
        QObject::connect(&pane, &FileBrowserModel::isLoadingChanged, &loop, check);
        const double start = Bench::now();
        const qsizetype queued = TransferQueue::shared().jobs().size();
        ArchiveBrowser::open(archive, &pane);
        if (TransferQueue::shared().jobs().size() > queued) {
            const std::shared_ptr<TransferJob> job = TransferQueue::shared().jobs().last();
            QObject::connect(job.get(), &TransferJob::stateChanged, &loop, [&loop, job] {
                if (job->state().isFinal() && job->state().value != TransferJob::State::finished) {
                    QTextStream(stderr) << job->title() << ": " << job->state().message << "\n";
                    loop.quit();
                }
            });
        }
        check();
        if (!listed)
            loop.exec();
        Bench::report(QStringLiteral("listed items"), pane.items().size(), QString());
        return finish(start, listed);
    });
