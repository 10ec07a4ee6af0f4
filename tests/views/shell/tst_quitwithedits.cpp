#include "SessionFixture.h"
#include "SshdServer.h"
#include "TestEnvironment.h"

#include "core/sessions/RemoteEditing.h"
#include "core/sessions/RemotePool.h"
#include "core/sessions/RemoteProvider.h"
#include "core/workspace/ShortcutAction.h"
#include "platform/AppPaths.h"
#include "views/shell/MainWindow.h"
#include "views/shell/MenuCommands.h"
#include "views/shell/WindowRouter.h"
#include "views/transfers/QuitGuard.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace SessionFixture;

namespace
{
QMessageBox* question()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    }
    return nullptr;
}

void save(const QString& path, const QByteArray& bytes, qint64 when)
{
    TestEnvironment::writeFile(path, bytes);
    const struct utimbuf times {
        time_t(when), time_t(when)
    };
    ::utime(QFile::encodeName(path).constData(), &times);
}

// Gives up the locks this process holds on the remote edits' folders, as its end would: the
// descriptor of their lock file is pointed at /dev/null, so the number stays valid for its
// owner and the lock goes with the last reference to the file.
void releaseEditLocks()
{
    const QString lockFile = AppPaths::cacheDir() + QStringLiteral("/remote-edit.lock");
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    QVERIFY(null >= 0);
    int released = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
        if (QFile::symLinkTarget(fds.filePath(fd)) == lockFile && ::dup3(null, fd.toInt(), O_CLOEXEC) >= 0)
            ++released;
    }
    ::close(null);
    QVERIFY(released > 0);
}

// The next start is this program started again with `--next-start`: a process of its own,
// as the quit ended the one that held the edit. It prints the copies its purge kept.
std::optional<int> nextStart(int argc, char** argv)
{
    if (argc != 2 || std::strcmp(argv[1], "--next-start") != 0)
        return std::nullopt;
    QCoreApplication app(argc, argv);
    RemoteEditing editing;
    for (const QString& kept : editing.purgeCache())
        std::printf("%s\n", QFile::encodeName(kept).constData());
    return 0;
}
} // namespace

// An edit of a server file that could not be sent (its server stopped) waits in its local
// copy. Quitting asks once; "Esci" quits, in every way of quitting, and a termination signal
// quits without a question; the copy stays for the next start to report.
class QuitWithEditsTest : public QObject
{
    Q_OBJECT
    QString m_local;
    QStringList m_launched;

    // Starts `server`, and an edit of nota.txt in its new folder `name` (`*folder`), whose
    // local copy ends m_launched.
    void edit(SshdServer& server, const QString& name, QString* folder)
    {
        QVERIFY2(server.start(), qPrintable(server.error()));
        QCOMPARE(connectPool(sftpConfig(server)), QString());
        *folder = server.makeDataDir(name);
        save(*folder + QStringLiteral("/nota.txt"), "originale", 1700000000);
        server.giveToUser(*folder);
        RemoteEditing& editing = RemoteEditing::shared();
        editing.launchHook = [this](const QString& local, const QString&) { m_launched.append(local); };
        const qsizetype before = m_launched.size();
        editing.open(sftpConfig(server).endpoint.url(*folder + QStringLiteral("/nota.txt")));
        QTRY_COMPARE_WITH_TIMEOUT(m_launched.size(), before + 1, 20000);
    }

private slots:
    void initTestCase()
    {
        RemoteProvider::install();
        // The program's start: its first window, then the user's edit.
        qputenv("BRIVEL_START_FOLDER", QFile::encodeName(TestEnvironment::makeTempDir(QStringLiteral("start"))));
        QPointer<MainWindow> first(WindowRouter::shared().openMainWindow());
        first->close();
        QTRY_VERIFY(!first);
    }

