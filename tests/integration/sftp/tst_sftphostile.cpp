#include "SftpFixture.h"

#include "core/remote/CurlSession.h"
#include "core/remote/RemoteLimits.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <csignal>

using namespace SftpFixture;

// The SFTP client against a server that misbehaves on purpose: OpenSSH's sshd runs the
// tests' own SFTP server (brivel-sftp-fixture) as its subsystem.
class TestSftpHostile : public QObject
{
    Q_OBJECT

    // Starts `server` with the fixture in `mode` (its arguments after the program).
    static bool start(SshdServer& server, const QString& arguments)
    {
        SshdServer::Options options;
        options.keyboardInteractive = false;
        options.sftpSubsystem = TestEnvironment::buildDir() + QStringLiteral("/tests/support/brivel-sftp-fixture ") + arguments;
        if (!server.start(options)) {
            qWarning("%s", qPrintable(server.error()));
            return false;
        }
        return true;
    }

    // A well-behaved server for relays from the fixture.
    static bool startReal(SshdServer& server)
    {
        SshdServer::Options options;
        options.keyboardInteractive = false;
        return server.start(options);
    }

    // The content of the fixture's files in its modes "file", "stall-others" and "freeze".
    static QByteArray served(qint64 size)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qint64 i = 0; i < size; ++i)
            bytes[i] = char(quint8((quint64(i) * 0x9E3779B97F4A7C15ull) >> 56));
        return bytes;
    }

    // A folder the fixture (running as the test account) may write in.
    static bool shareable(const QTemporaryDir& dir)
    {
        return dir.isValid() && QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7777));
    }

    static QStringList namesOf(const QList<RemoteEntry>& entries)
    {
        QStringList out;
        for (const RemoteEntry& e : entries)
            out << e.name;
        return out;
    }

