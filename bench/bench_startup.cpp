#include "BenchCommand.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>
#include <utility>

namespace
{
struct Start {
    double seconds = 0;
    double rssMiB = 0;
};

// Starts `program` with private settings and runtime folders (no running instance takes
// the start over) and waits for its "brivel-ready rss-kib=N" line.
std::optional<Start> measure(const QString& program, const QStringList& arguments, const QString& home, const QString& folder)
{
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
    // Offscreen unless the caller chose a platform (xcb on a real or virtual X display).
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("BRIVEL_START_FOLDER"), folder);
    env.insert(QStringLiteral("BRIVEL_REPORT_READY"), QStringLiteral("1"));

    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::SeparateChannels);
    const double start = Bench::now();
    app.start(program, arguments);
    if (!app.waitForStarted(10000))
        return std::nullopt;
    QByteArray out;
    std::optional<Start> result;
    while (!result) {
        if (!app.waitForReadyRead(30000))
            break;
        out += app.readAllStandardOutput();
        const int at = out.indexOf("brivel-ready");
        if (at >= 0 && out.indexOf('\n', at) > at) {
            const double seconds = Bench::now() - start;
            const int kib = out.indexOf("rss-kib=", at);
            result = Start { seconds, out.mid(kib + 8, out.indexOf('\n', kib) - kib - 8).toDouble() / 1024.0 };
        }
    }
    ::kill(pid_t(app.processId()), SIGTERM);
    app.waitForFinished(15000);
    return result;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

// startup [DIR] [RUNS]: starts the real brivel (offscreen, fresh settings) on DIR, or on
// a generated folder of 500 files, and measures the time from process start to a main
// window painted with its first listed folder, and the resident memory at that moment. The
// baseline is the floor of any Qt Widgets program: brivel-startup-baseline, a program
// linked with Qt alone that shows a window with the same folder's names in a plain list,
// measured once that list has been painted.
// After one warm-up start of each, the two start in turn, round by round; the ratio is the
// median of the rounds' ratios, with the lowest and the highest, so that a load that comes
// and goes weighs on both sides of each round alike.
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

        const QString baseline = QCoreApplication::applicationDirPath() + QStringLiteral("/brivel-startup-baseline");
        if (!QFile::exists(baseline)) {
            std::fprintf(stderr, "brivel-startup-baseline not found at %s\n", qPrintable(baseline));
            return 1;
        }
        auto startBoth = [&](const QString& tag) -> std::optional<std::pair<Start, Start>> {
            const auto brivel = measure(executable, {}, root.filePath(QStringLiteral("home") + tag), folder);
            const auto floor = measure(baseline, {}, root.filePath(QStringLiteral("floor") + tag), folder);
            if (!brivel || !floor)
                return std::nullopt;
            return std::pair { *brivel, *floor };
        };
        if (!startBoth(QStringLiteral("-warm")))
            return 1;

        QList<double> times, floorTimes, ratios;
        double rssMiB = 0, floorRssMiB = 0;
        for (int run = 0; run < runs; ++run) {
            const auto pair = startBoth(QString::number(run));
            if (!pair)
                return 1;
            const auto& [brivel, floor] = *pair;
            times.append(brivel.seconds);
            rssMiB = std::max(rssMiB, brivel.rssMiB);
            floorTimes.append(floor.seconds);
            floorRssMiB = std::max(floorRssMiB, floor.rssMiB);
            ratios.append(brivel.seconds / floor.seconds);
        }
        const double ms = median(times) * 1000, floorMs = median(floorTimes) * 1000;
        Bench::report(QStringLiteral("start to first listed folder (median of %1)").arg(runs), ms, QStringLiteral("ms"));
        Bench::report(
            QStringLiteral("slowest start"), *std::max_element(times.begin(), times.end()) * 1000, QStringLiteral("ms"));
        Bench::report(QStringLiteral("resident memory at first listing (largest)"), rssMiB, QStringLiteral("MiB"));
        Bench::report(QStringLiteral("baseline: Qt-only window listing the folder (median)"), floorMs, QStringLiteral("ms"));
        Bench::report(QStringLiteral("baseline: resident memory"), floorRssMiB, QStringLiteral("MiB"));
        Bench::report(QStringLiteral("ratio start time brivel/baseline, median of rounds"), median(ratios), QStringLiteral("x"));
        Bench::report(QStringLiteral("ratio start time, lowest round"), *std::min_element(ratios.begin(), ratios.end()),
            QStringLiteral("x"));
        Bench::report(QStringLiteral("ratio start time, highest round"), *std::max_element(ratios.begin(), ratios.end()),
            QStringLiteral("x"));
        Bench::report(QStringLiteral("ratio memory brivel/baseline"), rssMiB / floorRssMiB, QStringLiteral("x"));
        Bench::report(QStringLiteral("start time / goal of 400 ms"), ms / 400, QStringLiteral("x"));
        Bench::report(QStringLiteral("memory / goal of 90 MiB"), rssMiB / 90, QStringLiteral("x"));
        return 0;
    });
