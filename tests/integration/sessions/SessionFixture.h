#pragma once

#include "SshdServer.h"
#include "TestEnvironment.h"

#include "core/remote/RemoteConfig.h"
#include "core/remote/SFTPKnownHosts.h"
#include "core/sessions/RemotePool.h"
#include "core/transfers/TransferQueue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest/QtTest>

#include <signal.h>

// Live sessions of the pool on the test's own servers.
namespace SessionFixture
{
inline RemoteConfig sftpConfig(const SshdServer& server)
{
    RemoteConfig config;
    config.endpoint = RemoteEndpoint { QStringLiteral("sftp"), server.user().name, server.host(), server.port() };
    config.auth = AuthMethod::password;
    config.secret = server.user().password;
    return config;
}

// Runs `work` on a background thread while the GUI thread keeps serving events; returns
// the text of the error it threw, empty when none.
template <typename F> QString offThread(F work)
{
    QFuture<QString> run = QtConcurrent::run([work]() -> QString {
        try {
            work();
        } catch (const AppError& e) {
            return e.message();
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
        return QString();
    });
    while (!run.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return run.result();
}

// Connects through the pool (checking `probe` when given); an unknown host key is
// accepted first, as the user would.
inline QString connectPool(const RemoteConfig& config, const QString& probe = {})
{
    QString error = offThread([config, probe] {
        try {
            RemotePool::shared().connect(config, probe);
        } catch (const SFTPKnownHosts::Unknown& unknown) {
            SFTPKnownHosts::accept(unknown.host(), unknown.port(), unknown.type(), unknown.key());
            RemotePool::shared().connect(config, probe);
        }
    });
    return error;
}

// Waits for the transfer queue to run what was queued, then dismisses every job; the
// texts of the jobs that failed, and those of the finished jobs' notices in `notices`.
inline QStringList runQueue(QStringList* notices = nullptr)
{
    TransferQueue& queue = TransferQueue::shared();
    const bool ended = QTest::qWaitFor(
        [&queue] {
            return std::all_of(
                queue.jobs().cbegin(), queue.jobs().cend(), [](const auto& job) { return job->state().isFinal(); });
        },
        60000);
    if (!ended)
        return { QStringLiteral("jobs still running") };
    QStringList failures;
    for (const auto& job : queue.jobs()) {
        if (job->state().value == TransferJob::State::failed)
            failures.append(job->state().message);
        else if (notices && !job->state().message.isEmpty())
            notices->append(job->state().message);
    }
    for (const auto& job : QList(queue.jobs()))
        queue.dismiss(job);
    return failures;
}

// Every process below `root` (the per-connection processes of a server).
inline QList<pid_t> descendants(pid_t root)
{
    QHash<pid_t, pid_t> parent;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const pid_t pid = entry.toInt(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        parent.insert(pid, fields.value(1).toInt());
    }
    QList<pid_t> found;
    QList<pid_t> todo { root };
    while (!todo.isEmpty()) {
        const pid_t p = todo.takeFirst();
        for (auto it = parent.cbegin(); it != parent.cend(); ++it) {
            if (it.value() == p && !found.contains(it.key())) {
                found.append(it.key());
                todo.append(it.key());
            }
        }
    }
    return found;
}

// Kills the server's open connections (their processes, by pid); the listener stays.
inline void killConnections(pid_t server)
{
    for (pid_t pid : descendants(server))
        ::kill(pid, SIGKILL);
}

// Freezes (or thaws) the server's open connections, not its listener.
inline void freezeConnections(pid_t server, bool frozen)
{
    for (pid_t pid : descendants(server))
        ::kill(pid, frozen ? SIGSTOP : SIGCONT);
}
} // namespace SessionFixture
