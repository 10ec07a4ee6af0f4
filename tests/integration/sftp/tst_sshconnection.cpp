#include "SshAgent.h"
#include "SshdServer.h"
#include "TestEnvironment.h"

#include "core/sftp/SSH2Connection.h"
#include "platform/FileOps.h"

#include <QFile>
#include <QProcess>

#include <QScopeGuard>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
QString readText(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

// A host-key check that accepts the key, as the known-hosts store does on first contact.
void acceptAny(int, const QByteArray&, const QString&) { }

class HostKeyChanged : public RemoteError
{
public:
    HostKeyChanged()
        : RemoteError(QStringLiteral("chiave cambiata"))
    {
    }
};

enum class Server { all, keyboardOnly };
} // namespace

Q_DECLARE_METATYPE(AuthMethod)
Q_DECLARE_METATYPE(Server)

class TestSshConnection : public QObject
{
    Q_OBJECT

    std::unique_ptr<SshdServer> m_all; // password and public keys
    std::unique_ptr<SshdServer> m_keyboard; // keyboard-interactive only
    QString m_keys;
    SshAgent m_agent;
    SshAgent m_rsaAgent; // holds one RSA key

    SshdServer& server(Server which) { return which == Server::all ? *m_all : *m_keyboard; }

    SSH2Connection::Credentials credentials(AuthMethod auth)
    {
        SSH2Connection::Credentials c;
        c.user = m_all->user().name;
        c.auth = auth;
        return c;
    }

private slots:
    void initTestCase()
    {
        std::signal(SIGPIPE, SIG_IGN);
        SshdServer::Options all;
        all.keyboardInteractive = false;
        m_all = std::make_unique<SshdServer>();
        QVERIFY2(m_all->start(all), qPrintable(m_all->error()));
        SshdServer::Options keyboardOnly;
        keyboardOnly.password = false;
        keyboardOnly.publicKey = false;
        // Without PAM, sshd has no keyboard-interactive device on Linux.
        keyboardOnly.extraConfig = { QStringLiteral("UsePAM yes") };
        m_keyboard = std::make_unique<SshdServer>();
        QVERIFY2(m_keyboard->start(keyboardOnly), qPrintable(m_keyboard->error()));

        m_keys = TestEnvironment::makeTempDir(QStringLiteral("keys"));
        QString error;
        const struct {
            const char* name;
            const char* type;
            const char* passphrase;
        } keys[] = { { "plain", "ed25519", "" }, { "locked", "ed25519", "segreto lungo" }, { "ecdsa", "ecdsa", "" },
            { "rsa", "rsa", "" }, { "rsa-locked", "rsa", "segreto rsa" }, { "agent", "ed25519", "" }, { "agent-rsa", "rsa", "" },
            { "stranger", "ed25519", "" } };
        for (const auto& key : keys) {
            const QString path = m_keys + QLatin1Char('/') + QLatin1String(key.name);
            QVERIFY2(
                SshdServer::makeKey(path, QLatin1String(key.type), QString::fromUtf8(key.passphrase), &error), qPrintable(error));
            if (qstrcmp(key.name, "stranger") != 0)
                m_all->authorizeKey(readText(path + QStringLiteral(".pub")).toUtf8());
        }
        // An RSA key in the PEM form, protected: ssh-keygen's older format, read by OpenSSL.
        QCOMPARE(QProcess::execute(QStringLiteral("ssh-keygen"),
                     { QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("rsa"), QStringLiteral("-m"),
                         QStringLiteral("PEM"), QStringLiteral("-N"), QStringLiteral("segreto pem"), QStringLiteral("-f"),
                         m_keys + QStringLiteral("/rsa-pem") }),
            0);
        QVERIFY(readText(m_keys + QStringLiteral("/rsa-pem")).contains(QStringLiteral("BEGIN RSA PRIVATE KEY")));
        QVERIFY(readText(m_keys + QStringLiteral("/rsa-locked")).contains(QStringLiteral("BEGIN OPENSSH PRIVATE KEY")));
        m_all->authorizeKey(readText(m_keys + QStringLiteral("/rsa-pem.pub")).toUtf8());
        QVERIFY2(m_agent.start(m_keys), qPrintable(m_agent.error()));
        QVERIFY2(m_agent.add(m_keys + QStringLiteral("/agent")), qPrintable(m_agent.error()));
        const QString rsaAgentDir = TestEnvironment::makeTempDir(QStringLiteral("rsa-agent"));
        QVERIFY2(m_rsaAgent.start(rsaAgentDir), qPrintable(m_rsaAgent.error()));
        QVERIFY2(m_rsaAgent.add(m_keys + QStringLiteral("/agent-rsa")), qPrintable(m_rsaAgent.error()));
    }

