#pragma once

#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Archives for the tests, made at test time by the real tools (zip, bsdtar) or, for the
// hostile ones no tool would write, by Python's tarfile and zipfile.
namespace ArchiveFixtures
{
// Runs a tool with C.UTF-8 (names stay UTF-8); returns its exit code, -1 when it did not start.
inline int tool(const QString& program, const QStringList& arguments, const QString& cwd = QString())
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(env);
    if (!cwd.isEmpty())
        p.setWorkingDirectory(cwd);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, arguments);
    if (!p.waitForStarted(10000))
        return -1;
    p.closeWriteChannel();
    p.waitForFinished(120000);
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Runs a Python snippet; `args` become sys.argv[1:].
inline bool python(const char* script, const QStringList& args)
{
    return tool(QStringLiteral("python3"), QStringList { QStringLiteral("-c"), QString::fromUtf8(script) } + args) == 0;
}

// The entry names of an archive as bsdtar lists them, without "./" and trailing "/".
inline QStringList entries(const QString& archive)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("bsdtar"), { QStringLiteral("-tf"), archive });
    p.waitForFinished(60000);
    QStringList names;
    for (QString line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1String("./")))
            line = line.mid(2);
        if (line.endsWith(QLatin1Char('/')))
            line.chop(1);
        if (!line.isEmpty() && line != QLatin1String("."))
            names.append(line);
    }
    names.sort();
    return names;
}

// This process's children that run `command` (from /proc).
inline QList<pid_t> childProcesses(const QByteArray& command)
{
    QList<pid_t> found;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (command) state ppid …"
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (line.mid(open + 1, close - open - 1) == command && rest.size() > 1 && rest[1].toLongLong() == ::getpid())
            found.append(pid_t(pid.toLongLong()));
    }
    return found;
}

// Every name in a folder, hidden ones included, sorted.
inline QStringList names(const QString& folder)
{
    QStringList list = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    list.sort();
    return list;
}

inline void setTime(const QString& path, time_t seconds, long nanoseconds = 0)
{
    const struct timespec times[2] = { { seconds, nanoseconds }, { seconds, nanoseconds } };
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0);
}
} // namespace ArchiveFixtures
