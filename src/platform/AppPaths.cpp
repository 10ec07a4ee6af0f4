#include "AppPaths.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
QString fromEnv(const char* var, const QString& fallbackUnderHome)
{
    const QByteArray value = qgetenv(var);
    if (!value.isEmpty() && QDir::isAbsolutePath(QString::fromLocal8Bit(value)))
        return QString::fromLocal8Bit(value);
    return AppPaths::home() + QLatin1Char('/') + fallbackUnderHome;
}

QString ensured(const QString& path)
{
    QDir().mkpath(path);
    return path;
}

// Whether `path` is a folder only we can use, made so when it is missing. A name that is
// there already counts only when it is a real folder (not a link to one) that we own; its
// mode is then set through a descriptor of that very folder, opened without following a
// link, never through the name, which another user could point elsewhere meanwhile.
bool isOwnPrivateFolder(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat named {
    };
    if (::lstat(name.constData(), &named) != 0 || !S_ISDIR(named.st_mode))
        return false;
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat opened {
    };
    // The folder opened is the one looked at: not swapped for another in between.
    bool own = ::fstat(fd, &opened) == 0 && S_ISDIR(opened.st_mode) && opened.st_dev == named.st_dev
        && opened.st_ino == named.st_ino && opened.st_uid == ::getuid();
    if (own && (opened.st_mode & 07777) != 0700)
        own = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return own;
}
} // namespace

QString AppPaths::home()
{
    const QByteArray value = qgetenv("HOME");
    return value.isEmpty() ? QDir::homePath() : QString::fromLocal8Bit(value);
}

QString AppPaths::configDir()
{
    return ensured(fromEnv("XDG_CONFIG_HOME", QStringLiteral(".config")) + QStringLiteral("/brivel"));
}

QString AppPaths::dataDir()
{
    return ensured(fromEnv("XDG_DATA_HOME", QStringLiteral(".local/share")) + QStringLiteral("/brivel"));
}

QString AppPaths::cacheDir()
{
    return ensured(fromEnv("XDG_CACHE_HOME", QStringLiteral(".cache")) + QStringLiteral("/brivel"));
}

QString AppPaths::runtimeDir()
{
    // A relative value names no folder: the variable is read as unset.
    const QByteArray value = qgetenv("XDG_RUNTIME_DIR");
    if (!value.isEmpty() && value.startsWith('/'))
        return QString::fromLocal8Bit(value);
    return runtimeDirIn(QStringLiteral("/tmp"));
}

QString AppPaths::runtimeDirIn(const QString& temp)
{
    const QString shared = temp + QStringLiteral("/brivel-runtime-%1").arg(::getuid());
    if (isOwnPrivateFolder(shared))
        return shared;
    // The name is taken (another user's folder, a link, a file): a folder in our own cache
    // instead, where no other user can make anything.
    const QString own = cacheDir() + QStringLiteral("/runtime");
    isOwnPrivateFolder(own);
    return own;
}

QString AppPaths::cacheSubdir(const QString& name)
{
    return ensured(cacheDir() + QLatin1Char('/') + name);
}
