#pragma once

#include "SshdServer.h"
#include "TestEnvironment.h"

#include "core/sftp/SFTPClient.h"

#include <QDir>
#include <QFile>
#include <QtTest/QtTest>

#include <memory>

// Opens SFTP clients on a test sshd as its account, trusting only that server's host key.
namespace SftpFixture
{

// `port`: where the server is reached (a relay in front of it); 0 for its own port.
inline std::unique_ptr<SFTPClient> open(SshdServer& server, quint16 port = 0)
{
    auto client = std::make_unique<SFTPClient>();
    const QByteArray expected = server.hostKeyBlob();
    client->connection().verifyHostKey = [expected](int, const QByteArray& key, const QString&) {
        if (key != expected)
            throw RemoteError(QStringLiteral("chiave host inattesa"));
    };
    SSH2Connection::Credentials credentials;
    credentials.user = server.user().name;
    credentials.auth = AuthMethod::password;
    credentials.password = server.user().password;
    client->open(server.host(), port ? port : server.port(), credentials);
    return client;
}

inline QByteArray pattern(qint64 size, char seed = 0)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 2463534242u + quint8(seed);
    for (qint64 i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = char(x);
    }
    return bytes;
}

inline QByteArray read(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

// Names in a folder, hidden ones included.
inline QStringList names(const QString& folder)
{
    QDir dir(folder);
    return dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

template <typename F> QString errorOf(F&& f)
{
    try {
        f();
    } catch (const AppError& e) {
        return e.message();
    }
    return QString();
}

} // namespace SftpFixture
