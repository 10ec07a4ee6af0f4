/*
 * Runs the current executable a second time, collects its standard output until a marker shows up,
 * then kills it; the helper's side prints that marker and sleeps.
 */
#include "KilledHelper.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <cstdio>
#include <unistd.h>

void KilledHelper::stopHere()
{
    std::printf("stopped\n");
    // Into a pipe, stdout is fully buffered: unflushed, the marker would stay in this process.
    std::fflush(stdout);
    for (;;)
        ::pause();
}

std::optional<QByteArray> KilledHelper::runUntil(const QStringList& arguments, QString* why, const QByteArray& marker)
{
    QProcess process;
    process.start(QCoreApplication::applicationFilePath(), arguments);
    if (!process.waitForStarted()) {
        *why = QStringLiteral("the helper did not start: ") + process.errorString();
        return std::nullopt;
    }
    QByteArray said;
    (void)QTest::qWaitFor(
        [&] { return (said += process.readAllStandardOutput()).contains(marker) || process.state() == QProcess::NotRunning; },
        60000);
    // The marker alone is not enough, since the helper may have exited by itself after printing
    // it.
    if (process.state() != QProcess::Running || !said.contains(marker)) {
        *why = QStringLiteral("the helper ended first: ") + QString::fromLocal8Bit(said + process.readAllStandardError());
        return std::nullopt;
    }
    process.kill();
    process.waitForFinished();
    return said;
}
