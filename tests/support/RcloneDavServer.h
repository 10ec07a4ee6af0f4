#pragma once

#include "ApacheDavServer.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// `rclone serve webdav` on 127.0.0.1, the second WebDAV dialect of the tests: no
// configuration file (RCLONE_CONFIG=/dev/null), one address per process, plain HTTP or
// HTTPS with a self-signed certificate, user and password on the command line, the
// folder `dataDir()` served at `basePath()` ("/dav") with no directory cache, so that
// what a test writes there directly shows at once. Stopped by its own pid.
class RcloneDavServer final
{
public:
    // `extraArguments` go to `rclone serve webdav` as they are (e.g. "--copy-links").
    explicit RcloneDavServer(bool tls, QStringList extraArguments = {});
    ~RcloneDavServer();
    RcloneDavServer(const RcloneDavServer&) = delete;
    RcloneDavServer& operator=(const RcloneDavServer&) = delete;

    bool start();
    void stop();
    bool isRunning() const;
    QString error() const { return m_error; }

    bool isTls() const { return m_tls; }
    quint16 port() const { return m_port; }
    QString user() const { return QStringLiteral("rcuser"); }
    QString password() const { return QStringLiteral("Rc pass: 2"); }
    QString basePath() const { return QStringLiteral("/dav"); }
    QString dataDir() const;
    QByteArray publicKeyPin() const { return m_certificate.pin; }
    void handOver() const { }

private:
    bool m_tls;
    QStringList m_extraArguments;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    DavTestCertificate m_certificate;
    quint16 m_port = 0;
    QString m_error;
    QByteArray m_log;
};
