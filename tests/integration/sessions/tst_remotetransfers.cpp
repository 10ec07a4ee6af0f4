#include "ApacheDavServer.h"
#include "HttpFixtureServer.h"
#include "ProftpdServer.h"
#include "ReplaceSteps.h"
#include "S3rverServer.h"
#include "SessionFixture.h"
#include "SshdServer.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

#include "core/activity/ActivityLog.h"
#include "core/base/AppEvents.h"
#include "core/files/FileBrowserModel.h"
#include "core/files/PaneHooks.h"
#include "core/remote/RemoteNameRegistry.h"
#include "core/remote/S3Client.h"
#include "core/remote/ServerNames.h"
#include "core/sessions/RelayFolder.h"
#include "core/sessions/RemoteProvider.h"
#include "core/sessions/RemoteTransfers.h"
#include "core/sftp/SSH2Connection.h"
#include "core/transfers/TransferQueue.h"
#include "core/transfers/TransferSettings.h"
#include "platform/ClaimJournal.h"
#include "platform/UserDefaults.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>

using namespace SessionFixture;

namespace
{
using TestFiles::readFile;

QStringList titles()
{
    QStringList out;
    for (const auto& job : TransferQueue::shared().jobs())
        out.append(job->title());
    return out;
}

// The relay folders of our cache, and the journal's records: none once relays end.
QStringList relayLeftovers()
{
    return QDir(RelayFolder::root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
        + QDir(QFile::decodeName(ClaimJournal::folder())).entryList(QDir::Files | QDir::Hidden);
}
} // namespace

// Copies and moves with a remote end run as jobs of the transfer queue, on clients of
// their own, between local folders and real servers and between two servers.
class TestRemoteTransfers : public QObject
{
    Q_OBJECT
    SshdServer m_sftp;
    SshdServer m_sftp2;
    ApacheDavServer m_dav;
    S3rverServer m_s3;
    ProftpdServer m_ftp;
    RemoteEndpoint m_davEndpoint;
    RemoteEndpoint m_s3Endpoint;
    RemoteEndpoint m_ftpEndpoint;
    QString m_a; // a fresh folder on the first SFTP server
    QString m_b; // and on the second

    QUrl sftp(const QString& path) const { return sftpConfig(m_sftp).endpoint.url(path); }
    QUrl sftp2(const QString& path) const { return sftpConfig(m_sftp2).endpoint.url(path); }

