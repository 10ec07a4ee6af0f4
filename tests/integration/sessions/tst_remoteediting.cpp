#include "ApacheDavServer.h"
#include "ProftpdServer.h"
#include "ReplaceSteps.h"
#include "S3rverServer.h"
#include "SessionFixture.h"
#include "SshdServer.h"
#include "TcpRelay.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

#include "core/base/MadeFiles.h"
#include "core/files/FileBrowserModel.h"
#include "core/remote/S3Client.h"
#include "core/sessions/RemoteEditing.h"
#include "core/sessions/RemotePool.h"
#include "core/sessions/RemoteProvider.h"
#include "core/shares/NetworkShareStore.h"
#include "core/transfers/TransferQueue.h"

#include <QCryptographicHash>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QStandardPaths>

#include <atomic>
#include <fcntl.h>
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

// Writes the file as another program on the server does, in place, and gives it back the
// modification time it had to the nanosecond (rsync -t, cp -p, an extraction), or `later`
// seconds after it. Any thread.
bool rewrite(const QString& path, const QByteArray& bytes, int later)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {
    };
    if (::stat(name.constData(), &st) != 0)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    struct timespec times[2] = { st.st_atim, st.st_mtim };
    times[1].tv_sec += later;
    return ::utimensat(AT_FDCWD, name.constData(), times, 0) == 0;
}

int mode(const QString& path)
{
    struct stat st {
    };
    ::stat(QFile::encodeName(path).constData(), &st);
    return int(st.st_mode & 07777);
}
} // namespace

// Editing server files through watched local copies, against SFTP, FTP, WebDAV and S3.
class TestRemoteEditing : public QObject
{
    Q_OBJECT
    SshdServer m_sftp;
    ApacheDavServer m_dav;
    ProftpdServer m_ftp;
    S3rverServer m_s3;
    RemoteEndpoint m_davEndpoint;

    // A file of the test on one of the servers, seen from both sides.
    struct ServerFile {
        QString kind;
        RemoteConfig config;
        QUrl url;
        QString disk; // where the server keeps its content on this computer

        QByteArray content() const { return readFile(disk); }
        // Another writer changes it: in place, keeping its date or dating it `later` seconds
        // after it. On S3 the server keeps the object's tag beside it, which the writer
        // updates as the server would. Any thread.
        bool changeOnServer(const QByteArray& bytes, int later = 0) const
        {
            if (!rewrite(disk, bytes, later))
                return false;
            if (kind != QLatin1String("s3"))
                return true;
            QFile tag(disk + QStringLiteral(".md5"));
            return tag.open(QIODevice::WriteOnly | QIODevice::Truncate)
                && tag.write(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()) == 32;
        }
    };

    RemoteConfig configOf(const QString& kind) const
    {
        RemoteConfig config;
        if (kind == QLatin1String("sftp")) {
            config = sftpConfig(m_sftp);
        } else if (kind == QLatin1String("ftp")) {
            config.endpoint = RemoteEndpoint { QStringLiteral("ftp"), m_ftp.user().name, m_ftp.host(), m_ftp.port() };
            config.secret = m_ftp.user().password;
        } else if (kind == QLatin1String("webdav")) {
            config.endpoint = m_davEndpoint;
            config.secret = m_dav.password();
        } else {
            config.endpoint = RemoteEndpoint { QStringLiteral("s3"), m_s3.accessKey(), m_s3.host(), m_s3.port() };
            config.secret = m_s3.secretKey();
            config.region = m_s3.region();
            config.secure = false;
        }
        return config;
    }

