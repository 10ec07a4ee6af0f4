#include "SftpFixture.h"

#include "core/remote/RemoteLimits.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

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

    static QStringList namesOf(const QList<RemoteEntry>& entries)
    {
        QStringList out;
        for (const RemoteEntry& e : entries)
            out << e.name;
        return out;
    }

private slots:
    void initTestCase() { std::signal(SIGPIPE, SIG_IGN); }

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

    // A server that announces more than it sends: the download fails and leaves nothing in
    // the folder, and a relay from it leaves nothing on the other server. A large file moves
    // over several connections, each of which finds its range cut short.
    void shortDownloadFails_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one connection") << QStringLiteral("short")
                                        << RemoteLimits::incompleteDownload(QStringLiteral("corto.bin"), 1000, 5);
        QTest::newRow("several connections")
            << QStringLiteral("short-large")
            << QStringLiteral("Lettura di corto.bin fallita: il file è cambiato sul server durante il trasferimento.");
    }

    void shortDownloadFails()
    {
        QFETCH(QString, mode);
        QFETCH(QString, expected);
        SshdServer server;
        QVERIFY(start(server, mode));
        auto client = open(server);
        const QString folder = TestEnvironment::makeTempDir();
        const QString message = errorOf(
            [&] { client->download(QStringLiteral("/corto.bin"), false, folder + QStringLiteral("/corto.bin"), {}, {}); });
        QCOMPARE(message, expected);
        QCOMPARE(names(folder), QStringList {});

        SshdServer real;
        SshdServer::Options options;
        options.keyboardInteractive = false;
        QVERIFY2(real.start(options), qPrintable(real.error()));
        const QString destination = real.makeDataDir(QStringLiteral("arrivo"));
        auto other = open(real);
        const QString relayed = errorOf([&] {
            client->relay(QStringLiteral("/corto.bin"), false, *other, destination + QStringLiteral("/corto.bin"), {}, {});
        });
        QCOMPARE(relayed, expected);
        QCOMPARE(names(destination), QStringList {});
        other->close();
        client->close();
    }
};

BRIVEL_TEST_MAIN(TestSftpHostile)
#include "tst_sftphostile.moc"