    void cleanupTestCase()
    {
        m_agent.stop();
        m_rsaAgent.stop();
        m_all.reset();
        m_keyboard.reset();
    }

    // Every sign-in method against the server that offers it; `prompted` tells whether
    // the keyboard-interactive answers were asked for.
    void signIn_data()
    {
        QTest::addColumn<Server>("which");
        QTest::addColumn<AuthMethod>("auth");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("passphrase");
        QTest::addColumn<bool>("prompted");
        QTest::newRow("password") << Server::all << AuthMethod::password << QString() << QString() << false;
        QTest::newRow("password falls back to keyboard-interactive")
            << Server::keyboardOnly << AuthMethod::password << QString() << QString() << true;
        QTest::newRow("keyboard-interactive")
            << Server::keyboardOnly << AuthMethod::keyboardInteractive << QString() << QString() << true;
        QTest::newRow("ed25519 key") << Server::all << AuthMethod::privateKey << "plain" << QString() << false;
        QTest::newRow("ed25519 key with passphrase") << Server::all << AuthMethod::privateKey << "locked"
                                                     << "segreto lungo" << false;
        QTest::newRow("ecdsa key") << Server::all << AuthMethod::privateKey << "ecdsa" << QString() << false;
        QTest::newRow("rsa key") << Server::all << AuthMethod::privateKey << "rsa" << QString() << false;
        QTest::newRow("rsa key with passphrase") << Server::all << AuthMethod::privateKey << "rsa-locked"
                                                 << "segreto rsa" << false;
        QTest::newRow("rsa PEM key with passphrase") << Server::all << AuthMethod::privateKey << "rsa-pem"
                                                     << "segreto pem" << false;
        QTest::newRow("agent") << Server::all << AuthMethod::agent << QString() << QString() << false;
    }

    void signIn()
    {
        QFETCH(Server, which);
        QFETCH(AuthMethod, auth);
        QFETCH(QString, key);
        QFETCH(QString, passphrase);
        QFETCH(bool, prompted);
        qputenv("SSH_AUTH_SOCK", QFile::encodeName(m_agent.socketPath()));
        SSH2Connection::Credentials c = credentials(auth);
        const QString password = server(which).user().password;
        if (auth == AuthMethod::password)
            c.password = password;
        if (!key.isEmpty())
            c.privateKey = readText(m_keys + QLatin1Char('/') + key);
        c.passphrase = passphrase;
        SSH2Connection connection;
        connection.verifyHostKey = acceptAny;
        int requests = 0;
        connection.answerPrompts = [&](const QString&, const QString&, const QList<SSH2Connection::PromptField>& fields) {
            ++requests;
            QStringList answers;
            for (const auto& field : fields)
                answers << (field.echo ? c.user : password);
            return std::optional<QStringList>(answers);
        };
        try {
            connection.connect(server(which).host(), server(which).port(), c);
        } catch (const AppError& e) {
            server(which).stop();
            QFAIL(qPrintable(e.message() + QStringLiteral("\n") + server(which).lastOutput().right(3000)));
        }
        QVERIFY(connection.session());
        QVERIFY(connection.socket() >= 0);
        QCOMPARE(requests > 0, prompted);
        connection.disconnect();
        QCOMPARE(connection.socket(), -1);
        QVERIFY(!connection.session());
        connection.disconnect(); // a second disconnect does nothing
    }