    // An edit whose upload is under way (here waiting on the question about a change on
    // its server) is an edit not yet on its server, named as such and counted once: the
    // quit question never passes it off as a transfer whose half-done files are lost.
    void anEditBeingSentIsNamedAsAnEdit()
    {
        SshdServer server;
        QString folder;
        edit(server, QStringLiteral("invio"), &folder);
        QVERIFY(!QTest::currentTestFailed());
        const QString local = m_launched.last();
        RemoteEditing& editing = RemoteEditing::shared();
        std::function<void(bool)> answer;
        editing.askOverwrite = [&answer](const QString&, std::function<void(bool)> reply) { answer = std::move(reply); };
        save(folder + QStringLiteral("/nota.txt"), "cambiata sul server", 1800000000);
        save(local, "in invio", 1700000100);
        QTRY_VERIFY_WITH_TIMEOUT(bool(answer), 20000);
        QCOMPARE(editing.uploadingEdits(), 1);
        QCOMPARE(editing.waitingEdits(), 1);
        QCOMPARE(QuitGuard::jobsThatWouldEnd(), 1);

        bool quit = false;
        QuitGuard::confirm(nullptr, [&quit] { quit = true; });
        QTRY_VERIFY(question());
        QCOMPARE(question()->text(), QStringLiteral("C'è una modifica non ancora inviata al server."));
        QCOMPARE(question()->informativeText(),
            QStringLiteral("L'invio in corso verrà interrotto. La modifica non inviata resta nella sua copia locale e viene "
                           "segnalata al prossimo avvio."));
        for (QAbstractButton* button : question()->buttons()) {
            if (button->text() == QLatin1String("Annulla"))
                button->click();
        }
        QTRY_COMPARE(question(), nullptr);
        QVERIFY(!quit);
        answer(false);
        QTRY_COMPARE_WITH_TIMEOUT(editing.uploadingEdits(), 0, 20000);
        editing.askOverwrite = {};
        editing.stop(editing.sessions().first().id);
        RemotePool::shared().disconnect(sftpConfig(server).endpoint);
        QCOMPARE(editing.waitingEdits(), 0);
    }

    // The edit of the tests below: its server stops before it is sent.
    void anEditWaitsOnAStoppedServer()
    {
        SshdServer server;
        QString folder;
        edit(server, QStringLiteral("quit"), &folder);
        QVERIFY(!QTest::currentTestFailed());
        RemoteEditing& editing = RemoteEditing::shared();
        m_local = m_launched.last();
        killConnections(pid_t(server.pid()));
        server.stop();
        save(m_local, "scritta a server fermo", 1700000100);
        QTRY_VERIFY_WITH_TIMEOUT(!editing.sessions().isEmpty() && editing.sessions().first().failures >= 1, 30000);
        QCOMPARE(editing.waitingEdits(), 1);
    }

    void quittingEnds_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Esci") << "quit";
        QTest::newRow("closing the last window") << "close";
        QTest::newRow("closing its last tab") << "tab";
        QTest::newRow("termination signal") << "signal";
    }
    void quittingEnds()
    {
        QFETCH(QString, how);
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && !w->parentWidget())
                w->hide(); // only the window below keeps the program open
        }
        QPointer<MainWindow> window(WindowRouter::shared().openMainWindow());
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QCOMPARE(QuitGuard::jobsThatWouldEnd(), 1);

        if (how == "quit")
            MenuCommands::shared().quitAction()->trigger();
        else if (how == "close")
            window->close();
        else if (how == "tab")
            MenuCommands::shared().action(ShortcutAction::closeTab)->trigger();
        else
            QuitGuard::quitNow(); // what SIGTERM and SIGINT run
        if (how != "signal") {
            QTRY_VERIFY(question());
            QCOMPARE(question()->text(), QStringLiteral("C'è una modifica non ancora inviata al server."));
            QAbstractButton* quit = nullptr;
            for (QAbstractButton* button : question()->buttons()) {
                if (button->text() == QLatin1String("Esci"))
                    quit = button;
            }
            QVERIFY(quit);
            quit->click();
        }
        // The window closes; nothing asks again.
        QTRY_VERIFY(!window || !window->isVisible());
        QCOMPARE(question(), nullptr);
        QVERIFY(!QuitGuard::isQuitting());
        // The edit still waits in its copy.
        QCOMPARE(RemoteEditing::shared().waitingEdits(), 1);
        QFile copy(m_local);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), QByteArray("scritta a server fermo"));
    }

    // What the next start finds: the copy, kept and reported.
    void theCopyIsReportedAtTheNextStart()
    {
        // The quit has ended this program's part; what its end would do is give up the lock it
        // held on the edit's folder, which lives as long as its descriptor does.
        releaseEditLocks();
        QProcess next;
        next.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--next-start") });
        QVERIFY(next.waitForFinished(60000));
        QCOMPARE(next.exitCode(), 0);

        QCOMPARE(QString::fromLocal8Bit(next.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
            QStringList { m_local });
        QVERIFY(QFile::exists(m_local));
    }
};

BRIVEL_TEST_WIDGETS_MAIN_CHILD(QuitWithEditsTest, nextStart)
#include "tst_quitwithedits.moc"