    // A new file on the server of `kind` holding `bytes`, dated 1700000000 where the test
    // can set the date.
    ServerFile serverFile(const QString& kind, const QByteArray& bytes)
    {
        const QString name = QStringLiteral("modifica-%1.txt").arg(QDateTime::currentMSecsSinceEpoch());
        ServerFile file;
        file.kind = kind;
        file.config = configOf(kind);
        QString path;
        if (kind == QLatin1String("sftp")) {
            path = file.disk = m_sftp.makeDataDir(QStringLiteral("cambi")) + QLatin1Char('/') + name;
            save(file.disk, bytes, 1700000000);
            m_sftp.giveToUser(file.disk);
        } else if (kind == QLatin1String("ftp")) {
            path = QLatin1Char('/') + name; // the account is shut inside the served folder
            file.disk = m_ftp.dataDir() + path;
            save(file.disk, bytes, 1700000000);
            m_ftp.giveToUser(file.disk);
        } else if (kind == QLatin1String("webdav")) {
            path = m_dav.basePath() + QLatin1Char('/') + name;
            file.disk = m_dav.dataDir() + QLatin1Char('/') + name;
            save(file.disk, bytes, 1700000000);
            m_dav.handOver();
        } else {
            // Objects exist only through the server's own requests; it keeps each as
            // "<key>._S3rver_object".
            path = QStringLiteral("/secchio/") + name;
            file.disk = m_s3.dataDir() + path + QStringLiteral("._S3rver_object");
            const QString local = TestEnvironment::makeTempDir() + QLatin1Char('/') + name;
            TestEnvironment::writeFile(local, bytes);
            S3Client s3(file.config);
            s3.upload(local, path, QString(), {}, RemoteClient::WriteMode::replace);
            s3.close();
        }
        file.url = file.config.endpoint.url(path);
        return file;
    }

    // The copies `editing` launches go to `launched`, the names it asks about to `asked`,
    // and every question is answered "no".
    static void recordAndDecline(RemoteEditing& editing, QStringList* launched, QStringList* asked)
    {
        editing.launchHook = [launched](const QString& local, const QString&) { launched->append(local); };
        editing.askOverwrite = [asked](const QString& about, std::function<void(bool)> answer) {
            asked->append(about);
            answer(false);
        };
    }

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
        QVERIFY2(m_ftp.start(), qPrintable(m_ftp.error()));
        QVERIFY2(m_s3.start({ QStringLiteral("secchio") }), qPrintable(m_s3.error()));
        QCOMPARE(connectPool(configOf(QStringLiteral("ftp"))), QString());
        QCOMPARE(connectPool(configOf(QStringLiteral("s3"))), QString());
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
    // Jobs end and leave the panel 3 s later: each test looks only at its own.
    void cleanup()
    {
        MadeFiles::setSweepHook({});
        TransferQueue::shared().waitForIdle();
        for (const auto& job : QList(TransferQueue::shared().jobs()))
            TransferQueue::shared().dismiss(job);
    }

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

