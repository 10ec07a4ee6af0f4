// Runs one transfer job in a process of its own, so a test can run it as another user:
//   transfer-helper [--limit KBPS] [--hidden-names] [--replace] [--stop-after STEP] copy|move SOURCE... FOLDER
// Prints the job's end state ("finished", "cancelled" or "failed: <message>"). With
// --replace every conflict is answered "replace"; with --stop-after (written, exchanged
// or trashed) the helper prints the step's name once a replacement reaches it, and then
// waits for ever, to be killed there. The step "claimed" stops it the same way once a
// rename has claimed its new name (volumes without RENAME_NOREPLACE nor links), "hidden"
// once a rename that changes only the letter case has moved its item to a hidden name.
//   transfer-helper [--stop-after STEP] [--stop-at-claim PATH] rename FROM TO
// renames one item as a pane does (FileOps::renameNoReplace) and prints its errno value;
// --stop-at-claim stops only at the claim of PATH. With --stop-at-step K, before the
// operation, the helper prints "stopped" and waits when the K-th step of a claim or of a
// hidden name is reached (every FileOps::ClaimStep of every path counts).
#include "core/transfers/TransferQueue.h"
#include "core/transfers/TransferSettings.h"
#include "core/transfers/TransferWorker.h"
#include "platform/FileOps.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTextStream>

#include <atomic>
#include <cstdio>
#include <unistd.h>

namespace
{
TransferWorker::ReplaceStep g_stopAt;

void stopThere(TransferWorker::ReplaceStep step)
{
    if (step != g_stopAt)
        return;
    static const char* const names[] = { "written", "exchanged", "trashed" };
    std::printf("%s\n", names[int(step)]);
    std::fflush(stdout);
    for (;;)
        ::pause();
}

FileOps::ClaimStep g_claimStep = FileOps::ClaimStep::claimed;
QByteArray g_claimPath; // stop only at this claim (empty: at any)

void stopAtClaim(FileOps::ClaimStep step, const QByteArray& path)
{
    if (step != g_claimStep || (!g_claimPath.isEmpty() && path != g_claimPath))
        return;
    std::printf(step == FileOps::ClaimStep::hidden ? "hidden\n" : "claimed\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
std::atomic<int> g_steps { 0 };
int g_stopAtStep = 0;

void stopAtStep(FileOps::ClaimStep, const QByteArray&)
{
    if (++g_steps != g_stopAtStep)
        return;
    std::printf("stopped\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() > 2 && args.first() == QLatin1String("--limit")) {
        args.removeFirst();
        UserDefaults::shared().setInt(TransferSettings::maxKBpsKey, args.takeFirst().toLongLong());
    }
    if (args.size() > 2 && args.first() == QLatin1String("--hidden-names")) {
        args.removeFirst();
        TransferWorker::setUnnamedFiles(false);
    }
    if (args.size() > 2 && args.first() == QLatin1String("--replace")) {
        args.removeFirst();
        UserDefaults::shared().setString(TransferSettings::conflictRuleKey, QStringLiteral("replace"));
    }
    if (args.size() > 3 && args.first() == QLatin1String("--stop-after")) {
        args.removeFirst();
        const QString step = args.takeFirst();
        if (step == QLatin1String("claimed") || step == QLatin1String("hidden")) {
            g_claimStep = step == QLatin1String("hidden") ? FileOps::ClaimStep::hidden : FileOps::ClaimStep::claimed;
            FileOps::setClaimHook(stopAtClaim);
        }
        g_stopAt = step == QLatin1String("written") ? TransferWorker::ReplaceStep::written
            : step == QLatin1String("exchanged")    ? TransferWorker::ReplaceStep::exchanged
                                                    : TransferWorker::ReplaceStep::trashed;
        if (step != QLatin1String("claimed") && step != QLatin1String("hidden"))
            TransferWorker::setReplaceHook(stopThere);
    }
    if (args.size() > 3 && args.first() == QLatin1String("--stop-at-claim")) {
        args.removeFirst();
        g_claimPath = QFile::encodeName(args.takeFirst());
        FileOps::setClaimHook(stopAtClaim);
    }
    if (args.size() > 3 && args.first() == QLatin1String("--stop-at-step")) {
        args.removeFirst();
        g_stopAtStep = args.takeFirst().toInt();
        FileOps::setClaimHook(stopAtStep);
    }
    if (args.size() == 3 && args.first() == QLatin1String("rename")) {
        const int result = FileOps::renameNoReplace(QFile::encodeName(args.at(1)), QFile::encodeName(args.at(2)));
        std::printf("result %d\n", result);
        return 0;
    }
    if (args.size() < 3)
        return 2;
    const TransferJob::Kind kind = args.takeFirst() == QLatin1String("move") ? TransferJob::Kind::move : TransferJob::Kind::copy;
    const QUrl folder = QUrl::fromLocalFile(args.takeLast());
    QList<QUrl> sources;
    for (const QString& s : args)
        sources << QUrl::fromLocalFile(s);
    const auto job = TransferJob::make(kind, sources, folder);
    QEventLoop loop;
    QObject::connect(job.get(), &TransferJob::stateChanged, &loop, [&] {
        if (job->state().isFinal())
            loop.quit();
    });
    TransferQueue::shared().enqueue(job);
    loop.exec();
    QTextStream out(stdout);
    switch (job->state().value) {
    case TransferJob::State::finished:
        out << "finished\n";
        break;
    case TransferJob::State::cancelled:
        out << "cancelled\n";
        break;
    default:
        out << "failed: " << job->state().message << "\n";
        break;
    }
    return 0;
}
