#include "ApacheDavServer.h"
#include "FtpFixtureServer.h"
#include "ProftpdServer.h"
#include "S3rverServer.h"
#include "SessionFixture.h"
#include "SshdServer.h"
#include "TestEnvironment.h"

#include "core/base/AppEvents.h"
#include "core/base/CancelToken.h"
#include "core/files/FileBrowserModel.h"
#include "core/files/PaneHooks.h"
#include "core/remote/CurlSession.h"
#include "core/remote/RemoteNameRegistry.h"
#include "core/remote/S3Client.h"
#include "core/sessions/RemoteProvider.h"
#include "platform/UserDefaults.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QSignalSpy>

using namespace SessionFixture;

namespace
{
QStringList names(const QList<FileItem>& items)
{
    QStringList out;
    for (const FileItem& item : items)
        out.append(item.name);
    return out;
}

// Confirms every question the pane asks.
void confirmAll(FileBrowserModel& pane)
{
    QObject::connect(&pane, &FileBrowserModel::confirmationRequested, &pane,
        [](const ConfirmationRequest& request) { request.reply(true, false); });
}
} // namespace

// A pane browses a server through the pool's session exactly as a local folder.
class TestRemotePane : public QObject
{
    Q_OBJECT
    SshdServer m_sshd;
    ProftpdServer m_ftp;
    ApacheDavServer m_dav;
    S3rverServer m_s3;
    QString m_folder; // server path of the test's folder

    // A fresh folder of the test on one of the servers, seen from both sides.
    struct Place {
        QString kind;
        RemoteConfig config;
        QString probe; // the path the pool checks on connecting
        QString path; // the folder's path on the server
        QString disk; // where the server keeps it on this computer

        QUrl url(const QString& name = {}) const
        {
            return config.endpoint.url(name.isEmpty() ? path : path + QLatin1Char('/') + name);
        }
        // The server's own view of `name`, read off its files: "file", "folder" or "".
        QString onServer(const QString& name) const
        {
            const QString local = disk + QLatin1Char('/') + name;
            if (kind != QLatin1String("s3")) {
                const QFileInfo info(local);
                return info.isDir() ? QStringLiteral("folder") : info.exists() ? QStringLiteral("file") : QString();
            }
            // s3rver keeps each object as "<key>._S3rver_object"; a folder is a prefix that
            // still holds objects (its marker "<key>/" included).
            if (QFileInfo::exists(local + QStringLiteral("._S3rver_object")))
                return QStringLiteral("file");
            QDirIterator objects(
                local, { QStringLiteral("*._S3rver_object") }, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            return objects.hasNext() ? QStringLiteral("folder") : QString();
        }
        QByteArray content(const QString& name) const
        {
            QFile file(disk + QLatin1Char('/') + name + (kind == QLatin1String("s3") ? "._S3rver_object" : ""));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
        }
    };

