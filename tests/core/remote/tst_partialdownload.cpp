#include "TestEnvironment.h"

#include "core/remote/RemoteError.h"
#include "core/remote/RemotePaths.h"
#include "core/transfers/TransferWorker.h"
#include "platform/FileOps.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
// The one close() to fail: of a descriptor open on the file this path names, once.
char g_armedPath[4096];
std::atomic<bool> g_armed { false };
// What another program does in the instant between the failed close and the clean-up.
std::function<void()> g_meanwhile;
} // namespace

// Every close() of this process comes here (the program's own definition wins over the C
// library's): the armed one closes, then fails as a network file system reports a write
// that failed late.
extern "C" int close(int fd)
{
    struct stat open {
    };
    struct stat named {
    };
    if (g_armed.load() && ::fstat(fd, &open) == 0 && S_ISREG(open.st_mode) && ::stat(g_armedPath, &named) == 0
        && open.st_dev == named.st_dev && open.st_ino == named.st_ino && g_armed.exchange(false)) {
        ::syscall(SYS_close, fd);
        if (g_meanwhile)
            g_meanwhile();
        errno = EIO;
        return -1;
    }
    return int(::syscall(SYS_close, fd));
}

// A download whose file could not be closed once placed gives its name up again, but
// only while the name still holds that file: one another program put there meanwhile
// stays.
class PartialDownloadTest : public QObject
{
    Q_OBJECT
private slots:
    void cleanup()
    {
        g_armed = false;
        g_meanwhile = nullptr;
        TransferWorker::setUnnamedFiles(true);
    }

    void failedCloseRemovesOnlyItsOwnFile_data()
    {
        QTest::addColumn<bool>("unnamed");
        QTest::addColumn<bool>("replaced");
        // clang-format off
        QTest::newRow("unnamed file") << true << false;
        QTest::newRow("unnamed file, name taken meanwhile") << true << true;
        QTest::newRow("hidden name") << false << false;
        QTest::newRow("hidden name, name taken meanwhile") << false << true;
        // clang-format on
    }
    void failedCloseRemovesOnlyItsOwnFile()
    {
        QFETCH(bool, unnamed);
        QFETCH(bool, replaced);
        TransferWorker::setUnnamedFiles(unnamed);
        const QString folder = TestEnvironment::makeTempDir();
        const QString target = folder + "/a.bin";
        const QByteArray armed = QFile::encodeName(target);
        std::memcpy(g_armedPath, armed.constData(), size_t(armed.size()) + 1);
        if (replaced) {
            g_meanwhile = [folder, target] {
                TestEnvironment::writeFile(folder + "/altro", "di un altro");
                QFile::remove(target);
                QFile::rename(folder + "/altro", target);
            };
        }
        QString error;
        try {
            PartialDownload part(target);
            QCOMPARE(::write(part.fd(), "scaricato", 9), ssize_t(9));
            g_armed = true;
            part.commit();
        } catch (const RemoteError& e) {
            error = e.message();
        }
        QVERIFY(!g_armed); // the close did fail
        QCOMPARE(error, QStringLiteral("Impossibile salvare «a.bin»: ") + FileOps::errorText(EIO));
        const QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        QCOMPARE(left, replaced ? QStringList { "a.bin" } : QStringList());
        if (replaced) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("di un altro"));
        }
    }
};

BRIVEL_TEST_MAIN(PartialDownloadTest)
#include "tst_partialdownload.moc"
