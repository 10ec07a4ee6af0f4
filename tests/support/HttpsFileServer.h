#pragma once

#include <QProcess>
#include <QString>

#include <memory>

// Python's HTTPS file server on 127.0.0.1 and a free port, serving one folder with a
// certificate the test made: the peer of the update checks. Stopped by its own pid when the
// object goes away.
class HttpsFileServer final
{
public:
    HttpsFileServer() = default;
    ~HttpsFileServer() { stop(); }
    HttpsFileServer(const HttpsFileServer&) = delete;
    HttpsFileServer& operator=(const HttpsFileServer&) = delete;

    // False with error() when python3 is missing or the server does not come up.
    bool start(const QString& folder, const QString& certificateFile, const QString& keyFile);
    void stop();

    QString error() const { return m_error; }
    quint16 port() const { return m_port; }
    // "https://127.0.0.1:PORT/" + path.
    QString url(const QString& path, const QString& host = QStringLiteral("127.0.0.1")) const;

    // Test certificates made with the openssl command: a certificate authority, and
    // certificates for 127.0.0.1 signed by it or by nobody. False with `error` on failure.
    struct Certificates {
        QString caFile; // the authority the client trusts
        QString certificateFile, keyFile; // for 127.0.0.1, signed by the authority
        QString selfSignedFile, selfSignedKeyFile; // for 127.0.0.1, signed by itself
    };
    static bool makeCertificates(const QString& folder, Certificates& out, QString& error);

private:
    std::unique_ptr<QProcess> m_process;
    QString m_error;
    quint16 m_port = 0;
};