    // Refusals reach the user as the Italian sentence of their cause, with the server's methods.
    void refused_data()
    {
        QTest::addColumn<Server>("which");
        QTest::addColumn<AuthMethod>("auth");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("agentSocket");
        QTest::addColumn<QString>("expected");
        const QString list = QStringLiteral(" Metodi accettati dal server: chiave SSH, password.");
        QTest::newRow("wrong password") << Server::all << AuthMethod::password << "sbagliata" << QString() << QString()
                                        << "Password rifiutata o metodo non disponibile." + list;
        QTest::newRow("wrong answers")
            << Server::keyboardOnly << AuthMethod::keyboardInteractive << "sbagliata" << QString() << QString()
            << "Risposte rifiutate. Metodi accettati dal server: domande del server (keyboard-interactive).";
        QTest::newRow("keyboard-interactive not offered")
            << Server::all << AuthMethod::keyboardInteractive << QString() << QString() << QString()
            << "Il server non offre keyboard-interactive." + list;
        QTest::newRow("public keys not offered")
            << Server::keyboardOnly << AuthMethod::privateKey << QString() << "plain" << QString()
            << "Il server non accetta chiavi pubbliche. Metodi accettati dal server: "
               "domande del server (keyboard-interactive).";
        QTest::newRow("wrong passphrase") << Server::all << AuthMethod::privateKey << "sbagliata"
                                          << "locked" << QString()
                                          << "La passphrase della chiave non è corretta, o il file della chiave non è valido."
                + list;
        QTest::newRow("wrong rsa passphrase")
            << Server::all << AuthMethod::privateKey << "sbagliata"
            << "rsa-locked" << QString()
            << "La passphrase della chiave non è corretta, o il file della chiave non è valido." + list;
        QTest::newRow("no rsa passphrase") << Server::all << AuthMethod::privateKey << QString() << "rsa-locked" << QString()
                                           << "La passphrase della chiave non è corretta, o il file della chiave non è valido."
                + list;
        QTest::newRow("wrong rsa PEM passphrase")
            << Server::all << AuthMethod::privateKey << "sbagliata"
            << "rsa-pem" << QString() << "La passphrase della chiave non è corretta, o il file della chiave non è valido." + list;
        QTest::newRow("unknown key") << Server::all << AuthMethod::privateKey << QString() << "stranger" << QString()
                                     << "Il server ha rifiutato la chiave." + list;
        QTest::newRow("no key text") << Server::all << AuthMethod::privateKey << QString() << QString() << QString()
                                     << "Nessuna chiave privata importata per questa connessione.";
        QTest::newRow("no agent") << Server::all << AuthMethod::agent << QString() << QString()
                                  << TestEnvironment::root() + "/no-agent.sock"
                                  << "ssh-agent non raggiungibile (SSH_AUTH_SOCK assente o bloccato dalla sandbox).";
    }

    void refused()
    {
        QFETCH(Server, which);
        QFETCH(AuthMethod, auth);
        QFETCH(QString, secret);
        QFETCH(QString, key);
        QFETCH(QString, agentSocket);
        QFETCH(QString, expected);
        qputenv("SSH_AUTH_SOCK", QFile::encodeName(agentSocket));
        SSH2Connection::Credentials c = credentials(auth);
        if (auth == AuthMethod::password)
            c.password = secret;
        else
            c.passphrase = secret;
        if (!key.isEmpty())
            c.privateKey = readText(m_keys + QLatin1Char('/') + key);
        SSH2Connection connection;
        connection.verifyHostKey = acceptAny;
        connection.answerPrompts = [&](const QString&, const QString&, const QList<SSH2Connection::PromptField>& fields) {
            return std::optional<QStringList>(QStringList(fields.size(), secret));
        };
        QString message;
        try {
            connection.connect(server(which).host(), server(which).port(), c);
        } catch (const SSH2Connection::Failure& e) {
            message = e.message();
        }
        QCOMPARE(message, expected);
        QCOMPARE(connection.socket(), -1);
        QVERIFY(!connection.session());
    }

