#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>
#include <optional>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace PrivateMount
{
// Runs `body` in a child process that has a mount namespace of its own, after `prepare`
// (which may mount, or change the root, there; it returns what went wrong, empty when all
// is well). Nothing mounted in the child reaches the namespace of the test itself, and all
// of it goes away with the child. `body` returns an empty text when all is well, else what
// went wrong. The result is none when the namespace can't be made or `prepare` fails
// (they need the privileges CI runs with); `why` then says why.
inline std::optional<QString> runPrivately(
    const std::function<QByteArray()>& prepare, const std::function<QString()>& body, QString* why)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        *why = QStringLiteral("pipe: ") + QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        *why = QStringLiteral("fork: ") + QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    if (pid == 0) {
        ::close(pipeFds[0]);
        auto reply = [&](char kind, const QByteArray& text) {
            const QByteArray message = kind + text;
            (void)!::write(pipeFds[1], message.constData(), size_t(message.size()));
            ::_exit(0);
        };
        if (::unshare(CLONE_NEWNS) != 0)
            reply('!', QByteArray("unshare(CLONE_NEWNS): ") + std::strerror(errno));
        // Nothing mounted here may reach the namespace of the test itself.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            reply('!', QByteArray("mount --make-rprivate /: ") + std::strerror(errno));
        if (const QByteArray failed = prepare(); !failed.isEmpty())
            reply('!', failed);
        reply('=', body().toUtf8());
    }
    ::close(pipeFds[1]);
    QByteArray answer;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        answer.append(buffer, n);
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (answer.startsWith('=') && WIFEXITED(status))
        return QString::fromUtf8(answer.mid(1));
    if (answer.startsWith('!')) {
        *why = QString::fromUtf8(answer.mid(1));
        return std::nullopt;
    }
    return QStringLiteral("the child process ended without an answer (status %1)").arg(status);
}

// `body` run privately with a small tmpfs mounted on `mountPoint` (an existing empty
// folder): another file system inside the test's folders that nobody else sees.
inline std::optional<QString> run(
    const QString& mountPoint, const QByteArray& options, const std::function<QString()>& body, QString* why)
{
    const QByteArray target = QFile::encodeName(mountPoint);
    return runPrivately(
        [&] {
            if (::mount("brivel-test", target.constData(), "tmpfs", 0, options.constData()) != 0)
                return QByteArray("mount tmpfs: ") + std::strerror(errno);
            return QByteArray();
        },
        body, why);
}
} // namespace PrivateMount
