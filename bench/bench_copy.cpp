#include "BenchCommand.h"

#include "core/transfers/TransferQueue.h"
#include "core/transfers/TransferSettings.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace
{
qint64 bytesUnder(const QString& path)
{
    struct stat st {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    if (!S_ISDIR(st.st_mode))
        return S_ISREG(st.st_mode) ? st.st_size : 0;
    qint64 sum = 0;
    const QFileInfoList entries = QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries)
        sum += bytesUnder(entry.filePath());
    return sum;
}

// What a copy into `folder` has written so far: the files under it (hidden temporary names
// included) and the unnamed files of this process's copy that are still being written
// there, found through /proc/self/fd.
qint64 bytesWritten(const QString& folder)
{
    qint64 sum = bytesUnder(folder);
    const QByteArray prefix = QFile::encodeName(folder) + "/#";
    const QString fds = QStringLiteral("/proc/self/fd");
    for (const QString& fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QByteArray path = QFile::encodeName(fds + QLatin1Char('/') + fd);
        char target[4096];
        const ssize_t n = ::readlink(path.constData(), target, sizeof target);
        const QByteArray text(target, int(std::max<ssize_t>(n, 0)));
        struct stat st {
        };
        if (text.startsWith(prefix) && text.endsWith(" (deleted)") && ::stat(path.constData(), &st) == 0)
            sum += st.st_size;
    }
    return sum;
}

int usage()
{
    QTextStream(stderr) << "usage: brivel-bench copy [--limit KBPS [--seconds S]] SRC DSTFOLDER\n";
    return 2;
}
} // namespace

// One copy job through the transfer queue and the local worker, as the panes start it:
// SRC is copied into the existing folder DSTFOLDER. With --limit the program-wide speed
// limit is set (KiB/s); with --seconds the job is stopped after that time and the rate
// reached is printed.
static BenchCommand reg("copy", "[--limit KBPS [--seconds S]] SRC DSTFOLDER", [](const QStringList& arguments) {
    QStringList args = arguments;
    qint64 limit = 0;
    double seconds = 0;
    while (!args.isEmpty() && args.first().startsWith(QLatin1String("--"))) {
        const QString option = args.takeFirst();
        if (args.isEmpty())
            return usage();
        if (option == QLatin1String("--limit"))
            limit = args.takeFirst().toLongLong();
        else if (option == QLatin1String("--seconds"))
            seconds = args.takeFirst().toDouble();
        else
            return usage();
    }
    if (args.size() != 2)
        return usage();
    const QString source = QFileInfo(args.at(0)).absoluteFilePath();
    const QString folder = QFileInfo(args.at(1)).absoluteFilePath();
    if (!QFileInfo(folder).isDir())
        return usage();

    // Settings and the activity log of the run stay in a private folder, never the user's,
    // held in memory where the machine has /dev/shm: their atomic writes (each synced to
    // disk) are no part of copying, yet on a busy disk they took longer than the copy of
    // hundreds of megabytes itself.
    QTemporaryDir home(QFileInfo(QStringLiteral("/dev/shm")).isDir() ? QStringLiteral("/dev/shm/brivel-bench-XXXXXX")
                                                                     : QDir::tempPath() + QStringLiteral("/brivel-bench-XXXXXX"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/data")));
    UserDefaults::shared().setInt(TransferSettings::maxKBpsKey, limit);
    UserDefaults::shared().setString(TransferSettings::conflictRuleKey, QStringLiteral("skip"));

    TransferQueue& queue = TransferQueue::shared();
    const auto job
        = TransferJob::make(TransferJob::Kind::copy, QList<QUrl> { QUrl::fromLocalFile(source) }, QUrl::fromLocalFile(folder));
    QEventLoop loop;
    QObject::connect(job.get(), &TransferJob::stateChanged, &loop, [&] {
        if (job->state().isFinal())
            loop.quit();
    });
    qint64 copiedAtStop = -1;
    double stoppedAt = 0;
    QElapsedTimer timer;
    timer.start();
    queue.enqueue(job);
    if (seconds > 0) {
        QTimer::singleShot(int(seconds * 1000), &loop, [&] {
            stoppedAt = timer.nsecsElapsed() / 1e9;
            copiedAtStop = bytesWritten(folder);
            queue.cancel(job);
        });
    }
    loop.exec();
    const double elapsed = timer.nsecsElapsed() / 1e9;

    if (copiedAtStop >= 0) {
        const double rate = copiedAtStop / 1024.0 / stoppedAt;
        Bench::report(QStringLiteral("elapsed"), stoppedAt, QStringLiteral("s"));
        Bench::report(QStringLiteral("copied"), copiedAtStop / 1048576.0, QStringLiteral("MiB"));
        Bench::report(QStringLiteral("rate"), rate, QStringLiteral("KiB/s"));
        if (limit > 0)
            Bench::report(QStringLiteral("rate / limit"), rate / double(limit), QString());
    } else {
        Bench::report(QStringLiteral("elapsed"), elapsed, QStringLiteral("s"));
    }
    Bench::report(QStringLiteral("peak memory"), Bench::peakMemoryMiB(), QStringLiteral("MiB"));
    if (job->state().value == TransferJob::State::failed) {
        QTextStream(stderr) << job->state().message << "\n";
        return 1;
    }
    return 0;
});