    // RSA keys, from a file and from the agent, sign in with the strongest algorithm the
    // server takes: SHA-2 on OpenSSH's default (which refuses SHA-1), the one algorithm a
    // server takes when it names one, and SHA-1 only on a server that takes nothing else.
    void rsaSignatureAlgorithms_data()
    {
        QTest::addColumn<QString>("accepted"); // the server's PubkeyAcceptedAlgorithms; empty: its default
        QTest::addColumn<QString>("source"); // "file", "locked file" or "agent"
        QTest::addColumn<bool>("signsIn");
        for (const char* source : { "file", "locked file", "agent" }) {
            const QString from = QString::fromLatin1(source);
            QTest::addRow("default, %s", source) << QString() << from << true;
            QTest::addRow("rsa-sha2-256 only, %s", source) << QStringLiteral("rsa-sha2-256") << from << true;
            QTest::addRow("ssh-rsa only, %s", source) << QStringLiteral("ssh-rsa") << from << true;
            QTest::addRow("no RSA, %s", source) << QStringLiteral("ssh-ed25519") << from << false;
        }
    }
    void rsaSignatureAlgorithms()
    {
        QFETCH(QString, accepted);
        QFETCH(QString, source);
        QFETCH(bool, signsIn);
        SshdServer::Options options;
        options.keyboardInteractive = false;
        options.password = false;
        if (!accepted.isEmpty())
            options.extraConfig = { QStringLiteral("PubkeyAcceptedAlgorithms ") + accepted };
        SshdServer server;
        QVERIFY2(server.start(options), qPrintable(server.error()));
        SSH2Connection::Credentials c = credentials(AuthMethod::privateKey);
        c.user = server.user().name;
        if (source == QLatin1String("agent")) {
            c.auth = AuthMethod::agent;
            qputenv("SSH_AUTH_SOCK", QFile::encodeName(m_rsaAgent.socketPath()));
            server.authorizeKey(readText(m_keys + QStringLiteral("/agent-rsa.pub")).toUtf8());
        } else {
            const QString key = source == QLatin1String("file") ? QStringLiteral("rsa") : QStringLiteral("rsa-locked");
            c.privateKey = readText(m_keys + QLatin1Char('/') + key);
            c.passphrase = source == QLatin1String("file") ? QString() : QStringLiteral("segreto rsa");
            server.authorizeKey(readText(m_keys + QLatin1Char('/') + key + QStringLiteral(".pub")).toUtf8());
        }
        SSH2Connection connection;
        connection.verifyHostKey = acceptAny;
        QString message;
        try {
            connection.connect(server.host(), server.port(), c);
        } catch (const SSH2Connection::Failure& e) {
            message = e.message();
        }
        if (!signsIn) {
            QVERIFY2(
                message.startsWith(source == QLatin1String("agent") ? QStringLiteral("Nessuna identità dell'ssh-agent accettata.")
                                                                    : QStringLiteral("Il server ha rifiutato la chiave.")),
                qPrintable(message));
            return;
        }
        QVERIFY2(message.isEmpty(), qPrintable(message + QLatin1Char('\n') + server.lastOutput().right(3000)));
        QVERIFY(connection.session());
        connection.disconnect();
        // SHA-1 was never offered where SHA-2 signs in.
        if (accepted != QLatin1String("ssh-rsa"))
            QVERIFY2(!server.lastOutput().contains(QStringLiteral("ssh-rsa not in")), qPrintable(server.lastOutput()));
    }

