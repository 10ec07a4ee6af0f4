/*
 * Runs a private apache2 with WebDAV for a test. start() makes a temporary folder, picks two
 * ports, lets writeConfig() fill the folder with a password file, a certificate and httpd.conf,
 * then launches the server and reads its output until it reports ready. The steps share their
 * results through members: writeConfig() needs m_dir and both ports set beforehand, and a step
 * that fails leaves its reason in m_error.
 */
#include "ApacheDavServer.h"

#include "TestEnvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace
{
const char* kModules = "/usr/lib/apache2/modules";
const int kStartMs = 20000;

// Runs a tool to its end; its combined output goes to `output`.
bool runTool(const QString& program, const QStringList& arguments, QByteArray* output = nullptr, const QByteArray& input = {})
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    if (!p.waitForStarted())
        return false;
    if (!input.isEmpty())
        p.write(input);
    // End of input, so that a tool reading its standard input does not wait for more.
    p.closeWriteChannel();
    // After 60 seconds the tool is killed, then waited for, so that the QProcess is not destroyed
    // while its process still runs.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return false;
    }
    if (output)
        *output = p.readAll();
    // The exit code means something only after a normal exit, so a crash counts as failure too.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool serverUser(uid_t* uid, gid_t* gid)
{
    // getpwnam() returns static storage that a later call may overwrite, so both ids are copied
    // out at once. Without such a user the outputs stay unset.
    const struct passwd* pw = ::getpwnam("www-data");
    if (!pw)
        return false;
    *uid = pw->pw_uid;
    *gid = pw->pw_gid;
    return true;
}

// lchown() changes a symbolic link itself, not its target, so a link in the tree cannot give away
// a file outside it. The root gets its own call because the iterator yields only what lies below
// it.
void chownTree(const QString& root, uid_t uid, gid_t gid)
{
    ::lchown(QFile::encodeName(root).constData(), uid, gid);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        ::lchown(QFile::encodeName(it.next()).constData(), uid, gid);
}
} // namespace

DavTestCertificate DavTestCertificate::create(const QString& folder)
{
    DavTestCertificate c;
    c.certificatePath = folder + QStringLiteral("/cert.pem");
    c.keyPath = folder + QStringLiteral("/key.pem");
    QByteArray output;
    // -nodes leaves the key without a passphrase, which apache2 would otherwise ask for at start.
    // Clients connect by address, so the address also stands in subjectAltName.
    if (!runTool(QStringLiteral("openssl"),
            { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"),
                QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                QStringLiteral("-keyout"), c.keyPath, QStringLiteral("-out"), c.certificatePath },
            &output)) {
        c.error = QStringLiteral("openssl req failed: ") + QString::fromLocal8Bit(output);
        return c;
    }
    QByteArray der;
    // Empty output counts as failure, since hashing nothing would still give a well-formed pin.
    if (!runTool(QStringLiteral("openssl"),
            { QStringLiteral("pkey"), QStringLiteral("-in"), c.keyPath, QStringLiteral("-pubout"), QStringLiteral("-outform"),
                QStringLiteral("DER") },
            &der)
        || der.isEmpty()) {
        c.error = QStringLiteral("openssl pkey failed");
        return c;
    }
    // The 32-byte digest becomes 44 base64 characters, so the pin is 52 characters long with its
    // 8-character prefix.
    c.pin = "sha256//" + QCryptographicHash::hash(der, QCryptographicHash::Sha256).toBase64();
    // The server reads the key as root before it drops its rights; a world-readable key
    // in a test folder harms nobody, and rclone (run as root too) doesn't care either.
    return c;
}

ApacheDavServer::ApacheDavServer() = default;

ApacheDavServer::~ApacheDavServer()
{
    // The process has to end before m_dir is destroyed, because that removes the folder it serves
    // from.
    stop();
}

QString ApacheDavServer::dataDir() const
{
    // Empty before the first start(). stop() leaves m_dir alone, so a test can still look at the
    // files after the server has ended.
    return m_dir ? m_dir->path() + QStringLiteral("/data") : QString();
}

bool ApacheDavServer::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

void ApacheDavServer::handOver() const
{
    uid_t uid;
    gid_t gid;
    // Without root this does nothing: the server then runs as the same user as the test.
    if (::geteuid() == 0 && serverUser(&uid, &gid))
        chownTree(dataDir(), uid, gid);
}

