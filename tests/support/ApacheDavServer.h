#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A self-signed certificate for 127.0.0.1 made with openssl, and the SHA-256 pin of its
// public key ("sha256//" and the base64 digest of the DER SubjectPublicKeyInfo, the form
// libcurl's CURLOPT_PINNEDPUBLICKEY takes).
struct DavTestCertificate {
    QString certificatePath;
    QString keyPath;
    QByteArray pin;
    QString error; // empty on success

    static DavTestCertificate create(const QString& folder);
};

// apache2 with mod_dav_fs on 127.0.0.1, the strict WebDAV peer of the tests: its own
// minimal configuration in a temporary folder, one process serving plain HTTP on one port
// and HTTPS (self-signed certificate) on another, Basic authentication from an htpasswd
// file, the folder `dataDir()` served at `basePath()` ("/dav"). Run as root, the server's
// workers are www-data and the served folder belongs to them; files a test puts there
// directly must be handed over with `handOver()`. Stopped by its own pid.
class ApacheDavServer final
{
public:
    ApacheDavServer();
    ~ApacheDavServer();
    ApacheDavServer(const ApacheDavServer&) = delete;
    ApacheDavServer& operator=(const ApacheDavServer&) = delete;

    // Starts and waits until it serves; false with `error()` when it cannot.
    bool start();
    void stop();
    bool isRunning() const;
    QString error() const { return m_error; }
    // The server's own process (its workers are children of it); 0 when stopped.
    qint64 pid() const { return m_process ? m_process->processId() : 0; }

    quint16 httpPort() const { return m_httpPort; }
    quint16 httpsPort() const { return m_httpsPort; }
    QString user() const { return QStringLiteral("davuser"); }
    QString password() const { return QStringLiteral("Dav pass: 1"); }
    QString basePath() const { return QStringLiteral("/dav"); }
    QString dataDir() const;
    QByteArray publicKeyPin() const { return m_certificate.pin; }
    QString certificatePath() const { return m_certificate.certificatePath; }

    // Gives everything under the served folder to the server's own user, so that the
    // server may change what a test wrote there as root.
    void handOver() const;

private:
    bool writeConfig();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    DavTestCertificate m_certificate;
    quint16 m_httpPort = 0;
    quint16 m_httpsPort = 0;
    QString m_error;
    QByteArray m_log;
};