    // Makes a fresh folder on the server of `kind` holding `files` (name → content; a
    // name may go through folders).
    Place place(const QString& kind, const QMap<QString, QByteArray>& files)
    {
        const QString name = QStringLiteral("%1-%2").arg(kind).arg(QDateTime::currentMSecsSinceEpoch());
        Place p;
        p.kind = kind;
        if (kind == QLatin1String("sftp")) {
            p.config = sftpConfig(m_sshd);
            p.path = p.disk = m_sshd.makeDataDir(name);
        } else if (kind == QLatin1String("ftp")) {
            p.config.endpoint = RemoteEndpoint { QStringLiteral("ftp"), m_ftp.user().name, m_ftp.host(), m_ftp.port() };
            p.config.secret = m_ftp.user().password;
            p.path = QLatin1Char('/') + name; // the account is shut inside the served folder
            p.disk = m_ftp.dataDir() + p.path;
        } else if (kind == QLatin1String("webdav")) {
            p.config.endpoint
                = RemoteEndpoint { QStringLiteral("dav"), m_dav.user(), QStringLiteral("127.0.0.1"), m_dav.httpPort() };
            p.config.secret = m_dav.password();
            p.probe = m_dav.basePath();
            p.path = m_dav.basePath() + QLatin1Char('/') + name;
            p.disk = m_dav.dataDir() + QLatin1Char('/') + name;
        } else {
            p.config.endpoint = RemoteEndpoint { QStringLiteral("s3"), m_s3.accessKey(), m_s3.host(), m_s3.port() };
            p.config.secret = m_s3.secretKey();
            p.config.region = m_s3.region();
            p.config.secure = false;
            p.path = QStringLiteral("/secchio/") + name;
            p.disk = m_s3.dataDir() + p.path;
        }
        if (kind == QLatin1String("s3")) {
            // Objects exist only through the server's own requests.
            const QString local = TestEnvironment::makeTempDir();
            S3Client s3(p.config);
            for (auto it = files.cbegin(); it != files.cend(); ++it) {
                TestEnvironment::writeFile(local + QLatin1Char('/') + it.key(), it.value());
                s3.upload(local + QLatin1Char('/') + it.key(), p.path + QLatin1Char('/') + it.key(), QString(), {},
                    RemoteClient::WriteMode::replace);
            }
            s3.close();
        } else {
            QDir().mkpath(p.disk);
            for (auto it = files.cbegin(); it != files.cend(); ++it)
                TestEnvironment::writeFile(p.disk + QLatin1Char('/') + it.key(), it.value());
        }
        if (kind == QLatin1String("sftp"))
            m_sshd.giveToUser(p.disk);
        else if (kind == QLatin1String("ftp"))
            m_ftp.giveToUser(p.disk);
        else if (kind == QLatin1String("webdav"))
            m_dav.handOver();
        return p;
    }

    QUrl url(const QString& path = {}) const
    {
        return sftpConfig(m_sshd).endpoint.url(path.isEmpty() ? m_folder : m_folder + QLatin1Char('/') + path);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_sshd.start(), qPrintable(m_sshd.error()));
        QVERIFY2(m_ftp.start(), qPrintable(m_ftp.error()));
        QVERIFY2(m_dav.start(), qPrintable(m_dav.error()));
        QVERIFY2(m_s3.start({ QStringLiteral("secchio") }), qPrintable(m_s3.error()));
        RemoteProvider::install();
        PaneHooks::shared() = PaneHooks();
    }
    void cleanupTestCase() { RemotePool::shared().disconnectAll(); }

    void init()
    {
        m_folder = m_sshd.makeDataDir(QStringLiteral("pane%1").arg(QDateTime::currentMSecsSinceEpoch()));
        TestEnvironment::writeFile(m_folder + QStringLiteral("/a.txt"), "alfa");
        TestEnvironment::writeFile(m_folder + QStringLiteral("/.nascosto"), "x");
        QDir().mkpath(m_folder + QStringLiteral("/cartella"));
        m_sshd.giveToUser(m_folder);
    }

    void unknownHostKeyIsShownThenAccepted()
    {
        UserDefaults::shared().remove(SFTPKnownHosts::settingsKey());
        RemotePool::shared().disconnectAll();
        QString fingerprint;
        const QString error = offThread([&] {
            try {
                RemotePool::shared().connect(sftpConfig(m_sshd));
            } catch (const SFTPKnownHosts::Unknown& unknown) {
                fingerprint = unknown.fingerprint();
                throw;
            }
        });
        QVERIFY(error.contains(m_sshd.hostKeyFingerprint()));
        QCOMPARE(fingerprint, m_sshd.hostKeyFingerprint());
        QVERIFY(!RemotePool::shared().session(sftpConfig(m_sshd).endpoint));
        QVERIFY(!UserDefaults::shared().contains(SFTPKnownHosts::settingsKey()));
        QCOMPARE(connectPool(sftpConfig(m_sshd)), QString());
        QVERIFY(!SFTPKnownHosts::entry(m_sshd.host(), m_sshd.port()).isEmpty());
        // The next connect finds the accepted key.
        QCOMPARE(offThread([this] { RemotePool::shared().connect(sftpConfig(m_sshd)); }), QString());
    }

    void notConnectedServer()
    {
        RemotePool::shared().disconnectAll();
        RemoteProvider provider;
        QVERIFY(!provider.exists(url(QStringLiteral("a.txt"))));
        FileBrowserModel pane(url());
        QVERIFY(FileBrowserModel::waitForListings());
        QCOMPARE(pane.errorMessage(),
            QStringLiteral("Impossibile leggere la cartella: Non c'è una connessione attiva con questo server: "
                           "riconnettiti dalla barra laterale."));
    }

