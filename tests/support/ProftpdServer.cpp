/*
 * Runs a real proftpd on the loopback address for tests, with one port for plain FTP that may
 * switch to TLS and one for TLS from the first byte. start() works in a fixed order, since each
 * step needs the ones before: the account, a temporary folder, the certificate, the ports, the
 * configuration, then the process, which it probes until both ports answer. When a step fails it
 * returns false and leaves the reason in m_error. The folder in m_dir holds the configuration,
 * keys, logs and served data, and lasts until the destructor.
 */
#include "ProftpdServer.h"

#include "TestEnvironment.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

namespace
{
// Runs a command to its end and is true only for a normal exit with code 0. `out` is filled once
// the command has finished, even if it failed; it stays untouched when the command did not start
// or took over a minute.
bool run(const QString& program, const QStringList& args, QByteArray* out = nullptr, const QByteArray& input = {})
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted())
        return false;
    if (!input.isEmpty())
        p.write(input);
    // Closing the channel gives the command its end of input; one that reads standard input, like
    // the openssl pkey call below, would otherwise wait for more.
    p.closeWriteChannel();
    if (!p.waitForFinished(60000))
        return false;
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Tries a real connection for up to a second; the socket closes when it goes out of scope.
bool listens(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return socket.waitForConnected(1000);
}
} // namespace

ProftpdServer::ProftpdServer() = default;

ProftpdServer::~ProftpdServer()
{
    // The server goes first, as it keeps its logs and scoreboard in the folder being removed. The
    // folder's name is empty when start() was not called or failed before making it.
    stop();
    if (!m_dir.isEmpty())
        QDir(m_dir).removeRecursively();
}

void ProftpdServer::giveToUser(const QString& path) const
{
    run(QStringLiteral("chown"), { QStringLiteral("-R"), QStringLiteral("--"), m_user.name, path });
}

bool ProftpdServer::makeCertificate()
{
    const QString key = m_dir + QStringLiteral("/key.pem");
    // The key has no passphrase, so the server can start unattended. The address is also given as
    // a subjectAltName because TLS clients match an IP address against that field.
    if (!run(QStringLiteral("openssl"),
            { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                QStringLiteral("-nodes"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-days"), QStringLiteral("30"),
                QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificateFile() })) {
        m_error = QStringLiteral("openssl req failed");
        return false;
    }
    QByteArray pem;
    QByteArray der;
    // Two steps: the first prints the certificate's public key as PEM, the second reads that from
    // its standard input and turns it into DER, the form that is hashed.
    if (!run(QStringLiteral("openssl"),
            { QStringLiteral("x509"), QStringLiteral("-in"), certificateFile(), QStringLiteral("-pubkey"),
                QStringLiteral("-noout") },
            &pem)
        || !run(QStringLiteral("openssl"),
            { QStringLiteral("pkey"), QStringLiteral("-pubin"), QStringLiteral("-outform"), QStringLiteral("DER") }, &der, pem)) {
        m_error = QStringLiteral("openssl could not read the public key");
        return false;
    }
    // The notation curl takes for a pinned public key: "sha256//" and the base64 of the 32-byte
    // hash, 44 characters.
    m_pin
        = QStringLiteral("sha256//") + QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toBase64());
    return true;
}

