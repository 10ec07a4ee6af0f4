/*
 * Two benchmark commands drive the connection store against a settings file in a temporary folder,
 * so the user's saved connections stay out of the measurement. The first writes generated
 * connections, then times how long a new store takes to read them back. The second asks a store to
 * connect one share and waits in the event loop until the outcome callback has listed the folder
 * and ended the loop. Both return 0 only once their result has been reported.
 */
#include "BenchCommand.h"

#include "core/shares/NetworkShareStore.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

// shares load N: the store reads N saved connections from a settings file.
static BenchCommand load("shares-load", "N: the connection store loads N saved connections", [](const QStringList& args) {
    // Without an argument N is 1000; text that is not a number becomes 0, which measures an empty
    // list.
    const int count = args.value(0, QStringLiteral("1000")).toInt();
    QTemporaryDir dir;
    QList<NetworkShare> shares;
    for (int i = 0; i < count; ++i) {
        NetworkShare s;
        s.name = QStringLiteral("Connessione %1").arg(i);
        // The index runs from 0 to 5 and starts again: connection 7 takes entry 1. The list
        // therefore needs at least six entries.
        s.proto = NetworkShare::allProtos().at(i % 6);
        s.host = QStringLiteral("server-%1.example").arg(i);
        s.path = QStringLiteral("dati/%1").arg(i);
        s.user = QStringLiteral("utente%1").arg(i);
        shares.append(s);
    }
    {
        // The inner block ends the writer's life before the first round opens the same file.
        UserDefaults writer(dir.filePath(QStringLiteral("defaults.json")));
        writer.setString(NetworkShareStore::key(), QString::fromUtf8(NetworkShare::encodeList(shares)));
    }
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        // Each round opens the settings anew, before the clock starts, so that only the store's
        // constructor is timed. The fastest of the five rounds is kept, as the one least disturbed
        // by other load.
        UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
        const double start = Bench::now();
        NetworkShareStore store(defaults);
        best = std::min(best, Bench::now() - start);
        // A store that holds a different number of connections fails the command, so no time is
        // reported for an incomplete load.
        if (store.shares().size() != count)
            return 1;
    }
    Bench::report(QStringLiteral("load"), best * 1000, QStringLiteral("ms"));
    return 0;
});

// shares mount HOST:PORT SHARE USER: mounts through the store (password from
// BRIVEL_BENCH_SECRET) and lists the share's folder with every entry's attributes, as
// `ls -l` does. The share is left mounted; the script unmounts it.
static BenchCommand mount(
    "shares-mount", "HOST:PORT SHARE USER: mount an SMB share through GVfs and list it", [](const QStringList& args) {
        if (args.size() != 3)
            return 2;
        QTemporaryDir dir;
        UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
        NetworkShareStore store(defaults);
        const QString secret = qEnvironmentVariable("BRIVEL_BENCH_SECRET");
        // Answers the password question from the environment, keeping the proposed user and
        // domain, so the run needs nobody at the keyboard.
        NetworkShareStore::questions().askPassword
            = [secret](const QString&, const QString&, const NetworkShareStore::UserQuestions::Credentials& proposed,
                  std::function<void(std::optional<NetworkShareStore::UserQuestions::Credentials>)> answer) {
                  answer(NetworkShareStore::UserQuestions::Credentials { proposed.user, proposed.domain, secret, false });
              };
        NetworkShare share;
        share.host = args[0];
        share.path = args[1];
        share.user = args[2];
        const double start = Bench::now();
        // Stays 1 unless the callback gets as far as reporting the entries.
        int status = 1;
        // The callback captures locals by reference; they remain alive because this function is
        // still inside exec() when the loop delivers the outcome.
        store.connectShare(share, false, [&](const NetworkShareHooks::Outcome& outcome) {
            if (!outcome.url) {
                QTextStream(stderr) << (outcome.error ? outcome.error->message() : QStringLiteral("no folder")) << '\n';
                QCoreApplication::exit(1);
                return;
            }
            // What `ls -l` asks of every entry.
            const QString folder = outcome.url->toLocalFile();
            qint64 entries = 0;
            const QByteArray path = QFile::encodeName(folder);
            if (DIR* dir = ::opendir(path.constData())) {
                const int fd = ::dirfd(dir);
                while (const dirent* entry = ::readdir(dir)) {
                    struct stat st {
                    };
                    // The name test comes first, so the two dot entries cost no attribute call.
                    // Links are examined themselves, not followed, and an entry whose attributes
                    // cannot be read is not counted.
                    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0
                        && ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                        ++entries;
                }
                ::closedir(dir);
            }
            Bench::report(QStringLiteral("entries"), double(entries), QString());
            status = 0;
            QCoreApplication::exit(0);
        });
        QCoreApplication::exec();
        // Covers connecting and listing together, and is printed after a failed connection too.
        Bench::report(QStringLiteral("elapsed"), Bench::now() - start, QStringLiteral("s"));
        return status;
    });
