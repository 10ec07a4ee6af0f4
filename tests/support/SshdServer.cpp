/*
 * Runs a private OpenSSH server for a test and lets the test inspect it and break it. start()
 * prepares the account, the folder and the keys, then writes a configuration for a free port and
 * launches sshd, whose log a reader thread collects in m_output under m_lock. That log also tells
 * launch() when the server listens, and start() whether another port is worth trying. stop() has
 * to end the child and the reader before launch() may run again, which is the order restart()
 * keeps.
 */
#include "SshdServer.h"

#include "TestEnvironment.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QProcess>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Gives the tool's exit code, or -1 when it could not be started or crashed, so that callers
// compare with 0 alone. Error text lands in `output` too, as the channels are merged.
int runTool(const QString& program, const QStringList& args, QByteArray* output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(program, args);
    if (!p.waitForStarted())
        return -1;
    p.waitForFinished(60000);
    if (output)
        *output = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}
} // namespace

SshdServer::SshdServer() = default;

SshdServer::~SshdServer()
{
    stop();
    // m_dir stays empty when start() made no folder, and QDir of an empty path means the current
    // folder: this test keeps that one from being deleted.
    if (!m_dir.isEmpty())
        QDir(m_dir).removeRecursively();
}

qint64 SshdServer::pid() const
{
    return m_pid;
}

// Works in three steps: the two ports give the socket's inode in /proc/net/tcp, the inode gives
// the link text that its descriptors show under /proc, and each descendant of sshd with such a
// link is killed. The listening sshd itself is left out, since the walk starts at a process's
// parent. Returns 0 when no server runs or the connection isn't found.
int SshdServer::killConnection(int clientSocket) const
{
    sockaddr_in address {};
    socklen_t length = sizeof address;
    if (m_pid <= 0 || ::getsockname(clientSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    const uint clientPort = ntohs(address.sin_port);
    // The server's end of that connection: local port ours, remote port the client's.
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return 0;
    QByteArray inode;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 10)
            continue;
        // Addresses in the table are hexadecimal: in "0100007F:2710" the part after the colon,
        // 2710, is port 10000.
        const uint local = fields[1].mid(fields[1].indexOf(':') + 1).toUInt(nullptr, 16);
        const uint remote = fields[2].mid(fields[2].indexOf(':') + 1).toUInt(nullptr, 16);
        if (local == m_port && remote == clientPort)
            inode = fields[9];
    }
    if (inode.isEmpty() || inode == "0")
        return 0;
    const QByteArray wanted = "socket:[" + inode + "]";
    // Only this server's own descendants are looked at, never a process found by name.
    auto parentOf = [](const QString& pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return qint64(-1);
        const QByteArray text = stat.readAll();
        // The name in parentheses may hold blanks and parentheses itself, so the split starts
        // after the last one: "42 (a b) S 7 1" leaves "S 7 1", and rest[1] is the parent, 7.
        const QList<QByteArray> rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
        return rest.size() > 1 ? rest[1].toLongLong() : qint64(-1);
    };
    // Every holder is found first: once one is killed, its children are no longer ours.
    std::vector<pid_t> holders;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList({ QStringLiteral("[0-9]*") }, QDir::Dirs);
    for (const QString& pid : pids) {
        qint64 ancestor = parentOf(pid);
        for (int depth = 0; ancestor > 1 && ancestor != m_pid && depth < 16; ++depth)
            ancestor = parentOf(QString::number(ancestor));
        if (ancestor != m_pid)
            continue;
        const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
        for (const QString& fd : QDir(fds).entryList(QDir::System | QDir::NoDotAndDotDot)) {
            char target[64] = {};
            const ssize_t n = ::readlink(QFile::encodeName(fds + QLatin1Char('/') + fd).constData(), target, sizeof target - 1);
            if (n > 0 && QByteArrayView(target, n) == wanted) {
                holders.push_back(pid_t(pid.toLongLong()));
                // One match is enough: a process with the socket open under two descriptors must
                // be listed once.
                break;
            }
        }
    }
    for (const pid_t holder : holders)
        ::kill(holder, SIGKILL);
    const int killed = int(holders.size());
    return killed;
}

