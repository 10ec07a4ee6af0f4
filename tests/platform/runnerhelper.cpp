// Starts one program through ProcessRunner from a worker thread, as the program's jobs
// do, and passes its standard output on: the process a test kills to see that the tool
// it started goes with it.
#include "platform/ProcessRunner.h"

#include <QCoreApplication>

#include <cstdio>
#include <thread>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty())
        return 2;
    ProcessRunner::Options options;
    options.program = arguments.takeFirst();
    options.arguments = arguments;
    options.timeoutMs = 0;
    options.onStandardOutput = [](const QByteArray& chunk) {
        std::fwrite(chunk.constData(), 1, size_t(chunk.size()), stdout);
        std::fflush(stdout);
    };
    int exitCode = 0;
    std::thread worker([&] { exitCode = ProcessRunner::run(options).exitCode; });
    worker.join();
    return exitCode;
}
