#pragma once

#include "TestUser.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <mutex>
#include <thread>

// An OpenSSH sshd of the test's own on 127.0.0.1 and a free port, serving SFTP
// (internal-sftp) to the test account. Its configuration, host key and authorized keys
// live in a fresh folder under /tmp that the test account may traverse; `dataDir()` is
// a folder inside it owned by that account, where the tests put their files. The server
// is stopped by its own pid when the object goes away, and the folder is removed.
class SshdServer final
{
public:
    struct Options {
        bool password = true;
        bool keyboardInteractive = true;
        bool publicKey = true;
        QStringList extraConfig; // further sshd_config lines; they win over the defaults
        // The command sshd runs as the "sftp" subsystem (as the test account, through its
        // shell); empty: OpenSSH's own internal-sftp.
        QString sftpSubsystem;
    };

    SshdServer();
    ~SshdServer();
    SshdServer(const SshdServer&) = delete;
    SshdServer& operator=(const SshdServer&) = delete;

    // Creates the account, the folder and an Ed25519 host key, then starts sshd and
    // waits until it listens. False with error() on any failure.
    bool start(const Options& options);
    bool start() { return start(Options {}); }
    // Stops the running server and starts it again on the same port with the same key.
    bool restart();
    void stop();

    QString error() const { return m_error; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return m_port; }
    qint64 pid() const;
    const TestUser& user() const { return m_user; }

    QString dataDir() const { return m_dir + QStringLiteral("/data"); }
    // Makes a fresh empty folder inside dataDir(), owned by the test account.
    QString makeDataDir(const QString& name);
    // Hands everything under `path` to the test account (files the test wrote as root).
    void giveToUser(const QString& path) const;

    // The host key: its type name as OpenSSH writes it, the raw key blob and the
    // fingerprint as `ssh-keygen -l` prints it ("SHA256:…").
    QByteArray hostKeyBlob() const;
    QString hostKeyFingerprint() const;
    // Replaces the host key with a new one (takes effect at the next restart()).
    bool regenerateHostKey();

    // Adds a public key line ("ssh-ed25519 AAAA… comment") to the account's authorized keys.
    void authorizeKey(const QByteArray& publicKeyLine);

    // Makes a key pair with ssh-keygen: `type` is "ed25519", "rsa" or "ecdsa". Returns
    // false with `error` set when ssh-keygen fails. The public key is path + ".pub".
    static bool makeKey(const QString& path, const QString& type, const QString& passphrase, QString* error = nullptr);

    // Kills (SIGKILL) this server's processes that serve the connection whose client end
    // is the socket `clientSocket`, as a server dying under one connection would: the
    // others go on. Returns how many processes it killed.
    int killConnection(int clientSocket) const;

    // What the server logged so far (sign-ins, refusals), for checks and failure messages.
    QString lastOutput() const;

private:
    bool launch();
    bool writeConfig();

    Options m_options;
    TestUser m_user;
    QString m_dir;
    QString m_error;
    quint16 m_port = 0;
    // The server runs as a child of ours; a thread drains its log so it never blocks.
    pid_t m_pid = 0;
    std::thread m_reader;
    mutable std::mutex m_lock;
    std::condition_variable m_logged;
    QByteArray m_output;
    bool m_outputClosed = false;
    int m_wake[2] = { -1, -1 };
};