bool SshdServer::start(const Options& options)
{
    m_options = options;
    m_user = TestUser::ensure();
    if (!m_user.available) {
        m_error = m_user.error;
        return false;
    }
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/brivel-sshd-XXXXXX"));
    if (!::mkdtemp(pattern.data())) {
        m_error = QStringLiteral("mkdtemp failed");
        return false;
    }
    m_dir = QFile::decodeName(pattern);
    // The account reaches its data through this folder; sshd reads the authorized keys as that account.
    ::chmod(pattern.constData(), 0755);
    QDir().mkpath(dataDir());
    giveToUser(dataDir());
    QFile keys(m_dir + QStringLiteral("/authorized_keys"));
    keys.open(QIODevice::WriteOnly);
    keys.close();
    keys.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    QDir().mkpath(QStringLiteral("/run/sshd")); // privilege separation folder
    // A subsystem program of the build runs as the test account, which may not reach the
    // build folder (a clone in root's home): it runs from a copy in this folder.
    if (m_options.sftpSubsystem.startsWith(QLatin1Char('/'))) {
        const qsizetype blank = m_options.sftpSubsystem.indexOf(QLatin1Char(' '));
        // The program is copied and its arguments are kept: "/b/tool -x" has its blank at 7, so "
        // -x" follows the copy's path. Without a blank, left(-1) gives the whole string.
        const QString program = m_options.sftpSubsystem.left(blank);
        const QString copy = m_dir + QStringLiteral("/sftp-subsystem");
        if (!QFile::copy(program, copy)
            || !QFile::setPermissions(copy,
                QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                    | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther)) {
            m_error = QStringLiteral("cannot copy the subsystem program %1").arg(program);
            return false;
        }
        m_options.sftpSubsystem = copy + (blank < 0 ? QString() : m_options.sftpSubsystem.mid(blank));
    }
    if (!regenerateHostKey())
        return false;
    // freePort() can't reserve the port it found, so another program may bind it first. Each try
    // takes a new port and writes the configuration again, as the port stands in it. A failure for
    // another reason is final, and m_error keeps what the last try saw.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = TestEnvironment::freePort();
        if (!writeConfig())
            return false;
        if (launch())
            return true;
        if (!lastOutput().contains(QLatin1String("Address already in use")))
            return false;
    }
    return false;
}

// Writes sshd_config from m_options and the present m_port, then has sshd check it with -t, so
// that a bad line in extraConfig is reported in sshd's own words. The host key must exist by then.
bool SshdServer::writeConfig()
{
    // sshd keeps the first value of a keyword: the test's own lines come first.
    QStringList lines = m_options.extraConfig;
    lines += QStringList {
        QStringLiteral("ListenAddress 127.0.0.1:%1").arg(m_port),
        QStringLiteral("HostKey %1/host_key").arg(m_dir),
        QStringLiteral("PidFile %1/sshd.pid").arg(m_dir),
        QStringLiteral("UsePAM no"),
        QStringLiteral("StrictModes no"),
        QStringLiteral("PasswordAuthentication %1").arg(m_options.password ? "yes" : "no"),
        QStringLiteral("KbdInteractiveAuthentication %1").arg(m_options.keyboardInteractive ? "yes" : "no"),
        QStringLiteral("PubkeyAuthentication %1").arg(m_options.publicKey ? "yes" : "no"),
        QStringLiteral("AuthorizedKeysFile %1/authorized_keys").arg(m_dir),
        QStringLiteral("AllowUsers %1").arg(m_user.name),
        QStringLiteral("Subsystem sftp %1")
            .arg(m_options.sftpSubsystem.isEmpty() ? QStringLiteral("internal-sftp") : m_options.sftpSubsystem),
        QStringLiteral("MaxStartups 100"),
        QStringLiteral("MaxSessions 100"),
        QStringLiteral("LogLevel VERBOSE"),
    };
    QFile config(m_dir + QStringLiteral("/sshd_config"));
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = QStringLiteral("cannot write sshd_config");
        return false;
    }
    config.write(lines.join(QLatin1Char('\n')).toUtf8() + '\n');
    config.close();
    QByteArray out;
    if (runTool(QStringLiteral("/usr/sbin/sshd"), { QStringLiteral("-t"), QStringLiteral("-f"), config.fileName() }, &out) != 0) {
        m_error = QStringLiteral("sshd -t refused the configuration: ") + QString::fromLocal8Bit(out);
        return false;
    }
    return true;
}