private slots:
    void initTestCase() { std::signal(SIGPIPE, SIG_IGN); }
    void cleanup()
    {
        SSH2Connection::setDefaultTimeout(std::chrono::seconds(30));
        SFTPClient::setHelperWait(std::chrono::seconds(5));
    }

    // Names with CR or LF are dropped like the other clients drop them; an empty name is
    // skipped and the entries after it are still listed.
    void listingDropsBadNamesAndGoesOn()
    {
        SshdServer server;
        QVERIFY(start(server, QStringLiteral("names")));
        auto client = open(server);
        QCOMPARE(namesOf(client->list(QStringLiteral("/cartella"))), (QStringList { "primo", "secondo" }));
        client->close();
    }

    // A listing that never ends stops at the cap with a clear error.
    void endlessListingIsCapped()
    {
        SshdServer server;
        QVERIFY(start(server, QStringLiteral("endless %1").arg(RemoteLimits::maxListingEntries + 5000)));
        auto client = open(server);
        const QString message = errorOf([&] { client->list(QStringLiteral("/cartella")); });
        QCOMPARE(message, RemoteLimits::tooManyEntries(QStringLiteral("/cartella")));
        QVERIFY2(message.contains(QStringLiteral("1.000.000")), qPrintable(message));
        client->close();
    }

    // A slow endless listing can be cancelled while it runs.
    void endlessListingCanBeCancelled()
    {
        // The fixture runs as the test account: the marker goes to a folder it may write.
        QTemporaryDir shared(QDir::tempPath() + QStringLiteral("/brivel-sftp-marker-XXXXXX"));
        QVERIFY(shared.isValid());
        QFile::setPermissions(shared.path(), QFileDevice::Permissions(0x7777));
        const QString marker = shared.path() + QStringLiteral("/primo-lotto");
        SshdServer server;
        QVERIFY(start(server, QStringLiteral("endless %1 20 %2").arg(RemoteLimits::maxListingEntries * 2).arg(marker)));
        auto client = open(server);
        QFuture<QString> listing = QtConcurrent::run([&] {
            try {
                client->list(QStringLiteral("/cartella"));
            } catch (const RemoteCancelError&) {
                return QStringLiteral("annullato");
            } catch (const AppError& e) {
                return e.message();
            }
            return QStringLiteral("finito");
        });
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 20000);
        client->cancel();
        QTRY_VERIFY_WITH_TIMEOUT(listing.isFinished(), 20000);
        QCOMPARE(listing.result(), QStringLiteral("annullato"));
        client->close();
    }

    // A size near 2^63 is refused with a clear error, before anything is split or allocated;
    // the local target is left alone.
    void absurdSizeIsAnError()
    {
        SshdServer server;
        QVERIFY(start(server, QStringLiteral("huge")));
        auto client = open(server);
        const QString folder = TestEnvironment::makeTempDir();
        const QString target = folder + QStringLiteral("/enorme.bin");
        const QString message = errorOf([&] { client->download(QStringLiteral("/enorme.bin"), false, target, {}, {}); });
        QVERIFY2(message.contains(QStringLiteral("dimensione non plausibile")), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("«enorme.bin»")), qPrintable(message));
        QCOMPARE(names(folder), QStringList {});
        client->close();
    }

    // A server that sends less than it should. One that announces more than it sends: the
    // download fails and leaves nothing in the folder, and a relay from it leaves nothing on
    // the other server; a large file moves over several connections, each of which finds
    // its range cut short. One that answers each read with fewer bytes than asked (16,000
    // here, where libssh2 asks for 30,000): the file comes whole all the same, over one
    // connection and over several, downloaded and relayed.
    void shortAnswers_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<qint64>("size"); // of the file that arrives; -1: none
        QTest::newRow("announced, one connection")
            << QStringLiteral("short") << RemoteLimits::incompleteDownload(QStringLiteral("corto.bin"), 1000, 5) << qint64(-1);
        QTest::newRow("announced, several connections")
            << QStringLiteral("short-large")
            << QStringLiteral("Lettura di corto.bin fallita: il file è cambiato sul server durante il trasferimento.")
            << qint64(-1);
        const qint64 small = 1024 * 1024 + 7;
        const qint64 large = 48 * 1024 * 1024 + 7;
        QTest::newRow("each read, one connection") << QStringLiteral("file %1 16000").arg(small) << QString() << small;
        QTest::newRow("each read, several connections") << QStringLiteral("file %1 16000").arg(large) << QString() << large;
    }

    void shortAnswers()
    {
        QFETCH(QString, mode);
        QFETCH(QString, expected);
        QFETCH(qint64, size);
        const QStringList arrived = size < 0 ? QStringList() : QStringList { QStringLiteral("corto.bin") };
        SshdServer server;
        QVERIFY(start(server, mode));
        auto client = open(server);
        const QString folder = TestEnvironment::makeTempDir();
        const QString message = errorOf(
            [&] { client->download(QStringLiteral("/corto.bin"), false, folder + QStringLiteral("/corto.bin"), {}, {}); });
        QCOMPARE(message, expected);
        QCOMPARE(names(folder), arrived);
        if (size >= 0)
            QVERIFY(read(folder + QStringLiteral("/corto.bin")) == served(size));

        SshdServer real;
        QVERIFY2(startReal(real), qPrintable(real.error()));
        const QString destination = real.makeDataDir(QStringLiteral("arrivo"));
        auto other = open(real);
        const QString relayed = errorOf([&] {
            client->relay(QStringLiteral("/corto.bin"), false, *other, destination + QStringLiteral("/corto.bin"), {}, {});
        });
        QCOMPARE(relayed, expected);
        QCOMPARE(names(destination), arrived);
        if (size >= 0)
            QVERIFY(read(destination + QStringLiteral("/corto.bin")) == served(size));
        other->close();
        client->close();
    }

    // A large file over a server that takes extra connections and never answers them: the
    // download (and a relay) goes on over the connection that works, and ends as soon as
    // that one has read everything, without waiting for the others to be ready (they would
    // wait longer than the test may run).
    void silentExtraConnectionsAreLeftBehind()
    {
        QTemporaryDir shared(QDir::tempPath() + QStringLiteral("/brivel-sftp-mark-XXXXXX"));
        QVERIFY(shareable(shared));
        SFTPClient::setHelperWait(std::chrono::minutes(10));
        const qint64 size = 48 * 1024 * 1024;
        SshdServer server;
        QVERIFY(start(server, QStringLiteral("stall-others %1 %2").arg(size).arg(shared.path())));
        auto client = open(server);
        const QString folder = TestEnvironment::makeTempDir();
        const QString message = errorOf(
            [&] { client->download(QStringLiteral("/grande.bin"), false, folder + QStringLiteral("/grande.bin"), {}, {}); });
        QCOMPARE(message, QString());
        QVERIFY(read(folder + QStringLiteral("/grande.bin")) == served(size));
        QCOMPARE(client->openHelperCount(), 0);

        // A relay pairs extra connections to both servers: it, too, goes on with the pair
        // that works.
        SshdServer real;
        QVERIFY2(startReal(real), qPrintable(real.error()));
        const QString destination = real.makeDataDir(QStringLiteral("arrivo"));
        auto other = open(real);
        const QString relayed = errorOf([&] {
            client->relay(QStringLiteral("/grande.bin"), false, *other, destination + QStringLiteral("/grande.bin"), {}, {});
        });
        QCOMPARE(relayed, QString());
        QVERIFY(read(destination + QStringLiteral("/grande.bin")) == served(size));
        QCOMPARE(client->openHelperCount(), 0);
        other->close();
        client->close();
    }

    // A server that stops answering is said to have stopped answering: before the file
    // protocol starts and in the middle of a download (which leaves nothing behind).
    void silentServerIsNamed_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("expected");
        const QString silence = QStringLiteral("il server ha smesso di rispondere (nessuna risposta per 5 secondi)");
        QTest::newRow("from the start") << QStringLiteral("silent")
                                        << QStringLiteral("Collegamento SFTP non avviato: %1.").arg(silence);
        QTest::newRow("during a download") << QStringLiteral("freeze 4194304 1048576")
                                           << QStringLiteral("Lettura di fermo.bin fallita: %1").arg(silence);
    }

    void silentServerIsNamed()
    {
        QFETCH(QString, mode);
        QFETCH(QString, expected);
        SSH2Connection::setDefaultTimeout(std::chrono::seconds(5));
        SshdServer server;
        QVERIFY(start(server, mode));
        const QString folder = TestEnvironment::makeTempDir();
        std::unique_ptr<SFTPClient> client;
        const QString message = errorOf([&] {
            client = open(server);
            client->download(QStringLiteral("/fermo.bin"), false, folder + QStringLiteral("/fermo.bin"), {}, {});
        });
        QCOMPARE(message, expected);
        QCOMPARE(names(folder), QStringList {});
        if (client)
            client->close();
    }

    // A server that trickles: each read is answered before libssh2's wait runs out, but
    // with one byte. The download ends as a libcurl client's would, once fewer than 16
    // bytes a second came for the stall time (shortened here), and leaves nothing behind.
    void tricklingServerEnds()
    {
        CurlSession::setStallTime(std::chrono::seconds(2));
        const auto restore = qScopeGuard([] { CurlSession::setStallTime(std::chrono::seconds(0)); });
        SshdServer server;
        QVERIFY(start(server, QStringLiteral("trickle 100000 100"))); // 10 bytes a second
        auto client = open(server);
        const QString folder = TestEnvironment::makeTempDir();
        QFuture<QString> download = QtConcurrent::run([&] {
            return errorOf(
                [&] { client->download(QStringLiteral("/lento.bin"), false, folder + QStringLiteral("/lento.bin"), {}, {}); });
        });
        if (!QTest::qWaitFor([&download] { return download.isFinished(); }, 30000)) {
            client->cancel();
            download.waitForFinished();
            QFAIL("the download still ran after 30 s");
        }
        QCOMPARE(download.result(),
            QStringLiteral("Trasferimento di lento.bin interrotto: il server ha quasi smesso di rispondere (meno di 16 byte "
                           "al secondo per 2 secondi)"));
        QCOMPARE(names(folder), QStringList {});
        client->close();
    }

    // A server whose every folder holds another one: a download, and a relay to another
    // server, stop at the depth limit and take away the folders they made.
    void endlessDepthLeavesNoFolders()
    {
        SshdServer server;
        QVERIFY(start(server, QStringLiteral("deep")));
        auto client = open(server);
        const QString folder = TestEnvironment::makeTempDir();
        const QString message
            = errorOf([&] { client->download(QStringLiteral("/folder"), true, folder + QStringLiteral("/giù"), {}, {}); });
        QVERIFY2(message.contains(clauseOf(RemoteLimits::tooDeep(QStringLiteral("folder")))), qPrintable(message));
        QCOMPARE(names(folder), QStringList {});

        SshdServer real;
        QVERIFY2(startReal(real), qPrintable(real.error()));
        const QString destination = real.makeDataDir(QStringLiteral("arrivo"));
        auto other = open(real);
        const QString relayed = errorOf(
            [&] { client->relay(QStringLiteral("/folder"), true, *other, destination + QStringLiteral("/giù"), {}, {}); });
        QVERIFY2(relayed.contains(QStringLiteral("Troppi livelli di cartelle annidate")), qPrintable(relayed));
        QCOMPARE(names(destination), QStringList {});
        other->close();
        client->close();
    }
};

BRIVEL_TEST_MAIN(TestSftpHostile)
#include "tst_sftphostile.moc"