    // Waits for the queue to run what was just queued; the failures' texts, and the
    // notices of the finished jobs in `notices`.
    QStringList run(QStringList* notices = nullptr) { return runQueue(notices); }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_sftp.start(), qPrintable(m_sftp.error()));
        QVERIFY2(m_sftp2.start(), qPrintable(m_sftp2.error()));
        QVERIFY2(m_dav.start(), qPrintable(m_dav.error()));
        QVERIFY2(m_s3.start({ QStringLiteral("secchio") }), qPrintable(m_s3.error()));
        QCOMPARE(connectPool(sftpConfig(m_sftp)), QString());
        QCOMPARE(connectPool(sftpConfig(m_sftp2)), QString());
        RemoteConfig dav;
        dav.endpoint = RemoteEndpoint { QStringLiteral("dav"), m_dav.user(), QStringLiteral("127.0.0.1"), m_dav.httpPort() };
        dav.secret = m_dav.password();
        QCOMPARE(offThread([dav] { RemotePool::shared().connect(dav, QStringLiteral("/dav")); }), QString());
        m_davEndpoint = dav.endpoint;
        RemoteConfig s3;
        s3.endpoint = RemoteEndpoint { QStringLiteral("s3"), m_s3.accessKey(), m_s3.host(), m_s3.port() };
        s3.secret = m_s3.secretKey();
        s3.region = m_s3.region();
        s3.secure = false;
        QCOMPARE(connectPool(s3), QString());
        m_s3Endpoint = s3.endpoint;
        QVERIFY2(m_ftp.start(), qPrintable(m_ftp.error()));
        RemoteConfig ftp;
        ftp.endpoint = RemoteEndpoint { QStringLiteral("ftp"), m_ftp.user().name, m_ftp.host(), m_ftp.port() };
        ftp.secret = m_ftp.user().password;
        QCOMPARE(connectPool(ftp), QString());
        m_ftpEndpoint = ftp.endpoint;
    }
    void cleanupTestCase() { RemotePool::shared().disconnectAll(); }

    void init()
    {
        const QString name = QStringLiteral("t%1").arg(QDateTime::currentMSecsSinceEpoch());
        m_a = m_sftp.makeDataDir(name);
        m_b = m_sftp2.makeDataDir(name);
    }

    void uploadAndDownloadNeverReplace()
    {
        const QString local = TestEnvironment::makeTempDir();
        TestEnvironment::writeFile(local + "/nota.txt", "nuova");
        TestEnvironment::writeFile(local + "/LEGGIMI", "leggi");
        TestEnvironment::writeFile(m_a + "/nota.txt", "vecchia");
        TestEnvironment::writeFile(m_a + "/LEGGIMI", "1");
        TestEnvironment::writeFile(m_a + "/LEGGIMI 2", "2");
        m_sftp.giveToUser(m_a);
        QSignalSpy changed(&AppEvents::shared(), &AppEvents::filesChanged);
        // A move from the computer to a server uploads and leaves the local files.
        QCOMPARE(RemoteTransfers::transfer(
                     { QUrl::fromLocalFile(local + "/nota.txt"), QUrl::fromLocalFile(local + "/LEGGIMI") }, sftp(m_a), true),
            std::nullopt);
        QCOMPARE(titles(), QStringList { "Invio 2 elementi" });
        QCOMPARE(run(), QStringList());
        QVERIFY(changed.size() >= 1);
        QCOMPARE(readFile(m_a + "/nota.txt"), QByteArray("vecchia"));
        QCOMPARE(readFile(m_a + "/nota 2.txt"), QByteArray("nuova"));
        QCOMPARE(readFile(m_a + "/LEGGIMI 3"), QByteArray("leggi"));
        QVERIFY(QFile::exists(local + "/nota.txt"));

        // A move from a server to the computer downloads and leaves the server's file.
        QCOMPARE(RemoteTransfers::transfer({ sftp(m_a + "/nota 2.txt") }, QUrl::fromLocalFile(local), true), std::nullopt);
        QCOMPARE(titles(), QStringList { "Scarico «nota 2.txt»" });
        QCOMPARE(run(), QStringList());
        QCOMPARE(readFile(local + "/nota 2.txt"), QByteArray("nuova"));
        QCOMPARE(RemoteTransfers::transfer({ sftp(m_a + "/nota.txt") }, QUrl::fromLocalFile(local), false), std::nullopt);
        QCOMPARE(run(), QStringList());
        QCOMPARE(readFile(local + "/nota 3.txt"), QByteArray("vecchia"));
        QVERIFY(QFile::exists(m_a + "/nota.txt"));
    }

    // "Copia" or "Taglia", then "Incolla" in another folder, does what a drop of the same
    // items does, in every direction. Only a move inside one server is a move: any other
    // copies, and its result says where the original stays.
    void pasteDoesWhatADropDoes_data()
    {
        QTest::addColumn<QString>("from"); // "local", "a" (the first server) or "b" (the second)
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("cut");
        QTest::addColumn<QString>("notice");
        // clang-format off
        QTest::newRow("server to computer, copy") << "a" << "local" << false << "";
        QTest::newRow("server to computer, cut") << "a" << "local" << true << "«nota.txt» è stato copiato, non spostato: l'originale resta su «%server».";
        QTest::newRow("computer to server, copy") << "local" << "a" << false << "";
        QTest::newRow("computer to server, cut") << "local" << "a" << true << "«nota.txt» è stato copiato, non spostato: l'originale resta su questo computer.";
        QTest::newRow("server to server, copy") << "a" << "b" << false << "";
        QTest::newRow("server to server, cut") << "a" << "b" << true << "«nota.txt» è stato copiato, non spostato: l'originale resta su «%server».";
        QTest::newRow("inside one server, cut") << "a" << "a/sotto" << true << "";
        // clang-format on
    }
    void pasteDoesWhatADropDoes()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, cut);
        QFETCH(QString, notice);
        RemoteProvider::install();
        PaneHooks::shared().remoteTransfer = [](const QList<QUrl>& sources, const QUrl& destination, bool move) {
            return RemoteTransfers::transfer(sources, destination, move);
        };
        const QString local = TestEnvironment::makeTempDir();
        QDir().mkpath(m_a + "/sotto");
        // Each place: its folder on this computer's disk, and the URL a pane shows it at.
        auto placeOf = [&](const QString& name) -> QPair<QString, QUrl> {
            if (name == QLatin1String("local"))
                return { local, QUrl::fromLocalFile(local) };
            if (name == QLatin1String("a/sotto"))
                return { m_a + "/sotto", sftp(m_a + "/sotto") };
            return name == QLatin1String("a") ? QPair<QString, QUrl> { m_a, sftp(m_a) }
                                              : QPair<QString, QUrl> { m_b, sftp2(m_b) };
        };
        const auto [sourceDisk, sourceURL] = placeOf(from);
        const auto [targetDisk, targetURL] = placeOf(to);
        TestEnvironment::writeFile(sourceDisk + "/nota.txt", "nota");
        m_sftp.giveToUser(m_a);
        const QUrl item
            = from == QLatin1String("local") ? QUrl::fromLocalFile(sourceDisk + "/nota.txt") : sftp(sourceDisk + "/nota.txt");
        // Taken in one folder, pasted after going to the other in the same pane.
        FileBrowserModel pane(sourceURL);
        if (cut)
            pane.cut({ item });
        else
            pane.copy({ item });
        pane.navigate(targetURL);
        pane.paste();
        QVERIFY(FileBrowserModel::waitForListings());
        QCOMPARE(pane.errorMessage(), QString());
        QVERIFY(!TransferQueue::shared().jobs().isEmpty());
        QStringList notices;
        QCOMPARE(run(&notices), QStringList());
        QCOMPARE(readFile(targetDisk + "/nota.txt"), QByteArray("nota"));
        const bool moved = cut && to == QLatin1String("a/sotto");
        QCOMPARE(QFile::exists(sourceDisk + "/nota.txt"), !moved);
        // The server is named as everywhere else: no saved connection here, so user@host:port.
        notice.replace(QLatin1String("%server"), ServerNames::of(sourceURL));
        QCOMPARE(notices, notice.isEmpty() ? QStringList() : QStringList { notice });
        PaneHooks::shared().remoteTransfer = nullptr;
    }

    void moveInsideOneServerRenames()
    {
        TestEnvironment::writeFile(m_a + "/x.txt", "x");
        TestEnvironment::writeFile(m_a + "/sotto/x.txt", "altro");
        m_sftp.giveToUser(m_a);
        QCOMPARE(RemoteTransfers::transfer({ sftp(m_a + "/x.txt") }, sftp(m_a + "/sotto"), true), std::nullopt);
        QCOMPARE(titles(), QStringList { "Sposto «x.txt»" });
        QCOMPARE(run(), QStringList());
        QVERIFY(!QFile::exists(m_a + "/x.txt"));
        QCOMPARE(readFile(m_a + "/sotto/x 2.txt"), QByteArray("x"));
        // Into the folder it is in, or into itself: nothing is queued.
        QCOMPARE(RemoteTransfers::transfer({ sftp(m_a + "/sotto/x.txt"), sftp(m_a + "/sotto") }, sftp(m_a + "/sotto"), true),
            std::nullopt);
        QVERIFY(titles().isEmpty());
        // A copy inside one server is a relay to a free name.
        QCOMPARE(RemoteTransfers::transfer({ sftp(m_a + "/sotto/x.txt") }, sftp(m_a + "/sotto"), false), std::nullopt);
        QCOMPARE(titles(), QStringList { "Copio «x.txt»" });
        QCOMPARE(run(), QStringList());
        QCOMPARE(readFile(m_a + "/sotto/x 3.txt"), QByteArray("altro"));
        // Never into itself.
        QCOMPARE(RemoteTransfers::transfer({ sftp(m_a + "/sotto") }, sftp(m_a + "/sotto"), false), std::nullopt);
        QCOMPARE(run(), QStringList { "Non si può copiare «sotto» dentro se stessa." });
    }

    // Moving x/foto/foto into x on one server, where x/foto is the folder that holds it:
    // a server-side move never replaces, so it takes a free name and nothing is lost.
    void moveOntoTheFolderThatHoldsIt()
    {
        TestEnvironment::writeFile(m_a + "/foto/foto/dentro.jpg", "dentro");
        TestEnvironment::writeFile(m_a + "/foto/accanto.jpg", "accanto");
        m_sftp.giveToUser(m_a);
        QCOMPARE(RemoteTransfers::transfer({ sftp(m_a + "/foto/foto") }, sftp(m_a), true), std::nullopt);
        QCOMPARE(run(), QStringList());
        QCOMPARE(readFile(m_a + "/foto 2/dentro.jpg"), QByteArray("dentro"));
        QCOMPARE(readFile(m_a + "/foto/accanto.jpg"), QByteArray("accanto"));
        QVERIFY(!QFile::exists(m_a + "/foto/foto"));
    }

    void relaysBetweenServers()
    {
        // Large enough to move over several pairs of connections, every byte telling its place.
        QByteArray big(40 * 1024 * 1024 + 17, Qt::Uninitialized);
        quint32 x = 2463534242u;
        for (char& c : big) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = char(x);
        }
        TestEnvironment::writeFile(m_a + "/grande.bin", big);
        TestEnvironment::writeFile(m_a + "/cartella/dentro.txt", "dentro");
        m_sftp.giveToUser(m_a);
        // SFTP to SFTP streams; SFTP to WebDAV goes through a private local folder.
        const QUrl davFolder = m_davEndpoint.url(QStringLiteral("/dav"));
        QCOMPARE(
            RemoteTransfers::transfer({ sftp(m_a + "/grande.bin"), sftp(m_a + "/cartella") }, sftp2(m_b), true), std::nullopt);
        QCOMPARE(RemoteTransfers::transfer({ sftp(m_a + "/grande.bin") }, davFolder, false), std::nullopt);
        QCOMPARE(titles(), (QStringList { "Copio 2 elementi", "Copio «grande.bin»" }));
        QCOMPARE(run(), QStringList());
        QCOMPARE(readFile(m_b + "/grande.bin"), big);
        QCOMPARE(readFile(m_b + "/cartella/dentro.txt"), QByteArray("dentro"));
        QVERIFY(QFile::exists(m_a + "/grande.bin")); // a move to another server copies
        QCOMPARE(readFile(m_dav.dataDir() + "/grande.bin"), big);

        // S3 to SFTP through a relay folder of our cache that is gone afterwards, and so is
        // its record.
        S3Client s3([this] {
            RemoteConfig c = RemotePool::shared().session(m_s3Endpoint)->config();
            return c;
        }());
        const QString local = TestEnvironment::makeTempDir();
        TestEnvironment::writeFile(local + "/oggetto.txt", "da s3");
        s3.upload(
            local + "/oggetto.txt", QStringLiteral("/secchio/oggetto.txt"), QString(), {}, RemoteClient::WriteMode::replace);
        s3.close();
        QCOMPARE(RemoteTransfers::transfer({ m_s3Endpoint.url(QStringLiteral("/secchio/oggetto.txt")) }, sftp2(m_b), false),
            std::nullopt);
        QCOMPARE(run(), QStringList());
        QCOMPARE(readFile(m_b + "/oggetto.txt"), QByteArray("da s3"));
        QCOMPARE(relayLeftovers(), QStringList());
    }

    // A folder copied between servers that ends with an item missing names that item by its
    // server and path, never by the private folder of our cache it passed through; copying
    // the same folder to the same place again completes the folder it left, rather than
    // making a second one beside it, and replaces nothing that is there.
    void partialRelayIsNamedAndCompletedAgain()
    {
        TestEnvironment::writeFile(m_a + "/parziale/a.txt", "a");
        TestEnvironment::writeFile(m_a + "/parziale/b.txt", "b");
        TestEnvironment::writeFile(m_a + "/parziale/sotto/c.txt", "c");
        m_sftp.giveToUser(m_a);
        const QString name = QStringLiteral("r%1").arg(QDateTime::currentMSecsSinceEpoch());
        const QString disk = m_dav.dataDir() + QLatin1Char('/') + name;
        QVERIFY(QDir().mkpath(disk));
        m_dav.handOver();
        const QUrl into = m_davEndpoint.url(QStringLiteral("/dav/") + name);
        auto files = [&disk] {
            QStringList found;
            QDirIterator it(disk, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                found << it.next().mid(disk.size() + 1);
            found.sort();
            return found;
        };
        {
            // The first file put in place there is refused.
            const ReplaceSteps::AtStep refuse(
                RemoteClient::ReplaceStep::written, [] { throw RemoteError(QStringLiteral("Rifiutato per la prova.")); });
            QCOMPARE(RemoteTransfers::transfer({ sftp(m_a + "/parziale") }, into, false), std::nullopt);
            const QStringList failures = run();
            QCOMPARE(failures.size(), 1);
            const QString origin = ServerNames::of(sftp(QStringLiteral("/"))) + QLatin1Char(':') + m_a + "/parziale/";
            QVERIFY2(failures.first().contains(QStringLiteral("«") + origin), qPrintable(failures.first()));
            QVERIFY2(failures.first().contains(QStringLiteral(": Rifiutato per la prova.")), qPrintable(failures.first()));
            QVERIFY2(!failures.first().contains(RelayFolder::root()), qPrintable(failures.first()));
            QVERIFY(refuse.done());
        }
        QCOMPARE(files().size(), 2);
        QCOMPARE(RemoteTransfers::transfer({ sftp(m_a + "/parziale") }, into, false), std::nullopt);
        QCOMPARE(run(), QStringList());
        QCOMPARE(QDir(disk).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList { "parziale" });
        QCOMPARE(files(), (QStringList { "parziale/a.txt", "parziale/b.txt", "parziale/sotto/c.txt" }));
        QCOMPARE(readFile(disk + "/parziale/a.txt"), QByteArray("a"));
        QCOMPARE(readFile(disk + "/parziale/b.txt"), QByteArray("b"));
        QCOMPARE(readFile(disk + "/parziale/sotto/c.txt"), QByteArray("c"));
        QCOMPARE(relayLeftovers(), QStringList());
        // Complete now: a third copy is a copy of its own, beside it.
        QCOMPARE(RemoteTransfers::transfer({ sftp(m_a + "/parziale") }, into, false), std::nullopt);
        QCOMPARE(run(), QStringList());
        QCOMPARE(QDir(disk).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), (QStringList { "parziale", "parziale 2" }));
    }

    // An S3 upload whose temporary key can't be removed after the copy onto the target
    // went through is a success: the job goes on, ends finished, and its notice names the
    // key left behind. No S3 server refuses a DELETE on demand: a fixture of our own does.
    void leftoverIsASuccessWithANotice()
    {
        HttpFixtureServer server;
        QByteArrayList temporaries;
        // The pool's session and the job's own client each connect: every reply closes.
        const auto reply = [&](const HttpFixtureServer::Request& request) -> HttpFixtureServer::Reply {
            if (request.method == "GET" && request.path() == "/")
                return { 200,
                    "<ListAllMyBucketsResult><Buckets><Bucket><Name>b</Name>"
                    "<CreationDate>2026-12-16T10:00:00.000Z</CreationDate></Bucket></Buckets></ListAllMyBucketsResult>",
                    {} };
            if (request.method == "GET")
                return { 200, "<ListBucketResult><Name>b</Name><IsTruncated>false</IsTruncated></ListBucketResult>", {} };
            if (request.method == "HEAD")
                return { request.path() == "/b" ? 200 : 404, {}, {} };
            if (request.method == "PUT" && request.headers.contains("x-amz-copy-source"))
                return { 200, "<CopyObjectResult><ETag>\"e\"</ETag></CopyObjectResult>", {} };
            if (request.method == "PUT") {
                temporaries << request.path().mid(request.path().lastIndexOf('/') + 1);
                return { 200, {}, {} };
            }
            return { 500, "<Error><Code>InternalError</Code><Message>Guasto.</Message></Error>", {} };
        };
        QVERIFY(server.start([&](const HttpFixtureServer::Request& request) {
            HttpFixtureServer::Reply answer = reply(request);
            answer.headers.append(qMakePair(QByteArray("Connection"), QByteArray("close")));
            return answer;
        }));
        RemoteConfig config;
        config.endpoint
            = RemoteEndpoint { QStringLiteral("s3"), QStringLiteral("CHIAVE"), QStringLiteral("127.0.0.1"), server.port() };
        config.secret = QStringLiteral("segreto");
        config.region = QStringLiteral("us-east-1");
        config.secure = false;
        QCOMPARE(connectPool(config), QString());
        const QString local = TestEnvironment::makeTempDir();
        TestEnvironment::writeFile(local + "/uno.txt", "1");
        TestEnvironment::writeFile(local + "/due.txt", "2");
        QCOMPARE(RemoteTransfers::transfer({ QUrl::fromLocalFile(local + "/uno.txt"), QUrl::fromLocalFile(local + "/due.txt") },
                     config.endpoint.url(QStringLiteral("/b")), false),
            std::nullopt);
        QVERIFY(QTest::qWaitFor(
            [] { return TransferQueue::shared().jobs().value(0) && TransferQueue::shared().jobs().first()->state().isFinal(); },
            60000));
        const TransferJob::State state = TransferQueue::shared().jobs().first()->state();
        QCOMPARE(run(), QStringList());
        RemotePool::shared().disconnect(config.endpoint);
        QCOMPARE(state.value, TransferJob::State::finished);
        QCOMPARE(temporaries.size(), 2); // the second file was sent too
        const QStringList notices = state.message.split(QLatin1Char('\n'));
        QCOMPARE(notices.size(), 2);
        QVERIFY2(notices.at(0).startsWith(QStringLiteral("«uno.txt» è stato caricato, ma la copia temporanea «%1»")
                                              .arg(QString::fromUtf8(temporaries.at(0)))),
            qPrintable(state.message));
        QVERIFY2(notices.at(1).contains(QString::fromUtf8(temporaries.at(1))), qPrintable(state.message));
    }

    // Two jobs that choose the same free name at once both keep their file: a drop of
    // report.bin from two servers into one local folder, two uploads of notes.bin into one
    // server folder. (A speed limit keeps both running while the other ends.)
    void twoJobsToOneNameKeepBoth()
    {
        UserDefaults::shared().setInt(TransferSettings::maxConcurrentKey, 4);
        UserDefaults::shared().setInt(TransferSettings::maxKBpsKey, 1024);
        auto unlimited = qScopeGuard([] { UserDefaults::shared().setInt(TransferSettings::maxKBpsKey, 0); });
        const QByteArray one(1024 * 1024, 'a');
        const QByteArray two(1024 * 1024, 'b');
        TestEnvironment::writeFile(m_a + "/report.bin", one);
        TestEnvironment::writeFile(m_b + "/report.bin", two);
        m_sftp.giveToUser(m_a);
        m_sftp2.giveToUser(m_b);
        const QString local = TestEnvironment::makeTempDir();
        QCOMPARE(RemoteTransfers::transfer({ sftp(m_a + "/report.bin") }, QUrl::fromLocalFile(local), false), std::nullopt);
        QCOMPARE(RemoteTransfers::transfer({ sftp2(m_b + "/report.bin") }, QUrl::fromLocalFile(local), false), std::nullopt);
        QCOMPARE(run(), QStringList());
        const QSet<QByteArray> downloaded { readFile(local + "/report.bin"), readFile(local + "/report 2.bin") };
        QCOMPARE(downloaded, (QSet<QByteArray> { one, two }));
        QCOMPARE(QDir(local).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);

        const QString other = TestEnvironment::makeTempDir();
        TestEnvironment::writeFile(local + "/notes.bin", one);
        TestEnvironment::writeFile(other + "/notes.bin", two);
        QCOMPARE(RemoteTransfers::transfer({ QUrl::fromLocalFile(local + "/notes.bin") }, sftp2(m_b), false), std::nullopt);
        QCOMPARE(RemoteTransfers::transfer({ QUrl::fromLocalFile(other + "/notes.bin") }, sftp2(m_b), false), std::nullopt);
        QCOMPARE(run(), QStringList());
        const QSet<QByteArray> uploaded { readFile(m_b + "/notes.bin"), readFile(m_b + "/notes 2.bin") };
        QCOMPARE(uploaded, (QSet<QByteArray> { one, two }));
    }

    // Two uploads of notes.bin into one server folder at once. The first has found the
    // name free and holds it while it writes (held here, as its job holds it); the second
    // then never chooses that name, so when the first places its file without looking
    // again, as a server that checks one round trip before placing (FTP, S3) or not
    // atomically (Apache) lets it, both files are kept.
    void uploadsOfOneNameKeepBoth_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("isFolder");
        // clang-format off
        QTest::newRow("SFTP") << QStringLiteral("sftp") << false;
        QTest::newRow("FTP") << QStringLiteral("ftp") << false;
        QTest::newRow("WebDAV") << QStringLiteral("dav") << false;
        QTest::newRow("S3") << QStringLiteral("s3") << false;
        QTest::newRow("S3, a folder") << QStringLiteral("s3") << true; // keys under one prefix would mix
        // clang-format on
    }

    void uploadsOfOneNameKeepBoth()
    {
        QFETCH(QString, scheme);
        QFETCH(bool, isFolder);
        const RemoteEndpoint endpoint = scheme == QLatin1String("sftp") ? sftpConfig(m_sftp2).endpoint
            : scheme == QLatin1String("ftp")                            ? m_ftpEndpoint
            : scheme == QLatin1String("dav")                            ? m_davEndpoint
                                                                        : m_s3Endpoint;
        const QString top = scheme == QLatin1String("dav") ? QStringLiteral("/dav")
            : scheme == QLatin1String("s3")                ? QStringLiteral("/secchio")
                                                           : QString();
        const QString folder = scheme == QLatin1String("sftp") ? m_b : top + QLatin1Char('/') + QFileInfo(m_b).fileName();
        std::unique_ptr<RemoteClient> client = RemotePool::makeClient(RemotePool::shared().session(endpoint)->config());
        auto closed = qScopeGuard([&client] { client->close(); });
        if (scheme != QLatin1String("sftp"))
            QCOMPARE(offThread([&] { client->makeDirectory(folder); }), QString());
        const QString name = isFolder ? QStringLiteral("notes") : QStringLiteral("notes.bin");
        const QString other = isFolder ? QStringLiteral("notes 2") : QStringLiteral("notes 2.bin");
        const QString inside = isFolder ? QStringLiteral("/dentro.bin") : QString(); // where the bytes are
        const QString first = TestEnvironment::makeTempDir();
        const QString second = TestEnvironment::makeTempDir();
        TestEnvironment::writeFile(first + "/" + name + inside, QByteArray(70000, '1'));
        TestEnvironment::writeFile(second + "/" + name + inside, QByteArray(70000, '2'));

        std::optional<RemoteNameRegistry::Reservation> held
            = RemoteNameRegistry::shared().tryReserve(endpoint, folder + "/" + name);
        QVERIFY(held);
        QVERIFY(!RemoteNameRegistry::shared().tryReserve(endpoint, folder + "//" + name + "/"));
        QCOMPARE(
            RemoteTransfers::transfer({ QUrl::fromLocalFile(second + "/" + name) }, endpoint.url(folder), false), std::nullopt);
        QCOMPARE(run(), QStringList());
        QVERIFY(!RemoteNameRegistry::shared().isReserved(endpoint, folder + "/" + other));
        QCOMPARE(
            offThread([&] { client->upload(first + "/" + name, held->path(), QString(), {}, RemoteClient::WriteMode::replace); }),
            QString());
        held.reset();
        QVERIFY(!RemoteNameRegistry::shared().isReserved(endpoint, folder + "/" + name));

        const QString back = TestEnvironment::makeTempDir();
        QStringList names;
        QCOMPARE(offThread([&] {
            for (const RemoteEntry& entry : client->list(folder)) {
                names.append(entry.name);
                client->download(folder + "/" + entry.name, entry.isDirectory, back + "/" + entry.name, QString(), {});
            }
        }),
            QString());
        QStringList both { other, name };
        both.sort();
        names.sort();
        QCOMPARE(names, both);
        QCOMPARE(readFile(back + "/" + name + inside), QByteArray(70000, '1'));
        QCOMPARE(readFile(back + "/" + other + inside), QByteArray(70000, '2'));
    }

    // A server transfer shows how far it is, as a local copy does: a bar that fills, and
    // the file in work; downloads, uploads and relays, over libssh2 and over libcurl.
    void progressIsReported_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::newRow("SFTP download") << QStringLiteral("sftp") << QStringLiteral("local");
        QTest::newRow("SFTP upload") << QStringLiteral("local") << QStringLiteral("sftp");
        QTest::newRow("relay between SFTP servers") << QStringLiteral("sftp") << QStringLiteral("sftp2");
        QTest::newRow("WebDAV download") << QStringLiteral("dav") << QStringLiteral("local");
        QTest::newRow("WebDAV upload") << QStringLiteral("local") << QStringLiteral("dav");
    }

    void progressIsReported()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        UserDefaults::shared().setInt(TransferSettings::maxKBpsKey, 1024);
        auto unlimited = qScopeGuard([] { UserDefaults::shared().setInt(TransferSettings::maxKBpsKey, 0); });
        const QByteArray content(3 * 1024 * 1024, 'l');
        const QString name = QStringLiteral("lento-%1.bin").arg(QDateTime::currentMSecsSinceEpoch());
        const QString local = TestEnvironment::makeTempDir();
        QUrl source;
        if (from == QLatin1String("sftp")) {
            TestEnvironment::writeFile(m_a + "/" + name, content);
            m_sftp.giveToUser(m_a);
            source = sftp(m_a + "/" + name);
        } else if (from == QLatin1String("dav")) {
            TestEnvironment::writeFile(m_dav.dataDir() + "/" + name, content);
            source = m_davEndpoint.url(QStringLiteral("/dav/") + name);
        } else {
            TestEnvironment::writeFile(local + "/" + name, content);
            source = QUrl::fromLocalFile(local + "/" + name);
        }
        const QUrl destination = to == QLatin1String("sftp") ? sftp(m_a)
            : to == QLatin1String("sftp2")                   ? sftp2(m_b)
            : to == QLatin1String("dav")                     ? m_davEndpoint.url(QStringLiteral("/dav"))
                                                             : QUrl::fromLocalFile(TestEnvironment::makeTempDir());
        QCOMPARE(RemoteTransfers::transfer({ source }, destination, false), std::nullopt);
        const std::shared_ptr<TransferJob> job = TransferQueue::shared().jobs().first();
        QVERIFY(!job->indeterminate());
        QList<double> seen;
        connect(job.get(), &TransferJob::progressChanged, this, [&seen, job] { seen.append(job->progress()); });

        QTRY_VERIFY_WITH_TIMEOUT(job->progress() > 0.2 && job->progress() < 0.9, 20000);
        QCOMPARE(job->currentName(), name);
        QCOMPARE(run(), QStringList());
        QVERIFY(std::is_sorted(seen.cbegin(), seen.cend()));
        QCOMPARE(seen.last(), 1.0);
    }

    // A server that freezes (its processes stopped) in the middle of a download: the job
    // ends once the server has been silent for the time its message names (shortened
    // here), not that time again for closing the file, checking the connection and saying
    // goodbye; nothing is left behind.
    void frozenServerEndsADownloadInItsTime()
    {
        SshdServer server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        QCOMPARE(connectPool(sftpConfig(server)), QString());
        SSH2Connection::setDefaultTimeout(std::chrono::seconds(4));
        UserDefaults::shared().setInt(TransferSettings::maxKBpsKey, 256);
        const auto restore = qScopeGuard([&server] {
            freezeConnections(pid_t(server.pid()), false);
            UserDefaults::shared().setInt(TransferSettings::maxKBpsKey, 0);
            SSH2Connection::setDefaultTimeout(std::chrono::seconds(30));
            RemotePool::shared().disconnect(sftpConfig(server).endpoint);
        });
        const QString folder = server.makeDataDir(QStringLiteral("fermo"));
        TestEnvironment::writeFile(folder + QStringLiteral("/lento.bin"), QByteArray(4 * 1024 * 1024, 'f'));
        server.giveToUser(folder);
        const QString local = TestEnvironment::makeTempDir();
        QCOMPARE(RemoteTransfers::transfer({ sftpConfig(server).endpoint.url(folder + QStringLiteral("/lento.bin")) },
                     QUrl::fromLocalFile(local), false),
            std::nullopt);
        const std::shared_ptr<TransferJob> job = TransferQueue::shared().jobs().first();
        QTRY_VERIFY_WITH_TIMEOUT(job->progress() > 0.05, 30000);

        freezeConnections(pid_t(server.pid()), true);
        QElapsedTimer clock;
        clock.start();
        QTRY_VERIFY_WITH_TIMEOUT(job->state().isFinal(), 60000);
        const qint64 took = clock.elapsed();
        QCOMPARE(job->state().value, TransferJob::State::failed);
        QVERIFY2(
            job->state().message.contains(QStringLiteral("(nessuna risposta per 4 secondi)")), qPrintable(job->state().message));
        // Four seconds of silence and the job is over; each further wait would add four.
        QVERIFY2(took < 10000, qPrintable(QString::number(took)));
        QCOMPARE(run(), QStringList { job->state().message });
        QCOMPARE(QDir(local).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // "Annulla" on an upload whose server stopped answering (its processes stopped) ends
    // the job at once, as cancelled, not after the server's silence has run out as a
    // failure; what it was writing there, which no request can remove from a server that
    // does not answer, is named by its path in the job's result.
    void cancelEndsAnUploadToAFrozenServer_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::newRow("sftp") << QStringLiteral("sftp");
        QTest::newRow("webdav") << QStringLiteral("webdav");
    }
    void cancelEndsAnUploadToAFrozenServer()
    {
        QFETCH(QString, protocol);
        const bool sftp = protocol == QLatin1String("sftp");
        SshdServer server;
        ApacheDavServer dav;
        RemoteConfig config;
        QString folder; // on the disk
        QString remoteFolder;
        pid_t frozen = 0;
        if (sftp) {
            QVERIFY2(server.start(), qPrintable(server.error()));
            config = sftpConfig(server);
            QCOMPARE(connectPool(config), QString());
            folder = server.makeDataDir(QStringLiteral("fermo"));
            remoteFolder = folder;
            frozen = pid_t(server.pid());
        } else {
            QVERIFY2(dav.start(), qPrintable(dav.error()));
            config.endpoint = RemoteEndpoint { QStringLiteral("dav"), dav.user(), QStringLiteral("127.0.0.1"), dav.httpPort() };
            config.secret = dav.password();
            QCOMPARE(offThread([config] { RemotePool::shared().connect(config, QStringLiteral("/dav")); }), QString());
            folder = dav.dataDir();
            remoteFolder = QStringLiteral("/dav");
            frozen = pid_t(dav.pid());
        }
        UserDefaults::shared().setInt(TransferSettings::maxKBpsKey, 256);
        const auto restore = qScopeGuard([&] {
            freezeConnections(frozen, false);
            UserDefaults::shared().setInt(TransferSettings::maxKBpsKey, 0);
            RemotePool::shared().disconnect(config.endpoint);
        });
        const QString local = TestEnvironment::makeTempDir() + QStringLiteral("/grande.bin");
        TestEnvironment::writeFile(local, QByteArray(8 * 1024 * 1024, 'g'));
        QCOMPARE(
            RemoteTransfers::transfer({ QUrl::fromLocalFile(local) }, config.endpoint.url(remoteFolder), false), std::nullopt);
        const std::shared_ptr<TransferJob> job = TransferQueue::shared().jobs().first();
        QTRY_VERIFY_WITH_TIMEOUT(job->progress() > 0.05, 30000);

        freezeConnections(frozen, true);
        TransferQueue::shared().cancel(job.get());
        // The server's own silence would take 30 s (SFTP) or 60 s (libcurl) to run out.
        QTRY_VERIFY_WITH_TIMEOUT(job->state().isFinal(), 10000);
        QCOMPARE(job->state().value, TransferJob::State::cancelled);
        const QString message = job->state().message;
        freezeConnections(frozen, false);
        QCOMPARE(run(), QStringList());
        // Whatever of ours stays on the server is what the result names (a server's own
        // temporary files, such as mod_dav's, are the server's to remove).
        for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
            QVERIFY2(name.startsWith(QLatin1Char('.')), qPrintable(name));
            if (name.contains(QLatin1String(".brivel-")))
                QVERIFY2(message.contains(QStringLiteral("%1/%2»").arg(remoteFolder, name)),
                    qPrintable(message + QLatin1Char(' ') + name));
        }
    }

    // A relay of a folder that holds a link to a folder copies what the link leads to, as
    // a download does; an item that fails is named while the others are copied.
    void relayOfAFolderWithLinks()
    {
        TestEnvironment::writeFile(m_a + "/albero/a.txt", "a");
        TestEnvironment::writeFile(m_a + "/albero/chiuso.txt", "c");
        TestEnvironment::writeFile(m_a + "/albero/z.txt", "z");
        TestEnvironment::writeFile(m_a + "/fuori/dentro.txt", "d");
        QVERIFY(QFile::link(m_a + "/fuori", m_a + "/albero/link"));
        m_sftp.giveToUser(m_a);
        QCOMPARE(RemoteTransfers::transfer({ sftp(m_a + "/albero") }, sftp2(m_b), false), std::nullopt);
        QCOMPARE(run(), QStringList());
        QCOMPARE(readFile(m_b + "/albero/link/dentro.txt"), QByteArray("d"));
        QCOMPARE(readFile(m_b + "/albero/z.txt"), QByteArray("z"));

        QFile::setPermissions(m_a + "/albero/chiuso.txt", QFileDevice::WriteOwner);
        QCOMPARE(RemoteTransfers::transfer({ sftp(m_a + "/albero") }, sftp2(m_b), false), std::nullopt);
        const QStringList failures = run();
        QCOMPARE(failures.size(), 1);
        QVERIFY2(failures.first().contains(QStringLiteral("«%1»").arg(m_a + "/albero/chiuso.txt")), qPrintable(failures.first()));
        QCOMPARE(readFile(m_b + "/albero 2/a.txt"), QByteArray("a"));
        QCOMPARE(readFile(m_b + "/albero 2/z.txt"), QByteArray("z"));
        QCOMPARE(readFile(m_b + "/albero 2/link/dentro.txt"), QByteArray("d"));
    }

    // A folder copied in part names every item it could not copy, each with the server's
    // reason, one a line under a heading that counts them, in its job's entry of the
    // activity log: more items than a message once showed, refused by the servers that
    // hold them, over each protocol, from server to server and through this computer.
    void everyFailedItemIsInTheActivityLog_data()
    {
        QTest::addColumn<QString>("from"); // "sftp", "ftp", "dav"
        QTest::addColumn<QString>("to"); // "local", "sftp", "dav"
        // clang-format off
        QTest::newRow("SFTP download") << "sftp" << "local";
        QTest::newRow("FTP download") << "ftp" << "local";
        QTest::newRow("WebDAV download") << "dav" << "local";
        QTest::newRow("SFTP to SFTP") << "sftp" << "sftp";
        QTest::newRow("FTP to WebDAV") << "ftp" << "dav";
        // clang-format on
    }

    void everyFailedItemIsInTheActivityLog()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        constexpr int refused = 8;
        const QString name = QStringLiteral("r%1").arg(QDateTime::currentMSecsSinceEpoch());
        // The source folder on the server's disk, and as the server serves it.
        const QString disk = from == QLatin1String("sftp") ? m_a
            : from == QLatin1String("ftp")                 ? m_ftp.dataDir() + QLatin1Char('/') + name
                                                           : m_dav.dataDir() + QLatin1Char('/') + name;
        const QUrl source = from == QLatin1String("sftp") ? sftp(m_a + "/molti")
            : from == QLatin1String("ftp")                ? m_ftpEndpoint.url(QLatin1Char('/') + name + "/molti")
                                                          : m_davEndpoint.url("/dav/" + name + "/molti");
        TestEnvironment::writeFile(disk + "/molti/buono.txt", "b");
        for (int i = 1; i <= refused; ++i)
            TestEnvironment::writeFile(disk + QStringLiteral("/molti/chiuso-%1.txt").arg(i), "c");
        // Where the copy goes, on its disk and as its server serves it.
        const QString local = TestEnvironment::makeTempDir();
        const QString into = to == QLatin1String("local") ? local
            : to == QLatin1String("sftp")                 ? m_b
                                                          : m_dav.dataDir() + QStringLiteral("/in-") + name;
        QVERIFY(QDir().mkpath(into));
        const QUrl destination = to == QLatin1String("local") ? QUrl::fromLocalFile(local)
            : to == QLatin1String("sftp")                     ? sftp2(m_b)
                                                              : m_davEndpoint.url("/dav/in-" + name);
        if (from == QLatin1String("sftp"))
            m_sftp.giveToUser(disk);
        else if (from == QLatin1String("ftp"))
            m_ftp.giveToUser(disk);
        if (from == QLatin1String("dav") || to == QLatin1String("dav"))
            m_dav.handOver();
        // Only the server's own account is refused them (the tests run as root).
        for (int i = 1; i <= refused; ++i)
            QVERIFY(QFile::setPermissions(disk + QStringLiteral("/molti/chiuso-%1.txt").arg(i), QFileDevice::WriteOwner));

        QCOMPARE(RemoteTransfers::transfer({ source }, destination, false), std::nullopt);
        const QString title = titles().value(0);
        const QStringList failures = run();
        QCOMPARE(failures.size(), 1);
        const QString message = failures.first();
        const QStringList lines = message.split(QLatin1Char('\n'));
        QCOMPARE(lines.value(0), QStringLiteral("%1 elementi non sono stati copiati:").arg(refused));
        QCOMPARE(lines.size(), 1 + refused);
        for (int i = 1; i <= refused; ++i) {
            // Each item once, with a reason after its name.
            const QRegularExpression item(QStringLiteral("^«[^«»]*chiuso-%1\\.txt»: \\S").arg(i));
            QVERIFY2(lines.filter(item).size() == 1, qPrintable(QString::number(i) + QLatin1Char('\n') + message));
        }
        QCOMPARE(readFile(into + "/molti/buono.txt"), QByteArray("b"));
        // The job's entry holds the whole of it.
        QTRY_VERIFY(!ActivityLog::shared().entries().isEmpty() && ActivityLog::shared().entries().first().title == title);
        const ActivityEntry entry = ActivityLog::shared().entries().first();
        QCOMPARE(entry.outcome, ActivityEntry::Outcome::failed);
        QCOMPARE(entry.detail.value_or(QString()), message);
    }

    // The two ends of a relay sign in at the same time: either one that fails ends the job
    // with its own message, the other end's connection is closed, and nothing is written.
    void relayWithOneEndGone_data()
    {
        QTest::addColumn<bool>("sourceGone");
        QTest::newRow("destination no longer connected") << false;
        QTest::newRow("source no longer connected") << true;
    }

    void relayWithOneEndGone()
    {
        QFETCH(bool, sourceGone);
        TestEnvironment::writeFile(m_a + "/uno.txt", "uno");
        m_sftp.giveToUser(m_a);
        RemoteConfig gone = sftpConfig(m_sftp);
        gone.endpoint.port = TestEnvironment::freePort();
        const QUrl from = sourceGone ? gone.endpoint.url(m_a + "/uno.txt") : sftp(m_a + "/uno.txt");
        const QUrl to = sourceGone ? sftp2(m_b) : gone.endpoint.url(m_b);
        QCOMPARE(RemoteTransfers::transfer({ from }, to, false), std::nullopt);
        QCOMPARE(run(), QStringList { "Non c'è una connessione attiva con questo server: riconnettiti dalla barra laterale." });
        QCOMPARE(QDir(m_b).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(readFile(m_a + "/uno.txt"), QByteArray("uno"));
    }

    void refusals()
    {
        QUrl noUser = sftp(m_a);
        noUser.setUserName(QString());
        QCOMPARE(RemoteTransfers::transfer({ QUrl::fromLocalFile("/etc/hostname") }, noUser, false),
            std::optional<QString>(QStringLiteral("Indirizzo remoto non valido.")));
        // The item that is no entry's name is named by its path and its server as the user
        // knows them, never by the address the program reaches it by.
        const QString server = ServerNames::of(sftp(QStringLiteral("/")));
        QCOMPARE(RemoteTransfers::transfer({ sftp(QStringLiteral("/")) }, QUrl::fromLocalFile(m_a), false),
            std::optional<QString>(
                QStringLiteral("Impossibile trasferire «/» da «%1»: non è il nome di un elemento.").arg(server)));
        QCOMPARE(RemoteTransfers::transfer({ sftp(m_a + "/..") }, QUrl::fromLocalFile(m_a), false),
            std::optional<QString>(
                QStringLiteral("Impossibile trasferire «%1/..» da «%2»: non è il nome di un elemento.").arg(m_a, server)));
        QVERIFY(titles().isEmpty());
        // A server that is no longer connected when the job starts.
        RemoteConfig gone = sftpConfig(m_sftp);
        gone.endpoint.port = TestEnvironment::freePort();
        QCOMPARE(
            RemoteTransfers::transfer({ QUrl::fromLocalFile("/etc/hostname") }, gone.endpoint.url(m_a), false), std::nullopt);
        QCOMPARE(run(), QStringList { "Non c'è una connessione attiva con questo server: riconnettiti dalla barra laterale." });
    }
};

BRIVEL_TEST_MAIN_WITH(QGuiApplication, TestRemoteTransfers)
#include "tst_remotetransfers.moc"
