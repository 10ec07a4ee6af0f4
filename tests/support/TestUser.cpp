#include "TestUser.h"

#include <QProcess>

#include <pwd.h>
#include <unistd.h>

namespace
{
const char* kName = "briveltest";
const char* kPassword = "Brivel-test-1";

bool lookup(TestUser& user)
{
    struct passwd* pw = ::getpwnam(kName);
    if (!pw)
        return false;
    user.home = QString::fromLocal8Bit(pw->pw_dir);
    user.available = true;
    return true;
}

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
    if (!lookup(user)) {
        if (::geteuid() != 0) {
            user.error = QStringLiteral("the test account %1 does not exist and only root can create it").arg(user.name);
            return user;
        }
        // Another test process may be creating it right now: a failure here is checked by the lookup below.
        runTool(
            QStringLiteral("useradd"), { QStringLiteral("-m"), QStringLiteral("-s"), QStringLiteral("/bin/bash"), user.name });
        if (!lookup(user)) {
            user.error = QStringLiteral("useradd %1 failed").arg(user.name);
            return user;
        }
    }
    if (::geteuid() == 0)
        runTool(QStringLiteral("chpasswd"), {}, QByteArray(kName) + ':' + kPassword + '\n');
    return user;
}