    // An upload whose replacement on the server was cut between two steps, and that the
    // next connection finished, left the edit's own content under the name: the retry takes
    // it for ours (the very file the upload wrote, of the size it sent) and asks nothing.
    // A file that changed after that is another writer's, and is asked about.
    void finishedReplaceOfOursIsNotAskedAbout_data()
    {
        QTest::addColumn<bool>("changedAfter");
        QTest::newRow("ours") << false;
        QTest::newRow("another file took the name") << true;
    }
    void finishedReplaceOfOursIsNotAskedAbout()
    {
        QFETCH(bool, changedAfter);
        TcpRelay relay(quint16(m_sftp.port()));
        QVERIFY(relay.start());
        RemoteConfig config = sftpConfig(m_sftp);
        config.endpoint.port = relay.port();
        QCOMPARE(connectPool(config), QString());
        const QString folder = m_sftp.makeDataDir(QStringLiteral("tagliata"));
        const QString disk = folder + QStringLiteral("/nota.txt");
        save(disk, "originale", 1700000000);
        m_sftp.giveToUser(folder);
        RemoteEditing editing;
        QStringList launched;
        QStringList asked;
        recordAndDecline(editing, &launched, &asked);
        editing.open(config.endpoint.url(disk));
        QTRY_COMPARE_WITH_TIMEOUT(launched.size(), 1, 20000);
        {
            // The connection dies once the original went aside, before the new content took
            // the name: the record of the replacement waits for the next connection.
            const ReplaceSteps::AtStep stop(RemoteClient::ReplaceStep::setAside, [&relay] { relay.cut(); });
            save(launched.first(), "modifica tagliata", 1700000100);
            QTRY_VERIFY_WITH_TIMEOUT(editing.sessions().first().failures >= 1, 30000);
            QVERIFY(stop.done());
        }
        QVERIFY(editing.sessions().first().leftReplace.has_value());
        if (changedAfter) {
            // Meanwhile another writer puts a file of its own under the free name: the next
            // connection leaves the replacement as it stands, and the file is not ours.
            save(disk, "cambiata da un altro", 1700000200);
            relay.restore();
            QTRY_COMPARE_WITH_TIMEOUT(asked, QStringList { QStringLiteral("nota.txt") }, 30000);
            QTRY_COMPARE_WITH_TIMEOUT(editing.sessions().first().status, RemoteEditing::Session::Status::skipped, 20000);
            QCOMPARE(readFile(disk), QByteArray("cambiata da un altro"));
        } else {
            relay.restore();
            QTRY_COMPARE_WITH_TIMEOUT(editing.sessions().first().status, RemoteEditing::Session::Status::watching, 30000);
            QCOMPARE(asked, QStringList());
            QCOMPARE(readFile(disk), QByteArray("modifica tagliata"));
            QVERIFY(!editing.sessions().first().leftReplace);
            QCOMPARE(editing.waitingEdits(), 0);
            QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList { "nota.txt" });
        }
        editing.stop(editing.sessions().first().id);
        RemotePool::shared().disconnect(config.endpoint);
    }

    // Another writer's change is never overwritten without a question: one that kept the
    // file's date (and on S3 its size too, where only the object's tag tells), and one made
    // right after an upload of ours, which the upload never takes for its own: another size,
    // or the same size dated later.
    void serverChangesAreAskedAbout_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("afterUpload");
        QTest::addColumn<bool>("sameSize"); // after an upload: the change keeps the size, dated 100 s later
        for (const char* kind : { "sftp", "ftp", "webdav", "s3" }) {
            QTest::addRow("%s, same date", kind) << QString::fromLatin1(kind) << false << false;
            QTest::addRow("%s, right after an upload", kind) << QString::fromLatin1(kind) << true << false;
            QTest::addRow("%s, right after an upload, same size", kind) << QString::fromLatin1(kind) << true << true;
        }
    }
    void serverChangesAreAskedAbout()
    {
        QFETCH(QString, kind);
        QFETCH(bool, afterUpload);
        QFETCH(bool, sameSize);
        const ServerFile file = serverFile(kind, "originale");
        const QString name = file.url.fileName();
        RemoteEditing editing;
        QStringList launched;
        QStringList asked;
        recordAndDecline(editing, &launched, &asked);
        editing.open(file.url);
        QTRY_COMPARE_WITH_TIMEOUT(launched.size(), 1, 20000);
        const QString local = launched.first();
        QCOMPARE(readFile(local), QByteArray("originale"));

        // Our own upload is ours: the next one goes without a question.
        std::atomic<bool> armed = false;
        // On S3 a change of the same date and size as what it replaces: there only the
        // object's tag can tell.
        const QByteArray theirs = sameSize                ? QByteArray("SECONDA MODIFICA")
            : kind == QLatin1String("s3") && !afterUpload ? QByteArray("PRIMA MODIFICA")
                                                          : QByteArray("cambiata sul server");
        editing.uploadedHook = [&armed, &file, theirs, sameSize](const QString&) {
            if (armed.exchange(false))
                file.changeOnServer(theirs, sameSize ? 100 : 0);
        };
        save(local, "prima modifica", 1700000100);
        QTRY_COMPARE_WITH_TIMEOUT(file.content(), QByteArray("prima modifica"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(editing.sessions().first().status, RemoteEditing::Session::Status::watching, 20000);
        if (afterUpload) {
            armed = true;
            save(local, "seconda modifica", 1700000200);
            QTRY_COMPARE_WITH_TIMEOUT(file.content(), theirs, 20000);
            QTRY_COMPARE_WITH_TIMEOUT(editing.sessions().first().status, RemoteEditing::Session::Status::watching, 20000);
            QVERIFY(!armed);
            QVERIFY(asked.isEmpty());
        } else {
            QVERIFY(file.changeOnServer(theirs));
        }
        save(local, "terza modifica", 1700000300);
        QTRY_COMPARE_WITH_TIMEOUT(asked, QStringList { name }, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(editing.sessions().first().status, RemoteEditing::Session::Status::skipped, 20000);
        QCOMPARE(file.content(), theirs);
        QVERIFY(noFailedRows());
        editing.stop(editing.sessions().first().id);
    }

    // A copy kept by a start (its edit never sent) goes back from the notice: over the
    // server's file when that is still what the copy's record saw there, and only after a
    // question when another writer changed it meanwhile; or it is let go, to the Trash.
    // Either way a start tells it once.
    void keptCopiesGoBackOrGo_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("changed");
        for (const char* kind : { "sftp", "webdav" }) {
            QTest::addRow("%s", kind) << QString::fromLatin1(kind) << false;
            QTest::addRow("%s, changed on the server", kind) << QString::fromLatin1(kind) << true;
        }
    }
    void keptCopiesGoBackOrGo()
    {
        QFETCH(QString, kind);
        QFETCH(bool, changed);
        const ServerFile file = serverFile(kind, "originale");
        const QString name = file.url.fileName();
        QString local;
        {
            RemoteEditing first;
            first.launchHook = [&local](const QString& path, const QString&) { local = path; };
            first.open(file.url);
            QTRY_VERIFY_WITH_TIMEOUT(!local.isEmpty(), 20000);
        } // the run ends before the edit below could be sent
        save(local, "mai inviata", 1700000100);
        if (changed)
            QVERIFY(file.changeOnServer("cambiata sul server", 100));

        RemoteEditing next;
        QStringList launched;
        QStringList asked;
        recordAndDecline(next, &launched, &asked);
        QSignalSpy told(&next, &RemoteEditing::copiesKept);
        QVERIFY(next.purgeCache().contains(local));
        QTRY_COMPARE(told.size(), 1);
        QVERIFY(told.first().at(0).toStringList().contains(local));
        QSignalSpy sent(&next, &RemoteEditing::keptSent);
        QCOMPARE(next.sendKept(local), std::nullopt);
        QCOMPARE(next.waitingEdits(), 1); // being sent: quitting would keep it
        QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, 20000);
        QCOMPARE(sent.first().at(0).toString(), local);
        QVERIFY(next.sessions().isEmpty());
        if (!changed) {
            QCOMPARE(sent.first().at(1).toBool(), true);
            QCOMPARE(asked, QStringList());
            QCOMPARE(file.content(), QByteArray("mai inviata"));
            QVERIFY(!QFileInfo::exists(QFileInfo(local).absolutePath()));
            QVERIFY(!next.keptCopies().contains(local));
            return;
        }
        QCOMPARE(asked, QStringList { name });
        QCOMPARE(sent.first().at(1).toBool(), false);
        QCOMPARE(
            sent.first().at(2).toString(), QStringLiteral("Non inviata: il file sul server è cambiato, e la copia resta com'è."));
        QCOMPARE(file.content(), QByteArray("cambiata sul server"));
        QVERIFY(next.keptCopies().contains(local));
        {
            // The next start keeps it without a word.
            RemoteEditing later;
            QSignalSpy again(&later, &RemoteEditing::copiesKept);
            QVERIFY(later.purgeCache().contains(local));
            QCoreApplication::processEvents();
            QCOMPARE(again.size(), 0);
        }
        // Let go: to the Trash, and its folder with its record is gone.
        QCOMPARE(next.dropKept(local), std::nullopt);
        QVERIFY(!QFileInfo::exists(QFileInfo(local).absolutePath()));
        QCOMPARE(readFile(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash/files/")
                     + name),
            QByteArray("mai inviata"));
        QVERIFY(!next.keptCopies().contains(local));
    }

    // A copy's folder may hold what the user saved beside the copy ("Salva con nome", an
    // export): stopping the session removes the copy and its record and leaves those, named,
    // and so do later purges. While the session lives, another instance's purge passes its
    // folder by.
    void stopAndPurgeKeepWhatTheUserSaved()
    {
        const ServerFile file = serverFile(QStringLiteral("sftp"), "testo");
        RemoteEditing first;
        QStringList launched;
        first.launchHook = [&launched](const QString& local, const QString&) { launched.append(local); };
        first.open(file.url);
        QTRY_COMPARE_WITH_TIMEOUT(launched.size(), 1, 20000);
        const QString name = file.url.fileName();
        const QString folder = QFileInfo(launched.first()).absolutePath();
        TestEnvironment::writeFile(folder + QStringLiteral("/doc.odt"), "documento");
        auto names = [&folder] { return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name); };

        RemoteEditing other;
        other.purgeCache();
        QCOMPARE(names(), (QStringList { QStringLiteral(".brivel-edit.json"), QStringLiteral("doc.odt"), name }));
        QVERIFY(other.keptCopies().isEmpty());

        QSignalSpy kept(&first, &RemoteEditing::filesKept);
        first.stop(first.sessions().first().id);
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept.first().at(0).toString(), folder);
        QCOMPARE(kept.first().at(1).toStringList(), QStringList { QStringLiteral("doc.odt") });
        QCOMPARE(names(), QStringList { QStringLiteral("doc.odt") });

        // The stop told it: a later start keeps it without telling again, until it changes.
        auto toldOf = [&folder](const QSignalSpy& spy) {
            return std::any_of(
                spy.cbegin(), spy.cend(), [&folder](const QList<QVariant>& signal) { return signal.at(0).toString() == folder; });
        };
        const RemoteEditing::KeptFiles expected { folder, { QStringLiteral("doc.odt") } };
        {
            RemoteEditing next;
            QSignalSpy told(&next, &RemoteEditing::filesKept);
            next.purgeCache();
            QVERIFY(next.keptFiles().contains(expected));
            QCoreApplication::processEvents();
            QVERIFY(!toldOf(told));
        }
        TestEnvironment::writeFile(folder + QStringLiteral("/doc.odt"), "documento cambiato");
        RemoteEditing changed;
        QSignalSpy told(&changed, &RemoteEditing::filesKept);
        changed.purgeCache();
        QVERIFY(changed.keptFiles().contains(expected));
        QTRY_VERIFY(toldOf(told));
        QCOMPARE(names(), QStringList { QStringLiteral("doc.odt") });
        TestEnvironment::removeTree(folder);
    }

    // The purge of a copy whose program has ended, with the window between its look at
    // the copy and the removal held open: an editor saving the copy right then keeps it,
    // as an edit never sent, with its record.
    void aSaveDuringThePurgeKeepsTheCopy()
    {
        const ServerFile file = serverFile(QStringLiteral("sftp"), "testo");
        QString local;
        {
            RemoteEditing first;
            first.launchHook = [&local](const QString& path, const QString&) { local = path; };
            first.open(file.url);
            QTRY_VERIFY_WITH_TIMEOUT(!local.isEmpty(), 20000);
        }
        const QByteArray copy = FileOps::pathBytes(local);
        MadeFiles::setSweepHook([copy](const QByteArray& path) {
            if (path == copy)
                save(FileOps::pathText(copy), "salvata adesso", 1700000500);
        });
        RemoteEditing next;
        const QStringList kept = next.purgeCache();
        MadeFiles::setSweepHook({});
        QCOMPARE(kept, QStringList { local });
        QCOMPARE(readFile(local), QByteArray("salvata adesso"));
        QVERIFY(QFileInfo::exists(QFileInfo(local).absolutePath() + QStringLiteral("/.brivel-edit.json")));
        TestEnvironment::removeTree(QFileInfo(local).absolutePath());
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
        // A copy whose record could not be written: nothing tells what it holds.
        save(root + "/D/nota.txt", "modifica mai inviata", 1700000000);
        RemoteEditing next;
        QSignalSpy told(&next, &RemoteEditing::copiesKept);
        QCOMPARE(next.purgeCache(), QStringList { root + "/B/modificato.txt" });
        QTRY_COMPARE(told.size(), 1);
        QCOMPARE(next.keptCopies(), QStringList { root + "/B/modificato.txt" });
        QCOMPARE(next.keptFiles(), (QList<RemoteEditing::KeptFiles> { { root + "/D", { QStringLiteral("nota.txt") } } }));
        QVERIFY(!QFileInfo::exists(root + "/A"));
        QVERIFY(!QFileInfo::exists(root + "/C"));
        QVERIFY(QFileInfo::exists(root + "/B/modificato.txt"));
        QCOMPARE(readFile(root + "/D/nota.txt"), QByteArray("modifica mai inviata"));
        QVERIFY(next.purgeCache().isEmpty()); // once per run
        // A later start keeps the copy and tells nothing of it.
        RemoteEditing later;
        QSignalSpy again(&later, &RemoteEditing::copiesKept);
        QCOMPARE(later.purgeCache(), QStringList { root + "/B/modificato.txt" });
        QCoreApplication::processEvents();
        QCOMPARE(again.size(), 0);
        TestEnvironment::removeTree(root + "/B");
        TestEnvironment::removeTree(root + "/D");
    }
};

BRIVEL_TEST_MAIN_WITH(QGuiApplication, TestRemoteEditing)
#include "tst_remoteediting.moc"
