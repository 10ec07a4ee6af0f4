// A download in a process of its own, for tests that stop it from outside (SIGTERM) and
// look at what it left behind. Downloads one server file or folder with the SFTP client:
//
//   brivel-download-helper HOST PORT USER HOSTKEY-HEX REMOTE-PATH LOCAL-PATH [folder]
//
// The password comes from BRIVEL_HELPER_PASSWORD; only the host key HOSTKEY-HEX is
// accepted. Once the first bytes have arrived it creates the file named by
// BRIVEL_HELPER_MARKER and from then on goes slowly (a pause at each progress report), so
// that the test can stop it in the middle. With BRIVEL_HELPER_NO_UNNAMED set, files are
// written under hidden names, as on a file system without unnamed files.
#include "core/remote/RemoteError.h"
#include "core/sftp/SFTPClient.h"
#include "core/transfers/TransferWorker.h"

#include <QCoreApplication>
#include <QFile>

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 7) {
        std::fprintf(stderr, "usage: brivel-download-helper HOST PORT USER HOSTKEY-HEX REMOTE LOCAL [folder]\n");
        return 2;
    }
    if (qEnvironmentVariableIsSet("BRIVEL_HELPER_NO_UNNAMED"))
        TransferWorker::setUnnamedFiles(false);
    const QByteArray expected = QByteArray::fromHex(args[4].toLatin1());
    const QString marker = qEnvironmentVariable("BRIVEL_HELPER_MARKER");
    SFTPClient client;
    client.connection().verifyHostKey = [expected](int, const QByteArray& key, const QString&) {
        if (key != expected)
            throw RemoteError(QStringLiteral("chiave host inattesa"));
    };
    SSH2Connection::Credentials credentials;
    credentials.user = args[3];
    credentials.auth = AuthMethod::password;
    credentials.password = qEnvironmentVariable("BRIVEL_HELPER_PASSWORD");
    bool marked = false;
    try {
        client.open(args[1], args[2].toInt(), credentials);
        client.download(args[5], args.size() > 7 && args[7] == QLatin1String("folder"), args[6], QString(),
            [&](const TransferProgress& progress) {
                if (progress.done <= 0)
                    return;
                if (!marked && !marker.isEmpty()) {
                    QFile file(marker);
                    file.open(QIODevice::WriteOnly);
                    marked = true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            });
    } catch (const AppError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    client.close();
    return 0;
}