    // Every key of the agent is offered once before an RSA key is offered again with a
    // weaker algorithm: four RSA keys the server does not know, ahead of the one it knows,
    // stay within the server's limit of attempts (MaxAuthTries 6), as with ssh.
    void manyAgentKeysStayWithinTheServersLimit()
    {
        SshdServer::Options options;
        options.keyboardInteractive = false;
        options.password = false;
        SshdServer server;
        QVERIFY2(server.start(options), qPrintable(server.error()));
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("many-keys"));
        SshAgent agent;
        QVERIFY2(agent.start(dir), qPrintable(agent.error()));
        QString error;
        for (int i = 1; i <= 4; ++i) {
            const QString path = dir + QStringLiteral("/sconosciuta%1").arg(i);
            QVERIFY2(SshdServer::makeKey(path, QStringLiteral("rsa"), QString(), &error), qPrintable(error));
            QVERIFY2(agent.add(path), qPrintable(agent.error()));
        }
        QVERIFY2(agent.add(m_keys + QStringLiteral("/agent-rsa")), qPrintable(agent.error()));
        server.authorizeKey(readText(m_keys + QStringLiteral("/agent-rsa.pub")).toUtf8());
        qputenv("SSH_AUTH_SOCK", QFile::encodeName(agent.socketPath()));
        SSH2Connection::Credentials c = credentials(AuthMethod::agent);
        c.user = server.user().name;
        SSH2Connection connection;
        connection.verifyHostKey = acceptAny;
        QString message;
        try {
            connection.connect(server.host(), server.port(), c);
        } catch (const SSH2Connection::Failure& e) {
            message = e.message();
        }
        agent.stop();
        QVERIFY2(message.isEmpty(), qPrintable(message + QLatin1Char('\n') + server.lastOutput().right(3000)));
        QVERIFY(connection.session());
    }

    // A wrong stored passphrase is followed by one question for another.
    void askedPassphraseIsTriedOnce()
    {
        SSH2Connection::Credentials c = credentials(AuthMethod::privateKey);
        c.privateKey = readText(m_keys + QStringLiteral("/locked"));
        c.passphrase = QStringLiteral("vecchia");
        SSH2Connection connection;
        connection.verifyHostKey = acceptAny;
        int asked = 0;
        connection.askPassphrase = [&] {
            ++asked;
            return std::optional<QString>(QStringLiteral("segreto lungo"));
        };
        connection.connect(m_all->host(), m_all->port(), c);
        QCOMPARE(asked, 1);
        connection.disconnect();
    }

    // The check sees the key the server holds, with OpenSSH's own fingerprint of it.
    void hostKeyCheckReceivesTypeKeyAndFingerprint()
    {
        SSH2Connection::Credentials c = credentials(AuthMethod::password);
        c.password = m_all->user().password;
        SSH2Connection connection;
        int type = -1;
        QByteArray key;
        QString fingerprint;
        connection.verifyHostKey = [&](int t, const QByteArray& k, const QString& f) {
            type = t;
            key = k;
            fingerprint = f;
        };
        connection.connect(m_all->host(), m_all->port(), c);
        connection.disconnect();
        QCOMPARE(type, 6); // Ed25519
        QCOMPARE(key, m_all->hostKeyBlob());
        QVERIFY(fingerprint.startsWith(QStringLiteral("SHA256:")));
        QCOMPARE(fingerprint, m_all->hostKeyFingerprint());
    }

    // Nobody to check the host key: the password is never sent, the connection refused.
    void noHostKeyCheckRefuses()
    {
        SSH2Connection::Credentials c = credentials(AuthMethod::password);
        c.password = m_all->user().password;
        SSH2Connection connection;
        QString message;
        try {
            connection.connect(m_all->host(), m_all->port(), c);
        } catch (const SSH2Connection::Failure& e) {
            message = e.message();
        }
        QVERIFY2(message.contains(m_all->hostKeyFingerprint()) && message.contains(QStringLiteral("connessione rifiutata")),
            qPrintable(message));
        QCOMPARE(connection.socket(), -1);
    }

    // A server that comes back with another key is refused with the check's own error.
    void changedHostKeyIsRefused()
    {
        SshdServer server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        QByteArray known;
        auto check = [&](int, const QByteArray& key, const QString&) {
            if (known.isEmpty())
                known = key;
            else if (known != key)
                throw HostKeyChanged();
        };
        SSH2Connection::Credentials c = credentials(AuthMethod::password);
        c.password = server.user().password;
        {
            SSH2Connection first;
            first.verifyHostKey = check;
            first.connect(server.host(), server.port(), c);
            first.disconnect();
        }
        QVERIFY(server.regenerateHostKey());
        QVERIFY2(server.restart(), qPrintable(server.error()));
        SSH2Connection second;
        second.verifyHostKey = check;
        bool refused = false;
        try {
            second.connect(server.host(), server.port(), c);
        } catch (const HostKeyChanged&) {
            refused = true;
        }
        QVERIFY(refused);
        QCOMPARE(second.socket(), -1);
        QVERIFY(!second.session());
        // The restarted server never saw the password.
        QVERIFY(!server.lastOutput().contains(QStringLiteral("Accepted password")));
    }

    void unreachable_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("prefix");
        const quint16 port = TestEnvironment::freePort();
        QTest::newRow("nothing listens")
            << QStringLiteral("127.0.0.1:%1").arg(port)
            << QStringLiteral("Impossibile connettersi a 127.0.0.1:%1: %2").arg(port).arg(FileOps::errorText(ECONNREFUSED));
        // The resolver's own answer for the reserved name, in Italian and whole: EAI_NONAME
        // here, EAI_AGAIN on a machine without a name server.
        addrinfo hints {};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int resolved = ::getaddrinfo("host-inesistente.invalid", "22", &hints, &found);
        if (found)
            ::freeaddrinfo(found);
        QVERIFY(resolved != 0);
        QTest::newRow("unknown host")
            << QStringLiteral("host-inesistente.invalid:22")
            << QStringLiteral("Host «host-inesistente.invalid» non trovato: %1").arg(FileOps::resolverErrorText(resolved, errno));
    }

    void unreachable()
    {
        QFETCH(QString, host);
        QFETCH(QString, prefix);
        SSH2Connection connection;
        connection.verifyHostKey = acceptAny;
        QString message;
        try {
            connection.connect(host.section(QLatin1Char(':'), 0, 0), host.section(QLatin1Char(':'), 1).toInt(),
                credentials(AuthMethod::password));
        } catch (const SSH2Connection::Failure& e) {
            message = e.message();
        }
        QVERIFY2(message.startsWith(prefix), qPrintable(message));
        QVERIFY2(message.endsWith(QLatin1Char('.')) && !message.contains(QLatin1String("Unknown")), qPrintable(message));
        QCOMPARE(connection.socket(), -1);
    }

    // A server that takes the connection and never says a word: the wait ends with what
    // happened, in Italian, and the library's own words only after it.
    void silentServer()
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(listener >= 0);
        auto closeListener = qScopeGuard([listener] { ::close(listener); });
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        QCOMPARE(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        QCOMPARE(::listen(listener, 4), 0); // the kernel completes the connection; nobody answers
        QCOMPARE(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        SSH2Connection connection;
        connection.verifyHostKey = acceptAny;
        connection.setTimeout(std::chrono::milliseconds(300));
        QString message;
        try {
            connection.connect(QStringLiteral("127.0.0.1"), ntohs(address.sin_port), credentials(AuthMethod::password));
        } catch (const SSH2Connection::Failure& e) {
            message = e.message();
        }
        QVERIFY2(message.startsWith(QStringLiteral("Impossibile avviare la connessione SSH: il server non ha risposto entro 1 "
                                                   "secondo. Dettaglio tecnico: ")),
            qPrintable(message));
        QCOMPARE(connection.socket(), -1);
    }
};

BRIVEL_TEST_MAIN(TestSshConnection)
#include "tst_sshconnection.moc"
