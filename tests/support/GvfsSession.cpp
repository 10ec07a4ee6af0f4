/*
 * Runs gvfsd as a child on a session bus and waits until its FUSE folder shows up in this
 * process's mount table. stop() goes the other way: the folder, the daemon, then the bus the
 * daemon talks on.
 */
#include "GvfsSession.h"

#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QThread>

GvfsSession::~GvfsSession()
{
    stop();
}

QString GvfsSession::fuseDir()
{
    // Worked out anew at each call, so XDG_RUNTIME_DIR must not change between start() and stop().
    return qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/gvfs");
}

bool GvfsSession::start(bool ownBus)
{
    if (!QFile::exists(QStringLiteral("/usr/libexec/gvfsd")) || !QFile::exists(QStringLiteral("/usr/libexec/gvfsd-fuse"))) {
        m_error = QStringLiteral("gvfs is not installed (scripts/test.sh installs it)");
        return false;
    }
    if (ownBus && !m_bus.start()) {
        m_error = m_bus.error();
        return false;
    }
    m_gvfsd = std::make_unique<QProcess>();
    m_gvfsd->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_gvfsd->setStandardInputFile(QProcess::nullDevice());
    m_gvfsd->start(QStringLiteral("/usr/libexec/gvfsd"), {});
    if (!m_gvfsd->waitForStarted()) {
        m_error = QStringLiteral("gvfsd did not start");
        return false;
    }
    // gvfsd starts its FUSE daemon, which mounts the folder shortly after.
    for (int i = 0; i < 200; ++i) {
        QFile mounts(QStringLiteral("/proc/self/mountinfo"));
        // The space ends the mount point's field, so a longer name such as "gvfs2" doesn't match.
        // 200 tries 25 ms apart make about 5 s.
        if (mounts.open(QIODevice::ReadOnly) && mounts.readAll().contains(QFile::encodeName(fuseDir()) + ' '))
            return true;
        QThread::msleep(25);
    }
    m_error = QStringLiteral("the GVfs FUSE folder did not appear");
    return false;
}

void GvfsSession::stop()
{
    if (m_gvfsd) {
        QProcess::execute(QStringLiteral("fusermount3"), { QStringLiteral("-u"), QStringLiteral("-z"), fuseDir() });
        TestEnvironment::stopProcess(m_gvfsd);
    }
    m_bus.stop();
}
