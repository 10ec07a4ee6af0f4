/*
 * Serves a folder over HTTPS from a child Python process, with certificates made by the openssl
 * program. makeCertificates() comes first when the test has none: it writes a small authority, a
 * server certificate signed by it and a self-signed one, and start() takes whichever pair the test
 * wants the client to meet. start() returns true only after the script has reported that it is
 * listening.
 */
#include "HttpsFileServer.h"

#include "TestEnvironment.h"

#include <QFile>
#include <QStandardPaths>

namespace
{
// Run with `python3 -c`, so argv[1] is the port, followed by the folder, the certificate and the
// key. "ready" is printed once the socket listens and is wrapped in TLS, and flushed because
// Python buffers output to a pipe. Requests are not logged, which keeps the pipe free of a line
// for each of them.
const char* const kScript = R"PY(
import functools, http.server, socketserver, ssl, sys
port, root, cert, key = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
# HTTPServer asks the resolver for the name of its address, which a machine without one
# answers only after its time-outs.
class Server(http.server.ThreadingHTTPServer):
    def server_bind(self):
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]
handler = functools.partial(Quiet, directory=root)
server = Server(("127.0.0.1", port), handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print("ready", flush=True)
server.serve_forever()
)PY";

// Runs one openssl command to its end, 60 s at most. Its messages come on the error channel, which
// is merged so that they reach `error` behind the subcommand's name, as in "openssl req: ...".
// With the null device as input, a prompt meets the end of the file and can't wait for an answer.
bool run(const QStringList& arguments, QString& error)
{
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.setStandardInputFile(QProcess::nullDevice());
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        error = QStringLiteral("openssl %1: %2").arg(arguments.value(0), QString::fromLocal8Bit(openssl.readAll()));
        return false;
    }
    return true;
}

// The arguments that make a new P-256 key along with a request or certificate. -nodes leaves the
// key without a passphrase, so neither openssl nor the Python server has to ask for one.
QStringList newKey(const QString& keyFile)
{
    return { QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
        QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), keyFile };
}
} // namespace

// Fills `out` with the paths before anything is made, so after a false return they may name files
// that don't exist.
bool HttpsFileServer::makeCertificates(const QString& folder, Certificates& out, QString& error)
{
    out.caFile = folder + QStringLiteral("/ca.crt");
    const QString caKey = folder + QStringLiteral("/ca.key");
    out.certificateFile = folder + QStringLiteral("/server.crt");
    out.keyFile = folder + QStringLiteral("/server.key");
    out.selfSignedFile = folder + QStringLiteral("/self.crt");
    out.selfSignedKeyFile = folder + QStringLiteral("/self.key");
    const QString request = folder + QStringLiteral("/server.csr");
    const QString extensions = folder + QStringLiteral("/server.ext");
    // `openssl x509 -req` doesn't copy extensions from a request by default, so the address
    // reaches the signed certificate through this file. Clients check an IP address against
    // subjectAltName.
    QFile ext(extensions);
    if (!ext.open(QIODevice::WriteOnly) || ext.write("subjectAltName=IP:127.0.0.1\n") < 0) {
        error = ext.errorString();
        return false;
    }
    // Closing flushes QFile's buffer; openssl would otherwise find the file still empty.
    ext.close();
    // Four commands in order: the authority, the server's key and request, the signing of that
    // request with the authority's key, and the self-signed pair. The signing needs the files of
    // the first two. The first failure ends the chain and leaves its message in `error`. The
    // certificates last two days, so they are to be made for each run.
    return run(QStringList { QStringLiteral("req"), QStringLiteral("-x509") } + newKey(caKey)
                   + QStringList { QStringLiteral("-out"), out.caFile, QStringLiteral("-days"), QStringLiteral("2"),
                       QStringLiteral("-subj"), QStringLiteral("/CN=Autorita di prova"), QStringLiteral("-addext"),
                       QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                       QStringLiteral("keyUsage=critical,keyCertSign,cRLSign") },
               error)
        && run(QStringList { QStringLiteral("req") } + newKey(out.keyFile)
                + QStringList { QStringLiteral("-out"), request, QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1") },
            error)
        && run({ QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), request, QStringLiteral("-CA"),
                   out.caFile, QStringLiteral("-CAkey"), caKey, QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                   out.certificateFile, QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), extensions },
            error)
        && run(QStringList { QStringLiteral("req"), QStringLiteral("-x509") } + newKey(out.selfSignedKeyFile)
                + QStringList { QStringLiteral("-out"), out.selfSignedFile, QStringLiteral("-days"), QStringLiteral("2"),
                    QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                    QStringLiteral("subjectAltName=IP:127.0.0.1") },
            error);
}

bool HttpsFileServer::start(const QString& folder, const QString& certificateFile, const QString& keyFile)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) {
        m_error = QStringLiteral("python3 is not installed");
        return false;
    }
    m_port = TestEnvironment::freePort();
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setStandardInputFile(QProcess::nullDevice());
    m_process->start(
        python, { QStringLiteral("-c"), QString::fromUtf8(kScript), QString::number(m_port), folder, certificateFile, keyFile });
    QByteArray log;
    // Waiting for the process alone is not enough, as Python still has to load the certificate and
    // bind the port. What it prints meanwhile is gathered in `log`, so a traceback ends up in the
    // error.
    if (!m_process->waitForStarted(20000) || !TestEnvironment::waitForOutput(*m_process, log, "ready", 20000)) {
        m_error = QStringLiteral("the HTTPS server did not start: ") + QString::fromLocal8Bit(log);
        // Ends a script that started but never became ready.
        stop();
        return false;
    }
    return true;
}

void HttpsFileServer::stop()
{
    if (m_process)
        TestEnvironment::stopProcess(m_process);
}

QString HttpsFileServer::url(const QString& path, const QString& host) const
{
    // The path goes in last, since a later arg() could take its percent-encoding, such as "%20",
    // for a place marker.
    return QStringLiteral("https://%1:%2/%3").arg(host).arg(m_port).arg(path);
}
