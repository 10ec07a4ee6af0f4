#include "TestEnvironment.h"
#include "IsolatedHome.h"
#include "TestFonts.h"

#include <QDeadlineTimer>
#include <QProcess>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
QTemporaryDir* g_root = nullptr;
int g_counter = 0;
QString g_otherVolume; // made at its first use, removed with the root

// Removes a tree by its bytes: QDir works on QString names and passes over those that are
// not UTF-8, and a test that fails half way may leave a folder closed or a file immutable.
// It never enters another file system: a mount left inside the root keeps its content.
void removeTreeBytes(const QByteArray& path, dev_t device)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0 || st.st_dev != device)
        return;
    if (S_ISDIR(st.st_mode)) {
        if (::chmod(path.constData(), S_IRWXU) != 0 && errno == EPERM) {
            TestEnvironment::setImmutable(QFile::decodeName(path), false);
            ::chmod(path.constData(), S_IRWXU);
        }
        if (DIR* dir = ::opendir(path.constData())) {
            QList<QByteArray> names;
            while (const dirent* e = ::readdir(dir)) {
                if (qstrcmp(e->d_name, ".") != 0 && qstrcmp(e->d_name, "..") != 0)
                    names << QByteArray(e->d_name);
            }
            ::closedir(dir);
            for (const QByteArray& name : names)
                removeTreeBytes(path + '/' + name, device);
        }
        ::rmdir(path.constData());
    } else if (::unlink(path.constData()) != 0 && errno == EPERM && !S_ISLNK(st.st_mode)) {
        TestEnvironment::setImmutable(QFile::decodeName(path), false);
        ::unlink(path.constData());
    }
}
} // namespace

void TestEnvironment::isolate()
{
    if (g_root)
        return;
    // The machine's temporary folder as the run found it, before a test replaced TMPDIR. A
    // helper running as another user, who can't enter the test's root, makes its own there.
    QString machine = qEnvironmentVariable("BRIVEL_TEST_MACHINE_TMPDIR");
    if (machine.isEmpty()) {
        machine = QDir::tempPath();
        qputenv("BRIVEL_TEST_MACHINE_TMPDIR", QFile::encodeName(machine));
    }
    // /tmp here takes user extended attributes (tags); the build tree is the fallback.
    QString base = qEnvironmentVariable("BRIVEL_TEST_TMPDIR");
    if (base.isEmpty())
        base = machine;
    // A helper process a test starts (and may kill before its own clean-up runs) makes its
    // root inside the test's, so that what it leaves goes with the test's root.
    const QString outer = qEnvironmentVariable("BRIVEL_TEST_OUTER_ROOT");
    if (!outer.isEmpty()) {
        g_root = new QTemporaryDir(outer + QStringLiteral("/helper-XXXXXX"));
        if (!g_root->isValid()) {
            delete g_root;
            g_root = nullptr;
        }
    }
    if (!g_root)
        g_root = new QTemporaryDir(base + QStringLiteral("/brivel-test-XXXXXX"));
    g_root->setAutoRemove(false);
    std::atexit([] {
        if (!g_otherVolume.isEmpty())
            TestEnvironment::removeTree(g_otherVolume);
        TestEnvironment::removeTree(g_root->path());
        delete g_root;
        g_root = nullptr;
    });
    const QString r = g_root->path();
    // Servers the tests start run as accounts of their own and reach the folders their
    // launchers give them through this one: others may pass, but neither list nor write.
    ::chmod(QFile::encodeName(r).constData(), 0711);
    qputenv("BRIVEL_TEST_OUTER_ROOT", QFile::encodeName(r));
    IsolatedHome::placeUnder(r);
    // A temporary folder of its own: what the code under test, the tools it runs and the
    // servers put in "the" temporary folder, no other test program running beside it sees
    // or changes, nor the machine's other users.
    const QString tmp = r + QStringLiteral("/tmp");
    QDir().mkpath(tmp);
    ::chmod(QFile::encodeName(tmp).constData(), 0711);
    qputenv("TMPDIR", QFile::encodeName(tmp));
    // The fonts of the packages the suite installs, whatever else the machine has.
    TestFonts::useFixedFonts(r);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Not the desktop's session bus either (its keyring, its GVfs mounts): a test that needs
    // one starts its own. Without a display no library finds that bus through X11 (GLib's
    // autolaunch); a test on the X server of its own keeps that display.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen") {
        qunsetenv("DISPLAY");
        qunsetenv("WAYLAND_DISPLAY");
    }
    qputenv("LC_ALL", "C.UTF-8");
    // As an Italian desktop sets it: the words the program reads from the tools it runs
    // must not follow it.
    qputenv("LANGUAGE", "it:en");
}

