/*
 * Sets up one SSH session over TCP with libssh2: opens the socket, shakes hands, has the host key
 * checked and signs in by password, the server's questions, private key or agent. connect() takes
 * these steps in that order and releases session and socket if one throws; checkHostKeyOnly()
 * stops after the key check and then disconnects. During the blocking calls libssh2 comes back
 * through SSH2ConnectionCallbacks for memory, sending, signatures and answers. The socket is
 * shared with abort(), so m_sockLock guards storing, shutting down and closing it. Calls that read
 * the session's last error must come before disconnect(), which frees the session.
 */
#include "core/sftp/SSH2Connection.h"

#include "core/remote/TcpConnect.h"
#include "core/sftp/SecretBytes.h"
#include "core/sftp/SshAgentClient.h"
#include "core/sftp/SshWire.h"
#include "platform/FileOps.h"
#include "platform/LazyLibrary.h"

#include <QCryptographicHash>

#include <libssh2.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// Upper limit for opening the socket; handshake() uses the smaller of this and timeout(). With the
// default of 30000 ms the socket gets 10 s, with a timeout of 5 s it gets 5 s.
const int kConnectTimeoutMs = 10000;
// Atomic because it is shared by all connections without a lock. A connection without its own
// timeout reads it at each timeout() call, but a session already open keeps the value libssh2 was
// given in handshake().
std::atomic<long> g_defaultTimeoutMs { 30000 };

QString text(const char* bytes, int length)
{
    // The length decides where the text ends, so no terminating zero is expected; null or a length
    // of zero or less gives an empty string.
    if (!bytes || length <= 0)
        return QString();
    return QString::fromUtf8(bytes, length);
}

// The server's sign-in methods as a user knows them; an unknown one keeps its own name.
QString methodList(const QString& methods)
{
    QStringList named;
    for (const QString& method : methods.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        QString name = method;
        if (method == QLatin1String("publickey"))
            name = QStringLiteral("chiave SSH");
        else if (method == QLatin1String("password"))
            name = QStringLiteral("password");
        else if (method == QLatin1String("keyboard-interactive"))
            name = QStringLiteral("domande del server (keyboard-interactive)");
        else if (method == QLatin1String("hostbased"))
            name = QStringLiteral("chiave del computer (hostbased)");
        else if (method.startsWith(QLatin1String("gssapi")))
            name = QStringLiteral("Kerberos (%1)").arg(method);
        // A method the server lists twice is shown once. Two gssapi methods stay apart, because
        // their label contains the method's own name.
        if (!named.contains(name))
            named.append(name);
    }
    // Reached with nothing when authenticate() got no list from the server.
    return named.isEmpty() ? QStringLiteral("nessuno") : named.join(QStringLiteral(", "));
}

// Whether a sign-in's result says the connection itself failed: nothing more can be tried.
bool connectionLost(int rc)
{
    // Timeouts count as a lost connection: the sign-in loops stop here instead of waiting the full
    // timeout again for each remaining key.
    return rc == LIBSSH2_ERROR_SOCKET_SEND || rc == LIBSSH2_ERROR_SOCKET_RECV || rc == LIBSSH2_ERROR_SOCKET_DISCONNECT
        || rc == LIBSSH2_ERROR_TIMEOUT || rc == LIBSSH2_ERROR_SOCKET_TIMEOUT;
}

// "N secondi" for a wait, at least one second.
QString secondsText(std::chrono::milliseconds wait)
{
    // Rounds up, so the text never promises less than the real wait: 1500 ms gives (1500 + 999) /
    // 1000 = 2, 1000 ms gives 1, and 0 ms is lifted to 1.
    const long long seconds = std::max<long long>(1, (wait.count() + 999) / 1000);
    return seconds == 1 ? QStringLiteral("1 secondo") : QStringLiteral("%1 secondi").arg(seconds);
}

} // namespace

// The C callbacks libssh2 calls; friends of the connection so they reach its members.
struct SSH2ConnectionCallbacks {
    // libssh2's memory. What libssh2 decrypts and parses itself (a key file it reads, the
    // session's keys, the answers to the server's questions) passes through blocks it frees
    // without wiping: each block keeps its size in front, and is wiped before it goes back.
    static constexpr size_t header = alignof(std::max_align_t);

