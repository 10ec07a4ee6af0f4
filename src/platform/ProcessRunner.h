#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

// Runs one child process to its end, the way every tool of the program must be run:
// an argument vector (never a shell), LC_ALL=C.UTF-8 without LANGUAGE (callers read its
// words: English whatever the desktop's language), standard input from /dev/null, a
// session of its own (no terminal to prompt on), a time limit, and SIGTERM then
// SIGKILL to its whole process group on cancel or time-out. Both output streams are
// drained while it runs, so a chatty child never blocks on a full pipe.
// The child ends with the program: it gets SIGTERM when the thread that started it
// ends, which is never before run() returns, so also when the program is killed.
// Blocking: call it from a worker thread, never from the GUI thread.
struct ProcessResult {
    int exitCode = -1;
    bool started = false; // false: the program could not be started (see errorText)
    bool crashed = false; // ended by a signal it did not ask for
    bool timedOut = false;
    bool cancelled = false;
    QByteArray standardOutput;
    QByteArray standardError;
    QString errorText; // why it could not start, in Italian

    bool succeeded() const { return started && !crashed && !timedOut && !cancelled && exitCode == 0; }
};

class ProcessRunner final
{
public:
    struct Options {
        QString program; // absolute path or a name looked up on PATH
        QStringList arguments;
        QString workingDirectory;
        int timeoutMs = 120000; // 0 or less: no limit
        int pollIntervalMs = 20; // how often cancellation is checked
        QMap<QString, QString> environment; // added to (or replacing) the inherited ones
        QStringList removeEnvironment; // names dropped from the inherited environment
        std::function<bool()> isCancelled;
        std::function<void(const QByteArray&)> onStandardOutput; // chunks as they arrive
        std::function<void(const QByteArray&)> onStandardError;
        std::function<void(qint64 pid)> onStarted; // right after the start, before any poll
        qint64 maxCapturedBytes = 64 * 1024 * 1024; // per stream; the rest is dropped
        // The kernel refuses the child (and what it starts) every device node and FIFO,
        // root included: for tools that create what an untrusted file describes. Where
        // that can't be set up the child does not run (exit 126, the reason on its
        // standard error).
        bool forbidSpecialFiles = false;
        // The child's error output is read at each poll, from a pipe of up to 1 MiB, instead
        // of as it comes: a child that writes it in many small pieces (bsdtar listing each
        // entry it extracts) does not wake this thread for every one of them.
        bool errorOutputAtPolls = false;
    };

    static ProcessResult run(const Options& options);

    // The full path of a program found on PATH, or empty.
    static QString findExecutable(const QString& name);
};