bool ProftpdServer::writeConfig(const Options& options)
{
    QFile file(m_dir + QStringLiteral("/proftpd.conf"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QString d = m_dir;
    // The extra lines end with a newline of their own so that the closing Global tag starts a
    // fresh line. They are put into the text by the last arg(), so a sequence such as %1 inside
    // them is not replaced.
    const QString global = options.global.isEmpty() ? QString() : options.global.join(QLatin1Char('\n')) + QLatin1Char('\n');
    // DefaultAddress: the main server's address is otherwise the machine's own name, which
    // a fresh or minimal system may not resolve (mod_tls then fails at start).
    const QString text = QStringLiteral("ModulePath /usr/lib/proftpd\n"
                                        "LoadModule mod_tls.c\n"
                                        "ServerType standalone\n"
                                        "DefaultAddress 127.0.0.1\n"
                                        "DefaultServer off\n"
                                        "Port 0\n"
                                        "User nobody\n"
                                        "Group nogroup\n"
                                        "UseIPv6 off\n"
                                        "SocketBindTight on\n"
                                        "WtmpLog off\n"
                                        "PidFile %1/proftpd.pid\n"
                                        "ScoreboardFile %1/scoreboard\n"
                                        "SystemLog %1/system.log\n"
                                        "DelayTable none\n"
                                        "RequireValidShell off\n"
                                        "UseReverseDNS off\n"
                                        "AuthOrder mod_auth_unix.c\n"
                                        "MaxInstances 200\n"
                                        "<Global>\n"
                                        "  DefaultRoot %1/data\n"
                                        "  AllowOverwrite on\n"
                                        "  TLSProtocol TLSv1.2 TLSv1.3\n"
                                        "  TLSRSACertificateFile %1/cert.pem\n"
                                        "  TLSRSACertificateKeyFile %1/key.pem\n"
                                        "  TLSVerifyClient off\n"
                                        "%4"
                                        "</Global>\n"
                                        "<VirtualHost 127.0.0.1>\n"
                                        "  Port %2\n"
                                        "  TLSEngine on\n"
                                        "  TLSRequired off\n"
                                        "  TLSOptions NoSessionReuseRequired\n"
                                        "</VirtualHost>\n"
                                        "<VirtualHost 127.0.0.1>\n"
                                        "  Port %3\n"
                                        "  TLSEngine on\n"
                                        "  TLSRequired on\n"
                                        "  TLSOptions UseImplicitSSL NoSessionReuseRequired\n"
                                        "</VirtualHost>\n")
                             .arg(d)
                             .arg(m_port)
                             .arg(m_tlsPort)
                             .arg(global);
    return file.write(text.toUtf8()) > 0;
}

bool ProftpdServer::start(const Options& options)
{
    m_user = TestUser::ensure();
    if (!m_user.available) {
        m_error = m_user.error;
        return false;
    }
    // In the test's temporary folder, which the account may pass through to its data.
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/brivel-proftpd-XXXXXX"));
    if (!dir.isValid()) {
        m_error = QStringLiteral("cannot create a temporary folder");
        return false;
    }
    // The QTemporaryDir object dies when this function returns, but the server needs the folder
    // longer; from here on the destructor removes it through m_dir.
    dir.setAutoRemove(false);
    m_dir = dir.path();
    // Mode 0711: other accounts can pass through to a path they know but cannot list the folder.
    QFile::setPermissions(m_dir,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther);
    QDir().mkpath(dataDir());
    // Only the data folder changes hands; the configuration and keys written next to it stay with
    // the account running the test.
    giveToUser(dataDir());
    if (!makeCertificate())
        return false;
    m_port = TestEnvironment::freePort();
    m_tlsPort = TestEnvironment::freePort();
    // The two virtual hosts share one address, so their ports must differ.
    while (m_tlsPort == m_port)
        m_tlsPort = TestEnvironment::freePort();
    if (!writeConfig(options)) {
        m_error = QStringLiteral("cannot write the configuration");
        return false;
    }
    m_process = std::make_unique<QProcess>();
    // Output goes to a file: a pipe nobody reads while a test blocks would stall the server.
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setStandardOutputFile(m_dir + QStringLiteral("/stderr.log"));
    // With -n the server stays in the foreground. Otherwise it would detach, and m_process would
    // report an exit while the server still ran.
    m_process->start(QStringLiteral("/usr/sbin/proftpd"),
        { QStringLiteral("-n"), QStringLiteral("-c"), m_dir + QStringLiteral("/proftpd.conf") });
    if (!m_process->waitForStarted()) {
        m_error = QStringLiteral("proftpd did not start");
        return false;
    }
    // Reads what the server has printed so far, for the error messages; empty when the file cannot
    // be opened.
    auto log = [this] {
        QFile file(m_dir + QStringLiteral("/stderr.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    // Ready when both ports accept connections (or the server has exited).
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (m_process->state() != QProcess::Running) {
            m_error = QStringLiteral("proftpd exited: ") + log();
            return false;
        }
        if (listens(m_port) && listens(m_tlsPort))
            return true;
        // A pause between probes that ends early if the server exits. It also lets QProcess notice
        // that exit without an event loop, which the state check above relies on.
        m_process->waitForFinished(50);
    }
    m_error = QStringLiteral("proftpd does not listen: ") + log();
    return false;
}

// The folder stays in place, so the logs and the served files can still be read after the stop.
void ProftpdServer::stop()
{
    TestEnvironment::stopProcess(m_process);
}