    // libssh2 receives the address just past the header, and release() and reallocate() step back
    // by the same amount. The header is as long as the strictest alignment, so the address handed
    // out is aligned as malloc's own: with a header of 16, a request for 100 bytes takes 116.
    static void* allocate(size_t count, void** /*abstract*/)
    {
        // Without this check a huge count would wrap around in the addition below and yield a
        // block smaller than asked for.
        if (count > std::numeric_limits<size_t>::max() - header)
            return nullptr;
        auto* block = static_cast<unsigned char*>(std::malloc(header + count));
        if (!block)
            return nullptr;
        std::memcpy(block, &count, sizeof count);
        return block + header;
    }
    static void release(void* memory, void** /*abstract*/)
    {
        // Freeing null is allowed, but stepping back from null to a header is not.
        if (!memory)
            return;
        auto* block = static_cast<unsigned char*>(memory) - header;
        // The size has to be copied out first, since the wipe clears the header that holds it
        // along with the contents. explicit_bzero is used because a plain memset just before free
        // may be optimised away.
        size_t count = 0;
        std::memcpy(&count, block, sizeof count);
        ::explicit_bzero(block, header + count);
        std::free(block);
    }
    // Always a new block: the old one is wiped, never left behind by a move.
    static void* reallocate(void* memory, size_t count, void** abstract)
    {
        // Follows realloc's contract: null memory is a plain allocation, and when the new block
        // cannot be had the old one stays valid and still belongs to libssh2.
        void* fresh = allocate(count, abstract);
        if (!fresh || !memory)
            return fresh;
        size_t old = 0;
        std::memcpy(&old, static_cast<unsigned char*>(memory) - header, sizeof old);
        // Copies the smaller of the two sizes: shrinking from 64 to 32 bytes copies 32, growing
        // from 32 to 64 copies 32 and leaves the rest unset.
        std::memcpy(fresh, memory, std::min(old, count));
        release(memory, abstract);
        return fresh;
    }

    // Linux has no per-socket "no SIGPIPE" option: every send says so itself, so a server
    // that hangs up never kills the program even where SIGPIPE is not ignored.
    static ssize_t send(libssh2_socket_t sock, const void* buffer, size_t length, int flags, void** /*abstract*/)
    {
        const ssize_t sent = ::send(sock, buffer, length, flags | MSG_NOSIGNAL);
        // libssh2 expects a failed send as a negative errno, not as -1; it needs the value to tell
        // a socket that is merely full (-EAGAIN) from a broken one.
        return sent < 0 ? -errno : sent;
    }

    // Signs libssh2's data with the Signer given as the sign-in's context; the signature
    // is handed over in memory libssh2 frees with its allocator (allocate()).
    static int sign(LIBSSH2_SESSION*, unsigned char** signature, size_t* length, const unsigned char* data, size_t dataLength,
        void** abstract)
    {
        // For this callback the context is the one signInWith() passes, a pointer to a Signer, not
        // the connection that answer() receives.
        const auto* signer = abstract ? static_cast<const SSH2Connection::Signer*>(*abstract) : nullptr;
        if (!signer)
            return -1;
        try {
            const QByteArray made = (*signer)(QByteArray(reinterpret_cast<const char*>(data), qsizetype(dataLength)));
            // An empty result is how a Signer reports failure, for instance when the agent
            // declines; -1 makes libssh2 give up this sign-in attempt.
            if (made.isEmpty())
                return -1;
            // Memory from plain malloc would not do: release() looks for the size header in front
            // of the block.
            auto* copy = static_cast<unsigned char*>(allocate(size_t(made.size()), nullptr));
            if (!copy)
                return -1;
            std::memcpy(copy, made.constData(), size_t(made.size()));
            *signature = copy;
            *length = size_t(made.size());
            return 0;
        } catch (...) {
            return -1; // nothing may be thrown through libssh2
        }
    }

    static void answer(const char* name, int nameLength, const char* instruction, int instructionLength, int promptCount,
        const LIBSSH2_USERAUTH_KBDINT_PROMPT* prompts, LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses, void** abstract)
    {
        // The session's context is the connection itself, passed to libssh2_session_init_ex in
        // handshake().
        SSH2Connection* connection = abstract ? static_cast<SSH2Connection*>(*abstract) : nullptr;
        if (!connection)
            return;
        // Each field carries the prompt and whether the typed answer may be shown; echo is 0 for
        // secrets such as passwords.
        QList<SSH2Connection::PromptField> fields;
        for (int i = 0; i < promptCount; ++i)
            fields.append({ text(prompts[i].text, int(prompts[i].length)), prompts[i].echo != 0 });
        std::optional<QStringList> answers;
        if (connection->answerPrompts)
            answers = connection->answerPrompts(text(name, nameLength), text(instruction, instructionLength), fields);
        // Prompts without an answer get an empty one: with three prompts and two answers the third
        // is sent empty, and with no handler, or one that gives nothing, all are.
        for (int i = 0; i < promptCount; ++i) {
            // The answer is usually a password.
            const SecretBytes bytes = answers && i < answers->size() ? SecretBytes::fromUtf8(answers->at(i)) : SecretBytes();
            // libssh2 frees each response with its allocator (allocate()).
            char* copy = static_cast<char*>(allocate(size_t(bytes.size()) + 1, nullptr));
            if (!copy)
                continue;
            // The block has one byte more than the answer for the closing zero, which the length
            // given to libssh2 leaves out.
            std::memcpy(copy, bytes.cString(), size_t(bytes.size()));
            copy[bytes.size()] = '\0';
            responses[i].text = copy;
            responses[i].length = unsigned(bytes.size());
        }
    }
};

