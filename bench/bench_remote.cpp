#include "BenchCommand.h"

#include "core/remote/FTPClient.h"
#include "core/remote/RemoteClient.h"
#include "core/remote/RemoteConfig.h"
#include "core/remote/RemoteScheme.h"
#include "core/remote/S3Client.h"
#include "core/remote/WebDAVClient.h"

#include <QFileInfo>
#include <QTextStream>
#include <QUrl>

#include <memory>

// An SFTP client signed in with the configuration's password (bench_sftp.cpp); none,
// with the reason on standard error, when it cannot connect.
std::unique_ptr<RemoteClient> makeSftpClient(const RemoteConfig& config);

namespace
{
// The client for a configuration's scheme, as the session pool would make it.
std::unique_ptr<RemoteClient> makeClient(const RemoteConfig& config)
{
    const QString& scheme = config.endpoint.scheme;
    if (scheme == QLatin1String("ftp") || scheme == QLatin1String("ftpes") || scheme == QLatin1String("ftps"))
        return std::make_unique<FTPClient>(config);
    if (scheme == QLatin1String("s3"))
        return std::make_unique<S3Client>(config);
    // ---- sftp: the SFTP client is made here ----
    if (scheme == QLatin1String("sftp"))
        return makeSftpClient(config);
    // ---- dav, davs: the WebDAV client is made here ----
    if (scheme == QLatin1String("dav") || scheme == QLatin1String("davs"))
        return std::make_unique<WebDAVClient>(config);
    return nullptr;
}

int usage()
{
    QTextStream(stderr)
        << "usage: brivel-bench remote get|put|put-new URL LOCAL | remote list URL (LOCAL or the URL's path may be a folder)\n"
           "  URL: scheme://user[:password]@host:port/path (ftp, ftpes, ftps, s3, ...)\n"
           "  BRIVEL_BENCH_SECRET  password or S3 secret key when the URL has none\n"
           "  BRIVEL_BENCH_REGION  S3 region (default us-east-1)\n"
           "  BRIVEL_BENCH_HTTPS   1: S3 over HTTPS (default plain HTTP)\n"
           "  BRIVEL_BENCH_PIN     accept an unverified certificate with this key pin (sha256//...)\n";
    return 2;
}
} // namespace

static BenchCommand reg("remote", "get|put|put-new URL LOCAL | list URL: one transfer or listing through a remote client",
    [](const QStringList& args) {
        if (args.size() < 2)
            return usage();
        const QString mode = args[0];
        const QUrl url(args[1]);
        if ((mode == QLatin1String("list") && args.size() != 2)
            || ((mode == QLatin1String("get") || mode == QLatin1String("put") || mode == QLatin1String("put-new"))
                && args.size() != 3))
            return usage();
        RemoteConfig config;
        config.endpoint.scheme = url.scheme();
        config.endpoint.user = url.userName(QUrl::FullyDecoded);
        config.endpoint.host = url.host();
        config.endpoint.port = url.port(RemoteScheme::defaultPort(url.scheme()));
        config.secret = url.password(QUrl::FullyDecoded);
        if (config.secret.isEmpty())
            config.secret = qEnvironmentVariable("BRIVEL_BENCH_SECRET");
        config.region = qEnvironmentVariable("BRIVEL_BENCH_REGION", QStringLiteral("us-east-1"));
        config.secure = qEnvironmentVariable("BRIVEL_BENCH_HTTPS") == QLatin1String("1");
        config.pinnedKey = qEnvironmentVariable("BRIVEL_BENCH_PIN");
        config.allowInvalidCertificate = !config.pinnedKey.isEmpty();
        const double connecting = Bench::now();
        std::unique_ptr<RemoteClient> client = makeClient(config);
        const double connected = Bench::now();
        if (!client) {
            QTextStream(stderr) << "Protocollo non supportato: " << config.endpoint.scheme << "\n";
            return 2;
        }
        const QString path = url.path(QUrl::FullyDecoded).isEmpty() ? QStringLiteral("/") : url.path(QUrl::FullyDecoded);
        const double start = Bench::now();
        try {
            client->realpath(QStringLiteral("."));
            if (mode == QLatin1String("get")) {
                // A folder comes down whole, as the file manager downloads it.
                client->download(path, client->info(path, true).isDirectory, args[2], QStringLiteral("bench"), {});
            } else if (mode == QLatin1String("put") || mode == QLatin1String("put-new")) {
                // put-new writes where nothing stands, as the transfer queue does once the
                // user has settled what to do with names that are taken.
                const auto write
                    = mode == QLatin1String("put") ? RemoteClient::WriteMode::replace : RemoteClient::WriteMode::newName;
                client->upload(args[2], path, QStringLiteral("bench"), {}, write);
            } else if (mode == QLatin1String("list")) {
                const QList<RemoteEntry> entries = client->list(path);
                Bench::report(QStringLiteral("entries"), double(entries.size()), QStringLiteral(""));
                // The records' own size: each entry and its name's characters, as allocated.
                double bytes = double(entries.capacity()) * sizeof(RemoteEntry);
                for (const RemoteEntry& e : entries)
                    bytes += 16 + double(e.name.capacity() + 1) * sizeof(QChar);
                Bench::report(QStringLiteral("records"), bytes / 1048576.0, QStringLiteral("MiB"));
            } else {
                return usage();
            }
        } catch (const AppError& e) {
            QTextStream(stderr) << e.message() << "\n";
            client->close();
            return 1;
        }
        const double elapsed = Bench::now() - start;
        client->close();
        Bench::report(QStringLiteral("elapsed"), elapsed, QStringLiteral("s"));
        // The sign-in before it, for a comparison with a job that signs in too.
        Bench::report(QStringLiteral("connect"), connected - connecting, QStringLiteral("s"));
        if (mode != QLatin1String("list")) {
            const qint64 bytes = QFileInfo(args[2]).size();
            Bench::report(QStringLiteral("rate"), bytes / 1048576.0 / std::max(elapsed, 1e-9), QStringLiteral("MiB/s"));
        }
        Bench::report(QStringLiteral("peak memory"), Bench::peakMemoryMiB(), QStringLiteral("MiB"));
        return 0;
    });
