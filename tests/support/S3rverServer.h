#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// The S3 test server (the s3rver fork that checks Signature Version 4) of the test's own,
// on 127.0.0.1 and a free port, storing into a fresh folder. Credentials: accessKey() and
// secretKey(). Stopped by its own pid when the object goes away.
class S3rverServer final
{
public:
    S3rverServer();
    ~S3rverServer();
    S3rverServer(const S3rverServer&) = delete;
    S3rverServer& operator=(const S3rverServer&) = delete;

    // Starts the server with these buckets already created and waits until it listens.
    bool start(const QStringList& buckets);
    void stop();

    QString error() const { return m_error; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return m_port; }
    QString accessKey() const { return QStringLiteral("S3RVER"); }
    QString secretKey() const { return QStringLiteral("S3RVER"); }
    QString region() const { return QStringLiteral("us-east-1"); }
    QString dataDir() const { return m_dir + QStringLiteral("/data"); }
    // The installed package's folder (tests/peers/node_modules/@20minutes/s3rver).
    static QString packageDir();

private:
    QString m_dir;
    QString m_error;
    quint16 m_port = 0;
    std::unique_ptr<QProcess> m_process;
};
