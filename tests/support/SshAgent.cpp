/*
 * Runs a private ssh-agent on a socket in the caller's folder and loads keys into it with ssh-add.
 * start() has to succeed before add(), which reaches the agent through the socket path stored
 * there. The address is set only in ssh-add's environment, so this process's own SSH_AUTH_SOCK
 * stays unchanged.
 */
#include "SshAgent.h"

#include "TestEnvironment.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>

SshAgent::~SshAgent()
{
    stop();
}

bool SshAgent::start(const QString& folder)
{
    m_socket = folder + QStringLiteral("/agent.sock");
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setStandardInputFile(QProcess::nullDevice());
    m_process->start(QStringLiteral("ssh-agent"), { QStringLiteral("-D"), QStringLiteral("-a"), m_socket });
    if (!m_process->waitForStarted()) {
        m_error = QStringLiteral("ssh-agent did not start");
        return false;
    }
    // In the foreground it prints its environment lines once the socket is bound.
    QByteArray output;
    QDeadlineTimer deadline(10000);
    // The output is collected and searched as a whole, because the text may arrive in pieces. An
    // exit of the agent ends the wait early.
    while (!output.contains("SSH_AUTH_SOCK") && m_process->state() == QProcess::Running && !deadline.hasExpired()) {
        // The lower bound of 1 ms keeps the timeout positive when the deadline runs out between
        // the loop's check and this call.
        m_process->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        output += m_process->readAll();
    }
    if (!output.contains("SSH_AUTH_SOCK")) {
        m_error = QStringLiteral("ssh-agent did not listen: ") + QString::fromLocal8Bit(output);
        stop();
        return false;
    }
    return true;
}

bool SshAgent::add(const QString& privateKeyPath)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SSH_AUTH_SOCK"), m_socket);
    // Without these two variables and with no standard input, ssh-add cannot open a graphical
    // passphrase prompt that would hold up the test.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("SSH_ASKPASS"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setStandardInputFile(QProcess::nullDevice());
    // The "--" ends the options, so a key path that begins with a dash is still taken as a file.
    p.start(QStringLiteral("ssh-add"), { QStringLiteral("--"), privateKeyPath });
    // The checks run from left to right: the exit code means something only after the process has
    // started, finished and ended normally.
    if (!p.waitForStarted() || !p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        m_error = QStringLiteral("ssh-add failed: ") + QString::fromLocal8Bit(p.readAll());
        return false;
    }
    return true;
}

void SshAgent::stop()
{
    TestEnvironment::stopProcess(m_process);
}
