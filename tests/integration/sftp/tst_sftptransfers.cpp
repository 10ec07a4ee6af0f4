#include "ByteNames.h"
#include "FifoFixture.h"
#include "SftpFixture.h"

#include "core/remote/RemoteLimits.h"
#include "core/transfers/TransferWorker.h"
#include "platform/ClaimJournal.h"
#include "platform/FileOps.h"
#include "platform/JournalSweep.h"
#include "platform/ProcessRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

using namespace SftpFixture;

namespace
{
struct Reports {
    QList<TransferProgress> all;
    ProgressHandler handler()
    {
        return [this](const TransferProgress& p) { all.append(p); };
    }
    // Every step moves at most one 64 KiB unit and never goes backwards within a file.
    bool stepsAreUnits() const
    {
        for (int i = 1; i < all.size(); ++i) {
            if (all[i].file != all[i - 1].file)
                continue;
            const qint64 step = all[i].done - all[i - 1].done;
            if (step <= 0 || step > SFTPClient::chunkSize)
                return false;
        }
        return true;
    }
};

// Names the transfers use for content that is not complete yet.
bool hasLeftovers(const QStringList& names)
{
    for (const QString& name : names)
        if (name.contains(QLatin1String(".brivel-")))
            return true;
    return false;
}
} // namespace

class TestSftpTransfers : public QObject
{
    Q_OBJECT

    SshdServer m_server;
    std::unique_ptr<SFTPClient> m_client;
    QString m_remote; // server folder (owned by its account)
    QString m_local; // our own folder

    QString remote(const QString& relative) const { return m_remote + QLatin1Char('/') + relative; }
    QString local(const QString& relative) const { return m_local + QLatin1Char('/') + relative; }
    void put(const QString& relative, const QByteArray& bytes)
    {
        TestEnvironment::writeFile(remote(relative), bytes);
        m_server.giveToUser(m_remote);
    }

    // How many SFTP sessions the server has started, one per connection signed in.
    int sessionsStarted() const { return int(m_server.lastOutput().count(QStringLiteral("subsystem 'sftp'"))); }

    // Progress that holds the transfer's own stream at its first unit until `extra` more
    // connections have started their SFTP sessions: they then have ranges left to move
    // however long they took to sign in (a loaded machine signs in slowly, and the
    // transfer never waits for them by itself).
    ProgressHandler holdingForConnections(Reports& reports, int extra)
    {
        const int before = sessionsStarted();
        auto held = std::make_shared<bool>(false);
        return [this, &reports, extra, before, held](const TransferProgress& p) {
            if (p.done > 0 && !*held) {
                *held = true;
                if (!QTest::qWaitFor([&] { return sessionsStarted() - before >= extra; }, 60000))
                    qWarning() << "no extra connection signed in:" << m_server.lastOutput().right(3000);
            }
            reports.all.append(p);
        };
    }

private slots:
    void initTestCase()
    {
        std::signal(SIGPIPE, SIG_IGN);
        SshdServer::Options options;
        options.keyboardInteractive = false;
        // However slowly the extra connections sign in, they are waited for, never dropped.
        SFTPClient::setHelperWait(std::chrono::minutes(10));
        QVERIFY2(m_server.start(options), qPrintable(m_server.error()));
        m_client = open(m_server);
    }

    void init()
    {
        m_remote = m_server.makeDataDir(QStringLiteral("xfer"));
        m_local = TestEnvironment::makeTempDir(QStringLiteral("local"));
    }

    void cleanupTestCase()
    {
        if (m_client)
            m_client->close();
    }