// Starts sshd as a direct child and returns once its log says that it listens. An earlier reader
// must have been joined: assigning to a running std::thread ends the program.
bool SshdServer::launch()
{
    {
        // The log of an earlier run may hold "Server listening" too and would satisfy the wait
        // below at once.
        std::lock_guard lock(m_lock);
        m_output.clear();
        m_outputClosed = false;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        m_error = QStringLiteral("pipe failed");
        return false;
    }
    const QByteArray program = "/usr/sbin/sshd";
    const QByteArray config = QFile::encodeName(m_dir + QStringLiteral("/sshd_config"));
    // Built before the fork: the child of a program with several threads may call just
    // async-signal-safe functions until it execs, so it must not allocate. -D keeps sshd in the
    // foreground, so the forked pid stays the server's; -e sends its log to stderr.
    const char* argv[] = { program.constData(), "-D", "-e", "-f", config.constData(), nullptr };
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        m_error = QStringLiteral("fork failed");
        return false;
    }
    if (pid == 0) {
        const int devnull = ::open("/dev/null", O_RDONLY);
        ::dup2(devnull, 0);
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(fds[1]);
    m_pid = pid;
    const int readEnd = fds[0];
    if (::pipe2(m_wake, O_CLOEXEC) != 0)
        m_wake[0] = m_wake[1] = -1;
    const int wakeEnd = m_wake[0];
    m_reader = std::thread([this, readEnd, wakeEnd] {
        char buffer[4096];
        for (;;) {
            // Session processes of the server keep the log open after it stopped: the
            // wake-up pipe ends the reading whatever they do.
            pollfd fds[2] = { { readEnd, POLLIN, 0 }, { wakeEnd, POLLIN, 0 } };
            if (::poll(fds, wakeEnd >= 0 ? 2 : 1, -1) < 0 && errno == EINTR)
                continue;
            // stop() writes nothing to the pipe: it closes the other end, which poll() reports as
            // POLLHUP.
            const bool woken = wakeEnd >= 0 && (fds[1].revents & (POLLIN | POLLHUP));
            const ssize_t n = woken ? 0 : ::read(readEnd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            std::lock_guard lock(m_lock);
            if (n <= 0) {
                m_outputClosed = true;
                m_logged.notify_all();
                break;
            }
            m_output.append(buffer, n);
            if (m_output.size() > (4 << 20))
                m_output.remove(0, m_output.size() - (2 << 20));
            m_logged.notify_all();
        }
        ::close(readEnd);
    });
    std::unique_lock lock(m_lock);
    // The end of the log ends the wait too, so a server that exits at once doesn't cost the 20
    // seconds; the second contains() then tells it from one that listens.
    const bool listening = m_logged.wait_for(lock, std::chrono::seconds(20), [this] {
        return m_outputClosed || m_output.contains("Server listening");
    }) && m_output.contains("Server listening");
    if (!listening) {
        m_error = QStringLiteral("sshd did not listen: ") + QString::fromLocal8Bit(m_output);
        // stop() joins the reader, which needs m_lock to note the end of the log: with the lock
        // still held here, both would wait for good.
        lock.unlock();
        stop();
        return false;
    }
    return true;
}

QString SshdServer::lastOutput() const
{
    std::lock_guard lock(m_lock);
    return QString::fromLocal8Bit(m_output);
}

bool SshdServer::restart()
{
    stop();
    if (!writeConfig())
        return false;
    return launch();
}

void SshdServer::stop()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM); // this server's own pid, never a name
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = 0;
    }
    if (m_wake[1] >= 0)
        ::close(m_wake[1]);
    if (m_reader.joinable())
        m_reader.join();
    // Closed after the join, because the reader polls this end until it leaves its loop.
    if (m_wake[0] >= 0)
        ::close(m_wake[0]);
    m_wake[0] = m_wake[1] = -1;
}

