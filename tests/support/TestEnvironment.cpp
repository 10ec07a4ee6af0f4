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

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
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

// The watcher of a test program (see isolate()).
pid_t g_tests = 0;

void forwardSignal(int signal)
{
    if (g_tests > 0)
        ::kill(g_tests, signal);
}

void sleepMs(int ms)
{
    const timespec pause { ms / 1000, (ms % 1000) * 1000000L };
    ::nanosleep(&pause, nullptr);
}

// The processes whose parent is `parent`, from /proc.
QList<pid_t> childrenOf(pid_t parent)
{
    QList<pid_t> children;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return children;
    while (const dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const QList<QByteArray> rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1 && rest.at(1).toLong() == parent)
            children << pid_t(pid);
    }
    ::closedir(proc);
    return children;
}

QString describeProcess(pid_t pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    QByteArray line = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    line.replace('\0', ' ');
    return QStringLiteral("%1 (%2)").arg(pid).arg(QString::fromLocal8Bit(line.trimmed().left(200)));
}

// Reaps the watcher's children until none is left or `ms` milliseconds pass; true when none
// is left.
bool reapChildren(int ms)
{
    for (int waited = 0;; waited += 20) {
        int status = 0;
        pid_t ended;
        while ((ended = ::waitpid(-1, &status, WNOHANG)) > 0) { }
        if (ended < 0 && errno == ECHILD)
            return true;
        if (waited >= ms)
            return false;
        sleepMs(20);
    }
}

// Unmounts, lazily, whatever is still mounted at or under one of `folders`, deepest first.
void unmountUnder(const QStringList& folders)
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return;
    QList<QByteArray> points;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        // Spaces and other bytes of the path come as octal escapes (\040).
        QByteArray point;
        const QByteArray& raw = fields.at(4);
        for (qsizetype i = 0; i < raw.size(); ++i) {
            if (raw.at(i) == '\\' && i + 3 < raw.size()) {
                point += char(raw.mid(i + 1, 3).toInt(nullptr, 8));
                i += 3;
            } else {
                point += raw.at(i);
            }
        }
        for (const QString& folder : folders) {
            const QByteArray bytes = QFile::encodeName(folder);
            if (!folder.isEmpty() && (point == bytes || point.startsWith(bytes + '/')))
                points << point;
        }
    }
    std::sort(points.begin(), points.end(), [](const QByteArray& a, const QByteArray& b) { return a.size() > b.size(); });
    for (const QByteArray& point : points)
        ::umount2(point.constData(), MNT_DETACH);
}

