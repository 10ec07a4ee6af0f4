/*
 * Runs `rclone mount` on a backing folder and makes its server hang by stopping the process with
 * signals. start() returns true only once the kernel reports FUSE on the mount point, and only
 * then stores the pid. freeze() and thaw() work from the two atomics m_pid and m_frozen alone, so
 * they don't touch the QProcess. stop() continues the process, detaches the mount and then ends
 * rclone.
 */
#include "FrozenMount.h"

#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <csignal>
#include <sys/prctl.h>
#include <sys/vfs.h>

namespace
{
constexpr quint32 kFuseMagic = 0x65735546;

// The folder exists before rclone mounts on it, so only its file system type tells whether the
// mount is up.
bool servedByFuse(const QString& path)
{
    struct statfs fs {
    };
    return ::statfs(QFile::encodeName(path).constData(), &fs) == 0 && quint32(fs.f_type) == kFuseMagic;
}
} // namespace

FrozenMount::~FrozenMount()
{
    stop();
}

bool FrozenMount::start(const QString& mountPoint)
{
    stop();
    m_error.clear();
    const QString rclone = QStandardPaths::findExecutable(QStringLiteral("rclone"));
    if (rclone.isEmpty()) {
        m_error = QStringLiteral("rclone is missing (scripts/test.sh installs it)");
        return false;
    }
    if (!QFile::exists(QStringLiteral("/dev/fuse"))) {
        m_error = QStringLiteral("no /dev/fuse here");
        return false;
    }
    const QString work = TestEnvironment::makeTempDir(QStringLiteral("fuse"));
    m_backing = work + QStringLiteral("/servita");
    const QString point = mountPoint.isEmpty() ? work + QStringLiteral("/montata") : mountPoint;
    if (!QDir().mkpath(m_backing) || !QDir().mkpath(point)) {
        m_error = QStringLiteral("can't make the folders of the mount");
        return false;
    }
    m_rclone = std::make_unique<QProcess>();
    // Into a file: a pipe nobody reads while a call on the mount waits would stop rclone.
    m_rclone->setProcessChannelMode(QProcess::MergedChannels);
    m_rclone->setStandardOutputFile(work + QStringLiteral("/rclone.log"));
    m_rclone->setStandardInputFile(QProcess::nullDevice());
    // Killed, not asked, when the test program ends first: a stopped process never hears a
    // request, and a mount whose server is gone answers every call at once with an error.
    m_rclone->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_rclone->start(rclone,
        { QStringLiteral("mount"), QStringLiteral("--config"), QStringLiteral("/dev/null"), QStringLiteral("--attr-timeout"),
            QStringLiteral("0s"), QStringLiteral("--dir-cache-time"), QStringLiteral("0s"), QStringLiteral(":local:") + m_backing,
            point });
    // The wait also ends when rclone exits, so a refused mount doesn't cost the full 30 s; the
    // state is therefore tested again below.
    const bool mounted = QTest::qWaitFor([&] { return m_rclone->state() == QProcess::NotRunning || servedByFuse(point); }, 30000);
    if (!mounted || m_rclone->state() == QProcess::NotRunning) {
        QFile log(work + QStringLiteral("/rclone.log"));
        m_error = QStringLiteral("rclone can't mount here: ")
            + QString::fromLocal8Bit(log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray());
        TestEnvironment::stopProcess(m_rclone);
        return false;
    }
    // Stored last: until here freeze() does nothing, so it can't stop rclone halfway through
    // mounting.
    m_pid = m_rclone->processId();
    m_mountPoint = point;
    return true;
}

void FrozenMount::freeze()
{
    // The pid is tested first, so m_frozen stays false with no server, and kill() never gets 0,
    // which would signal the whole process group. The exchange lets one of several concurrent
    // calls send the signal.
    if (const qint64 pid = m_pid.load(); pid > 0 && !m_frozen.exchange(true))
        ::kill(pid_t(pid), SIGSTOP);
}

void FrozenMount::thaw()
{
    if (const qint64 pid = m_pid.load(); pid > 0 && m_frozen.exchange(false))
        ::kill(pid_t(pid), SIGCONT);
}

void FrozenMount::stop()
{
    // A stopped process acts on no request to end until it is continued.
    thaw();
    // With -z the mount is detached even while files on it are open.
    if (!m_mountPoint.isEmpty())
        QProcess::execute(QStringLiteral("fusermount3"), { QStringLiteral("-u"), QStringLiteral("-z"), m_mountPoint });
    TestEnvironment::stopProcess(m_rclone);
    m_pid = 0;
    m_mountPoint.clear();
}