bool TestEnvironment::isIsolated()
{
    if (g_root)
        return true;
    // A child a test starts (often as another user) inherits the test's private HOME.
    const QString outer = qEnvironmentVariable("BRIVEL_TEST_OUTER_ROOT");
    return !outer.isEmpty() && qEnvironmentVariable("HOME").startsWith(outer + QLatin1Char('/'));
}

QString TestEnvironment::root()
{
    isolate();
    return g_root->path();
}

QString TestEnvironment::makeTempDir(const QString& prefix)
{
    const QString path = root() + QStringLiteral("/%1-%2").arg(prefix).arg(++g_counter);
    QDir().mkpath(path);
    return path;
}

QString TestEnvironment::otherVolume()
{
    isolate();
    if (g_otherVolume.isEmpty()) {
        // /dev/shm is a file system of its own on every Linux machine: a folder there that
        // is this program's alone, never a fixed name another program could share.
        QByteArray pattern("/dev/shm/brivel-test-XXXXXX");
        if (::mkdtemp(pattern.data()))
            g_otherVolume = QFile::decodeName(pattern);
    }
    return g_otherVolume;
}

QString TestEnvironment::sourceDir()
{
    const QString fromEnv = qEnvironmentVariable("BRIVEL_SOURCE_DIR");
    return fromEnv.isEmpty() ? QDir::currentPath() : fromEnv;
}

QString TestEnvironment::buildDir()
{
    const QString fromEnv = qEnvironmentVariable("BRIVEL_BUILD_DIR");
    return fromEnv.isEmpty() ? QDir::currentPath() : fromEnv;
}

void TestEnvironment::removeTree(const QString& path)
{
    const QByteArray bytes = QFile::encodeName(path);
    struct stat st;
    if (::lstat(bytes.constData(), &st) == 0)
        removeTreeBytes(bytes, st.st_dev);
}

void TestEnvironment::saveScreenshot(const QImage& image, const QString& name)
{
    if (qEnvironmentVariableIsEmpty("BRIVEL_SCREENSHOTS"))
        return;
    const QString folder = buildDir() + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    QVERIFY2(image.save(folder + QLatin1Char('/') + name), qPrintable(folder + QLatin1Char('/') + name));
}

bool TestEnvironment::isRoot()
{
    return ::geteuid() == 0;
}

bool TestEnvironment::setImmutable(const QString& path, bool on)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

QStringList TestEnvironment::asUnprivileged(const QString& program, const QStringList& arguments)
{
    return QStringList { QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
        program }
    + arguments;
}

quint16 TestEnvironment::freePort()
{
    // Below the range the kernel hands out to outgoing connections: the many connections of
    // the test programs running beside this one never take the port between this look and
    // the moment the server binds it.
    int low = 32768;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const int read = range.readAll().simplified().split(' ').value(0).toInt(&ok);
        if (ok && read > 11000)
            low = read;
    }
    for (int attempt = 0; attempt < 1000; ++attempt) {
        QTcpServer server;
        const auto port = quint16(QRandomGenerator::global()->bounded(10000, low));
        if (server.listen(QHostAddress(QStringLiteral("127.0.0.1")), port))
            return port;
    }
    QTcpServer server;
    if (!server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0))
        return 0;
    return server.serverPort();
}

QString TestEnvironment::certificateFingerprint(const QString& path)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
        { QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-fingerprint"), QStringLiteral("-sha256"),
            QStringLiteral("-in"), path });
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        return {};
    return QString::fromLatin1(openssl.readAllStandardOutput()).trimmed().section(QLatin1Char('='), 1);
}

void TestEnvironment::writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        QFAIL(qPrintable(QStringLiteral("cannot write %1").arg(path)));
    file.write(bytes);
}

bool TestEnvironment::waitForOutput(QProcess& process, QByteArray& log, const QByteArray& marker, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!log.contains(marker)) {
        if (process.state() != QProcess::Running || deadline.hasExpired()
            || !process.waitForReadyRead(int(deadline.remainingTime()))) {
            log += process.readAll();
            return log.contains(marker);
        }
        log += process.readAll();
    }
    return true;
}

void TestEnvironment::stopProcess(std::unique_ptr<QProcess>& process)
{
    if (process && process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(15000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    process.reset();
}
