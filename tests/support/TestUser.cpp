/*
 * Provides the account the tests sign in with. Without root it can only be looked up; as root,
 * ensure() takes a file lock, creates the account if it is absent and sets its password, so that
 * the returned values match the system.
 */
#include "TestUser.h"

#include <QProcess>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const char* kName = "briveltest";
const char* kPassword = "Brivel-test-1";

// Copies the home out of getpwnam's static storage, which a later call may overwrite.
bool lookup(TestUser& user)
{
    struct passwd* pw = ::getpwnam(kName);
    if (!pw)
        return false;
    user.home = QString::fromLocal8Bit(pw->pw_dir);
    user.available = true;
    return true;
}

// Gives -1 when the program does not start or crashes. Closing the input tells chpasswd that no
// more lines follow.
int runTool(const QString& program, const QStringList& args, const QByteArray& input = {})
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted())
        return -1;
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(30000);
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}
} // namespace

TestUser TestUser::ensure()
{
    TestUser user;
    user.name = QString::fromLatin1(kName);
    user.password = QString::fromLatin1(kPassword);
    if (::geteuid() != 0) {
        if (!lookup(user))
            user.error = QStringLiteral("the test account %1 does not exist and only root can create it").arg(user.name);
        return user;
    }
    // On a fresh machine many test programs start at once: one makes the account while the
    // others wait for it, where useradd and chpasswd would fail on the locked password files.
    ::mkdir("/run/lock", 01777);
    // Close-on-exec keeps the tools started below from inheriting the descriptor and, with it, the
    // lock.
    const int lock = ::open("/run/lock/brivel-test-user.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock >= 0)
        ::flock(lock, LOCK_EX);
    // Looked up under the lock, since another process may have just created the account.
    if (!lookup(user)) {
        runTool(
            QStringLiteral("useradd"), { QStringLiteral("-m"), QStringLiteral("-s"), QStringLiteral("/bin/bash"), user.name });
        if (!lookup(user))
            user.error = QStringLiteral("useradd %1 failed").arg(user.name);
    }
    // Also run for an account that already existed, whose password may differ.
    if (user.available)
        runTool(QStringLiteral("chpasswd"), {}, QByteArray(kName) + ':' + kPassword + '\n');
    if (lock >= 0)
        ::close(lock);
    return user;
}