    void downloadFile_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("empty") << qint64(0);
        QTest::newRow("one byte") << qint64(1);
        QTest::newRow("one unit") << qint64(65536);
        QTest::newRow("several MiB, uneven") << qint64(5 * 1024 * 1024 + 17);
    }

    void downloadFile()
    {
        QFETCH(qint64, size);
        const QByteArray content = pattern(size);
        put(QStringLiteral("file.bin"), content);
        Reports reports;
        m_client->download(remote(QStringLiteral("file.bin")), false, local(QStringLiteral("file.bin")), QStringLiteral("Titolo"),
            reports.handler());
        QCOMPARE(read(local(QStringLiteral("file.bin"))), content);
        QCOMPARE(names(m_local), QStringList { QStringLiteral("file.bin") });
        QVERIFY(!reports.all.isEmpty());
        QCOMPARE(reports.all.first(), (TransferProgress { QStringLiteral("Titolo"), QStringLiteral("file.bin"), 0, size }));
        QCOMPARE(reports.all.last().done, size);
        QCOMPARE(reports.all.size(), int(1 + (size + SFTPClient::chunkSize - 1) / SFTPClient::chunkSize));
        QVERIFY(reports.stepsAreUnits());
    }

    void uploadFile_data() { downloadFile_data(); }

    void uploadFile()
    {
        QFETCH(qint64, size);
        const QByteArray content = pattern(size, 3);
        TestEnvironment::writeFile(local(QStringLiteral("su.bin")), content);
        Reports reports;
        m_client->upload(local(QStringLiteral("su.bin")), remote(QStringLiteral("su.bin")), QStringLiteral("Su"),
            reports.handler(), RemoteClient::WriteMode::replace);
        QCOMPARE(read(remote(QStringLiteral("su.bin"))), content);
        QCOMPARE(names(m_remote), QStringList { QStringLiteral("su.bin") });
        QCOMPARE(reports.all.first(), (TransferProgress { QStringLiteral("Su"), QStringLiteral("su.bin"), 0, size }));
        QCOMPARE(reports.all.last().done, size);
        QVERIFY(reports.stepsAreUnits());
    }

    // An upload that replaces puts the whole file in place and keeps the permissions; a
    // download never replaces a local file, it takes the next free name.
    void replaceExistingFiles()
    {
        put(QStringLiteral("doc.txt"), "vecchio contenuto remoto");
        QFile::setPermissions(
            remote(QStringLiteral("doc.txt")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        TestEnvironment::writeFile(local(QStringLiteral("doc.txt")), "nuovo");
        m_client->upload(
            local(QStringLiteral("doc.txt")), remote(QStringLiteral("doc.txt")), QString(), {}, RemoteClient::WriteMode::replace);
        QCOMPARE(read(remote(QStringLiteral("doc.txt"))), QByteArray("nuovo"));
        struct stat st {
        };
        QCOMPARE(::stat(QFile::encodeName(remote(QStringLiteral("doc.txt"))).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0700u);
        QCOMPARE(names(m_remote), QStringList { QStringLiteral("doc.txt") });

        put(QStringLiteral("giu.txt"), "dal server");
        TestEnvironment::writeFile(local(QStringLiteral("giu.txt")), "locale, più lungo del nuovo");
        QCOMPARE(m_client->download(remote(QStringLiteral("giu.txt")), false, local(QStringLiteral("giu.txt")), QString(), {}),
            local(QStringLiteral("giu 2.txt")));
        QCOMPARE(read(local(QStringLiteral("giu.txt"))), QByteArray("locale, più lungo del nuovo"));
        QCOMPARE(read(local(QStringLiteral("giu 2.txt"))), QByteArray("dal server"));
        QCOMPARE(
            names(m_local), (QStringList { QStringLiteral("doc.txt"), QStringLiteral("giu 2.txt"), QStringLiteral("giu.txt") }));
    }

    // A cancelled or failed replacement leaves the original as it was, and no partial file.
    void interruptedTransfersKeepOriginals_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<qint64>("size");
        QTest::newRow("download") << false << SFTPClient::parallelThreshold;
        QTest::newRow("upload") << true << SFTPClient::parallelThreshold;
        QTest::newRow("download, one connection") << false << qint64(8 * 1024 * 1024);
        QTest::newRow("upload, one connection") << true << qint64(8 * 1024 * 1024);
    }

    void interruptedTransfersKeepOriginals()
    {
        QFETCH(bool, upload);
        QFETCH(qint64, size);
        const QByteArray big = pattern(size, 5);
        if (upload) {
            TestEnvironment::writeFile(local(QStringLiteral("grande")), big);
            put(QStringLiteral("grande"), "originale");
        } else {
            put(QStringLiteral("grande"), big);
            TestEnvironment::writeFile(local(QStringLiteral("grande")), "originale");
        }
        auto client = open(m_server);
        qint64 seen = 0;
        auto progress = [&](const TransferProgress& p) {
            seen = p.done;
            if (p.done >= 3 * SFTPClient::chunkSize)
                client->cancel();
        };
        bool cancelled = false;
        try {
            if (upload)
                client->upload(local(QStringLiteral("grande")), remote(QStringLiteral("grande")), QString(), progress,
                    RemoteClient::WriteMode::replace);
            else
                client->download(remote(QStringLiteral("grande")), false, local(QStringLiteral("grande")), QString(), progress);
        } catch (const RemoteCancelError&) {
            cancelled = true;
        }
        QVERIFY(cancelled);
        QVERIFY(seen < big.size());
        const QString kept = upload ? remote(QStringLiteral("grande")) : local(QStringLiteral("grande"));
        QCOMPARE(read(kept), QByteArray("originale"));
        QVERIFY(!hasLeftovers(names(m_remote)));
        QVERIFY(!hasLeftovers(names(m_local)));
        // A cancelled client stays cancelled.
        QVERIFY_THROWS_EXCEPTION(RemoteCancelError,
            client->download(remote(QStringLiteral("grande")), false, local(QStringLiteral("x")), QString(), {}));
        client->close();
    }

    // A large file moves over several connections, each with its own part of the file;
    // the result, the progress and the replacement of an existing file are those of one.
    void largeFilesUseSeveralConnections_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::newRow("download") << false;
        QTest::newRow("upload") << true;
    }

    void largeFilesUseSeveralConnections()
    {
        QFETCH(bool, upload);
        const qint64 size = SFTPClient::parallelThreshold + 3 * 1024 * 1024 + 17;
        const QByteArray content = pattern(size, 7);
        if (upload) {
            TestEnvironment::writeFile(local(QStringLiteral("grande.bin")), content);
            put(QStringLiteral("grande.bin"), "originale");
        } else {
            put(QStringLiteral("grande.bin"), content);
        }
        auto client = open(m_server);
        Reports reports;
        const ProgressHandler progress = holdingForConnections(reports, 1);
        if (upload)
            client->upload(local(QStringLiteral("grande.bin")), remote(QStringLiteral("grande.bin")), QStringLiteral("G"),
                progress, RemoteClient::WriteMode::replace);
        else
            client->download(
                remote(QStringLiteral("grande.bin")), false, local(QStringLiteral("grande.bin")), QStringLiteral("G"), progress);
        QVERIFY(client->openHelperCount() > 0);
        QVERIFY(read(upload ? remote(QStringLiteral("grande.bin")) : local(QStringLiteral("grande.bin"))) == content);
        QCOMPARE(reports.all.first(), (TransferProgress { QStringLiteral("G"), QStringLiteral("grande.bin"), 0, size }));
        QCOMPARE(reports.all.last().done, size);
        QVERIFY(reports.stepsAreUnits());
        QCOMPARE(names(m_remote), QStringList { QStringLiteral("grande.bin") });
        QCOMPARE(names(m_local), QStringList { QStringLiteral("grande.bin") });
        client->close();
        QCOMPARE(client->openHelperCount(), 0);
    }

    // A large file whose name is not UTF-8 moves over several connections too: each of
    // them opens it by the name's own bytes.
    void largeFilesWithByteNamesUseSeveralConnections_data() { largeFilesUseSeveralConnections_data(); }

    void largeFilesWithByteNamesUseSeveralConnections()
    {
        QFETCH(bool, upload);
        const QByteArray content = pattern(SFTPClient::parallelThreshold + 17, 9);
        const QByteArray name = '/' + ByteNames::latin1Name;
        const QByteArray from = FileOps::pathBytes(upload ? m_local : m_remote) + name;
        const QByteArray to = FileOps::pathBytes(upload ? m_remote : m_local) + name;
        ByteNames::writeFile(from, content);
        m_server.giveToUser(m_remote);
        auto client = open(m_server);
        Reports reports;
        const ProgressHandler progress = holdingForConnections(reports, 1);
        if (upload)
            client->upload(FileOps::pathText(from), FileOps::pathText(to), QString(), progress, RemoteClient::WriteMode::replace);
        else
            client->download(FileOps::pathText(from), false, FileOps::pathText(to), QString(), progress);
        QVERIFY(client->openHelperCount() > 0);
        QVERIFY(ByteNames::contentOf(to) == content);
        client->close();
    }

    // The extra connections accept only the host key the first one accepted: a server that
    // now shows another key gets nothing, and the transfer goes on over the one connection.
    void extraConnectionsKeepTheAcceptedHostKey()
    {
        SshdServer server;
        SshdServer::Options options;
        options.keyboardInteractive = false;
        QVERIFY2(server.start(options), qPrintable(server.error()));
        const QString folder = server.makeDataDir(QStringLiteral("chiave"));
        const QByteArray content = pattern(SFTPClient::parallelThreshold + 5, 4);
        TestEnvironment::writeFile(folder + QStringLiteral("/grande.bin"), content);
        server.giveToUser(folder);
        auto client = open(server);
        QVERIFY(server.regenerateHostKey());
        QVERIFY2(server.restart(), qPrintable(server.error()));
        QVERIFY(client->isAlive());
        client->download(folder + QStringLiteral("/grande.bin"), false, local(QStringLiteral("grande.bin")), QString(), {});
        QCOMPARE(client->openHelperCount(), 0);
        QVERIFY(read(local(QStringLiteral("grande.bin"))) == content);
        QVERIFY(!server.lastOutput().contains(QStringLiteral("Accepted password")));
        client->close();
    }

    // A sign-in that asked the user something is never repeated behind the user's back:
    // the large file moves over the one connection.
    void signInThatAskedUsesOneConnection()
    {
        SshdServer server;
        SshdServer::Options options;
        options.password = false;
        options.publicKey = false;
        options.extraConfig = { QStringLiteral("UsePAM yes") }; // sshd's keyboard-interactive device on Linux
        QVERIFY2(server.start(options), qPrintable(server.error()));
        const QString folder = server.makeDataDir(QStringLiteral("domande"));
        const QByteArray content = pattern(SFTPClient::parallelThreshold + 9, 6);
        TestEnvironment::writeFile(folder + QStringLiteral("/grande.bin"), content);
        server.giveToUser(folder);

        SFTPClient client;
        const QByteArray expected = server.hostKeyBlob();
        client.connection().verifyHostKey = [expected](int, const QByteArray& key, const QString&) {
            if (key != expected)
                throw RemoteError(QStringLiteral("chiave host inattesa"));
        };
        int asked = 0;
        client.connection().answerPrompts
            = [&](const QString&, const QString&, const QList<SSH2Connection::PromptField>& fields) {
                  ++asked;
                  return std::optional<QStringList>(QStringList(fields.size(), server.user().password));
              };
        SSH2Connection::Credentials credentials;
        credentials.user = server.user().name;
        credentials.auth = AuthMethod::keyboardInteractive;
        client.open(server.host(), server.port(), credentials);
        const int askedToSignIn = asked;
        QVERIFY(askedToSignIn > 0);
        client.download(folder + QStringLiteral("/grande.bin"), false, local(QStringLiteral("grande.bin")), QString(), {});
        QVERIFY(read(local(QStringLiteral("grande.bin"))) == content);
        QCOMPARE(asked, askedToSignIn);
        QCOMPARE(client.openHelperCount(), 0);
        QCOMPARE(server.lastOutput().count(QStringLiteral("Connection from 127.0.0.1")), 1);
        client.close();
    }

    void failuresNameTheCause()
    {
        put(QStringLiteral("segreto"), "x");
        QFile::setPermissions(remote(QStringLiteral("segreto")), QFileDevice::WriteOwner);
        TestEnvironment::writeFile(local(QStringLiteral("segreto")), "mio");
        QCOMPARE(errorOf([&] {
            m_client->download(remote(QStringLiteral("segreto")), false, local(QStringLiteral("segreto")), QString(), {});
        }),
            QStringLiteral("Impossibile aprire %1: permesso negato").arg(remote(QStringLiteral("segreto"))));
        QCOMPARE(read(local(QStringLiteral("segreto"))), QByteArray("mio"));

        put(QStringLiteral("sola-lettura/file"), "originale");
        QFile::setPermissions(remote(QStringLiteral("sola-lettura")), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QCOMPARE(errorOf([&] {
            m_client->upload(local(QStringLiteral("segreto")), remote(QStringLiteral("sola-lettura/file")), QString(), {},
                RemoteClient::WriteMode::replace);
        }),
            QStringLiteral("Impossibile creare %1: permesso negato").arg(remote(QStringLiteral("sola-lettura/file"))));
        QCOMPARE(read(remote(QStringLiteral("sola-lettura/file"))), QByteArray("originale"));
        QFile::setPermissions(
            remote(QStringLiteral("sola-lettura")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        const QString message = errorOf([&] {
            m_client->upload(
                local(QStringLiteral("manca")), remote(QStringLiteral("manca")), QString(), {}, RemoteClient::WriteMode::replace);
        });
        QVERIFY2(message.startsWith(QStringLiteral("Impossibile leggere «%1»: ").arg(local(QStringLiteral("manca")))),
            qPrintable(message));
        QVERIFY(!QFileInfo::exists(remote(QStringLiteral("manca"))));
    }

    // A folder comes down whole: hidden files, nested folders, and the content of a
    // link to a folder.
    void downloadTree()
    {
        put(QStringLiteral("albero/.nascosto"), "h");
        put(QStringLiteral("albero/a/b/profondo.txt"), "p");
        put(QStringLiteral("albero/vuota/.keep"), "");
        put(QStringLiteral("fuori/dentro.txt"), "d");
        QVERIFY(QFile::link(remote(QStringLiteral("fuori")), remote(QStringLiteral("albero/link"))));
        m_server.giveToUser(m_remote);
        Reports reports;
        m_client->download(
            remote(QStringLiteral("albero")), true, local(QStringLiteral("copia")), QStringLiteral("T"), reports.handler());
        QCOMPARE(read(local(QStringLiteral("copia/.nascosto"))), QByteArray("h"));
        QCOMPARE(read(local(QStringLiteral("copia/a/b/profondo.txt"))), QByteArray("p"));
        QCOMPARE(read(local(QStringLiteral("copia/link/dentro.txt"))), QByteArray("d"));
        QVERIFY(QFileInfo(local(QStringLiteral("copia/vuota"))).isDir());
        QVERIFY(!QFileInfo(local(QStringLiteral("copia/link"))).isSymLink());
        for (const TransferProgress& p : reports.all)
            QCOMPARE(p.title, QStringLiteral("T"));
    }

    // A folder of many files moves over several connections, a file on each at a time (as
    // many as are ready: a tree this small may be done before the others are): every file
    // arrives, the files that fail are named together at the end, and a folder whose files
    // all failed is not left behind empty.
    void folderOfManyFiles_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::newRow("download") << false;
        QTest::newRow("upload") << true;
    }

    void folderOfManyFiles()
    {
        QFETCH(bool, upload);
        const QString from = upload ? m_local : m_remote;
        const QString to = upload ? m_remote : m_local;
        for (int i = 0; i < 40; ++i)
            TestEnvironment::writeFile(from + QStringLiteral("/molti/a/f%1.txt").arg(i), pattern(1000 + i, char(i)));
        // Unreadable on the server; locally (the tests run as root) a link to nothing.
        const QString broken = from + (upload ? QStringLiteral("/molti/a/rotto") : QStringLiteral("/molti/a/f17.txt"));
        const QString alone = from + QStringLiteral("/molti/b/chiuso");
        if (upload) {
            QVERIFY(QDir().mkpath(from + QStringLiteral("/molti/b")));
            QVERIFY(QFile::link(from + QStringLiteral("/nessuno"), broken));
            QVERIFY(QFile::link(from + QStringLiteral("/nessuno"), alone));
        } else {
            TestEnvironment::writeFile(alone, "c");
            m_server.giveToUser(m_remote);
            QFile::setPermissions(broken, QFileDevice::WriteOwner);
            QFile::setPermissions(alone, QFileDevice::WriteOwner);
        }
        auto client = open(m_server);
        const QString message = errorOf([&] {
            if (upload)
                client->upload(from + QStringLiteral("/molti"), to + QStringLiteral("/molti"), QString(), {},
                    RemoteClient::WriteMode::newName);
            else
                client->download(from + QStringLiteral("/molti"), true, to + QStringLiteral("/molti"), QString(), {});
        });
        const QString shown = upload ? QString() : from + QLatin1Char('/');
        QVERIFY2(message.startsWith(QStringLiteral("2 elementi non sono stati copiati:\n")), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("«%1»").arg(QString(broken).remove(shown))), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("«%1»").arg(QString(alone).remove(shown))), qPrintable(message));
        for (int i = 0; i < 40; ++i) {
            if (!upload && i == 17)
                continue;
            QVERIFY(read(to + QStringLiteral("/molti/a/f%1.txt").arg(i)) == pattern(1000 + i, char(i)));
        }
        QCOMPARE(names(to + QStringLiteral("/molti/a")).size(), upload ? 40 : 39);
        if (!upload)
            QVERIFY(!QFileInfo::exists(to + QStringLiteral("/molti/b")));
        client->close();
    }

    // The server process of the transfer's own connection dies while the folder's files
    // move over several connections: each file is copied, failed with its reason or named
    // as left (never just missing), and no temporary file stays on the server.
    void lostConnectionNamesEveryFile_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::newRow("download") << false;
        QTest::newRow("upload") << true;
    }

    void lostConnectionNamesEveryFile()
    {
        QFETCH(bool, upload);
        constexpr int count = 60;
        constexpr qint64 size = 2 * 1024 * 1024;
        const QString from = (upload ? m_local : m_remote) + QStringLiteral("/tanti");
        const QString to = (upload ? m_remote : m_local) + QStringLiteral("/tanti");
        for (int i = 0; i < count; ++i)
            TestEnvironment::writeFile(from + QStringLiteral("/f%1.bin").arg(i), pattern(size, char(i)));
        m_server.giveToUser(m_remote);
        auto client = open(m_server);
        bool killed = false;
        // A quarter of the bytes in, the extra connections at work: the transfer's own
        // stream waits for them at its first unit, as a fast copy could otherwise be a
        // quarter done before they signed in.
        Reports reports;
        const ProgressHandler hold = holdingForConnections(reports, SFTPClient::parallelStreams - 1);
        const ProgressHandler progress = [&](const TransferProgress& p) {
            hold(p);
            if (!killed && p.done >= count / 4 * size)
                killed = m_server.killConnection(client->connection().socket()) > 0;
        };
        const QString message = errorOf([&] {
            if (upload)
                client->upload(from, to, QString(), progress, RemoteClient::WriteMode::replace);
            else
                client->download(from, true, to, QString(), progress);
        });
        QVERIFY(killed);
        int copied = 0;
        for (int i = 0; i < count; ++i) {
            const QString path = to + QStringLiteral("/f%1.bin").arg(i);
            if (!QFileInfo::exists(path))
                continue;
            QVERIFY2(read(path) == pattern(size, char(i)), qPrintable(path));
            ++copied;
        }
        // Each item the message names stands on a line of its own: one that failed with its
        // reason, one left alone (or in the sentence that names the only one).
        const QStringList lines = message.split(QLatin1Char('\n'));
        const int failed = int(lines.filter(QRegularExpression(QStringLiteral("^«[^«»]*»: "))).size());
        const int left = int(lines.filter(QRegularExpression(QStringLiteral("^«[^«»]*»$"))).size())
            + (message.contains(QStringLiteral("resta da copiare «")) ? 1 : 0);
        QVERIFY2(failed + left > 0, qPrintable(message));
        QVERIFY2(!hasLeftovers(names(to)), qPrintable(names(to).join(QLatin1Char(' '))));
        // Every file is accounted for. A file whose last step the server carried out just
        // before it died may stand there and be named as failed as well, never as left.
        const QString counts
            = QStringLiteral("%1 copiati, %2 falliti, %3 rimasti: %4").arg(copied).arg(failed).arg(left).arg(message);
        QVERIFY2(copied + failed + left >= count, qPrintable(counts));
        QVERIFY2(copied + left <= count, qPrintable(counts));
        client->close();
    }

    // The same for one large file, whose ranges move over several connections: the upload
    // fails, and its temporary file goes through a connection that still serves.
    void lostConnectionLeavesNoTemporary()
    {
        constexpr qint64 size = 4 * SFTPClient::parallelThreshold;
        const QString from = local(QStringLiteral("grande.bin"));
        TestEnvironment::writeFile(from, pattern(size));
        auto client = open(m_server);
        bool killed = false;
        Reports reports;
        const ProgressHandler hold = holdingForConnections(reports, SFTPClient::parallelStreams - 1);
        const ProgressHandler progress = [&](const TransferProgress& p) {
            hold(p);
            if (!killed && p.done >= size / 4)
                killed = m_server.killConnection(client->connection().socket()) > 0;
        };
        const QString message = errorOf([&] {
            client->upload(from, remote(QStringLiteral("grande.bin")), QString(), progress, RemoteClient::WriteMode::replace);
        });
        QVERIFY(killed);
        QVERIFY(!message.isEmpty());
        QVERIFY2(!hasLeftovers(names(m_remote)), qPrintable(names(m_remote).join(QLatin1Char(' '))));
        client->close();
    }

    // A link that leads back into the tree being copied ends the copy with a clear error.
    void linkLoopsEnd_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::newRow("download") << false;
        QTest::newRow("upload") << true;
    }

    void linkLoopsEnd()
    {
        QFETCH(bool, upload);
        const QString root = upload ? m_local : m_remote;
        TestEnvironment::writeFile(root + QStringLiteral("/giro/a/file"), "f");
        QVERIFY(QFile::link(root + QStringLiteral("/giro"), root + QStringLiteral("/giro/a/indietro")));
        m_server.giveToUser(m_remote);
        QString message;
        if (upload)
            message = errorOf([&] {
                m_client->upload(local(QStringLiteral("giro")), remote(QStringLiteral("giro")), QString(), {},
                    RemoteClient::WriteMode::replace);
            });
        else
            message = errorOf(
                [&] { m_client->download(remote(QStringLiteral("giro")), true, local(QStringLiteral("giro")), QString(), {}); });
        QVERIFY2(message.contains(QStringLiteral("ciclo di collegamenti")) && message.contains(QStringLiteral("giro/a/indietro")),
            qPrintable(message));
    }

    // Nesting deeper than any real tree (what a server that lists a folder inside itself
    // looks like) stops the copy instead of running on.
    void depthIsLimited()
    {
        QString deep = QStringLiteral("profondo");
        for (int i = 0; i <= SFTPClient::maxDepth; ++i)
            deep += QStringLiteral("/d");
        put(deep + QStringLiteral("/file"), "x");
        const QString message = errorOf([&] {
            m_client->download(remote(QStringLiteral("profondo")), true, local(QStringLiteral("profondo")), QString(), {});
        });
        QVERIFY2(message.contains(clauseOf(RemoteLimits::tooDeep(QStringLiteral("d")))), qPrintable(message));
        // The folders made on the way down held nothing in the end: none is left behind.
        QVERIFY(!QFileInfo::exists(local(QStringLiteral("profondo"))));
    }

    void uploadTree()
    {
        TestEnvironment::writeFile(local(QStringLiteral("su/.nascosto")), "h");
        TestEnvironment::writeFile(local(QStringLiteral("su/x/y/z.txt")), "z");
        QDir().mkpath(local(QStringLiteral("su/vuota")));
        put(QStringLiteral("su/esistente.txt"), "resta");
        m_client->upload(
            local(QStringLiteral("su")), remote(QStringLiteral("su")), QString(), {}, RemoteClient::WriteMode::replace);
        QCOMPARE(read(remote(QStringLiteral("su/.nascosto"))), QByteArray("h"));
        QCOMPARE(read(remote(QStringLiteral("su/x/y/z.txt"))), QByteArray("z"));
        QCOMPARE(read(remote(QStringLiteral("su/esistente.txt"))), QByteArray("resta"));
        QVERIFY(QFileInfo(remote(QStringLiteral("su/vuota"))).isDir());
        QCOMPARE(QFileInfo(remote(QStringLiteral("su/x/y/z.txt"))).owner(), m_server.user().name);
    }

    // A FIFO inside an uploaded folder is left out and named in the result, never opened
    // (the upload would wait for a writer for ever, and free one that waits); a FIFO
    // given itself is refused.
    void uploadLeavesOutSpecialFiles()
    {
        TestEnvironment::writeFile(local(QStringLiteral("con-tubo/a.txt")), "a");
        const QString fifo = local(QStringLiteral("con-tubo/tubo"));
        QVERIFY(FifoFixture::make(fifo));
        const auto writer = FifoFixture::startWriter(fifo);
        QVERIFY(writer);
        QString notice;
        try {
            m_client->upload(local(QStringLiteral("con-tubo")), remote(QStringLiteral("con-tubo")), QString(), {},
                RemoteClient::WriteMode::newName);
        } catch (const RemoteLeftover& leftover) {
            notice = leftover.message();
        }
        QCOMPARE(notice,
            QStringLiteral("«con-tubo» è stata inviata senza «tubo»: pipe, socket e dispositivi non sono file da inviare."));
        QCOMPARE(read(remote(QStringLiteral("con-tubo/a.txt"))), QByteArray("a"));
        QVERIFY(!QFileInfo::exists(remote(QStringLiteral("con-tubo/tubo"))));
        QVERIFY(writer->stillWaiting());

        const QString message = errorOf(
            [&] { m_client->upload(fifo, remote(QStringLiteral("tubo")), QString(), {}, RemoteClient::WriteMode::newName); });
        QVERIFY2(message.contains(QStringLiteral("Non è un file normale")), qPrintable(message));
        QVERIFY(!QFileInfo::exists(remote(QStringLiteral("tubo"))));
        QVERIFY(writer->stillWaiting());
    }

    // A full local disk fails the download and leaves nothing of it behind.
    void fullDiskRemovesPartialFile()
    {
        if (!TestEnvironment::isRoot())
            QSKIP("mounting a small file system needs root");
        const QString small = TestEnvironment::makeTempDir(QStringLiteral("piccolo"));
        ProcessRunner::Options mount;
        mount.program = QStringLiteral("mount");
        mount.arguments = { QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), QStringLiteral("size=2m"),
            QStringLiteral("tmpfs"), small };
        const ProcessResult mounted = ProcessRunner::run(mount);
        QVERIFY2(mounted.succeeded(), mounted.standardError.constData());
        auto unmount = qScopeGuard([&] { ::umount(QFile::encodeName(small).constData()); });
        put(QStringLiteral("grosso"), pattern(4 * 1024 * 1024));
        const QString message = errorOf([&] {
            m_client->download(remote(QStringLiteral("grosso")), false, small + QStringLiteral("/grosso"), QString(), {});
        });
        QVERIFY2(message.startsWith(QStringLiteral("Scrittura fallita di «%1/grosso»: ").arg(small)), qPrintable(message));
        QVERIFY(names(small).isEmpty());
        // The client is still usable afterwards.
        QVERIFY(m_client->isAlive());
    }

    void relayBetweenSessions()
    {
        const QByteArray big = pattern(3 * 1024 * 1024 + 5, 9);
        put(QStringLiteral("sorgente/grande.bin"), big);
        put(QStringLiteral("sorgente/.nascosto"), "h");
        put(QStringLiteral("sorgente/sotto/file"), "s");
        put(QStringLiteral("destinazione/esistente"), "vecchio");
        auto destination = open(m_server);
        Reports reports;
        m_client->relay(remote(QStringLiteral("sorgente")), true, *destination, remote(QStringLiteral("copia")),
            QStringLiteral("R"), reports.handler());
        QCOMPARE(read(remote(QStringLiteral("copia/grande.bin"))), big);
        QCOMPARE(read(remote(QStringLiteral("copia/.nascosto"))), QByteArray("h"));
        QCOMPARE(read(remote(QStringLiteral("copia/sotto/file"))), QByteArray("s"));
        // A folder between two sessions moves its files over several pairs of connections
        // at once: its progress is the folder's, growing to all its bytes.
        QVERIFY(!reports.all.isEmpty());
        for (int i = 0; i < reports.all.size(); ++i) {
            QCOMPARE(reports.all[i].file, QStringLiteral("sorgente"));
            QVERIFY(i == 0 || reports.all[i].done > reports.all[i - 1].done);
        }
        QCOMPARE(reports.all.last().done, qint64(big.size() + 2));

        // Onto a name that is taken (the next free name), on one client for both ends.
        QCOMPARE(m_client->relay(remote(QStringLiteral("sorgente/sotto/file")), false, *m_client,
                     remote(QStringLiteral("destinazione/esistente")), QString(), {}),
            remote(QStringLiteral("destinazione/esistente 2")));
        QCOMPARE(read(remote(QStringLiteral("destinazione/esistente"))), QByteArray("vecchio"));
        QCOMPARE(read(remote(QStringLiteral("destinazione/esistente 2"))), QByteArray("s"));
        const QStringList both { QStringLiteral("esistente"), QStringLiteral("esistente 2") };
        QCOMPARE(names(remote(QStringLiteral("destinazione"))), both);

        // Cancelled halfway: no destination file at all.
        destination->cancel();
        QVERIFY_THROWS_EXCEPTION(RemoteCancelError,
            m_client->relay(remote(QStringLiteral("sorgente/grande.bin")), false, *destination,
                remote(QStringLiteral("destinazione/nuovo.bin")), QString(), {}));
        QCOMPARE(names(remote(QStringLiteral("destinazione"))), both);
        destination->close();
    }

    void relayCancelledMidway()
    {
        put(QStringLiteral("grande.bin"), pattern(16 * 1024 * 1024, 2));
        auto source = open(m_server);
        auto destination = open(m_server);
        bool cancelled = false;
        try {
            source->relay(remote(QStringLiteral("grande.bin")), false, *destination, remote(QStringLiteral("copia.bin")),
                QString(), [&](const TransferProgress& p) {
                    if (p.done > 2 * SFTPClient::chunkSize)
                        destination->cancel();
                });
        } catch (const RemoteCancelError&) {
            cancelled = true;
        }
        QVERIFY(cancelled);
        QCOMPARE(names(m_remote), QStringList { QStringLiteral("grande.bin") });
        source->close();
        destination->close();
    }

    // A large file relayed between two sessions moves over pairs of connections, each
    // reading ahead while it writes: the copy is whole, or, stopped from either side, the
    // file of that name stays as it was and nothing partial is left.
    void largeRelays_data()
    {
        QTest::addColumn<QString>("stop"); // who cancels midway: nobody, "source" or "destination"
        QTest::newRow("whole") << QString();
        QTest::newRow("source cancelled") << QStringLiteral("source");
        QTest::newRow("destination cancelled") << QStringLiteral("destination");
    }

    void largeRelays()
    {
        QFETCH(QString, stop);
        const QByteArray content = pattern(SFTPClient::parallelThreshold + 5 * 1024 * 1024 + 3, 11);
        put(QStringLiteral("grande.bin"), content);
        put(QStringLiteral("copie/grande.bin"), "originale");
        auto source = open(m_server);
        auto destination = open(m_server);
        Reports reports;
        // At least one more pair: a connection to each end.
        const ProgressHandler held = holdingForConnections(reports, stop.isEmpty() ? 2 : 0);
        bool cancelled = false;
        try {
            source->relay(remote(QStringLiteral("grande.bin")), false, *destination, remote(QStringLiteral("copie/grande.bin")),
                QStringLiteral("R"), [&](const TransferProgress& p) {
                    held(p);
                    if (p.done > 8 * SFTPClient::chunkSize && !stop.isEmpty())
                        (stop == QLatin1String("source") ? source : destination)->cancel();
                });
        } catch (const RemoteCancelError&) {
            cancelled = true;
        }
        QCOMPARE(cancelled, !stop.isEmpty());
        // The name was taken: a whole copy goes to the next free one, and the file that was
        // there stays as it was whatever happens.
        QCOMPARE(read(remote(QStringLiteral("copie/grande.bin"))), QByteArray("originale"));
        if (stop.isEmpty()) {
            QCOMPARE(names(remote(QStringLiteral("copie"))),
                (QStringList { QStringLiteral("grande 2.bin"), QStringLiteral("grande.bin") }));
            QVERIFY(source->openHelperCount() > 0 && destination->openHelperCount() > 0);
            QVERIFY(read(remote(QStringLiteral("copie/grande 2.bin"))) == content);
            QCOMPARE(reports.all.last().done, content.size());
            QVERIFY(reports.stepsAreUnits());
        } else {
            QCOMPARE(names(remote(QStringLiteral("copie"))), QStringList { QStringLiteral("grande.bin") });
            QVERIFY(reports.all.last().done < content.size());
        }
        source->close();
        destination->close();
    }

    // A name that something takes while the transfer runs (another job that chose the same
    // free name) is never replaced: the transfer ends under the next free name.
    void nameTakenMeanwhileIsKept_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("relay") << QStringLiteral("relay");
        QTest::newRow("download, several connections") << QStringLiteral("download large");
        QTest::newRow("relay, several connections") << QStringLiteral("relay large");
    }

    void nameTakenMeanwhileIsKept()
    {
        QFETCH(QString, kind);
        const bool large = kind.endsWith(QLatin1String(" large"));
        const QByteArray content = pattern(large ? SFTPClient::parallelThreshold + 17 : 3 * SFTPClient::chunkSize + 5, 8);
        const bool toLocal = kind.startsWith(QLatin1String("download"));
        const QString target = toLocal ? local(QStringLiteral("report.bin")) : remote(QStringLiteral("arrivo/report.bin"));
        put(QStringLiteral("arrivo/.keep"), "");
        put(QStringLiteral("report.bin"), content);
        if (!toLocal)
            TestEnvironment::writeFile(local(QStringLiteral("report.bin")), content);
        auto client = open(m_server);
        auto other = open(m_server);
        bool taken = false;
        auto progress = [&](const TransferProgress& p) {
            if (!taken && p.done > 0) {
                taken = true;
                TestEnvironment::writeFile(target, "arrivato prima");
                if (!toLocal)
                    m_server.giveToUser(remote(QStringLiteral("arrivo")));
            }
        };
        QString written;
        if (toLocal)
            written = client->download(remote(QStringLiteral("report.bin")), false, target, QString(), progress);
        else
            written = client->relay(remote(QStringLiteral("report.bin")), false, *other, target, QString(), progress);
        QVERIFY(taken);
        const QString second = QFileInfo(target).absolutePath() + QStringLiteral("/report 2.bin");
        QCOMPARE(written, second);
        QCOMPARE(read(target), QByteArray("arrivato prima"));
        QVERIFY(read(second) == content);
        QVERIFY(!hasLeftovers(names(QFileInfo(target).absolutePath())));
        other->close();
        client->close();
    }

    // A relay treats links as a download does (a link to a folder brings the folder's
    // content), and an item that fails is named at the end while the rest are copied.
    void relayFollowsFolderLinksAndNamesFailures()
    {
        put(QStringLiteral("albero/a.txt"), "a");
        put(QStringLiteral("albero/chiuso.txt"), "segreto");
        put(QStringLiteral("albero/z/ultimo.txt"), "z");
        put(QStringLiteral("fuori/dentro.txt"), "d");
        QVERIFY(QFile::link(remote(QStringLiteral("fuori")), remote(QStringLiteral("albero/link"))));
        m_server.giveToUser(m_remote);
        QFile::setPermissions(remote(QStringLiteral("albero/chiuso.txt")), QFileDevice::WriteOwner);
        auto destination = open(m_server);
        const QString message = errorOf([&] {
            m_client->relay(remote(QStringLiteral("albero")), true, *destination, remote(QStringLiteral("copia")), QString(), {});
        });
        QVERIFY2(
            message.startsWith(QStringLiteral("«%1»: ").arg(remote(QStringLiteral("albero/chiuso.txt")))), qPrintable(message));
        QCOMPARE(read(remote(QStringLiteral("copia/a.txt"))), QByteArray("a"));
        QCOMPARE(read(remote(QStringLiteral("copia/link/dentro.txt"))), QByteArray("d"));
        QCOMPARE(read(remote(QStringLiteral("copia/z/ultimo.txt"))), QByteArray("z"));
        QVERIFY(!QFileInfo::exists(remote(QStringLiteral("copia/chiuso.txt"))));
        QVERIFY(!hasLeftovers(names(remote(QStringLiteral("copia")))));
        destination->close();
    }

    // A download stopped from outside (SIGTERM) leaves nothing in the folder: its file has
    // no name while it is written. Where the file system has no unnamed files, the hidden
    // name it leaves is written down in the journal, whose sweep removes it, as a copy's.
    void stoppedDownloadLeavesNothing_data()
    {
        QTest::addColumn<bool>("unnamed");
        QTest::newRow("unnamed file") << true;
        QTest::newRow("hidden name") << false;
    }

    void stoppedDownloadLeavesNothing()
    {
        QFETCH(bool, unnamed);
        put(QStringLiteral("lungo.bin"), pattern(4 * 1024 * 1024, 1));
        put(QStringLiteral("corto.txt"), "c");
        const QString folder = TestEnvironment::makeTempDir(QStringLiteral("fermato"));
        const QString marker = m_local + QStringLiteral("/marker");
        QProcess helper;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BRIVEL_HELPER_PASSWORD"), m_server.user().password);
        env.insert(QStringLiteral("BRIVEL_HELPER_MARKER"), marker);
        if (!unnamed)
            env.insert(QStringLiteral("BRIVEL_HELPER_NO_UNNAMED"), QStringLiteral("1"));
        helper.setProcessEnvironment(env);
        helper.start(TestEnvironment::buildDir() + QStringLiteral("/tests/support/brivel-download-helper"),
            { m_server.host(), QString::number(m_server.port()), m_server.user().name,
                QString::fromLatin1(m_server.hostKeyBlob().toHex()), remote(QStringLiteral("lungo.bin")),
                folder + QStringLiteral("/lungo.bin") });
        QVERIFY(helper.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker) || helper.state() == QProcess::NotRunning, 30000);
        QVERIFY2(QFileInfo::exists(marker), helper.readAllStandardError().constData());
        ::kill(pid_t(helper.processId()), SIGTERM);
        QVERIFY(helper.waitForFinished(10000));
        QCOMPARE(helper.exitStatus(), QProcess::CrashExit);
        const QStringList left = names(folder);
        if (unnamed) {
            QCOMPARE(left, QStringList());
            return;
        }
        QCOMPARE(left.size(), 1);
        QVERIFY2(TransferWorker::isPartialName(QFile::encodeName(left.first())), qPrintable(left.first()));
        // The next download into the folder leaves it be; the journal's sweep knows it for
        // the killed download's and takes it away.
        TransferWorker::setUnnamedFiles(false);
        auto restore = qScopeGuard([] { TransferWorker::setUnnamedFiles(true); });
        m_client->download(remote(QStringLiteral("corto.txt")), false, folder + QStringLiteral("/corto.txt"), QString(), {});
        QCOMPARE(names(folder).size(), 2);
        QCOMPARE(JournalSweep::run().removed, 1);
        QCOMPARE(names(folder), QStringList { QStringLiteral("corto.txt") });
    }
};

BRIVEL_TEST_MAIN(TestSftpTransfers)
#include "tst_sftptransfers.moc"
