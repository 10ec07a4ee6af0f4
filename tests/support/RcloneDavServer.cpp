/*
 * Serves a temporary folder through an rclone child process and holds start() back until rclone's
 * own output says that it listens. Every start() begins from a clean state: the old process is
 * stopped, and a new folder, a new port request and, with TLS, a new certificate follow. Output
 * gathered during the wait stays in m_log and becomes part of the error text on failure.
 */
#include "RcloneDavServer.h"

#include "TestEnvironment.h"

#include <QDir>
#include <QProcessEnvironment>

namespace
{
// Milliseconds allowed for the listening notice, counted after the process itself has started.
const int kStartMs = 20000;
}

RcloneDavServer::RcloneDavServer(bool tls, QStringList extraArguments)
    : m_tls(tls)
    , m_extraArguments(std::move(extraArguments))
{
}

RcloneDavServer::~RcloneDavServer()
{
    stop();
}

QString RcloneDavServer::dataDir() const
{
    // Empty until the first start(). The path stays valid after stop(), which ends only the
    // process; the folder goes when m_dir is replaced or destroyed.
    return m_dir ? m_dir->path() + QStringLiteral("/data") : QString();
}

bool RcloneDavServer::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

bool RcloneDavServer::start()
{
    // This has to come before m_dir is replaced below, because replacing it deletes the folder
    // that a running server would still be serving.
    stop();
    m_error.clear();
    m_log.clear();
    m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/brivel-rclone-XXXXXX"));
    if (!m_dir->isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    QDir().mkpath(dataDir());
    m_port = TestEnvironment::freePort();

    QStringList args { QStringLiteral("serve"), QStringLiteral("webdav"), dataDir(), QStringLiteral("--addr"),
        QStringLiteral("127.0.0.1:%1").arg(m_port), QStringLiteral("--user"), user(), QStringLiteral("--pass"), password(),
        QStringLiteral("--baseurl"), basePath(), QStringLiteral("--dir-cache-time"), QStringLiteral("0s") };
    if (m_tls) {
        // The certificate files go beside the data folder, not into it, so they do not show up
        // among the served files.
        m_certificate = DavTestCertificate::create(m_dir->path());
        if (!m_certificate.error.isEmpty()) {
            m_error = m_certificate.error;
            return false;
        }
        args << QStringLiteral("--cert") << m_certificate.certificatePath << QStringLiteral("--key") << m_certificate.keyPath;
    }

    args << m_extraArguments;
    m_process = std::make_unique<QProcess>();
    // setProcessEnvironment() replaces the whole environment, so the inherited one is copied first
    // and a single variable is changed in it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("RCLONE_CONFIG"), QStringLiteral("/dev/null"));
    m_process->setProcessEnvironment(env);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->start(QStringLiteral("rclone"), args);
    if (!m_process->waitForStarted()) {
        m_error = QStringLiteral("rclone does not start: ") + m_process->errorString();
        return false;
    }
    // rclone prints one notice once it listens.
    if (!TestEnvironment::waitForOutput(*m_process, m_log, "Server started on", kStartMs)) {
        m_error = QStringLiteral("rclone did not come up: ") + QString::fromLocal8Bit(m_log);
        stop();
        return false;
    }
    return true;
}

void RcloneDavServer::stop()
{
    TestEnvironment::stopProcess(m_process);
}
