#include "SessionFixture.h"
#include "SshdServer.h"
#include "TestEnvironment.h"

#include "core/base/AppEvents.h"
#include "core/base/CancelToken.h"
#include "core/files/FileBrowserModel.h"
#include "core/files/PaneHooks.h"
#include "core/sessions/RemoteProvider.h"
#include "platform/UserDefaults.h"

#include <QGuiApplication>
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

// A pane browses an SFTP server through the pool's session exactly as a local folder.
class TestRemotePane : public QObject
{
    Q_OBJECT
    SshdServer m_sshd;
    QString m_folder; // server path of the test's folder

    QUrl url(const QString& path = {}) const
    {
        return sftpConfig(m_sshd).endpoint.url(path.isEmpty() ? m_folder : m_folder + QLatin1Char('/') + path);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_sshd.start(), qPrintable(m_sshd.error()));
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

    void browseCreateRenameDelete()
    {
        QCOMPARE(connectPool(sftpConfig(m_sshd)), QString());
        FileBrowserModel pane(url());
        confirmAll(pane);
        QVERIFY(FileBrowserModel::waitForListings());
        QVERIFY2(pane.errorMessage().isEmpty(), qPrintable(pane.errorMessage()));
        QCOMPARE(names(pane.items()), (QStringList { "cartella", "a.txt" }));
        QVERIFY(pane.items().first().isDirectory);
        pane.setShowHidden(true);
        QVERIFY(FileBrowserModel::waitForListings());
        QVERIFY(names(pane.items()).contains(".nascosto"));
        pane.setShowHidden(false);

        pane.newFolder();
        QTRY_VERIFY(names(pane.items()).contains("Nuova cartella"));
        QVERIFY(QFileInfo(m_folder + "/Nuova cartella").isDir());
        pane.newFolder();
        QTRY_VERIFY(names(pane.items()).contains("Nuova cartella 2"));

        pane.rename(url(QStringLiteral("a.txt")), QStringLiteral("b è.txt"));
        QTRY_VERIFY(names(pane.items()).contains("b è.txt"));
        QVERIFY(QFile::exists(m_folder + "/b è.txt"));

        TestEnvironment::writeFile(m_folder + "/cartella/dentro/f.txt", "x");
        m_sshd.giveToUser(m_folder);
        pane.moveToTrash({ url(QStringLiteral("cartella")), url(QStringLiteral("b è.txt")) });
        QTRY_VERIFY(!names(pane.items()).contains("cartella"));
        QTRY_VERIFY(!QFileInfo::exists(m_folder + "/cartella"));
        QVERIFY(!QFileInfo::exists(m_folder + "/b è.txt"));

        // Into another folder of the same server: one rename on the server.
        RemoteProvider provider;
        provider.rename(url(QStringLiteral("Nuova cartella 2")), url(QStringLiteral("Nuova cartella/spostata")));
        QVERIFY(QFileInfo(m_folder + "/Nuova cartella/spostata").isDir());
        // Never onto another server.
        QUrl elsewhere = url(QStringLiteral("Nuova cartella"));
        elsewhere.setPort(m_sshd.port() + 1);
        try {
            provider.rename(url(QStringLiteral("Nuova cartella")), elsewhere);
            QFAIL("a rename onto another server was accepted");
        } catch (const RemoteError& e) {
            QVERIFY(e.message().contains(QStringLiteral("su un altro server")));
        }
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
        QVERIFY2(pane.errorMessage().contains(QStringLiteral("non ha risposto entro")), qPrintable(pane.errorMessage()));

        // Leaving the folder while its listing hangs: the new folder shows at once.
        RemoteProvider::setDeadline(std::chrono::minutes(5));
        pane.reload();
        const QString local = TestEnvironment::makeTempDir();
        TestEnvironment::writeFile(local + "/qui.txt", "x");
        pane.navigate(QUrl::fromLocalFile(local));
        QVERIFY(FileBrowserModel::waitForListings(5000));
        QCOMPARE(names(pane.items()), QStringList { "qui.txt" });
        freezeConnections(m_sshd.pid(), false);
        RemoteProvider::setDeadline(std::chrono::minutes(2));
        // The frozen client was given up; the session answers again.
        QTRY_COMPARE_WITH_TIMEOUT(RemoteProvider().list(url(), false).size(), 2, 60000);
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
