#pragma once

#include "core/remote/AuthMethod.h"
#include "core/remote/RemoteError.h"
#include "core/sftp/SshRsaKey.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

typedef struct _LIBSSH2_SESSION LIBSSH2_SESSION;

// One SSH-2 transport to one server over a socket of our own: it connects, hands the
// server's host key to `verifyHostKey`, and signs the user in with one AuthMethod.
// Blocking, used by one thread at a time; the SFTP client owns one and starts its
// subsystem once connect() has returned. Releasing it does not close it: call disconnect().
class SSH2Connection final
{
public:
    struct Credentials {
        QString user;
        AuthMethod auth = AuthMethod::password;
        QString password; // for the password method; keyboard-interactive asks answerPrompts
        QString privateKey; // the key file's full text (PEM or OpenSSH form), not a path
        QString passphrase; // of the private key; empty when none
    };

    // One keyboard-interactive prompt as the server sent it.
    struct PromptField {
        QString text;
        bool echo = false; // the answer may be shown
    };

    class Failure : public RemoteError
    {
    public:
        explicit Failure(QString message)
            : RemoteError(std::move(message))
        {
        }
    };
    // The server refused the sign-in (or the key could not be opened with its passphrase):
    // the message ends with the methods the server accepts.
    class Refused : public Failure
    {
    public:
        explicit Refused(QString message)
            : Failure(std::move(message))
        {
        }
    };

    // Checks the server's host key: libssh2's key type number (1 RSA, 2 DSS, 3–5 ECDSA
    // 256/384/521, 6 Ed25519), the raw key blob and its fingerprint as OpenSSH prints it
    // ("SHA256:" and the unpadded Base64 of the blob's SHA-256). Throws to refuse; the
    // error ends connect() unchanged. Without a check every connection is refused.
    using HostKeyCheck = std::function<void(int type, const QByteArray& key, const QString& fingerprint)>;
    // Answers one keyboard-interactive request (name, instruction, prompts); a missing
    // answer is sent as "".
    using PromptAnswerer = std::function<std::optional<QStringList>(
        const QString& name, const QString& instruction, const QList<PromptField>& fields)>;
    // Asked once for another passphrase after the first public-key attempt fails.
    using PassphraseAsker = std::function<std::optional<QString>()>;

    HostKeyCheck verifyHostKey;
    PromptAnswerer answerPrompts;
    PassphraseAsker askPassphrase;
    // Asked during work of ours that may take long (opening a key file's passphrase);
    // when it says so, connect() throws RemoteCancelError.
    std::function<bool()> isCancelled;

    SSH2Connection() = default;
    ~SSH2Connection();
    SSH2Connection(const SSH2Connection&) = delete;
    SSH2Connection& operator=(const SSH2Connection&) = delete;

    // Opens the socket and the session, checks the host key and signs in. On failure
    // everything opened so far is closed again and the error thrown.
    void connect(const QString& host, int port, const Credentials& credentials);
    // Only opens the session and checks the host key, signing nobody in: what the server
    // presents is known before anyone is asked for a password. Disconnects when done.
    void checkHostKeyOnly(const QString& host, int port);
    // Closes the session and the socket; safe at any time and more than once.
    void disconnect() noexcept;
    // From another thread: ends a connect() that is still waiting for the server (it fails
    // at once), or the use of an open connection. Only disconnect() releases anything.
    void abort() noexcept;

    // How long any step waits for the server before it gives up: the process's default
    // (30 s; tests shorten it), or this connection's own when set, before or after connect().
    static std::chrono::milliseconds defaultTimeout();
    static void setDefaultTimeout(std::chrono::milliseconds timeout);
    void setTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds timeout() const;

    // Whether the last failure of this session was a wait for the server that ran out, or
    // the session was given up for one (giveUpIfSilent).
    bool timedOut() const;
    // After a failure: when it was a wait that ran out, the session is over. libssh2 may have
    // stopped in the middle of a packet, and each later call would wait the whole time
    // again (closing the file, the check whether the connection lives, the goodbye): the
    // socket is shut down, so they fail at once and the failure comes after the time
    // silenceText() names. True when that was the case.
    bool giveUpIfSilent() noexcept;
    // "il server ha smesso di rispondere (nessuna risposta per N secondi)": the Italian
    // reason of a failure for which timedOut() is true.
    QString silenceText() const;

    // libssh2's last error of this session, in Italian: errorText() of its code.
    QString lastError() const;
    // What a libssh2 error code means, in Italian, with the code: "reason (codice libssh2 N)".
    // libssh2's own English message never reaches the user.
    static QString errorText(int code);

    LIBSSH2_SESSION* session() const { return m_session; }
    int socket() const { return m_sock; }

    // The host key blob the check accepted; empty before a successful check.
    const QByteArray& acceptedHostKey() const { return m_hostKey; }
    // True when the sign-in used only the credentials given to connect() (no prompt
    // answered, no passphrase asked, no agent), so another connection can sign in with
    // the same credentials without asking the user anything.
    bool signInNeedsNoUser() const { return m_signInNeedsNoUser; }

    // The OpenSSH form of a key's fingerprint: "SHA256:" + unpadded Base64 of SHA-256.
    static QString fingerprint(const QByteArray& keyBlob);

private:
    static int openSocket(const QString& host, int port, int timeoutMs);
    void handshake(const QString& host, int port);
    void checkHostKey();
    void authenticate(const Credentials& credentials);
    bool keyboardInteractive(const QByteArray& user);
    bool publicKeyAuth(const QByteArray& user, const QString& key, const QString& passphrase);
    bool agentAuth(const QByteArray& user);
    // One public-key sign-in with `blob` (whose first field names the algorithm), signed by
    // `signer` over libssh2's data; libssh2's result code.
    using Signer = std::function<QByteArray(const QByteArray& data)>;
    int signInWith(const QByteArray& user, const QByteArray& blob, const Signer& signer);
    // An RSA key's sign-in, trying its signature algorithms strongest first.
    bool rsaSignIn(const QByteArray& user, const std::function<QByteArray(SshRsaKey::Algorithm)>& blobOf,
        const std::function<QByteArray(const QByteArray&, SshRsaKey::Algorithm)>& sign);
    Refused denied(const QString& message, const QString& methods) const;
    // The Italian cause of a failed handshake, libssh2's words after it.
    QString handshakeFailure() const;

    friend struct SSH2ConnectionCallbacks;

    int m_sock = -1;
    std::mutex m_sockLock; // m_sock and m_aborted, against abort() from another thread
    bool m_aborted = false;
    bool m_silent = false; // given up after a wait that ran out
    std::optional<std::chrono::milliseconds> m_timeout;
    LIBSSH2_SESSION* m_session = nullptr;
    QByteArray m_hostKey;
    bool m_signInNeedsNoUser = false;
    bool m_keyUnreadable = false; // the last public-key attempt could not open the key
};
