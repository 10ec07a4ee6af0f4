#include "ApacheDavServer.h"
#include "SessionFixture.h"
#include "SshdServer.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

#include "core/files/FileBrowserModel.h"
#include "core/sessions/RemoteEditing.h"
#include "core/sessions/RemoteProvider.h"
#include "core/shares/NetworkShareStore.h"
#include "core/transfers/TransferQueue.h"

#include <QGuiApplication>

#include <sys/stat.h>
#include <utime.h>

using namespace SessionFixture;

namespace
{
using TestFiles::readFile;

// Writes as an editor saves, with an explicit modification time (seconds since the epoch).
void save(const QString& path, const QByteArray& bytes, qint64 when)
{
    TestEnvironment::writeFile(path, bytes);
    const struct utimbuf times {
        time_t(when), time_t(when)
    };
    ::utime(QFile::encodeName(path).constData(), &times);
}

// No job of the queue has ended failed and stayed: an edit shows its uploads in its own row.
bool noFailedRows()
{
    const auto& jobs = TransferQueue::shared().jobs();
    return std::none_of(jobs.cbegin(), jobs.cend(),
        [](const std::shared_ptr<TransferJob>& job) { return job->state().value == TransferJob::State::failed; });
}

int mode(const QString& path)
{
    struct stat st {
    };
    ::stat(QFile::encodeName(path).constData(), &st);
    return int(st.st_mode & 07777);
}
} // namespace

// Editing server files through watched local copies, against SFTP and WebDAV.
class TestRemoteEditing : public QObject
{
    Q_OBJECT
    SshdServer m_sftp;
    ApacheDavServer m_dav;
    RemoteEndpoint m_davEndpoint;

private slots:
    void initTestCase()
    {
        RemoteProvider::install();
        QVERIFY2(m_sftp.start(), qPrintable(m_sftp.error()));
        QVERIFY2(m_dav.start(), qPrintable(m_dav.error()));
        QCOMPARE(connectPool(sftpConfig(m_sftp)), QString());
        RemoteConfig dav;
        dav.endpoint = RemoteEndpoint { QStringLiteral("dav"), m_dav.user(), QStringLiteral("127.0.0.1"), m_dav.httpPort() };
        dav.secret = m_dav.password();
        QCOMPARE(offThread([dav] { RemotePool::shared().connect(dav, QStringLiteral("/dav")); }), QString());
        m_davEndpoint = dav.endpoint;
        // The SSH server is a saved connection with a name; the WebDAV one is not saved.
        NetworkShareStore::installWorkspaceHooks();
        NetworkShare saved;
        saved.name = QStringLiteral("Server di prova");
        saved.proto = NetworkShare::Proto::sftp;
        saved.host = m_sftp.host();
        saved.port = m_sftp.port();
        saved.user = m_sftp.user().name;
        NetworkShareStore::shared().save(saved);
    }
    void cleanupTestCase() { RemotePool::shared().disconnectAll(); }

