#pragma once

#include <QString>
#include <QStringList>
#include <QtTest/QtTest>

#include <memory>
#include <optional>

class QImage;
class QProcess;

// Gives a test process a private HOME, XDG folders (config, data, cache, runtime) and
// temporary folder (TMPDIR) before Qt starts, so no test reads or writes the user's real
// files, and nothing a test looks at can be changed by another test program running beside
// it. The folders live in one temporary root that is removed when the process ends.
//
// A test program (not a helper a test starts) runs under a watcher: isolate() forks, the
// tests go on in the child, and the original process waits for it. Whatever ends the tests
// (a crash, std::terminate, SIGKILL), the watcher then ends every process they left (the
// servers the tests started, and what those started: it adopts them all), removes the
// folders, and exits as the tests did. A program that ended well but left a process
// running or a folder behind fails, naming it.
namespace TestEnvironment
{
void isolate();
bool isIsolated(); // isolate() has run in this process, or in the test that started it
QString root(); // the private root folder
QString makeTempDir(const QString& prefix = QStringLiteral("dir")); // a fresh folder under root()
// A folder of this program's own on another file system than root() (in /dev/shm), removed
// with the root; empty where the machine has no /dev/shm.
QString otherVolume();
QString sourceDir(); // the project's source tree
QString buildDir(); // the build tree (screenshots go there)
// Saves `image` as screenshots/`name` under buildDir() when BRIVEL_SCREENSHOTS is set, for
// a person to look at; does nothing otherwise. Fails the test when it can't save.
void saveScreenshot(const QImage& image, const QString& name);
bool isRoot(); // running as root: permissions are ignored
// Runs a program as the unprivileged user "nobody" (setpriv), for permission failures.
QStringList asUnprivileged(const QString& program, const QStringList& arguments);
// Sets or clears the immutable attribute of a file or folder: such an item cannot be
// renamed, changed or removed, even by root. False where the volume or user cannot.
bool setImmutable(const QString& path, bool on);
// Removes a folder with everything inside it, by the bytes of the names (QDir passes over
// names that are not UTF-8), opening closed folders and clearing immutable flags on the
// way; it never enters another file system mounted inside.
void removeTree(const QString& path);
// A TCP port on 127.0.0.1 that nothing listens on right now, outside the range of the
// ports outgoing connections get.
quint16 freePort();
// The SHA-256 fingerprint of the PEM certificate at `path` as `openssl x509 -fingerprint
// -sha256` prints it ("AB:CD:…", after its "="); empty when openssl fails.
QString certificateFingerprint(const QString& path);
// Writes `bytes` to `path`, creating folders; fails the test on error.
void writeFile(const QString& path, const QByteArray& bytes);
// Reads the merged output of a started server into `log` until it holds `marker`; false
// when the process ends or `ms` milliseconds pass first.
bool waitForOutput(QProcess& process, QByteArray& log, const QByteArray& marker, int ms);
// Asks a server to end (SIGTERM to its own pid), kills it if it is still there after 15 s,
// and lets it go.
void stopProcess(std::unique_ptr<QProcess>& process);
// Runs the tests of `testObject` as QTest::qExec does, except that an exception a test
// function throws fails that test function alone (QtTest would end the whole program,
// without the clean-up of its fixtures).
int runTests(QObject* testObject, int argc, char** argv);
} // namespace TestEnvironment

// The tests of a program run in an isolated environment, under an application of
// `AppType`. A program that is also a helper its tests start (often as another user) names
// a `child(argc, argv)` function, which runs first, before isolation and before any
// application exists: it returns the helper's exit code when the arguments ask for the
// helper, std::nullopt otherwise. A helper isolates itself when it needs to.
#define BRIVEL_TEST_MAIN_WITH_CHILD(AppType, TestObject, child)                                                                  \
    int main(int argc, char** argv)                                                                                              \
    {                                                                                                                            \
        if (const std::optional<int> code = child(argc, argv))                                                                   \
            return *code;                                                                                                        \
        TestEnvironment::isolate();                                                                                              \
        AppType app(argc, argv);                                                                                                 \
        TestObject tc;                                                                                                           \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                               \
        return TestEnvironment::runTests(&tc, argc, argv);                                                                       \
    }
#define BRIVEL_TEST_MAIN_WITH(AppType, TestObject) BRIVEL_TEST_MAIN_WITH_CHILD(AppType, TestObject, TestEnvironment::noChild)

namespace TestEnvironment
{
inline std::optional<int> noChild(int, char**)
{
    return std::nullopt;
}
} // namespace TestEnvironment

// Core and platform tests: no GUI at all.
#define BRIVEL_TEST_MAIN(TestObject) BRIVEL_TEST_MAIN_WITH(QCoreApplication, TestObject)
#define BRIVEL_TEST_MAIN_CHILD(TestObject, child) BRIVEL_TEST_MAIN_WITH_CHILD(QCoreApplication, TestObject, child)
// Models that need QtGui (icons, images, clipboard) without widgets.
#define BRIVEL_TEST_GUI_MAIN(TestObject) BRIVEL_TEST_MAIN_WITH(QGuiApplication, TestObject)
#define BRIVEL_TEST_GUI_MAIN_CHILD(TestObject, child) BRIVEL_TEST_MAIN_WITH_CHILD(QGuiApplication, TestObject, child)
// Views (offscreen).
#define BRIVEL_TEST_WIDGETS_MAIN(TestObject) BRIVEL_TEST_MAIN_WITH(QApplication, TestObject)
#define BRIVEL_TEST_WIDGETS_MAIN_CHILD(TestObject, child) BRIVEL_TEST_MAIN_WITH_CHILD(QApplication, TestObject, child)