QString SshdServer::makeDataDir(const QString& name)
{
    const QString path = dataDir() + QLatin1Char('/') + name;
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    giveToUser(path);
    return path;
}

// -h changes a symbolic link itself and not its target, which may lie outside the folder; -- keeps
// a path that starts with a dash from being read as an option.
void SshdServer::giveToUser(const QString& path) const
{
    runTool(QStringLiteral("chown"),
        { QStringLiteral("-R"), QStringLiteral("-h"), QStringLiteral("--"), m_user.name + QLatin1Char(':') + m_user.name, path });
}

bool SshdServer::regenerateHostKey()
{
    const QString key = m_dir + QStringLiteral("/host_key");
    // ssh-keygen asks before it overwrites a key and finds no answer on the null input, so the old
    // pair goes first.
    QFile::remove(key);
    QFile::remove(key + QStringLiteral(".pub"));
    return makeKey(key, QStringLiteral("ed25519"), QString(), &m_error);
}

QByteArray SshdServer::hostKeyBlob() const
{
    QFile pub(m_dir + QStringLiteral("/host_key.pub"));
    if (!pub.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> fields = pub.readAll().simplified().split(' ');
    return fields.size() >= 2 ? QByteArray::fromBase64(fields[1]) : QByteArray();
}

QString SshdServer::hostKeyFingerprint() const
{
    QByteArray out;
    if (runTool(QStringLiteral("ssh-keygen"),
            { QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("sha256"), QStringLiteral("-f"),
                m_dir + QStringLiteral("/host_key.pub") },
            &out)
        != 0)
        return {};
    // The output looks like "256 SHA256:… comment (ED25519)", so the second field is the
    // fingerprint.
    const QList<QByteArray> fields = out.simplified().split(' ');
    return fields.size() >= 2 ? QString::fromLatin1(fields[1]) : QString();
}

// sshd reads this file at each sign-in, so a key added while it runs counts without a restart.
// Trimming and adding one newline keeps keys on separate lines, however the caller's line ends.
void SshdServer::authorizeKey(const QByteArray& publicKeyLine)
{
    QFile keys(m_dir + QStringLiteral("/authorized_keys"));
    keys.open(QIODevice::Append);
    keys.write(publicKeyLine.trimmed() + '\n');
}

bool SshdServer::makeKey(const QString& path, const QString& type, const QString& passphrase, QString* error)
{
    // An empty passphrase goes on as an empty argument: the key is then unencrypted, and
    // ssh-keygen doesn't ask for one.
    QStringList args = { QStringLiteral("-q"), QStringLiteral("-t"), type, QStringLiteral("-N"), passphrase, QStringLiteral("-C"),
        QStringLiteral("brivel-test"), QStringLiteral("-f"), path };
    if (type == QLatin1String("rsa"))
        args << QStringLiteral("-b") << QStringLiteral("2048");
    QByteArray out;
    if (runTool(QStringLiteral("ssh-keygen"), args, &out) != 0) {
        if (error)
            *error = QStringLiteral("ssh-keygen failed: ") + QString::fromLocal8Bit(out);
        return false;
    }
    return true;
}