// Runs in the original process once the tests went on in `tests`: waits for them, ends what
// they left, removes their folders and exits as they did.
[[noreturn]] void watch(pid_t tests, const QString& root, const QString& other)
{
    g_tests = tests;
    struct sigaction forward {
    };
    forward.sa_handler = forwardSignal;
    sigemptyset(&forward.sa_mask);
    forward.sa_flags = SA_RESTART;
    for (const int signal : { SIGINT, SIGTERM, SIGHUP, SIGQUIT })
        ::sigaction(signal, &forward, nullptr);
    int status = 0;
    for (;;) {
        // Processes the tests started and left to themselves become the watcher's: reap them.
        const pid_t ended = ::waitpid(-1, &status, 0);
        if (ended == tests)
            break;
        if (ended < 0 && errno != EINTR) {
            status = 1 << 8;
            break;
        }
    }
    g_tests = 0;
    const bool wentWell = WIFEXITED(status) && WEXITSTATUS(status) == 0;

    // What still ends on its own (a server's session whose client went) gets a moment.
    QStringList left;
    if (!reapChildren(3000)) {
        for (const pid_t pid : childrenOf(::getpid()))
            left << describeProcess(pid);
        for (const pid_t pid : childrenOf(::getpid())) {
            ::kill(pid, SIGTERM);
            ::kill(pid, SIGCONT);
        }
        // A server's own children come to the watcher once their parent is gone.
        for (int round = 0; !reapChildren(round == 0 ? 2000 : 500) && round < 40; ++round) {
            for (const pid_t pid : childrenOf(::getpid()))
                ::kill(pid, SIGKILL);
        }
    }
    QStringList folders;
    for (const QString& folder : { root, other }) {
        struct stat st;
        if (folder.isEmpty() || ::lstat(QFile::encodeName(folder).constData(), &st) != 0)
            continue;
        folders << folder;
    }
    if (!folders.isEmpty()) {
        if (::geteuid() == 0)
            unmountUnder(folders);
        for (const QString& folder : std::as_const(folders))
            TestEnvironment::removeTree(folder);
    }
    if (wentWell && (!left.isEmpty() || !folders.isEmpty())) {
        if (!left.isEmpty())
            std::fprintf(stderr, "The test program ended but left these processes running (now stopped):\n  %s\n",
                qPrintable(left.join(QStringLiteral("\n  "))));
        if (!folders.isEmpty())
            std::fprintf(stderr, "The test program ended but left its folders behind (now removed): %s\n",
                qPrintable(folders.join(QStringLiteral(", "))));
        std::fflush(stderr);
        ::_exit(1);
    }
    if (WIFSIGNALED(status)) {
        // Ends as the tests did, so that ctest names it; without a core file of the watcher.
        const rlimit none { 0, 0 };
        ::setrlimit(RLIMIT_CORE, &none);
        ::signal(WTERMSIG(status), SIG_DFL);
        sigset_t mask;
        sigemptyset(&mask);
        sigaddset(&mask, WTERMSIG(status));
        ::sigprocmask(SIG_UNBLOCK, &mask, nullptr);
        ::raise(WTERMSIG(status));
        ::_exit(128 + WTERMSIG(status));
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// Puts the watcher above the tests; returns in the child, which runs them.
void startWatcher(const QString& root, const QString& other)
{
    const pid_t watcher = ::getpid();
    // Every process below the watcher that loses its parent becomes the watcher's child,
    // however far down it was started, and however it detached itself.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::fflush(nullptr);
    const pid_t tests = ::fork();
    if (tests < 0) {
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        return; // no watcher: the tests run as they would without one
    }
    if (tests > 0)
        watch(tests, root, other);
    // The tests go when the watcher goes (killed with the whole tree by ctest, say).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != watcher)
        ::_exit(1);
}

// What QtTest sees as the test object: the same meta-object, whose calls reach the real
// object through qt_metacall() here, where an exception fails the test function it left.
class GuardedTestObject : public QObject
{
public:
    explicit GuardedTestObject(QObject* target)
        : m_target(target)
        , m_meta(*target->metaObject())
    {
        // Without a static call function, QMetaMethod::invoke() goes through qt_metacall().
        m_meta.d.static_metacall = nullptr;
    }
    const QMetaObject* metaObject() const override { return &m_meta; }
    int qt_metacall(QMetaObject::Call call, int id, void** arguments) override
    {
        try {
            return m_target->qt_metacall(call, id, arguments);
        } catch (const std::exception& error) {
            QTest::qFail(qPrintable(QStringLiteral("threw %1: %2").arg(thrownType(), QString::fromUtf8(error.what()))), __FILE__,
                __LINE__);
        } catch (...) {
            QTest::qFail(qPrintable(QStringLiteral("threw %1").arg(thrownType())), __FILE__, __LINE__);
        }
        return -1;
    }

private:
    static QString thrownType()
    {
        const std::type_info* type = abi::__cxa_current_exception_type();
        if (!type)
            return QStringLiteral("an exception");
        int status = 0;
        char* name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
        const QString text = QString::fromLatin1(status == 0 && name ? name : type->name());
        std::free(name);
        return text;
    }

    QObject* m_target;
    QMetaObject m_meta;
};
} // namespace

int TestEnvironment::runTests(QObject* testObject, int argc, char** argv)
{
    GuardedTestObject guarded(testObject);
    return QTest::qExec(&guarded, argc, argv);
}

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
    // A test program, not a helper: its folders are made before the watcher forks, so
    // that the watcher knows what to remove.
    if (outer.isEmpty())
        startWatcher(r, otherVolume());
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
        // is this program's alone, never a fixed name another program could share. A run
        // of the suite may name a folder of its own there.
        QByteArray base = qgetenv("BRIVEL_TEST_SHM_DIR");
        if (base.isEmpty())
            base = "/dev/shm";
        QByteArray pattern = base + "/brivel-test-XXXXXX";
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