    void browseCreateRenameDelete_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("sftp") << "sftp";
        QTest::newRow("ftp") << "ftp";
        QTest::newRow("webdav") << "webdav";
        QTest::newRow("s3") << "s3";
    }
    void browseCreateRenameDelete()
    {
        QFETCH(QString, kind);
        // s3rver lists a folder only by an object right inside it, never by a deeper one.
        const Place p = place(kind,
            { { "a.txt", "alfa" }, { "c.txt", "charlie" }, { ".nascosto", "x" }, { "cartella/f.txt", "effe" },
                { "cartella/dentro/g.txt", "gi" } });
        QCOMPARE(connectPool(p.config, p.probe), QString());
        FileBrowserModel pane(p.url());
        confirmAll(pane);
        QVERIFY(FileBrowserModel::waitForListings());
        QVERIFY2(pane.errorMessage().isEmpty(), qPrintable(pane.errorMessage()));
        QCOMPARE(names(pane.items()), (QStringList { "cartella", "a.txt", "c.txt" }));
        QVERIFY(pane.items().first().isDirectory);
        QVERIFY(!pane.items().last().isDirectory);
        pane.setShowHidden(true);
        QVERIFY(FileBrowserModel::waitForListings());
        QVERIFY(names(pane.items()).contains(".nascosto"));
        pane.setShowHidden(false);
        QVERIFY(FileBrowserModel::waitForListings());

        pane.newFolder();
        QTRY_VERIFY(names(pane.items()).contains("Nuova cartella"));
        QCOMPARE(p.onServer("Nuova cartella"), QStringLiteral("folder"));
        pane.newFolder();
        QTRY_VERIFY(names(pane.items()).contains("Nuova cartella 2"));
        QCOMPARE(p.onServer("Nuova cartella 2"), QStringLiteral("folder"));

        // Onto a name the folder already has: refused, nothing is lost.
        pane.rename(p.url(QStringLiteral("a.txt")), QStringLiteral("c.txt"));
        QTRY_VERIFY(pane.errorMessage().startsWith(QStringLiteral("Impossibile rinominare: ")));
        QCOMPARE(p.content("c.txt"), QByteArray("charlie"));
        QCOMPARE(p.content("a.txt"), QByteArray("alfa"));
        // A change of case only is no clash with the item itself.
        pane.rename(p.url(QStringLiteral("c.txt")), QStringLiteral("C.txt"));
        QTRY_VERIFY(names(pane.items()).contains("C.txt"));
        QCOMPARE(p.content("C.txt"), QByteArray("charlie"));

        pane.rename(p.url(QStringLiteral("a.txt")), QStringLiteral("b è.txt"));
        QTRY_VERIFY(names(pane.items()).contains("b è.txt"));
        QCOMPARE(p.content("b è.txt"), QByteArray("alfa"));
        QCOMPARE(p.onServer("a.txt"), QString());

        pane.moveToTrash({ p.url(QStringLiteral("cartella")), p.url(QStringLiteral("b è.txt")) });
        QTRY_VERIFY(!names(pane.items()).contains("cartella"));
        QTRY_COMPARE(p.onServer("cartella"), QString());
        QCOMPARE(p.onServer("b è.txt"), QString());
        QCOMPARE(names(pane.items()), (QStringList { "Nuova cartella", "Nuova cartella 2", "C.txt" }));

        // Into another folder of the same server.
        RemoteProvider provider;
        provider.rename(p.url(QStringLiteral("Nuova cartella 2")), p.url(QStringLiteral("Nuova cartella/spostata")));
        QCOMPARE(p.onServer("Nuova cartella/spostata"), QStringLiteral("folder"));
        QCOMPARE(p.onServer("Nuova cartella 2"), QString());
        // Never onto a name a job of ours holds for an item it is about to place there, nor
        // a new folder: the folder takes the next name.
        {
            const QUrl incoming = p.url(QStringLiteral("Nuova cartella/in arrivo"));
            const auto held = RemoteNameRegistry::shared().tryReserve(p.config.endpoint, incoming.path(QUrl::FullyDecoded));
            QVERIFY(held);
            try {
                provider.rename(p.url(QStringLiteral("C.txt")), incoming);
                QFAIL("a rename onto a held name was accepted");
            } catch (const RemoteError& e) {
                QCOMPARE(e.message(), QStringLiteral("Esiste già un elemento con questo nome."));
            }
            QCOMPARE(p.content("C.txt"), QByteArray("charlie"));
            const auto heldFolder = RemoteNameRegistry::shared().tryReserve(
                p.config.endpoint, p.url(QStringLiteral("Nuova cartella 2")).path(QUrl::FullyDecoded));
            QVERIFY(heldFolder);
            pane.newFolder();
            QTRY_VERIFY(names(pane.items()).contains("Nuova cartella 3"));
            QCOMPARE(p.onServer("Nuova cartella 2"), QString());
            pane.moveToTrash({ p.url(QStringLiteral("Nuova cartella 3")) });
            QTRY_VERIFY(!names(pane.items()).contains("Nuova cartella 3"));
        }
        // Never onto another server.
        QUrl elsewhere = p.url(QStringLiteral("Nuova cartella"));
        elsewhere.setPort(elsewhere.port() + 1);
        try {
            provider.rename(p.url(QStringLiteral("Nuova cartella")), elsewhere);
            QFAIL("a rename onto another server was accepted");
        } catch (const RemoteError& e) {
            QVERIFY(e.message().contains(QStringLiteral("su un altro server")));
        }
        RemotePool::shared().disconnect(p.config.endpoint);
    }

    void hostIsComparedAsUrlsGiveIt()
    {
        RemotePool::shared().disconnectAll();
        RemoteConfig config = sftpConfig(m_sshd);
        config.endpoint.host = QStringLiteral("LocalHost");
        SFTPKnownHosts::accept(QStringLiteral("localhost"), m_sshd.port(), 6, m_sshd.hostKeyBlob());
        QCOMPARE(connectPool(config), QString());
        QVERIFY(RemotePool::shared().session(config.endpoint));
        QUrl pane = url();
        pane.setHost(QStringLiteral("LOCALHOST")); // QUrl lower-cases it
        QVERIFY(RemotePool::shared().session(*RemoteEndpoint::fromUrl(pane)));
        QVERIFY(RemoteProvider().exists(pane));
        RemotePool::shared().disconnect(config.endpoint);
        QVERIFY(!RemotePool::shared().session(*RemoteEndpoint::fromUrl(pane)));
    }

    void deadServerIsReconnectedOnceForReadsOnly()
    {
        QCOMPARE(connectPool(sftpConfig(m_sshd)), QString());
        RemoteProvider provider;
        QCOMPARE(provider.list(url(), false).size(), 2);
        // The server's process of this connection is killed: the session's connection is dead.
        killConnections(m_sshd.pid());
        QCOMPARE(provider.list(url(), false).size(), 2); // retried once on a new connection
        killConnections(m_sshd.pid());
        try {
            provider.createDirectory(url(QStringLiteral("nuova")));
            QFAIL("a change was retried on a new connection");
        } catch (const RemoteError&) {
        }
        QVERIFY(!QFileInfo::exists(m_folder + "/nuova"));
        provider.createDirectory(url(QStringLiteral("nuova"))); // the next call reconnects
        QVERIFY(QFileInfo(m_folder + "/nuova").isDir());
    }

    void hungServerNeverHoldsThePane()
    {
        QCOMPARE(connectPool(sftpConfig(m_sshd)), QString());
        RemoteProvider::setDeadline(std::chrono::milliseconds(1500));
        FileBrowserModel pane(url());
        QVERIFY(FileBrowserModel::waitForListings());
        freezeConnections(m_sshd.pid(), true);
        pane.reload();
        QTRY_VERIFY_WITH_TIMEOUT(!pane.isLoading(), 10000);
        // 1.5 s, told in whole seconds: one, in the singular.
        QVERIFY2(
            pane.errorMessage().contains(QStringLiteral("non ha risposto entro 1 secondo:")), qPrintable(pane.errorMessage()));

        // Leaving the folder while its listing hangs: the new folder shows at once.
        RemoteProvider::setDeadline(std::chrono::minutes(5));
        pane.reload();
        const QString local = TestEnvironment::makeTempDir();
        TestEnvironment::writeFile(local + "/qui.txt", "x");
        pane.navigate(QUrl::fromLocalFile(local));
        QVERIFY(FileBrowserModel::waitForListings(5000));
        QCOMPARE(names(pane.items()), QStringList { "qui.txt" });
        freezeConnections(m_sshd.pid(), false);
        RemoteProvider::setDeadline(std::chrono::seconds(30));
        // The frozen client was given up; the session answers again.
        QTRY_COMPARE_WITH_TIMEOUT(RemoteProvider().list(url(), false).size(), 2, 60000);
    }

    // A frozen connection never holds the other panes of its server: a pane that asks
    // while another pane's listing is stuck lists at once on a connection of its own;
    // "Interrompi" ends the stuck listing at once, and a listing with no progress for the
    // stall limit (30 s by default) ends with a clear message.
    void stalledCallNeverHoldsOtherPanes()
    {
        QCOMPARE(RemoteProvider::deadline(), std::chrono::milliseconds(30000));
        QCOMPARE(connectPool(sftpConfig(m_sshd)), QString());
        const QString other = m_sshd.makeDataDir(QStringLiteral("altra%1").arg(QDateTime::currentMSecsSinceEpoch()));
        TestEnvironment::writeFile(other + QStringLiteral("/b.txt"), "beta");
        m_sshd.giveToUser(other);
        // Long enough for a new connection on a loaded machine.
        RemoteProvider::setDeadline(std::chrono::seconds(15));
        FileBrowserModel first(url());
        QVERIFY(FileBrowserModel::waitForListings());
        QCOMPARE(names(first.items()).size(), 2);

        // The frozen connection gets whichever of the two listings reaches the session
        // first; the other goes on a connection of its own and lists at once.
        freezeConnections(m_sshd.pid(), true);
        QElapsedTimer clock;
        clock.start();
        first.reload();
        FileBrowserModel second(sftpConfig(m_sshd).endpoint.url(other));
        QTRY_VERIFY_WITH_TIMEOUT(!first.isLoading() || !second.isLoading(), 14000);
        QVERIFY(clock.elapsed() < 15000);
        FileBrowserModel* listed = first.isLoading() ? &second : &first;
        FileBrowserModel* stuck = first.isLoading() ? &first : &second;
        QVERIFY2(listed->errorMessage().isEmpty(), qPrintable(listed->errorMessage()));
        QCOMPARE(names(listed->items()).size(), listed == &first ? 2 : 1);
        QVERIFY(stuck->isLoading());
        // "Interrompi": the stuck listing ends at once, and the server still answers.
        stuck->stopLoading();
        QVERIFY(!stuck->isLoading());
        QCOMPARE(RemoteProvider().list(url(), false).size(), 2);

        // Every connection frozen: the listing ends once it has been quiet for the limit.
        freezeConnections(m_sshd.pid(), true);
        clock.restart();
        first.reload();
        QTRY_VERIFY_WITH_TIMEOUT(!first.isLoading(), 30000);
        QVERIFY(clock.elapsed() >= 14500);
        QVERIFY2(
            first.errorMessage().contains(QStringLiteral("non ha risposto entro 15 secondi")), qPrintable(first.errorMessage()));
        freezeConnections(m_sshd.pid(), false);
        RemoteProvider::setDeadline(std::chrono::seconds(30));
        QTRY_COMPARE_WITH_TIMEOUT(RemoteProvider().list(url(), false).size(), 2, 60000);
    }

    // A listing that keeps arriving, however slowly, is never cut: only silence is.
    void slowButMovingListingIsNotCut()
    {
        SshdServer slow;
        SshdServer::Options options;
        options.keyboardInteractive = false;
        // Seven batches of 1,000 entries, 1.2 s apart: 7 s in all, never 3.5 s without data.
        options.sftpSubsystem
            = TestEnvironment::buildDir() + QStringLiteral("/tests/support/brivel-sftp-fixture endless 7000 1200");
        QVERIFY2(slow.start(options), qPrintable(slow.error()));
        QCOMPARE(connectPool(sftpConfig(slow)), QString());
        RemoteProvider::setDeadline(std::chrono::milliseconds(3500));
        QElapsedTimer clock;
        clock.start();
        QList<FileItem> items;
        const QString error = offThread(
            [&slow, &items] { items = RemoteProvider().list(sftpConfig(slow).endpoint.url(QStringLiteral("/cartella")), true); });
        RemoteProvider::setDeadline(std::chrono::seconds(30));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(items.size(), 7000);
        QVERIFY(clock.elapsed() > 6000);
        RemotePool::shared().disconnect(sftpConfig(slow).endpoint);
    }

    // A server that dies under a pane: the user's reload keeps what is shown, saying why,
    // with no error dialog, and the session shows as not connected (the sidebar's state)
    // until the server answers again. An SSH server, and one spoken through libcurl; and
    // servers that freeze (their processes stopped), which answer nothing for the pane's
    // whole wait (shortened here) and are as out of reach as one gone.
    void deadServerKeepsTheListing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("frozen");
        QTest::newRow("sftp") << QStringLiteral("sftp") << false;
        QTest::newRow("sftp frozen") << QStringLiteral("sftp") << true;
        QTest::newRow("ftp frozen") << QStringLiteral("ftp") << true;
        QTest::newRow("webdav frozen") << QStringLiteral("webdav") << true;
        QTest::newRow("s3") << QStringLiteral("s3") << false;
    }
    void deadServerKeepsTheListing()
    {
        QFETCH(QString, kind);
        QFETCH(bool, frozen);
        PaneHooks::shared().serverDown = [](const QUrl& folder) {
            const std::optional<RemoteEndpoint> endpoint = RemoteEndpoint::fromUrl(folder);
            return endpoint && RemotePool::shared().isDown(*endpoint);
        };
        const auto unhook = qScopeGuard([] { PaneHooks::shared().serverDown = nullptr; });
        const bool sftp = kind == QLatin1String("sftp");
        const bool s3 = kind == QLatin1String("s3");
        S3rverServer own; // an S3 server of its own, stopped here: the other tests keep theirs
        Place p;
        if (!s3) {
            p = place(kind, { { QStringLiteral("a.txt"), "alfa" } });
        } else {
            QVERIFY2(own.start({ QStringLiteral("secchio") }), qPrintable(own.error()));
            p.config.endpoint = RemoteEndpoint { QStringLiteral("s3"), own.accessKey(), own.host(), own.port() };
            p.config.secret = own.secretKey();
            p.config.region = own.region();
            p.config.secure = false;
            p.path = QStringLiteral("/secchio");
        }
        const pid_t server = pid_t(sftp ? m_sshd.pid() : kind == QLatin1String("ftp") ? m_ftp.pid() : m_dav.pid());
        QCOMPARE(connectPool(p.config, p.probe), QString());
        const RemoteEndpoint endpoint = p.config.endpoint;
        FileBrowserModel pane(p.url());
        QTRY_VERIFY_WITH_TIMEOUT(!pane.isLoading(), 30000);
        QCOMPARE(pane.errorMessage(), QString());
        const QStringList shown = names(pane.items());
        QVERIFY(RemotePool::shared().isConnected(endpoint));
        QSignalSpy changed(&RemotePool::shared(), &RemotePool::changed);

        const auto thaw = qScopeGuard([server, frozen] {
            if (frozen)
                freezeConnections(server, false);
            RemoteProvider::setDeadline(std::chrono::seconds(30));
        });
        if (frozen) {
            RemoteProvider::setDeadline(std::chrono::seconds(3));
            freezeConnections(server, true);
        } else if (sftp) {
            killConnections(m_sshd.pid());
            m_sshd.stop();
        } else {
            own.stop();
        }
        pane.reload(); // Ctrl+R
        QTRY_VERIFY_WITH_TIMEOUT(!pane.isLoading(), 30000);
        QCOMPARE(pane.errorMessage(), QString());
        QCOMPARE(pane.currentURL(), p.url());
        QCOMPARE(names(pane.items()), shown);
        QVERIFY2(pane.statusText().contains(QStringLiteral(" · Cartella non aggiornata: ")), qPrintable(pane.statusText()));
        QVERIFY(!RemotePool::shared().isConnected(endpoint));
        QVERIFY(RemotePool::shared().isDown(endpoint));
        QTRY_VERIFY(!changed.isEmpty());

        if (s3)
            return;
        // Back: the next reload lists the folder, and the connection shows as connected.
        changed.clear();
        if (frozen)
            freezeConnections(server, false);
        else
            QVERIFY(m_sshd.restart());
        pane.reload();
        QTRY_VERIFY_WITH_TIMEOUT(!pane.isLoading(), 30000);
        QCOMPARE(pane.errorMessage(), QString());
        QVERIFY2(!pane.statusText().contains(QStringLiteral("Cartella non aggiornata")), qPrintable(pane.statusText()));
        QVERIFY(RemotePool::shared().isConnected(endpoint));
        QTRY_VERIFY(!changed.isEmpty());
    }

    // A listing the server trickles (a few bytes a second, so that the pane's wait for a
    // quiet server never ends it) ends at the stall time: as for a server gone, the pane
    // keeps what it shows and says why in its status, with no error dialog, and the session
    // shows as not connected until the server lists again.
    void tricklingListingIsToldInThePane()
    {
        PaneHooks::shared().serverDown = [](const QUrl& folder) {
            const std::optional<RemoteEndpoint> endpoint = RemoteEndpoint::fromUrl(folder);
            return endpoint && RemotePool::shared().isDown(*endpoint);
        };
        CurlSession::setStallTime(std::chrono::seconds(2));
        const auto restore = qScopeGuard([] {
            PaneHooks::shared().serverDown = nullptr;
            CurlSession::setStallTime(std::chrono::seconds(0));
        });
        FtpFixtureServer ftp;
        FtpFixtureServer::Options options;
        options.listing = "-rw-r--r-- 1 u g 5 Jan 1 2020 a.txt\r\n-rw-r--r-- 1 u g 5 Jan 1 2020 b.txt\r\n";
        options.trickleMs = 500; // 2 bytes a second
        ftp.setConcurrent(true);
        QVERIFY(ftp.start(options));
        RemoteConfig config;
        config.endpoint
            = RemoteEndpoint { QStringLiteral("ftp"), QStringLiteral("ada"), QStringLiteral("127.0.0.1"), ftp.port() };
        config.secret = QStringLiteral("segreto");
        QCOMPARE(connectPool(config, QStringLiteral("/")), QString());
        const auto disconnect = qScopeGuard([&config] { RemotePool::shared().disconnect(config.endpoint); });
        FileBrowserModel pane(config.endpoint.url(QStringLiteral("/")));
        QTRY_VERIFY_WITH_TIMEOUT(!pane.isLoading(), 30000);
        QCOMPARE(names(pane.items()), (QStringList { QStringLiteral("a.txt"), QStringLiteral("b.txt") }));

        ftp.setListingTrickles(true);
        pane.reload(); // Ctrl+R
        QTRY_VERIFY_WITH_TIMEOUT(!pane.isLoading(), 30000);
        QCOMPARE(pane.errorMessage(), QString());
        QCOMPARE(names(pane.items()), (QStringList { QStringLiteral("a.txt"), QStringLiteral("b.txt") }));
        QVERIFY2(
            pane.statusText().contains(QStringLiteral(" · Cartella non aggiornata: Il server non risponde (tempo scaduto).")),
            qPrintable(pane.statusText()));
        QVERIFY(RemotePool::shared().isDown(config.endpoint));

        ftp.setListingTrickles(false);
        pane.reload();
        QTRY_VERIFY_WITH_TIMEOUT(!pane.isLoading(), 30000);
        QCOMPARE(pane.errorMessage(), QString());
        QVERIFY2(!pane.statusText().contains(QStringLiteral("Cartella non aggiornata")), qPrintable(pane.statusText()));
        QVERIFY(RemotePool::shared().isConnected(config.endpoint));
    }

    void changedHostKeyIsRefused()
    {
        RemotePool::shared().disconnectAll();
        QVERIFY(m_sshd.regenerateHostKey());
        QVERIFY(m_sshd.restart());
        const QString error = offThread([this] { RemotePool::shared().connect(sftpConfig(m_sshd)); });
        QVERIFY2(
            error.startsWith(QStringLiteral("La chiave host di 127.0.0.1:%1 è cambiata").arg(m_sshd.port())), qPrintable(error));
        QVERIFY(!RemotePool::shared().session(sftpConfig(m_sshd).endpoint));
    }
};

BRIVEL_TEST_MAIN_WITH(QGuiApplication, TestRemotePane)
#include "tst_remotepane.moc"
