/*
 * Sets up and runs a private smbd: it makes sure of the test account, lays out a folder tree,
 * writes smb.conf, registers the account's password and then starts the server. The order is
 * fixed, because the share's owner and the password entry need the account, and both smbpasswd and
 * smbd read the finished configuration. start() returns true once a TCP connection to the port is
 * accepted; otherwise m_error tells which stage failed.
 */
#include "SmbdServer.h"

#include "TestEnvironment.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTcpSocket>

#include <pwd.h>
#include <unistd.h>

SmbdServer::~SmbdServer()
{
    stop();
}

void SmbdServer::stop()
{
    TestEnvironment::stopProcess(m_process);
}

void SmbdServer::giveToUser(const QString& path) const
{
    // The ids are looked up by account name, and an unknown name leaves the files as they are. The
    // change covers everything below the path and needs root rights.
    if (const passwd* pw = ::getpwnam(m_user.name.toLocal8Bit().constData()))
        QProcess::execute(
            QStringLiteral("chown"), { QStringLiteral("-R"), QStringLiteral("%1:%2").arg(pw->pw_uid).arg(pw->pw_gid), path });
}

bool SmbdServer::start()
{
    if (!QFile::exists(QStringLiteral("/usr/sbin/smbd"))) {
        m_error = QStringLiteral("smbd is not installed (scripts/test.sh installs it)");
        return false;
    }
    m_user = TestUser::ensure();
    if (!m_user.available) {
        m_error = m_user.error;
        return false;
    }
    m_dir = TestEnvironment::makeTempDir(QStringLiteral("smbd"));
    // These names must match the paths written into smb.conf below, except "share", which also has
    // to match shareDir().
    for (const char* sub : { "share", "private", "lock", "state", "cache", "pid", "ncalrpc", "log" })
        QDir().mkpath(m_dir + QLatin1Char('/') + QLatin1String(sub));
    // The account reaches its share through the folders above it (the root lets it pass).
    QProcess::execute(QStringLiteral("chmod"), { QStringLiteral("755"), m_dir });
    // Only the shared folder changes hands; the databases and logs beside it keep their owner.
    giveToUser(shareDir());
    m_port = TestEnvironment::freePort();
    const QString config = m_dir + QStringLiteral("/smb.conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write smb.conf");
        return false;
    }
    const QString d = m_dir;
    // The first arg() fills %1, the lowest marker, with the port; the second fills %2 with the
    // folder and %3 with the account in one pass, so a marker-like text inside the folder's path
    // is not replaced again. The %m in the log file name has no digit, so it passes through to
    // Samba, which puts the client's machine name there.
    file.write(QStringLiteral("[global]\n"
                              "  smb ports = %1\n"
                              "  interfaces = 127.0.0.1\n"
                              "  bind interfaces only = yes\n"
                              "  disable netbios = yes\n"
                              "  server min protocol = SMB2_10\n"
                              "  passdb backend = tdbsam:%2/private/passdb.tdb\n"
                              "  private dir = %2/private\n  lock directory = %2/lock\n  state directory = %2/state\n"
                              "  cache directory = %2/cache\n  pid directory = %2/pid\n  ncalrpc dir = %2/ncalrpc\n"
                              "  log file = %2/log/log.%m\n"
                              "  map to guest = never\n  load printers = no\n  printing = bsd\n  printcap name = /dev/null\n"
                              "  disable spoolss = yes\n"
                              "[share]\n  path = %2/share\n  read only = no\n  valid users = %3\n")
                   .arg(m_port)
                   .arg(d, m_user.name)
                   .toUtf8());
    // Closing flushes the text to disk before smbpasswd opens the file.
    file.close();
    QProcess passwd;
    // -c points at the private configuration, so the entry lands in this folder's passdb.tdb and
    // not in the machine's database. -a adds the account, and -s reads the password from standard
    // input.
    passwd.start(
        QStringLiteral("smbpasswd"), { QStringLiteral("-c"), config, QStringLiteral("-s"), QStringLiteral("-a"), m_user.name });
    passwd.waitForStarted();
    // smbpasswd expects the new password and its repetition, one on each line.
    passwd.write((m_user.password + QLatin1Char('\n') + m_user.password + QLatin1Char('\n')).toUtf8());
    passwd.closeWriteChannel();
    // No event loop runs here, so this wait is also what lets QProcess pass the password on.
    if (!passwd.waitForFinished(30000) || passwd.exitCode() != 0) {
        m_error = QStringLiteral("smbpasswd failed: ") + QString::fromUtf8(passwd.readAllStandardError());
        return false;
    }
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setStandardInputFile(QProcess::nullDevice());
    // smbd makes a process group of its own: stopping it never reaches the test's group.
    m_process->start(QStringLiteral("/usr/sbin/smbd"),
        { QStringLiteral("--foreground"), QStringLiteral("--debug-stdout"), QStringLiteral("-s"), config });
    if (!m_process->waitForStarted()) {
        m_error = QStringLiteral("smbd did not start");
        return false;
    }
    // Listening once a connection is accepted. A loaded machine can take smbd well past ten
    // seconds to open its port, so wait on the port for up to a minute.
    const QDeadlineTimer deadline(60000);
    // Each turn uses a fresh socket and tries the port before it looks at the process. If smbd has
    // exited, the loop ends at once and the error text carries its output.
    while (!deadline.hasExpired()) {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), m_port);
        if (probe.waitForConnected(200))
            return true;
        if (m_process->state() != QProcess::Running)
            break;
        QThread::msleep(50);
    }
    m_error = QStringLiteral("smbd does not listen: ") + QString::fromUtf8(m_process->readAll());
    return false;
}

qint64 SmbdServer::pid() const
{
    return m_process ? m_process->processId() : 0;
}
