#pragma once

#include <QProcess>
#include <QString>

#include <memory>

// An ssh-agent of the test's own, listening on a socket in a fresh folder; stopped by its
// own pid when the object goes away. The test points SSH_AUTH_SOCK at socketPath().
class SshAgent final
{
public:
    SshAgent() = default;
    ~SshAgent();
    SshAgent(const SshAgent&) = delete;
    SshAgent& operator=(const SshAgent&) = delete;

    bool start(const QString& folder);
    // ssh-add of a private key file without a passphrase.
    bool add(const QString& privateKeyPath);
    void stop();

    QString socketPath() const { return m_socket; }
    QString error() const { return m_error; }

private:
    QString m_socket;
    QString m_error;
    std::unique_ptr<QProcess> m_process;
};