bool ApacheDavServer::writeConfig()
{
    const QString root = m_dir->path();
    const QString run = root + QStringLiteral("/run");
    const QString data = dataDir();
    QDir().mkpath(run);
    QDir().mkpath(data);

    QByteArray output;
    // -c creates the file, -b takes the password from the arguments instead of prompting, -B
    // hashes it with bcrypt.
    if (!runTool(QStringLiteral("htpasswd"), { QStringLiteral("-cbB"), root + QStringLiteral("/htpasswd"), user(), password() },
            &output)) {
        m_error = QStringLiteral("htpasswd failed: ") + QString::fromLocal8Bit(output);
        return false;
    }
    m_certificate = DavTestCertificate::create(root);
    if (!m_certificate.error.isEmpty()) {
        m_error = m_certificate.error;
        return false;
    }

    QString conf;
    auto line = [&conf](const QString& text) { conf += text + QLatin1Char('\n'); };
    line(QStringLiteral("ServerRoot \"%1\"").arg(root));
    line(QStringLiteral("ServerName 127.0.0.1"));
    line(QStringLiteral("PidFile \"%1/httpd.pid\"").arg(run));
    line(QStringLiteral("DefaultRuntimeDir \"%1\"").arg(run));
    line(QStringLiteral("Mutex file:%1 default").arg(run));
    for (const char* module : { "mpm_event", "authn_core", "authn_file", "authz_core", "authz_user", "auth_basic", "alias",
             "mime", "dav", "dav_fs", "socache_shmcb", "ssl" }) {
        // %1 is used twice: "dav_fs" gives "LoadModule dav_fs_module
        // /usr/lib/apache2/modules/mod_dav_fs.so".
        line(QStringLiteral("LoadModule %1_module %2/mod_%1.so").arg(QLatin1String(module), QLatin1String(kModules)));
    }
    // Only a server started as root can switch its workers to another user.
    if (::geteuid() == 0) {
        line(QStringLiteral("User www-data"));
        line(QStringLiteral("Group www-data"));
    }
    line(QStringLiteral("Listen 127.0.0.1:%1").arg(m_httpPort));
    line(QStringLiteral("Listen 127.0.0.1:%1 https").arg(m_httpsPort));
    // The log must reach the process's output at notice level: start() waits there for the ready
    // message, which apache2 logs as a notice.
    line(QStringLiteral("ErrorLog /dev/stderr"));
    line(QStringLiteral("LogLevel notice"));
    line(QStringLiteral("TypesConfig /etc/mime.types"));
    line(QStringLiteral("LimitRequestBody 0"));
    line(QStringLiteral("DavLockDB \"%1/davlock\"").arg(run));
    line(QStringLiteral("SSLSessionCache none"));
    line(QStringLiteral("Alias %1 \"%2\"").arg(basePath(), data));
    line(QStringLiteral("<Directory \"%1\">").arg(data));
    line(QStringLiteral("  Dav On"));
    line(QStringLiteral("  Options None"));
    line(QStringLiteral("  AllowOverride None"));
    line(QStringLiteral("  AuthType Basic"));
    line(QStringLiteral("  AuthName \"brivel\""));
    line(QStringLiteral("  AuthUserFile \"%1/htpasswd\"").arg(root));
    line(QStringLiteral("  Require valid-user"));
    line(QStringLiteral("</Directory>"));
    line(QStringLiteral("<VirtualHost 127.0.0.1:%1>").arg(m_httpsPort));
    line(QStringLiteral("  SSLEngine on"));
    line(QStringLiteral("  SSLCertificateFile \"%1\"").arg(m_certificate.certificatePath));
    line(QStringLiteral("  SSLCertificateKeyFile \"%1\"").arg(m_certificate.keyPath));
    line(QStringLiteral("</VirtualHost>"));

    // The file is flushed and closed when this function returns, before start() launches the
    // server that reads it.
    QFile file(root + QStringLiteral("/httpd.conf"));
    if (!file.open(QIODevice::WriteOnly) || file.write(conf.toUtf8()) < 0) {
        m_error = QStringLiteral("cannot write the apache2 configuration");
        return false;
    }
    uid_t uid;
    gid_t gid;
    if (::geteuid() == 0 && serverUser(&uid, &gid)) {
        // The workers write in both folders: the lock database lies in run, the served files in
        // data. The configuration, key and password file keep their owner.
        chownTree(run, uid, gid);
        chownTree(data, uid, gid);
    }
    return true;
}

bool ApacheDavServer::start()
{
    // Calling start() on a running server restarts it with an empty folder and new ports. The old
    // process goes first, because replacing m_dir deletes its folder.
    stop();
    m_error.clear();
    m_log.clear();
    m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/brivel-apache-XXXXXX"));
    if (!m_dir->isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    // The workers (www-data) must reach the served folder.
    QFile::setPermissions(m_dir->path(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup
            | QFileDevice::ReadOther | QFileDevice::ExeOther);
    m_httpPort = TestEnvironment::freePort();
    m_httpsPort = TestEnvironment::freePort();
    // Both ports go into Listen lines of one server, so they must differ.
    while (m_httpsPort == m_httpPort)
        m_httpsPort = TestEnvironment::freePort();
    if (!writeConfig())
        return false;

    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // -DFOREGROUND keeps the parent from detaching, so m_process stays the real server for pid(),
    // isRunning() and stop().
    m_process->start(QStringLiteral("/usr/sbin/apache2"),
        { QStringLiteral("-DFOREGROUND"), QStringLiteral("-f"), m_dir->path() + QStringLiteral("/httpd.conf") });
    if (!m_process->waitForStarted()) {
        m_error = QStringLiteral("apache2 does not start: ") + m_process->errorString();
        return false;
    }
    // Ready once the parent has bound both ports and started its workers.
    if (!TestEnvironment::waitForOutput(*m_process, m_log, "resuming normal operations", kStartMs)) {
        m_error = QStringLiteral("apache2 did not come up: ") + QString::fromLocal8Bit(m_log);
        stop();
        return false;
    }
    return true;
}

void ApacheDavServer::stop()
{
    // SIGTERM to the parent's own pid: it stops its workers and exits.
    TestEnvironment::stopProcess(m_process);
}
