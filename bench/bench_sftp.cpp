#include "BenchCommand.h"

#include "core/sftp/SFTPClient.h"

#include <QUrl>

#include <cstdio>

// brivel-bench remote-sftp get|put sftp://user@host:port/path LOCAL
// The password comes from BRIVEL_BENCH_PASSWORD (never the command line) and the host key
// must match the fingerprint in BRIVEL_BENCH_HOSTKEY ("SHA256:…"): nothing is sent to a
// server that was not checked.
namespace {
int run(const QStringList& args)
{
    if (args.size() != 3 || (args[0] != QLatin1String("get") && args[0] != QLatin1String("put"))) {
        std::fprintf(stderr, "usage: remote-sftp get|put sftp://user@host:port/path LOCAL\n");
        return 2;
    }
    const QUrl url(args[1]);
    if (url.scheme() != QLatin1String("sftp") || url.host().isEmpty() || url.userName().isEmpty()) {
        std::fprintf(stderr, "an sftp://user@host[:port]/path URL is needed\n");
        return 2;
    }
    const QString expected = qEnvironmentVariable("BRIVEL_BENCH_HOSTKEY");
    SFTPClient client;
    client.connection().verifyHostKey = [&](int, const QByteArray&, const QString& fingerprint) {
        if (fingerprint != expected)
            throw RemoteError(QStringLiteral("Chiave host %1 non attesa.").arg(fingerprint));
    };
    SSH2Connection::Credentials credentials;
    credentials.user = url.userName();
    credentials.auth = AuthMethod::password;
    credentials.password = qEnvironmentVariable("BRIVEL_BENCH_PASSWORD");
    try {
        client.open(url.host(), url.port(22), credentials);
        const double start = Bench::now();
        qint64 bytes = 0;
        auto progress = [&](const TransferProgress& p) { bytes = p.done; };
        if (args[0] == QLatin1String("get"))
            client.download(url.path(), false, args[2], QStringLiteral("bench"), progress);
        else
            client.upload(args[2], url.path(), QStringLiteral("bench"), progress);
        const double elapsed = Bench::now() - start;
        client.close();
        Bench::report(QStringLiteral("elapsed"), elapsed, QStringLiteral("s"));
        Bench::report(QStringLiteral("throughput"), bytes / elapsed / 1048576.0, QStringLiteral("MiB/s"));
        Bench::report(QStringLiteral("peak memory"), Bench::peakMemoryMiB(), QStringLiteral("MiB"));
        return 0;
    } catch (const AppError& e) {
        client.close();
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

BenchCommand reg("remote-sftp", "get|put sftp://user@host:port/path LOCAL: one SFTP transfer (password from BRIVEL_BENCH_PASSWORD, host key from BRIVEL_BENCH_HOSTKEY)", run);
}
