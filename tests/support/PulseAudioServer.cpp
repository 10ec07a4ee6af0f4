/*
 * Runs pulseaudio as a foreground child process and takes the appearance of its Unix socket file
 * as the sign that it is ready. start() derives the socket path from XDG_RUNTIME_DIR, so that
 * variable has to be set beforehand, and a failed start leaves its reason in m_error. The
 * destructor goes through stop(), so both end the process in the same way.
 */
#include "PulseAudioServer.h"

#include "TestEnvironment.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

PulseAudioServer::~PulseAudioServer()
{
    stop();
}

bool PulseAudioServer::start()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    if (program.isEmpty()) {
        m_error = QStringLiteral("pulseaudio is not installed (scripts/test.sh installs it)");
        return false;
    }
    // With XDG_RUNTIME_DIR set to /tmp/run the socket becomes /tmp/run/pulse/native.
    const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/pulse");
    QDir().mkpath(folder);
    const QString socket = folder + QStringLiteral("/native");
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setStandardInputFile(QProcess::nullDevice());
    // No default script, no D-Bus, no idle exit: one null sink and the local socket.
    m_process->start(program,
        { QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
            QStringLiteral("--use-pid-file=false"), QStringLiteral("--disallow-exit"), QStringLiteral("--log-target=stderr"),
            QStringLiteral("-L"), QStringLiteral("module-null-sink sink_name=brivel"), QStringLiteral("-L"),
            QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + socket });
    if (!m_process->waitForStarted()) {
        m_error = QStringLiteral("pulseaudio did not start");
        return false;
    }
    QDeadlineTimer deadline(15000);
    // The wait for output doubles as a pause of up to 50 ms and lets QProcess notice an exit
    // without an event loop, so a server that dies ends the loop well before the 15 seconds are
    // up.
    while (!QFileInfo::exists(socket) && m_process->state() == QProcess::Running && !deadline.hasExpired())
        m_process->waitForReadyRead(50);
    if (!QFileInfo::exists(socket)) {
        m_error = QStringLiteral("pulseaudio did not listen: ") + QString::fromLocal8Bit(m_process->readAll());
        stop();
        return false;
    }
    return true;
}

void PulseAudioServer::stop()
{
    TestEnvironment::stopProcess(m_process);
}
