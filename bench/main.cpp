#include "BenchCommand.h"
#include "IsolatedHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMap>
#include <QTemporaryDir>
#include <QTextStream>
#ifdef BRIVEL_BENCH_WIDGETS
#include <QApplication>
#endif

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <curl/curl.h>
#include <memory>
#include <sys/resource.h>

namespace
{
struct Entry {
    QString usage;
    BenchCommand::Run run;
};

QMap<QString, Entry>& registry()
{
    static QMap<QString, Entry> commands;
    return commands;
}

// A benchmark never reads or writes the user's files: settings, caches, host keys and the
// Trash of the run live in a private root under TMPDIR, removed when the process ends. A
// script may hand over a root of its own in BRIVEL_BENCH_HOME, which it clears outside
// the timed run (an archive browsed fills the cache), or which holds the runtime folder
// of the desktop session it started for the run (its GVfs mounts live there).
void isolate()
{
    const QString given = qEnvironmentVariable("BRIVEL_BENCH_HOME");
    if (!given.isEmpty()) {
        IsolatedHome::placeUnder(given);
        return;
    }
    static QTemporaryDir* root = nullptr;
    root = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/brivel-bench-XXXXXX"));
    if (!root->isValid()) {
        std::fprintf(stderr, "brivel-bench: no private home under %s\n", qPrintable(QDir::tempPath()));
        std::exit(2);
    }
    std::atexit([] { delete root; });
    IsolatedHome::placeUnder(root->path());
}

QElapsedTimer& benchClock()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer;
}
} // namespace

BenchCommand::BenchCommand(const char* name, const char* usage, Run run)
{
    registry().insert(QString::fromUtf8(name), Entry { QString::fromUtf8(usage), std::move(run) });
}

double Bench::now()
{
    return benchClock().nsecsElapsed() / 1e9;
}

double Bench::peakMemoryMiB()
{
    struct rusage usage {
    };
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0; // kilobytes on Linux
}

void Bench::report(const QString& name, double value, const QString& unit)
{
    // One number form for the scripts that read it, whatever the user's locale (the
    // application object sets the C library's locale from the environment: "1,234").
    std::printf("%s: %s %s\n", qPrintable(name), QByteArray::number(value, 'f', 3).constData(), qPrintable(unit));
    std::fflush(stdout);
}

int main(int argc, char** argv)
{
    isolate();
    std::signal(SIGPIPE, SIG_IGN);
    // libcurl is loaded, and set up, at its first use: a command that needs none never loads it.
    Bench::now();
#ifdef BRIVEL_BENCH_WIDGETS
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Only the commands that show windows pay for a GUI application: its start and exit
    // (fonts, the platform plug-in) would otherwise weigh on every engine figure.
    const QString command = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const bool widgets = command.startsWith(QLatin1String("views")) || command == QLatin1String("startup-floor");
    std::unique_ptr<QCoreApplication> app(widgets ? new QApplication(argc, argv) : new QCoreApplication(argc, argv));
#else
    QCoreApplication app(argc, argv);
#endif
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty() || !registry().contains(args.first())) {
        QTextStream err(stderr);
        err << "usage: " << QCoreApplication::applicationName() << " COMMAND ARGS…\n";
        for (auto it = registry().cbegin(); it != registry().cend(); ++it)
            err << "  " << it.key() << " " << it.value().usage << "\n";
        return 2;
    }
    const Entry entry = registry().value(args.takeFirst());
    const int code = entry.run(args);
    curl_global_cleanup();
    return code;
}
