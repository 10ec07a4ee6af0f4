#include "BenchCommand.h"

#include "core/remote/RemoteConfig.h"
#include "core/sftp/SFTPClient.h"

#include <QTextStream>

#include <memory>

// The SFTP client of `brivel-bench remote get|put sftp://user@host:port/path LOCAL`.
// The password comes from BRIVEL_BENCH_SECRET (or the URL), and the server's host key
// must have the fingerprint in BRIVEL_BENCH_HOSTKEY ("SHA256:…", as `ssh-keygen -l`
// prints it): nothing is sent to a server that was not checked.
std::unique_ptr<RemoteClient> makeSftpClient(const RemoteConfig& config)
{
    auto client = std::make_unique<SFTPClient>();
    const QString expected = qEnvironmentVariable("BRIVEL_BENCH_HOSTKEY");
    client->connection().verifyHostKey = [expected](int, const QByteArray&, const QString& fingerprint) {
        if (fingerprint != expected)
            throw RemoteError(QStringLiteral("Chiave host %1 non attesa (BRIVEL_BENCH_HOSTKEY).").arg(fingerprint));
    };
    SSH2Connection::Credentials credentials;
    credentials.user = config.endpoint.user;
    credentials.auth = AuthMethod::password;
    credentials.password = config.secret;
    try {
        client->open(config.endpoint.host, config.endpoint.port, credentials);
    } catch (const AppError& e) {
        QTextStream(stderr) << e.message() << "\n";
        return nullptr;
    }
    return client;
}
