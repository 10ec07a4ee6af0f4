#include "BenchCommand.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>

// startup [DIR] [RUNS]: starts the real brivel (offscreen, fresh settings) on DIR, or on
// a generated folder of 500 files, and measures the time from process start to a main
// window showing its first listed folder, and the resident memory at that moment.
static BenchCommand reg(
    "startup", "[DIR] [RUNS]: start brivel on a folder; time to first listing and resident memory", [](const QStringList& args) {
        const QString executable = QCoreApplication::applicationDirPath() + QStringLiteral("/../src/app/brivel");
        if (!QFile::exists(executable)) {
            std::fprintf(stderr, "brivel not found at %s\n", qPrintable(executable));
            return 1;
        }
        QTemporaryDir root;
        if (!root.isValid())
            return 1;
        QString folder = args.value(0);
        if (folder.isEmpty()) {
            folder = root.filePath(QStringLiteral("folder"));
            QDir().mkpath(folder);
            for (int i = 0; i < 500; ++i) {
                QFile f(folder + QStringLiteral("/file %1.txt").arg(i));
                if (f.open(QIODevice::WriteOnly))
                    f.write("x");
            }
            for (int i = 0; i < 20; ++i)
                QDir(folder).mkdir(QStringLiteral("cartella %1").arg(i));
        }
        const int runs = std::max(1, args.value(1, QStringLiteral("5")).toInt());

        QList<double> times;
        double rssMiB = 0;
        for (int run = 0; run < runs; ++run) {
            // Private settings and runtime folders: no running Brivel takes the start over.
            const QString home = root.filePath(QStringLiteral("home%1").arg(run));
            for (const char* sub : { "", "/config", "/data", "/cache", "/run" })
                QDir().mkpath(home + QString::fromLatin1(sub));
            QFile::setPermissions(
                home + QStringLiteral("/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("HOME"), home);
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
            env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
            env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            env.insert(QStringLiteral("BRIVEL_START_FOLDER"), folder);
            env.insert(QStringLiteral("BRIVEL_REPORT_READY"), QStringLiteral("1"));

            QProcess app;
            app.setProcessEnvironment(env);
            app.setProcessChannelMode(QProcess::SeparateChannels);
            const double start = Bench::now();
            app.start(executable, {});
            if (!app.waitForStarted(10000))
                return 1;
            QByteArray out;
            double ready = -1;
            while (ready < 0) {
                if (!app.waitForReadyRead(30000))
                    return 1;
                out += app.readAllStandardOutput();
                const int at = out.indexOf("brivel-ready");
                if (at >= 0 && out.indexOf('\n', at) > at) {
                    ready = Bench::now() - start;
                    const int kib = out.indexOf("rss-kib=", at);
                    rssMiB = std::max(rssMiB, out.mid(kib + 8, out.indexOf('\n', kib) - kib - 8).toDouble() / 1024.0);
                }
            }
            times.append(ready);
            ::kill(pid_t(app.processId()), SIGTERM);
            app.waitForFinished(15000);
        }
        std::sort(times.begin(), times.end());
        Bench::report(QStringLiteral("start to first listed folder (median of %1)").arg(runs), times.at(times.size() / 2) * 1000,
            QStringLiteral("ms"));
        Bench::report(QStringLiteral("slowest start"), times.last() * 1000, QStringLiteral("ms"));
        Bench::report(QStringLiteral("resident memory at first listing (largest)"), rssMiB, QStringLiteral("MiB"));
        return 0;
    });
