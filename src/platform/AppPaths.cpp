#include "AppPaths.h"

#include <QDir>
#include <QStandardPaths>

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
    const QByteArray value = qgetenv("XDG_RUNTIME_DIR");
    if (!value.isEmpty())
        return QString::fromLocal8Bit(value);
    const QString fallback = QStringLiteral("/tmp/brivel-runtime-%1").arg(getuid());
    QDir().mkpath(fallback);
    QFile::setPermissions(fallback, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return fallback;
}

QString AppPaths::cacheSubdir(const QString& name)
{
    return ensured(cacheDir() + QLatin1Char('/') + name);
}
