/*
 * Runs the s3rver package under node, with its data, launcher script and log in one temporary
 * folder. start() writes the launcher, starts node on it and then tries TCP connections until one
 * is accepted, the process exits or 30 seconds pass. Since the output goes to the log file and not
 * to a pipe, error texts are built by reading that file back.
 */
#include "S3rverServer.h"

#include "TestEnvironment.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTcpSocket>

S3rverServer::S3rverServer() = default;

S3rverServer::~S3rverServer()
{
    stop();
}

QString S3rverServer::packageDir()
{
    return TestEnvironment::sourceDir() + QStringLiteral("/tests/peers/node_modules/@20minutes/s3rver");
}

bool S3rverServer::start(const QStringList& buckets)
{
    if (!QFile::exists(packageDir() + QStringLiteral("/lib/cli.js"))) {
        m_error = QStringLiteral("s3rver is not installed (scripts/test.sh installs it)");
        return false;
    }
    m_dir = TestEnvironment::makeTempDir(QStringLiteral("s3rver"));
    // The data folder is a subfolder so that the launcher and the log stay out of the server's
    // storage.
    QDir().mkpath(dataDir());
    // The package has no start script: a one-line launcher runs its command line.
    QFile launcher(m_dir + QStringLiteral("/run.js"));
    if (!launcher.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write the launcher");
        return false;
    }
    // The script reads require('<packageDir>/lib/cli.js').parseAsync(process.argv). The path sits
    // in a single-quoted JavaScript string, so it must contain no quote or backslash.
    launcher.write("require(" + QStringLiteral("'%1/lib/cli.js'").arg(packageDir()).toUtf8() + ").parseAsync(process.argv)\n");
    launcher.close();
    m_port = TestEnvironment::freePort();
    // Order matters: node takes options placed before the script as its own, while those after it
    // reach s3rver through process.argv.
    QStringList args { QStringLiteral("--openssl-legacy-provider"), launcher.fileName(), QStringLiteral("-d"), dataDir(),
        QStringLiteral("-a"), host(), QStringLiteral("-p"), QString::number(m_port) };
    // The option is repeated for each name: buckets a and b give "--configure-bucket a
    // --configure-bucket b", and an empty list adds nothing.
    for (const QString& bucket : buckets)
        args << QStringLiteral("--configure-bucket") << bucket;
    args << QStringLiteral("--silent");
    m_process = std::make_unique<QProcess>();
    // Output goes to a file: a pipe nobody reads while a test blocks would stall the server.
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setStandardOutputFile(m_dir + QStringLiteral("/log"));
    m_process->start(QStringLiteral("node"), args);
    if (!m_process->waitForStarted()) {
        m_error = QStringLiteral("node did not start");
        return false;
    }
    // Reads the log from its beginning on each call; a log that cannot be opened gives an empty
    // string.
    auto log = [this] {
        QFile file(m_dir + QStringLiteral("/log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        // Checking for an exit first reports a failed launch at once, together with its log,
        // instead of after the full deadline.
        if (m_process->state() != QProcess::Running) {
            m_error = QStringLiteral("s3rver exited: ") + log();
            return false;
        }
        QTcpSocket socket;
        socket.connectToHost(host(), m_port);
        if (socket.waitForConnected(1000))
            return true;
        // Serves as a pause of up to 50 ms that also updates the process state, as no event loop
        // runs here.
        m_process->waitForFinished(50);
    }
    m_error = QStringLiteral("s3rver does not listen: ") + log();
    return false;
}

void S3rverServer::stop()
{
    TestEnvironment::stopProcess(m_process);
}
