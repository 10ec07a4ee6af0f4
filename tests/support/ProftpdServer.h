#pragma once

#include "TestUser.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// A proftpd of the test's own on 127.0.0.1: one port for plain FTP and explicit TLS
// (FTPES), another for implicit TLS (FTPS), with a fresh self-signed certificate, MLSD,
// and the test account chrooted into dataDir() (so its login folder is "/"). Everything
// lives in a fresh folder under /tmp; the server is stopped by its own pid when the object
// goes away, and the folder is removed.
class ProftpdServer final
{
public:
    ProftpdServer();
    ~ProftpdServer();
    ProftpdServer(const ProftpdServer&) = delete;
    ProftpdServer& operator=(const ProftpdServer&) = delete;

    struct Options {
        // Further configuration lines inside <Global> (say, a <Limit RNFR RNTO> block that
        // refuses renames, as upload-only accounts do).
        QStringList global;
    };

    // Creates the account, the folder and the certificate, starts proftpd and waits until
    // both ports listen. False with error() on any failure.
    bool start(const Options& options);
    bool start() { return start(Options {}); }
    void stop();

    QString error() const { return m_error; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return m_port; } // plain FTP and FTPES
    quint16 implicitTlsPort() const { return m_tlsPort; } // FTPS
    const TestUser& user() const { return m_user; }
    // The server's own process (each connection is a child of it); 0 when stopped.
    qint64 pid() const { return m_process ? m_process->processId() : 0; }

    // The served folder, owned by the test account.
    QString dataDir() const { return m_dir + QStringLiteral("/data"); }
    // Hands everything under `path` to the test account (files the test wrote as root).
    void giveToUser(const QString& path) const;
    // The certificate's public-key pin, "sha256//" + base64 of the SHA-256 of its DER
    // SubjectPublicKeyInfo.
    QString certificatePin() const { return m_pin; }
    QString certificateFile() const { return m_dir + QStringLiteral("/cert.pem"); }

private:
    bool writeConfig(const Options& options);
    bool makeCertificate();

    TestUser m_user;
    QString m_dir;
    QString m_error;
    QString m_pin;
    quint16 m_port = 0;
    quint16 m_tlsPort = 0;
    std::unique_ptr<QProcess> m_process;
};