    void editorSavesTwiceWithAServerChangeBetween_data()
    {
        QTest::addColumn<QString>("server");
        QTest::newRow("sftp") << QStringLiteral("sftp");
        QTest::newRow("webdav") << QStringLiteral("dav");
    }
    void editorSavesTwiceWithAServerChangeBetween()
    {
        QFETCH(QString, server);
        const QString name = QStringLiteral("nota %1.txt").arg(QDateTime::currentMSecsSinceEpoch());
        QString onServer;
        QUrl remote;
        std::function<void()> handOver;
        QString serverName; // as the user knows the server
        if (server == QLatin1String("sftp")) {
            const QString folder
                = m_sftp.makeDataDir(QStringLiteral("edit") + QString::number(QDateTime::currentMSecsSinceEpoch()));
            onServer = folder + QLatin1Char('/') + name;
            remote = sftpConfig(m_sftp).endpoint.url(onServer);
            handOver = [this, folder] { m_sftp.giveToUser(folder); };
            serverName = QStringLiteral("Server di prova");
        } else {
            onServer = m_dav.dataDir() + QLatin1Char('/') + name;
            remote = m_davEndpoint.url(QStringLiteral("/dav/") + name);
            handOver = [this] { m_dav.handOver(); };
            serverName = QStringLiteral("%1@127.0.0.1:%2").arg(m_dav.user()).arg(m_dav.httpPort());
        }
        save(onServer, "originale", 1700000000);
        handOver();

        RemoteEditing editing;
        QStringList launched;
        editing.launchHook = [&launched](const QString& local, const QString&) { launched.append(local); };
        QStringList asked;
        bool overwrite = false;
        editing.askOverwrite = [&](const QString& file, std::function<void(bool)> answer) {
            asked.append(file);
            answer(overwrite);
        };
        // Every stop of a session with unsent edits asks; the answer keeps the session.
        int discardAsked = 0;
        editing.askDiscard = [&discardAsked](const QString&, std::function<void(bool)> answer) {
            ++discardAsked;
            answer(false);
        };
        editing.open(remote);
        QTRY_COMPARE_WITH_TIMEOUT(launched.size(), 1, 20000);
        const QString local = launched.first();
        QCOMPARE(QFileInfo(local).fileName(), name);
        QCOMPARE(readFile(local), QByteArray("originale"));
        QCOMPARE(mode(QFileInfo(local).absolutePath()), 0700);
        QCOMPARE(mode(RemoteEditing::cacheRoot()), 0700);
        QCOMPARE(editing.sessions().size(), 1);

        // The first save goes to the server once it has settled.
        save(local, "prima modifica", 1700000100);
        QTRY_COMPARE_WITH_TIMEOUT(readFile(onServer), QByteArray("prima modifica"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(editing.sessions().first().status, RemoteEditing::Session::Status::watching, 20000);
        QVERIFY(asked.isEmpty());

        // Someone changes the file on the server; the user keeps that change.
        save(onServer, "dal server", 1800000000);
        handOver();
        save(local, "seconda modifica", 1700000200);
        QTRY_COMPARE_WITH_TIMEOUT(asked, QStringList { name }, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(editing.sessions().first().status, RemoteEditing::Session::Status::skipped, 20000);
        QCOMPARE(readFile(onServer), QByteArray("dal server"));
        QVERIFY(noFailedRows());
        // "Non inviare" sent nothing: the declined edit is as unsent as any other. Stopping
        // asks, quitting counts it, and it is not offered again until the next save.
        QCOMPARE(editing.waitingEdits(), 1);
        editing.requestStop(editing.sessions().first().id);
        QCOMPARE(discardAsked, 1);
        QCOMPARE(editing.sessions().size(), 1);
        QCOMPARE(readFile(local), QByteArray("seconda modifica"));
        editing.tick();
        editing.tick();
        QCOMPARE(editing.sessions().first().status, RemoteEditing::Session::Status::skipped);
        QCOMPARE(asked.size(), 1);

        // The next save is asked about again, and sent when the user says so.
        overwrite = true;
        save(local, "terza modifica", 1700000300);
        QTRY_COMPARE_WITH_TIMEOUT(readFile(onServer), QByteArray("terza modifica"), 20000);
        QCOMPARE(asked.size(), 2);

        // Opening it again launches the same copy without a download.
        editing.open(remote);
        QCOMPARE(launched, (QStringList { local, local }));

        // Unsent edits: stopping asks, and "no" keeps the session.
        QTRY_COMPARE_WITH_TIMEOUT(editing.sessions().first().status, RemoteEditing::Session::Status::watching, 20000);
        QCOMPARE(editing.waitingEdits(), 0);
        // A pane on the server's folder: "Disconnetti" takes it home, saying why (naming the
        // server as the user saved it), with no error to dismiss.
        const QUrl folderURL = remote.adjusted(QUrl::RemoveFilename);
        FileBrowserModel pane(folderURL);
        QTRY_VERIFY_WITH_TIMEOUT(!pane.isLoading() && !pane.items().isEmpty(), 20000);
        RemotePool::shared().disconnect(*RemoteEndpoint::fromUrl(remote));
        QTRY_COMPARE_WITH_TIMEOUT(pane.currentURL(), QUrl::fromLocalFile(QDir::homePath()), 20000);
        QVERIFY2(pane.statusText().endsWith(QStringLiteral(" · La connessione con «%1» è stata chiusa.").arg(serverName)),
            qPrintable(pane.statusText()));
        QCOMPARE(pane.errorMessage(), QString());
        save(local, "mai inviata", 1700000400);
        QTRY_COMPARE_WITH_TIMEOUT(editing.sessions().first().status, RemoteEditing::Session::Status::failed, 20000);
        QCOMPARE(editing.sessions().first().message, QStringLiteral("Invio non riuscito: vedi il registro delle attività"));
        QVERIFY(noFailedRows());
        QCOMPARE(editing.waitingEdits(), 1);
        editing.requestStop(editing.sessions().first().id);
        QCOMPARE(discardAsked, 2);
        QCOMPARE(editing.sessions().size(), 1);
        QVERIFY(QFile::exists(local));
        editing.stop(editing.sessions().first().id);
        QVERIFY(editing.sessions().isEmpty());
        QVERIFY(!QFileInfo::exists(QFileInfo(local).absolutePath()));
        TransferQueue::shared().waitForIdle();
        for (const auto& job : QList(TransferQueue::shared().jobs()))
            TransferQueue::shared().dismiss(job);
        // Connected again for the next row.
        if (server == QLatin1String("sftp"))
            QCOMPARE(connectPool(sftpConfig(m_sftp)), QString());
        else {
            RemoteConfig dav;
            dav.endpoint = m_davEndpoint;
            dav.secret = m_dav.password();
            QCOMPARE(offThread([dav] { RemotePool::shared().connect(dav, QStringLiteral("/dav")); }), QString());
        }
    }

    // A file that is a symbolic link on the server (link.sh → real.sh): the edit goes into
    // the link's target, and the link stays a link.
    void saveBackThroughALinkKeepsTheLink()
    {
        const QString folder = m_sftp.makeDataDir(QStringLiteral("link") + QString::number(QDateTime::currentMSecsSinceEpoch()));
        save(folder + QStringLiteral("/real.sh"), "echo vecchio", 1700000000);
        QVERIFY(QFile::link(QStringLiteral("real.sh"), folder + QStringLiteral("/link.sh")));
        m_sftp.giveToUser(folder);
        RemoteEditing editing;
        QStringList launched;
        editing.launchHook = [&launched](const QString& local, const QString&) { launched.append(local); };
        editing.open(sftpConfig(m_sftp).endpoint.url(folder + QStringLiteral("/link.sh")));
        QTRY_COMPARE_WITH_TIMEOUT(launched.size(), 1, 20000);
        QCOMPARE(readFile(launched.first()), QByteArray("echo vecchio"));
        save(launched.first(), "echo nuovo", 1700000100);
        QTRY_COMPARE_WITH_TIMEOUT(readFile(folder + QStringLiteral("/real.sh")), QByteArray("echo nuovo"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(editing.sessions().first().status, RemoteEditing::Session::Status::watching, 20000);
        QVERIFY(QFileInfo(folder + QStringLiteral("/link.sh")).isSymLink());
        QCOMPARE(QFile::symLinkTarget(folder + QStringLiteral("/link.sh")), folder + QStringLiteral("/real.sh"));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            (QStringList { QStringLiteral("link.sh"), QStringLiteral("real.sh") }));
        editing.stop(editing.sessions().first().id);
        TransferQueue::shared().waitForIdle();
        for (const auto& job : QList(TransferQueue::shared().jobs()))
            TransferQueue::shared().dismiss(job);
    }

    // The server stops while an edit waits to be sent: the retries fail quietly (the edit's
    // row shows the latest, no failed job rows stay, a pane on that server shows no error),
    // quitting would count the edit, and once the server is back the edit gets there.
    void retriesAgainstAStoppedServerStayQuiet()
    {
        SshdServer server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        QCOMPARE(connectPool(sftpConfig(server)), QString());
        const QString folder = server.makeDataDir(QStringLiteral("fermo"));
        save(folder + QStringLiteral("/nota.txt"), "originale", 1700000000);
        server.giveToUser(folder);
        const QUrl remote = sftpConfig(server).endpoint.url(folder + QStringLiteral("/nota.txt"));
        RemoteEditing editing;
        QStringList launched;
        editing.launchHook = [&launched](const QString& local, const QString&) { launched.append(local); };
        editing.open(remote);
        QTRY_COMPARE_WITH_TIMEOUT(launched.size(), 1, 20000);
        FileBrowserModel pane(remote.adjusted(QUrl::RemoveFilename));
        QTRY_VERIFY_WITH_TIMEOUT(!pane.isLoading() && !pane.items().isEmpty(), 20000);
        const int shown = int(pane.items().size());

        killConnections(pid_t(server.pid()));
        server.stop();
        save(launched.first(), "scritta a server fermo", 1700000100);
        QTRY_VERIFY_WITH_TIMEOUT(editing.sessions().first().failures >= 2, 30000);
        QCOMPARE(editing.sessions().first().status, RemoteEditing::Session::Status::failed);
        QVERIFY(noFailedRows());
        QCOMPARE(editing.waitingEdits(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!pane.isLoading(), 20000);
        QCOMPARE(pane.errorMessage(), QString());
        QCOMPARE(pane.currentURL(), remote.adjusted(QUrl::RemoveFilename));
        QCOMPARE(int(pane.items().size()), shown);
        QVERIFY2(pane.statusText().contains(QStringLiteral(" · Cartella non aggiornata: ")), qPrintable(pane.statusText()));

        QVERIFY2(server.restart(), qPrintable(server.error()));
        QTRY_COMPARE_WITH_TIMEOUT(readFile(folder + QStringLiteral("/nota.txt")), QByteArray("scritta a server fermo"), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(editing.sessions().first().status, RemoteEditing::Session::Status::watching, 20000);
        QCOMPARE(editing.waitingEdits(), 0);
        QVERIFY(noFailedRows());
        // The successful upload ends the pane's staleness with its own refresh.
        QTRY_VERIFY_WITH_TIMEOUT(!pane.statusText().contains(QStringLiteral("Cartella non aggiornata")), 20000);
        QCOMPARE(pane.errorMessage(), QString());
        editing.stop(editing.sessions().first().id);
        RemotePool::shared().disconnect(sftpConfig(server).endpoint);
        TransferQueue::shared().waitForIdle();
        for (const auto& job : QList(TransferQueue::shared().jobs()))
            TransferQueue::shared().dismiss(job);
    }

    void failingUploadsBackOff_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("seconds");
        QTest::newRow("none") << 0 << 0;
        QTest::newRow("first") << 1 << 2;
        QTest::newRow("second") << 2 << 4;
        QTest::newRow("fifth") << 5 << 32;
        QTest::newRow("eighth") << 8 << 300;
        QTest::newRow("many") << 40 << 300;
    }
    void failingUploadsBackOff()
    {
        QFETCH(int, failures);
        QFETCH(int, seconds);
        QCOMPARE(RemoteEditing::backoffSeconds(failures), seconds);
    }

    void purgeKeepsUnsentEdits()
    {
        const QString root = RemoteEditing::cacheRoot();
        RemoteEditing first;
        first.purgeCache();
        // A copy left as it was downloaded, and one edited after its download.
        auto makeCopy = [&root](const QString& folder, const QString& name, qint64 downloaded, qint64 now) {
            QDir().mkpath(root + "/" + folder);
            save(root + "/" + folder + "/" + name, "x", now);
            TestEnvironment::writeFile(root + "/" + folder + "/.brivel-edit.json",
                QStringLiteral("{\"name\":\"%1\",\"modified\":%2,\"size\":1}").arg(name).arg(downloaded * 1000).toUtf8());
        };
        makeCopy("A", "intatto.txt", 1700000000, 1700000000);
        makeCopy("B", "modificato.txt", 1700000000, 1700000500);
        QDir().mkpath(root + "/C"); // no record: a leftover
        RemoteEditing next;
        QCOMPARE(next.purgeCache(), QStringList { root + "/B/modificato.txt" });
        QCOMPARE(next.keptCopies(), QStringList { root + "/B/modificato.txt" });
        QVERIFY(!QFileInfo::exists(root + "/A"));
        QVERIFY(!QFileInfo::exists(root + "/C"));
        QVERIFY(QFileInfo::exists(root + "/B/modificato.txt"));
        QVERIFY(next.purgeCache().isEmpty()); // once per run
    }
};

BRIVEL_TEST_MAIN_WITH(QGuiApplication, TestRemoteEditing)
#include "tst_remoteediting.moc"
