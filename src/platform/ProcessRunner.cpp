#include "ProcessRunner.h"

#include "FileOps.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace
{
// A seccomp program that answers mknod and mknodat with EPERM and lets every other call
// through; calls of a foreign system-call convention are refused outright. Built before
// the fork, since the child may only make system calls until it runs the tool.
struct SpecialFileFilter {
    std::array<sock_filter, 12> code {};
    unsigned short length = 0; // 0: no program for this architecture
};

SpecialFileFilter specialFileFilter()
{
    SpecialFileFilter filter;
#if defined(__x86_64__)
    constexpr __u32 arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr __u32 arch = AUDIT_ARCH_AARCH64;
#elif defined(__i386__)
    constexpr __u32 arch = AUDIT_ARCH_I386;
#else
    return filter;
#endif
    auto add = [&filter](sock_filter instruction) { filter.code.at(filter.length++) = instruction; };
    const sock_filter refuse = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA));
    add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)));
    add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0));
    add(refuse);
    add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
    // Each test jumps, when it holds, over the tests after it and the final "allow".
    struct Test {
        __u16 op;
        __u32 value;
    };
    const Test tests[] = {
#if defined(__x86_64__)
        { BPF_JGE, 0x40000000 }, // the x32 convention
#endif
#if defined(__NR_mknod)
        { BPF_JEQ, __NR_mknod },
#endif
        { BPF_JEQ, __NR_mknodat },
    };
    const int count = int(sizeof tests / sizeof tests[0]);
    for (int i = 0; i < count; ++i)
        add(BPF_JUMP(BPF_JMP | tests[i].op | BPF_K, tests[i].value, __u8(count - i), 0));
    add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    add(refuse);
    return filter;
}

void signalGroup(QProcess& process, int sig)
{
    const qint64 pid = process.processId();
    if (pid > 0)
        ::kill(-pid_t(pid), sig); // the child leads its own session and process group
}

// The pipe that carries a child's error output when it is read at each poll: its read end
// never blocks, its write end goes to the child as its standard error.
struct ErrorPipe {
    int read = -1;
    int write = -1;
    ErrorPipe() = default;
    ErrorPipe(const ErrorPipe&) = delete;
    ErrorPipe& operator=(const ErrorPipe&) = delete;
    ~ErrorPipe()
    {
        closeWrite();
        if (read >= 0)
            ::close(read);
    }
    // Where no pipe can be made, the error output comes through QProcess as it does else.
    void open()
    {
        int ends[2] = { -1, -1 };
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return;
        read = ends[0];
        write = ends[1];
        ::fcntl(read, F_SETFL, ::fcntl(read, F_GETFL) | O_NONBLOCK);
        // Room for what a fast child writes between two polls; the default serves too.
        ::fcntl(write, F_SETPIPE_SZ, 1 << 20);
    }
    void closeWrite()
    {
        if (write >= 0)
            ::close(write);
        write = -1;
    }
    QByteArray readAvailable() const
    {
        QByteArray bytes;
        if (read < 0)
            return bytes;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(read, buffer, sizeof buffer);
            if (n > 0)
                bytes.append(buffer, n);
            else if (n < 0 && errno == EINTR)
                continue;
            else
                return bytes;
        }
    }
};

void capture(QByteArray& into, const QByteArray& chunk, qint64 cap)
{
    const qint64 room = cap - into.size();
    if (room > 0)
        into.append(chunk.left(room));
}
} // namespace

QString ProcessRunner::findExecutable(const QString& name)
{
    return QStandardPaths::findExecutable(name);
}

ProcessResult ProcessRunner::run(const Options& options)
{
    ProcessResult result;
    // QProcess hands each argument on as UTF-8: a stray byte of a name that is not UTF-8
    // (FileOps::pathText) would arrive as "?", which names another file or, to some tools,
    // any. Such an argument is refused. A working directory gets its bytes from chdir() in
    // the child.
    for (const QString& argument : options.arguments) {
        if (!FileOps::isTextName(FileOps::pathBytes(argument))) {
            result.errorText
                = QStringLiteral("Impossibile avviare «%1»: il nome «%2» non è testo UTF-8 e non si può passare al programma.")
                      .arg(QFileInfo(options.program).fileName(), FileOps::displayPath(argument));
            return result;
        }
    }
    const QByteArray directory = FileOps::pathBytes(options.workingDirectory);
    const bool byBytes = !FileOps::isTextName(directory);
    QProcess process;
    process.setProgram(options.program);
    process.setArguments(options.arguments);
    if (!options.workingDirectory.isEmpty() && !byBytes)
        process.setWorkingDirectory(options.workingDirectory);
    process.setStandardInputFile(QProcess::nullDevice());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& name : options.removeEnvironment)
        env.remove(name);
    // The tools' words are read (ArchiveMessages, git's advice, umount's): they must come in
    // English. glibc honours LANGUAGE over LC_ALL for every locale but plain "C", and an
    // Italian desktop sets LANGUAGE=it:en.
    env.remove(QStringLiteral("LANGUAGE"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    for (auto it = options.environment.cbegin(); it != options.environment.cend(); ++it)
        env.insert(it.key(), it.value());
    process.setProcessEnvironment(env);
    const pid_t parent = ::getpid();
    const bool forbid = options.forbidSpecialFiles;
    const SpecialFileFilter filter = forbid ? specialFileFilter() : SpecialFileFilter();
    ErrorPipe errorPipe;
    if (options.errorOutputAtPolls)
        errorPipe.open();
    const int errorWrite = errorPipe.write;
    process.setChildProcessModifier([parent, forbid, filter, errorWrite, directory, byBytes] {
        if (byBytes && ::chdir(directory.constData()) != 0)
            ::_exit(127);
        ::setsid();
        // The tool goes with the program: SIGTERM when the starting thread ends, which
        // waits for the tool in run(), so only when the program itself dies. SIGTERM
        // lets a tool remove its own temporary and lock files.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127); // the program ended before the line above took effect
        if (errorWrite >= 0 && ::dup2(errorWrite, STDERR_FILENO) < 0)
            ::_exit(127);
        if (!forbid)
            return;
        sock_fprog program { filter.length, const_cast<sock_filter*>(filter.code.data()) };
        if (filter.length == 0 || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0
            || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
            static const char text[] = "Questo sistema non permette di impedire allo strumento di creare file speciali.\n";
            [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text, sizeof text - 1);
            ::_exit(126);
        }
    });

    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(10000)) {
        result.errorText = QStringLiteral("Impossibile avviare «%1»: %2").arg(options.program, process.errorString());
        return result;
    }
    result.started = true;
    errorPipe.closeWrite(); // the child holds its own
    if (options.onStarted)
        options.onStarted(process.processId());

    auto takeError = [&](const QByteArray& err) {
        if (err.isEmpty())
            return;
        capture(result.standardError, err, options.maxCapturedBytes);
        if (options.onStandardError)
            options.onStandardError(err);
    };
    auto drain = [&] {
        const QByteArray out = process.readAllStandardOutput();
        if (!out.isEmpty()) {
            capture(result.standardOutput, out, options.maxCapturedBytes);
            if (options.onStandardOutput)
                options.onStandardOutput(out);
        }
        takeError(process.readAllStandardError());
        takeError(errorPipe.readAvailable());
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
