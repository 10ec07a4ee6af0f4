#include "ProcessRunner.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {
void signalGroup(QProcess& process, int sig)
{
    const qint64 pid = process.processId();
    if (pid > 0)
        ::kill(-pid_t(pid), sig); // the child leads its own session and process group
}

void capture(QByteArray& into, const QByteArray& chunk, qint64 cap)
{
    const qint64 room = cap - into.size();
    if (room > 0)
        into.append(chunk.left(room));
}
}

QString ProcessRunner::findExecutable(const QString& name)
{
    return QStandardPaths::findExecutable(name);
}

ProcessResult ProcessRunner::run(const Options& options)
{
    ProcessResult result;
    QProcess process;
    process.setProgram(options.program);
    process.setArguments(options.arguments);
    if (!options.workingDirectory.isEmpty())
        process.setWorkingDirectory(options.workingDirectory);
    process.setStandardInputFile(QProcess::nullDevice());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& name : options.removeEnvironment)
        env.remove(name);
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    for (auto it = options.environment.cbegin(); it != options.environment.cend(); ++it)
        env.insert(it.key(), it.value());
    process.setProcessEnvironment(env);
    process.setChildProcessModifier([] { ::setsid(); });

    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(10000)) {
        result.errorText = QStringLiteral("Impossibile avviare «%1»: %2").arg(options.program, process.errorString());
        return result;
    }
    result.started = true;
    if (options.onStarted)
        options.onStarted(process.processId());

    auto drain = [&] {
        const QByteArray out = process.readAllStandardOutput();
        if (!out.isEmpty()) {
            capture(result.standardOutput, out, options.maxCapturedBytes);
            if (options.onStandardOutput)
                options.onStandardOutput(out);
        }
        const QByteArray err = process.readAllStandardError();
        if (!err.isEmpty()) {
            capture(result.standardError, err, options.maxCapturedBytes);
            if (options.onStandardError)
                options.onStandardError(err);
        }
    };

    QDeadlineTimer deadline = options.timeoutMs > 0 ? QDeadlineTimer(options.timeoutMs) : QDeadlineTimer(QDeadlineTimer::Forever);
    const int poll = qMax(1, options.pollIntervalMs);
    bool stopping = false;
    while (process.state() != QProcess::NotRunning) {
        process.waitForFinished(poll);
        drain();
        if (stopping || process.state() == QProcess::NotRunning)
            continue;
        const bool cancel = options.isCancelled && options.isCancelled();
        const bool expired = deadline.hasExpired();
        if (cancel || expired) {
            result.cancelled = cancel;
            result.timedOut = !cancel && expired;
            stopping = true;
            signalGroup(process, SIGTERM);
            if (!process.waitForFinished(2000)) {
                signalGroup(process, SIGKILL);
                process.waitForFinished(5000);
            }
        }
    }
    drain();
    result.crashed = process.exitStatus() == QProcess::CrashExit && !result.cancelled && !result.timedOut;
    result.exitCode = process.exitCode();
    return result;
}