SSH2Connection::~SSH2Connection()
{
    // The owner is meant to disconnect; a forgotten connection still releases its socket.
    disconnect();
}

// Returns a connected socket that the caller must close, or throws Failure with the reason.
// handshake() stores it in m_sock at once, so that disconnect() closes it whatever happens next.
int SSH2Connection::openSocket(const QString& host, int port, int timeoutMs)
{
    const TcpConnect::Outcome opened = TcpConnect::open(host, port, timeoutMs);
    if (opened.resolveError)
        throw Failure(QStringLiteral("Host «%1» non trovato: %2")
                          .arg(host, FileOps::resolverErrorText(opened.resolveError, opened.systemError)));
    // A timeout is named before any system error, and the general text is left for a failure that
    // carries neither.
    if (opened.socket < 0) {
        const QString reason = opened.timedOut
            ? QStringLiteral("Il server non ha risposto entro %1.").arg(secondsText(std::chrono::milliseconds(timeoutMs)))
            : opened.systemError ? FileOps::errorText(opened.systemError)
                                 : QStringLiteral("Connessione non riuscita.");
        throw Failure(QStringLiteral("Impossibile connettersi a %1:%2: %3").arg(host).arg(port).arg(reason));
    }
    // The SFTP requests are small packets that must not wait for the previous reply's
    // acknowledgement.
    const int one = 1;
    ::setsockopt(opened.socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return opened.socket;
}

// Does not clean up when it throws: m_sock and m_session may be left set, and each caller must
// call disconnect() on failure.
void SSH2Connection::handshake(const QString& host, int port)
{
    // libssh2 is loaded and set up by the first connection; a computer without it gets
    // an error, not a crash.
    if (const QString problem = LazyLibraries::ssh2Problem(); !problem.isEmpty())
        throw Failure(problem);
    // Silence noted on an earlier connection must not make timedOut() report this one as silent.
    m_silent = false;
    // Runs without the lock, as it can take seconds; abort() would otherwise have to wait for it.
    const int sock = openSocket(host, port, int(std::min<long long>(kConnectTimeoutMs, timeout().count())));
    {
        // An abort() that came while the socket was being opened found none to shut down and only
        // set m_aborted. Checking the flag under the same lock that stores the socket closes that
        // gap: the handshake then fails quickly on a socket already shut down.
        std::lock_guard guard(m_sockLock);
        m_sock = sock;
        if (m_aborted)
            ::shutdown(m_sock, SHUT_RDWR);
    }
    // The last argument becomes the session's context, so this object must keep its address while
    // the session lives.
    m_session = libssh2_session_init_ex(
        &SSH2ConnectionCallbacks::allocate, &SSH2ConnectionCallbacks::release, &SSH2ConnectionCallbacks::reallocate, this);
    if (!m_session)
        throw Failure(QStringLiteral("Impossibile creare la sessione libssh2."));
    // Must be set before the handshake, which is the first to send anything.
    libssh2_session_callback_set(m_session, LIBSSH2_CALLBACK_SEND, reinterpret_cast<void*>(&SSH2ConnectionCallbacks::send));
    // In blocking mode each call returns its final result, and the timeout limits how long it may
    // wait; without one libssh2 would wait for a silent server with no end.
    libssh2_session_set_blocking(m_session, 1);
    libssh2_session_set_timeout(m_session, long(timeout().count()));
    if (libssh2_session_handshake(m_session, m_sock) != 0)
        throw Failure(handshakeFailure());
    // Has to pass before authenticate() is called, so that no password or signature goes to a
    // server whose key was not accepted.
    checkHostKey();
}

void SSH2Connection::connect(const QString& host, int port, const Credentials& credentials)
{
    try {
        handshake(host, port);
        // The inner handler asks timedOut() while the session still exists; the outer one then
        // frees the session, and the last error code with it.
        try {
            authenticate(credentials);
        } catch (const Refused&) {
            // A server that stopped answering refused nothing: saying so keeps the
            // password, which a refusal would have the user type again.
            if (timedOut())
                throw Failure(QStringLiteral("Accesso al server non riuscito: %1.").arg(silenceText()));
            throw;
        }
    } catch (...) {
        disconnect();
        throw;
    }
}

// Needs no credentials and sends none. The accepted key stays in m_hostKey after the disconnect,
// which does not clear it.
void SSH2Connection::checkHostKeyOnly(const QString& host, int port)
{
    try {
        handshake(host, port);
    } catch (...) {
        disconnect();
        throw;
    }
    disconnect();
}

void SSH2Connection::checkHostKey()
{
    size_t length = 0;
    int type = LIBSSH2_HOSTKEY_TYPE_UNKNOWN;
    const char* key = libssh2_session_hostkey(m_session, &length, &type);
    if (!key || length == 0)
        throw Failure(QStringLiteral("Il server non ha presentato una chiave host."));
    // Copies the key out of the session's own memory, so it outlives the session. The blob is
    // binary and may contain zero bytes, hence the explicit length.
    const QByteArray blob(key, qsizetype(length));
    // An unchecked key would let anyone on the path pose as the server and collect the
    // password: with nobody to check it, the connection is refused.
    if (!verifyHostKey)
        throw Failure(QStringLiteral("La chiave host del server (%1) non può essere verificata: connessione rifiutata.")
                          .arg(fingerprint(blob)));
    // A handler refuses the key by throwing, as nothing it returns is looked at. m_hostKey is set
    // only afterwards, so it never holds a refused key.
    verifyHostKey(type, blob, fingerprint(blob));
    m_hostKey = blob;
}

void SSH2Connection::authenticate(const Credentials& credentials)
{
    const QByteArray user = credentials.user.toUtf8();
    // Asking for the list is itself a sign-in attempt with the method "none". Null therefore means
    // either that the server let the user in without credentials, which the check below finds out,
    // or that the request failed, which leaves the list empty.
    const char* list = libssh2_userauth_list(m_session, user.constData(), unsigned(user.size()));
    const QString methods = list ? QString::fromUtf8(list) : QString();
    // Becomes true only where the stored credentials, or none at all, were enough. It stays false
    // after answers to the server's questions, after a passphrase asked for here, and after the
    // agent.
    m_signInNeedsNoUser = false;
    if (libssh2_userauth_authenticated(m_session)) {
        m_signInNeedsNoUser = true;
        return;
    }
    const QStringList names = methods.split(QLatin1Char(','), Qt::SkipEmptyParts);
    const bool offersKeyboard = names.contains(QLatin1String("keyboard-interactive"));
    const bool offersPublicKey = names.contains(QLatin1String("publickey"));

    switch (credentials.auth) {
    case AuthMethod::password: {
        if (names.contains(QLatin1String("password"))) {
            const SecretBytes password = SecretBytes::fromUtf8(credentials.password);
            const int rc = libssh2_userauth_password_ex(
                m_session, user.constData(), unsigned(user.size()), password.cString(), unsigned(password.size()), nullptr);
            if (rc == 0) {
                m_signInNeedsNoUser = true;
                return;
            }
        }
        // Tried both when the password method is not offered and when it was refused. A server
        // that lists "publickey,keyboard-interactive" skips the block above and gets its answers
        // through answerPrompts.
        if (offersKeyboard && keyboardInteractive(user))
            return;
        throw denied(QStringLiteral("Password rifiutata o metodo non disponibile."), methods);
    }
    case AuthMethod::keyboardInteractive:
        if (!offersKeyboard)
            throw denied(QStringLiteral("Il server non offre keyboard-interactive."), methods);
        if (keyboardInteractive(user))
            return;
        throw denied(QStringLiteral("Risposte rifiutate."), methods);
    case AuthMethod::privateKey: {
        if (!offersPublicKey)
            throw denied(QStringLiteral("Il server non accetta chiavi pubbliche."), methods);
        // A Failure and not a refusal: the server has not been offered anything yet.
        if (credentials.privateKey.isEmpty())
            throw Failure(QStringLiteral("Nessuna chiave privata importata per questa connessione."));
        if (publicKeyAuth(user, credentials.privateKey, credentials.passphrase)) {
            m_signInNeedsNoUser = true;
            return;
        }
        // Asks at most once. The second attempt sets m_keyUnreadable anew, so the message chosen
        // below describes the last passphrase tried, not the stored one.
        if (askPassphrase) {
            if (const std::optional<QString> another = askPassphrase()) {
                if (publicKeyAuth(user, credentials.privateKey, *another))
                    return;
            }
        }
        if (m_keyUnreadable)
            throw denied(
                QStringLiteral("La passphrase della chiave non è corretta, o il file della chiave non è valido."), methods);
        throw denied(QStringLiteral("Il server ha rifiutato la chiave."), methods);
    }
    case AuthMethod::agent:
        if (!offersPublicKey)
            throw denied(QStringLiteral("Il server non accetta chiavi pubbliche."), methods);
        if (agentAuth(user))
            return;
        throw denied(QStringLiteral("Nessuna identità dell'ssh-agent accettata."), methods);
    }
    // Reached only with a value of auth that matches none of the cases, since each case returns or
    // throws.
    throw denied(QStringLiteral("Password rifiutata o metodo non disponibile."), methods);
}

bool SSH2Connection::keyboardInteractive(const QByteArray& user)
{
    // answer() runs inside this call, on the same thread, once for each round of questions the
    // server sends.
    return libssh2_userauth_keyboard_interactive_ex(
               m_session, user.constData(), unsigned(user.size()), &SSH2ConnectionCallbacks::answer)
        == 0;
}

// RSA keys go through rsaSignIn(), other keys to libssh2. False covers both a refusal and a key
// that could not be read; m_keyUnreadable tells authenticate() which it was.
bool SSH2Connection::publicKeyAuth(const QByteArray& user, const QString& key, const QString& passphrase)
{
    // RSA keys sign with SHA-2 here, which libssh2 1.10 cannot do itself.
    m_keyUnreadable = false;
    std::optional<SshRsaKey> rsa;
    QString problem;
    switch (SshRsaKey::load(key, passphrase, &rsa, isCancelled, &problem)) {
    case SshRsaKey::Outcome::loaded:
        // The functions refer to the local key, which works because rsaSignIn() has finished with
        // them when it returns.
        return rsaSignIn(
            user, [&rsa](SshRsaKey::Algorithm algorithm) { return rsa->publicBlob(algorithm); },
            [&rsa](const QByteArray& data, SshRsaKey::Algorithm algorithm) { return rsa->sign(data, algorithm); });
    case SshRsaKey::Outcome::wrongPassphrase:
        m_keyUnreadable = true;
        return false;
    // Thrown rather than returned as false, which would make authenticate() ask the user for
    // another passphrase.
    case SshRsaKey::Outcome::cancelled:
        throw RemoteCancelError();
    case SshRsaKey::Outcome::damaged:
        // libssh2 would spend the same endless derivation, or fail without a reason.
        throw Failure(problem);
    case SshRsaKey::Outcome::notRsa:
        break;
    }
    const SecretBytes keyBytes = SecretBytes::fromUtf8(key);
    const SecretBytes secret = SecretBytes::fromUtf8(passphrase);
    // No public key is passed, so libssh2 derives it from the private one. The code decides the
    // flag below: LIBSSH2_ERROR_FILE marks the key as unreadable,
    // LIBSSH2_ERROR_AUTHENTICATION_FAILED does not.
    const int rc = libssh2_userauth_publickey_frommemory(m_session, user.constData(), size_t(user.size()), nullptr, 0,
        keyBytes.constData(), size_t(keyBytes.size()), secret.cString());
    // Anything but the server's refusal (or a lost connection) means the key could not be
    // read: a wrong passphrase, or no key at all (libssh2 names these with several codes).
    m_keyUnreadable
        = rc != 0 && rc != LIBSSH2_ERROR_AUTHENTICATION_FAILED && rc != LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED && !connectionLost(rc);
    return rc == 0;
}

int SSH2Connection::signInWith(const QByteArray& user, const QByteArray& blob, const Signer& signer)
{
    // Answers as the server would for a key it does not take, so the loops calling this go on to
    // their next offer.
    if (blob.isEmpty())
        return LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED;
    // libssh2 hands the address of this local to sign(), which reads the Signer through it. Both
    // live until the blocking call returns; the const removed here is put back there.
    void* context = const_cast<Signer*>(&signer);
    return libssh2_userauth_publickey(m_session, user.constData(), reinterpret_cast<const unsigned char*>(blob.constData()),
        size_t(blob.size()), &SSH2ConnectionCallbacks::sign, &context);
}

namespace
{
// RSA's signature algorithms, strongest first. libssh2 1.10 neither asks for nor reads the
// server's list of signature algorithms: each is offered in turn, and a server that does
// not take one refuses the offer before anything is signed. SHA-1 comes last, for servers
// that know nothing else.
constexpr SshRsaKey::Algorithm kRsaAlgorithms[]
    = { SshRsaKey::Algorithm::sha512, SshRsaKey::Algorithm::sha256, SshRsaKey::Algorithm::sha1 };

} // namespace

bool SSH2Connection::rsaSignIn(const QByteArray& user, const std::function<QByteArray(SshRsaKey::Algorithm)>& blobOf,
    const std::function<QByteArray(const QByteArray&, SshRsaKey::Algorithm)>& sign)
{
    // Stops at the first algorithm accepted: a server that knows only SHA-256 refuses the first
    // offer, takes the second, and is never offered SHA-1.
    for (const SshRsaKey::Algorithm algorithm : kRsaAlgorithms) {
        const Signer signer = [&sign, algorithm](const QByteArray& data) { return sign(data, algorithm); };
        // The blob names the algorithm to the server and the signer uses it, so both must be made
        // for the same one.
        const int rc = signInWith(user, blobOf(algorithm), signer);
        if (rc == 0)
            return true;
        if (connectionLost(rc))
            return false;
    }
    return false;
}

bool SSH2Connection::agentAuth(const QByteArray& user)
{
    // Lives through the whole loop, because the signers below hold a reference to it.
    SshAgentClient agent;
    if (!agent.connect())
        throw Failure(QStringLiteral("ssh-agent non raggiungibile (SSH_AUTH_SOCK assente o bloccato dalla sandbox)."));
    const std::optional<QList<SshAgentClient::Identity>> identities = agent.identities();
    if (!identities)
        return false;
    // Every key is offered once, RSA keys with SHA-512, before any RSA key is offered again
    // with a weaker algorithm: each refused offer counts against the server's limit of
    // attempts, and a key that the server does not know would otherwise spend three.
    for (const SshRsaKey::Algorithm algorithm : kRsaAlgorithms) {
        // Keys other than RSA have one algorithm and are offered in the first pass alone. With an
        // RSA key A and an Ed25519 key B the offers are A with SHA-512, B, A with SHA-256, A with
        // SHA-1: four in all.
        const bool firstPass = algorithm == kRsaAlgorithms[0];
        for (const SshAgentClient::Identity& identity : *identities) {
            const QByteArray blob = identity.blob;
            // A public key blob starts with the name of its type as a length-prefixed string.
            const bool rsa = SshWire::Reader(blob).string() == QByteArray("ssh-rsa");
            if (!rsa && !firstPass)
                continue;
            Signer signer;
            QByteArray offered = blob;
            if (rsa) {
                // The agent signs RSA keys with SHA-2 when the request's flag asks it to; an
                // agent that signs with another hash than asked is not believed.
                offered = SshRsaKey::renamedBlob(blob, SshRsaKey::algorithmName(algorithm));
                const quint32 flags = algorithm == SshRsaKey::Algorithm::sha512 ? SshAgentClient::rsaSha512
                    : algorithm == SshRsaKey::Algorithm::sha256                 ? SshAgentClient::rsaSha256
                                                                                : 0;
                // The agent is asked with the blob as it listed it, while the server is offered
                // the renamed one: the agent finds its key by the original.
                signer = [&agent, blob, flags, name = SshRsaKey::algorithmName(algorithm)](const QByteArray& data) {
                    const auto signature = agent.sign(blob, data, flags);
                    return signature && signature->algorithm == name ? signature->bytes : QByteArray();
                };
            } else {
                signer = [&agent, blob](const QByteArray& data) {
                    const auto signature = agent.sign(blob, data, 0);
                    return signature ? signature->bytes : QByteArray();
                };
            }
            const int rc = signInWith(user, offered, signer);
            if (rc == 0)
                return true;
            if (connectionLost(rc))
                return false;
        }
    }
    return false;
}

// Only builds the exception; the caller throws it. Its type lets connect() tell a refusal from
// other failures.
SSH2Connection::Refused SSH2Connection::denied(const QString& message, const QString& methods) const
{
    return Refused(message + QStringLiteral(" Metodi accettati dal server: ") + methodList(methods) + QLatin1Char('.'));
}

// Reads the session's last error, so it must be called before disconnect(). The technical detail
// added at the end keeps the numeric code, which the grouped causes would lose.
QString SSH2Connection::handshakeFailure() const
{
    QString cause;
    switch (m_session ? libssh2_session_last_errno(m_session) : 0) {
    case LIBSSH2_ERROR_TIMEOUT:
    case LIBSSH2_ERROR_SOCKET_TIMEOUT:
        cause = QStringLiteral("il server non ha risposto entro %1").arg(secondsText(timeout()));
        break;
    case LIBSSH2_ERROR_SOCKET_DISCONNECT:
    case LIBSSH2_ERROR_SOCKET_RECV:
    case LIBSSH2_ERROR_SOCKET_SEND:
    case LIBSSH2_ERROR_BANNER_RECV:
        cause = QStringLiteral("il server ha chiuso la connessione (forse non è un server SSH, o non accetta altre "
                               "connessioni ora)");
        break;
    case LIBSSH2_ERROR_KEX_FAILURE:
    case LIBSSH2_ERROR_METHOD_NONE:
        cause = QStringLiteral("il server non offre nessuno dei metodi di cifratura che il programma conosce");
        break;
    default:
        cause = QStringLiteral("il server ha risposto in un modo che il protocollo SSH non prevede");
    }
    return QStringLiteral("Impossibile avviare la connessione SSH: %1. Dettaglio tecnico: %2.").arg(cause, lastError());
}

std::chrono::milliseconds SSH2Connection::defaultTimeout()
{
    return std::chrono::milliseconds(g_defaultTimeoutMs.load());
}

void SSH2Connection::setDefaultTimeout(std::chrono::milliseconds timeout)
{
    // Zero would mean "wait without limit" to libssh2, so the least value is 1 ms.
    g_defaultTimeoutMs = long(std::max<long long>(1, timeout.count()));
}

void SSH2Connection::setTimeout(std::chrono::milliseconds timeout)
{
    m_timeout = std::max(timeout, std::chrono::milliseconds(1));
    // A session already open takes the new limit at once; without one, handshake() passes it on
    // later.
    if (m_session)
        libssh2_session_set_timeout(m_session, long(m_timeout->count()));
}

std::chrono::milliseconds SSH2Connection::timeout() const
{
    return m_timeout ? *m_timeout : defaultTimeout();
}

bool SSH2Connection::timedOut() const
{
    // The code belongs to the session's last error and is gone once the session is freed, while
    // m_silent lasts until the next handshake().
    const int code = m_session ? libssh2_session_last_errno(m_session) : 0;
    return m_silent || code == LIBSSH2_ERROR_TIMEOUT || code == LIBSSH2_ERROR_SOCKET_TIMEOUT;
}

// After a timeout, shuts the socket down so that later calls fail at once instead of each waiting
// the full time. Those failures are ordinary socket errors, and m_silent keeps the true reason for
// timedOut(). Returns false and changes nothing if the server did not time out.
bool SSH2Connection::giveUpIfSilent() noexcept
{
    if (!timedOut())
        return false;
    std::lock_guard guard(m_sockLock);
    m_silent = true;
    if (m_sock >= 0)
        ::shutdown(m_sock, SHUT_RDWR);
    return true;
}

QString SSH2Connection::silenceText() const
{
    return QStringLiteral("il server ha smesso di rispondere (nessuna risposta per %1)").arg(secondsText(timeout()));
}

void SSH2Connection::abort() noexcept
{
    // Shuts down but does not close: a thread blocked on the socket wakes with an error, and the
    // descriptor's number cannot be reused while libssh2 still holds it. disconnect() closes it
    // later. With no socket yet, the flag alone makes handshake() shut down the one it opens.
    std::lock_guard guard(m_sockLock);
    m_aborted = true;
    if (m_sock >= 0)
        ::shutdown(m_sock, SHUT_RDWR);
}

QString SSH2Connection::lastError() const
{
    return errorText(m_session ? libssh2_session_last_errno(m_session) : LIBSSH2_ERROR_NONE);
}

// Several codes share one sentence, so the number is kept at the end: LIBSSH2_ERROR_TIMEOUT gives
// the text for a late server followed by "(codice libssh2 -9)".
QString SSH2Connection::errorText(int code)
{
    QString reason;
    switch (code) {
    case LIBSSH2_ERROR_SOCKET_SEND:
    case LIBSSH2_ERROR_SOCKET_RECV:
    case LIBSSH2_ERROR_SOCKET_DISCONNECT:
    case LIBSSH2_ERROR_BAD_SOCKET:
    case LIBSSH2_ERROR_SOCKET_NONE:
    case LIBSSH2_ERROR_CHANNEL_CLOSED:
    case LIBSSH2_ERROR_CHANNEL_EOF_SENT:
        reason = QStringLiteral("la connessione con il server si è interrotta");
        break;
    case LIBSSH2_ERROR_TIMEOUT:
    case LIBSSH2_ERROR_SOCKET_TIMEOUT:
    case LIBSSH2_ERROR_EAGAIN:
        reason = QStringLiteral("il server non ha risposto in tempo");
        break;
    case LIBSSH2_ERROR_BANNER_RECV:
    case LIBSSH2_ERROR_BANNER_SEND:
        reason = QStringLiteral("il server non si è presentato come un server SSH");
        break;
    case LIBSSH2_ERROR_KEX_FAILURE:
    case LIBSSH2_ERROR_KEY_EXCHANGE_FAILURE:
    case LIBSSH2_ERROR_METHOD_NONE:
    case LIBSSH2_ERROR_METHOD_NOT_SUPPORTED:
        reason = QStringLiteral("il server e Brivel non hanno un metodo di cifratura in comune");
        break;
    case LIBSSH2_ERROR_INVALID_MAC:
    case LIBSSH2_ERROR_DECRYPT:
    case LIBSSH2_ERROR_ENCRYPT:
    case LIBSSH2_ERROR_COMPRESS:
    case LIBSSH2_ERROR_ZLIB:
        reason = QStringLiteral("i dati cifrati non sono arrivati integri");
        break;
    case LIBSSH2_ERROR_HOSTKEY_INIT:
    case LIBSSH2_ERROR_HOSTKEY_SIGN:
    case LIBSSH2_ERROR_KNOWN_HOSTS:
        reason = QStringLiteral("la chiave host del server non si può verificare");
        break;
    case LIBSSH2_ERROR_AUTHENTICATION_FAILED:
    case LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED:
    case LIBSSH2_ERROR_KEYFILE_AUTH_FAILED:
    case LIBSSH2_ERROR_PUBLICKEY_PROTOCOL:
    case LIBSSH2_ERROR_AGENT_PROTOCOL:
        reason = QStringLiteral("il server non ha accettato l'accesso");
        break;
    case LIBSSH2_ERROR_PASSWORD_EXPIRED:
        reason = QStringLiteral("la password è scaduta");
        break;
    case LIBSSH2_ERROR_FILE:
        reason = QStringLiteral("il file della chiave non si può leggere");
        break;
    case LIBSSH2_ERROR_REQUEST_DENIED:
    case LIBSSH2_ERROR_CHANNEL_REQUEST_DENIED:
    case LIBSSH2_ERROR_CHANNEL_FAILURE:
        reason = QStringLiteral("il server ha rifiutato la richiesta");
        break;
    case LIBSSH2_ERROR_ALLOC:
    case LIBSSH2_ERROR_RANDGEN:
        reason = QStringLiteral("le risorse del sistema sono esaurite");
        break;
    case LIBSSH2_ERROR_NONE:
        reason = QStringLiteral("errore sconosciuto");
        break;
    default:
        reason = QStringLiteral("il server ha risposto in un modo che il protocollo SSH non prevede");
    }
    return QStringLiteral("%1 (codice libssh2 %2)").arg(reason).arg(code);
}

// Can be called repeatedly, as the destructor does after an earlier call: the session pointer and
// the socket are reset once released. The session goes first, because its farewell message still
// needs the socket.
void SSH2Connection::disconnect() noexcept
{
    if (m_session) {
        // A session left in non-blocking mode could answer "try again" to the two calls below and
        // not be freed.
        libssh2_session_set_blocking(m_session, 1);
        libssh2_session_disconnect_ex(m_session, SSH_DISCONNECT_BY_APPLICATION, "Brivel: chiusura", "");
        libssh2_session_free(m_session);
        m_session = nullptr;
    }
    // Taken only for the close, so abort() can still cut short a farewell that hangs. Resetting
    // m_sock under the lock keeps abort() from shutting down a number the system has since given
    // to another file.
    std::lock_guard guard(m_sockLock);
    if (m_sock >= 0) {
        ::close(m_sock);
        m_sock = -1;
    }
}

QString SSH2Connection::fingerprint(const QByteArray& keyBlob)
{
    // The form OpenSSH shows, so users can compare the two: the 32 bytes of the digest become 44
    // Base64 characters, 43 without the closing "=".
    const QByteArray digest = QCryptographicHash::hash(keyBlob, QCryptographicHash::Sha256);
    return QStringLiteral("SHA256:")
        + QString::fromLatin1(digest.toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals));
}
