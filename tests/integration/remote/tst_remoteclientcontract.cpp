#include "../sftp/SftpFixture.h"
#include "ApacheDavServer.h"
#include "ProftpdServer.h"
#include "RcloneDavServer.h"
#include "ReplaceSteps.h"
#include "S3rverServer.h"
#include "SshdServer.h"
#include "TcpRelay.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

#include "core/activity/ActivityLog.h"
#include "core/remote/FTPClient.h"
#include "core/remote/RemoteClient.h"
#include "core/remote/S3Client.h"
#include "core/remote/WebDAVClient.h"
#include "core/sftp/SFTPClient.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>

#include <csignal>
#include <map>
#include <memory>

// What every RemoteClient promises, whatever its protocol: each test runs once per
// protocol against that protocol's real server on 127.0.0.1.
namespace
{
using TestFiles::randomBytes;
using TestFiles::readFile;

// Everything in a local folder, hidden names too, sorted.
QStringList localNames(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A running server of one protocol, with a way to put files on it and read them back
// other than through the client under test.
class Peer
{
public:
    virtual ~Peer() = default;
    // Empty when the server runs, else why it does not.
    virtual QString start() = 0;
    std::unique_ptr<RemoteClient> open() { return openAt(port()); }
    // A client that reaches the server through `port` of 127.0.0.1 (a relay in front of it).
    virtual std::unique_ptr<RemoteClient> openAt(quint16 port) = 0;
    // The server's own port.
    virtual quint16 port() const = 0;
    // The remote path of a fresh empty folder.
    virtual QString makeFolder(const QString& name) = 0;
    virtual void put(const QString& remotePath, const QByteArray& bytes) = 0;
    virtual QByteArray get(const QString& remotePath) = 0;
    // Every name in a remote folder, hidden ones too, sorted.
    virtual QStringList names(const QString& remoteFolder) = 0;
    // The server may keep the broken-off body of a cancelled upload for a while after the
    // client removed it, so what is left in the folder is not the client's doing.
    virtual bool keepsBrokenOffUploads() const { return false; }
};

// A server of a local folder: files go on it and come off it through the disk.
class DiskPeer : public Peer
{
public:
    QString makeFolder(const QString& name) override
    {
        const QString remote = remoteTop() + QLatin1Char('/') + name;
        QDir().mkpath(disk(remote));
        handOver(disk(remote));
        return remote;
    }
    void put(const QString& remotePath, const QByteArray& bytes) override
    {
        TestEnvironment::writeFile(disk(remotePath), bytes);
        handOver(QFileInfo(disk(remotePath)).path());
    }
    QByteArray get(const QString& remotePath) override { return readFile(disk(remotePath)); }
    QStringList names(const QString& remoteFolder) override { return localNames(disk(remoteFolder)); }
    // Makes `remoteLink` a symbolic link to `target` (relative to the link's folder).
    void link(const QString& target, const QString& remoteLink)
    {
        QVERIFY(QFile::link(target, disk(remoteLink)));
        handOver(QFileInfo(disk(remoteLink)).path());
    }

    // The path on the disk of a remote path.
    QString disk(const QString& remotePath) const { return diskTop() + remotePath.mid(remoteTop().size()); }

protected:
    // The remote path of the served folder (empty for "/") and its path on the disk.
    virtual QString remoteTop() const = 0;
    virtual QString diskTop() const = 0;
    // Lets the server's account change what the test wrote under `path`.
    virtual void handOver(const QString& path) = 0;
};

class FtpPeer final : public DiskPeer
{
public:
    // With `refuseRenames`, an account that may upload but not rename (RNFR and RNTO denied).
    explicit FtpPeer(bool refuseRenames = false)
        : m_refuseRenames(refuseRenames)
    {
    }
    QString start() override
    {
        ProftpdServer::Options options;
        if (m_refuseRenames)
            options.global
                = QStringList { QStringLiteral("<Limit RNFR RNTO>"), QStringLiteral("  DenyAll"), QStringLiteral("</Limit>") };
        return m_server.start(options) ? QString() : m_server.error();
    }
    std::unique_ptr<RemoteClient> openAt(quint16 port) override
    {
        RemoteConfig c;
        c.endpoint = RemoteEndpoint { QStringLiteral("ftp"), m_server.user().name, m_server.host(), port };
        c.secret = m_server.user().password;
        return std::make_unique<FTPClient>(c);
    }
    quint16 port() const override { return m_server.port(); }

protected:
    QString remoteTop() const override { return {}; }
    QString diskTop() const override { return m_server.dataDir(); }
    void handOver(const QString& path) override { m_server.giveToUser(path); }

private:
    bool m_refuseRenames;
    ProftpdServer m_server;
};

class SftpPeer final : public DiskPeer
{
public:
    // With `refuseRenames`, a server whose SFTP subsystem denies both kinds of rename.
    explicit SftpPeer(bool refuseRenames = false)
        : m_refuseRenames(refuseRenames)
    {
    }
    QString start() override
    {
        std::signal(SIGPIPE, SIG_IGN);
        SshdServer::Options options;
        options.keyboardInteractive = false;
        if (m_refuseRenames)
            options.sftpSubsystem = QStringLiteral("internal-sftp -P rename,posix-rename");
        return m_server.start(options) ? QString() : m_server.error();
    }
    std::unique_ptr<RemoteClient> openAt(quint16 port) override { return SftpFixture::open(m_server, port); }
    quint16 port() const override { return m_server.port(); }

protected:
    QString remoteTop() const override { return m_server.dataDir(); }
    QString diskTop() const override { return m_server.dataDir(); }
    void handOver(const QString& path) override { m_server.giveToUser(path); }

private:
    bool m_refuseRenames;
    SshdServer m_server;
};

// A WebDAV server of a local folder served at "/dav"; with a certificate pin, over HTTPS.
class DavPeer : public DiskPeer
{
public:
    std::unique_ptr<RemoteClient> openAt(quint16 port) override
    {
        const QString pin = this->pin();
        RemoteConfig c;
        c.endpoint = RemoteEndpoint { pin.isEmpty() ? QStringLiteral("dav") : QStringLiteral("davs"), user(),
            QStringLiteral("127.0.0.1"), port };
        c.secret = password();
        c.allowInvalidCertificate = !pin.isEmpty();
        c.pinnedKey = pin;
        return std::make_unique<WebDAVClient>(c);
    }

protected:
    QString remoteTop() const override { return QStringLiteral("/dav"); }
    virtual QString user() const = 0;
    virtual QString password() const = 0;
    virtual QString pin() const { return {}; }
};

// apache with mod_dav_fs over plain HTTP: its workers own the served folder.
class ApachePeer final : public DavPeer
{
public:
    QString start() override { return m_server.start() ? QString() : m_server.error(); }

protected:
    QString diskTop() const override { return m_server.dataDir(); }
    void handOver(const QString&) override { m_server.handOver(); }

public:
    quint16 port() const override { return m_server.httpPort(); }

protected:
    QString user() const override { return m_server.user(); }
    QString password() const override { return m_server.password(); }

private:
    ApacheDavServer m_server;
};

// rclone's WebDAV server over HTTPS with its certificate pinned.
class RclonePeer final : public DavPeer
{
public:
    QString start() override { return m_server.start() ? QString() : m_server.error(); }

protected:
    QString diskTop() const override { return m_server.dataDir(); }
    void handOver(const QString&) override { }

public:
    quint16 port() const override { return m_server.port(); }

protected:
    QString user() const override { return m_server.user(); }
    QString password() const override { return m_server.password(); }
    QString pin() const override { return QString::fromLatin1(m_server.publicKeyPin()); }

private:
    RcloneDavServer m_server { true };
};

// S3 has no folder on the disk: files go on and come off through a client of its own.
class S3Peer final : public Peer
{
public:
    QString start() override
    {
        if (!m_server.start({ QStringLiteral("contratto") }))
            return m_server.error();
        m_helper = open();
        return {};
    }
    std::unique_ptr<RemoteClient> openAt(quint16 port) override
    {
        RemoteConfig c;
        c.endpoint = RemoteEndpoint { QStringLiteral("s3"), m_server.accessKey(), m_server.host(), port };
        c.secret = m_server.secretKey();
        c.region = m_server.region();
        c.secure = false;
        return std::make_unique<S3Client>(c);
    }
    QString makeFolder(const QString& name) override { return QStringLiteral("/contratto/") + name; }
    void put(const QString& remotePath, const QByteArray& bytes) override
    {
        const QString local = TestEnvironment::makeTempDir() + QStringLiteral("/put");
        TestEnvironment::writeFile(local, bytes);
        m_helper->upload(local, remotePath, QString(), {}, RemoteClient::WriteMode::replace);
    }
    QByteArray get(const QString& remotePath) override
    {
        const QString local = TestEnvironment::makeTempDir() + QStringLiteral("/got");
        m_helper->download(remotePath, false, local, QString(), {});
        return readFile(local);
    }
    QStringList names(const QString& remoteFolder) override
    {
        QStringList out;
        for (const RemoteEntry& e : m_helper->list(remoteFolder))
            out << e.name;
        out.sort();
        return out;
    }
    bool keepsBrokenOffUploads() const override { return true; }
    quint16 port() const override { return m_server.port(); }

private:
    S3rverServer m_server;
    std::unique_ptr<RemoteClient> m_helper;
};

struct Protocol {
    const char* name;
    bool links; // files on its servers may be symbolic links
};

// An upload that replaces `remote`; the message of what it threw (empty when nothing),
// `leftover` when that was a success with a notice.
QString replaceOf(
    RemoteClient& client, const QString& local, const QString& remote, bool* leftover, const ProgressHandler& progress = {})
{
    *leftover = false;
    try {
        client.upload(local, remote, QString(), progress, RemoteClient::WriteMode::replace);
    } catch (const RemoteLeftover& notice) {
        *leftover = true;
        return notice.message();
    } catch (const AppError& error) {
        return error.message();
    }
    return {};
}

const Protocol protocols[]
    = { { "ftp", true }, { "webdav apache", false }, { "webdav rclone https", false }, { "s3", false }, { "sftp", true } };

// A request that changes a server, as one operation of a client sends it: the `nth` request
// named `request` (RemoteClient::sending); `after`, what goes over the connection right
// before the answer to lose (FTP sends RNFR and RNTO in one request).
struct Change {
    const char* protocol;
    const char* operation; // rename, remove, folder, replace, upload
    const char* request;
    int nth;
    const char* after;
};
// clang-format off
const Change changes[] = {
    { "ftp", "rename", "RNFR RNTO", 1, "RNTO " },
    { "ftp", "remove", "DELE", 1, "DELE " },
    { "ftp", "folder", "MKD", 1, "MKD " },
    { "ftp", "replace", "RNFR RNTO", 1, "RNTO " },
    { "ftp", "upload", "RNFR RNTO", 1, "RNTO " },
    { "webdav apache", "rename", "MOVE", 1, "" },
    { "webdav apache", "remove", "DELETE", 1, "" },
    { "webdav apache", "folder", "MKCOL", 1, "" },
    { "webdav apache", "replace", "MOVE", 1, "" },
    { "webdav apache", "upload", "MOVE", 1, "" },
    { "webdav apache", "upload", "PUT", 1, "" },
    { "webdav rclone https", "rename", "MOVE", 1, "" },
    { "webdav rclone https", "remove", "DELETE", 1, "" },
    { "webdav rclone https", "folder", "MKCOL", 1, "" },
    { "webdav rclone https", "replace", "MOVE", 1, "" },
    { "webdav rclone https", "upload", "MOVE", 1, "" },
    { "webdav rclone https", "upload", "PUT", 1, "" },
    { "s3", "rename", "COPY", 1, "" },
    { "s3", "rename", "DELETE", 1, "" },
    { "s3", "remove", "DELETE", 1, "" },
    { "s3", "folder", "PUT", 1, "" },
    { "s3", "replace", "COPY", 1, "" },
    { "s3", "upload", "COPY", 1, "" },
    { "s3", "upload", "PUT", 1, "" },
    { "sftp", "rename", "rename", 1, "" },
    { "sftp", "remove", "remove", 1, "" },
    { "sftp", "folder", "mkdir", 1, "" },
    { "sftp", "replace", "rename", 1, "" },
    { "sftp", "replace", "rename", 2, "" },
    { "sftp", "replace", "remove", 1, "" },
    { "sftp", "upload", "rename", 1, "" },
};
// clang-format on
// Servers whose accounts may upload but not rename (proftpd's RNFR and RNTO denied, an
// SFTP subsystem that denies both kinds of rename).
const char* const refusingRenames[] = { "ftp, renames refused", "sftp, renames refused" };
} // namespace

class TestRemoteClientContract : public QObject
{
    Q_OBJECT

    std::map<QString, std::unique_ptr<Peer>> m_peers;
    int m_serial = 0;
    QString m_startError; // why the last server that was asked for did not start

    // The row's server, started the first time a row needs it.
    Peer* peer()
    {
        QFETCH(QString, protocol);
        std::unique_ptr<Peer>& peer = m_peers[protocol];
        if (!peer) {
            if (protocol == QLatin1String("ftp"))
                peer = std::make_unique<FtpPeer>();
            else if (protocol == QLatin1String("ftp, renames refused"))
                peer = std::make_unique<FtpPeer>(true);
            else if (protocol == QLatin1String("sftp, renames refused"))
                peer = std::make_unique<SftpPeer>(true);
            else if (protocol == QLatin1String("webdav apache"))
                peer = std::make_unique<ApachePeer>();
            else if (protocol == QLatin1String("webdav rclone https"))
                peer = std::make_unique<RclonePeer>();
            else if (protocol == QLatin1String("s3"))
                peer = std::make_unique<S3Peer>();
            else
                peer = std::make_unique<SftpPeer>();
            m_startError = peer->start();
            if (!m_startError.isEmpty()) {
                peer.reset();
                return nullptr;
            }
        }
        return peer.get();
    }

    QString freshFolder(Peer& peer) { return peer.makeFolder(QStringLiteral("cartella %1").arg(++m_serial)); }

    // grande.bin in a fresh folder, "originale" on the server, 8 MiB of new content (made
    // from `seed`) in a local copy.
    struct BigReplacement {
        QString remote;
        QString target;
        QString local;
        QByteArray fresh;
    };
    BigReplacement bigReplacement(Peer& peer, quint32 seed)
    {
        BigReplacement big;
        big.remote = freshFolder(peer);
        big.target = big.remote + QStringLiteral("/grande.bin");
        peer.put(big.target, "originale");
        big.local = TestEnvironment::makeTempDir() + QStringLiteral("/grande.bin");
        big.fresh = randomBytes(8 * 1024 * 1024, seed);
        TestEnvironment::writeFile(big.local, big.fresh);
        return big;
    }

    static void addProtocolRows(bool withLinksOnly = false)
    {
        QTest::addColumn<QString>("protocol");
        for (const Protocol& protocol : protocols) {
            if (protocol.links || !withLinksOnly)
                QTest::newRow(protocol.name) << QString::fromLatin1(protocol.name);
        }
    }

    // The servers that refuse renames.
    static void addRefusingRows()
    {
        QTest::addColumn<QString>("protocol");
        for (const char* protocol : refusingRenames)
            QTest::newRow(protocol) << QString::fromLatin1(protocol);
    }

    static void addDirectionRows()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<bool>("upload");
        for (const Protocol& protocol : protocols) {
            QTest::addRow("%s, download", protocol.name) << QString::fromLatin1(protocol.name) << false;
            QTest::addRow("%s, upload", protocol.name) << QString::fromLatin1(protocol.name) << true;
        }
    }

private slots:
    void cleanupTestCase() { m_peers.clear(); }

    // A name that something takes while the transfer runs (another job that chose the same
    // free name) is never replaced: the transfer ends under the next free name.
    void nameTakenMeanwhileIsKept_data() { addDirectionRows(); }
    void nameTakenMeanwhileIsKept()
    {
        QFETCH(bool, upload);
        Peer* peer = this->peer();
        QVERIFY2(peer, qPrintable(m_startError));
        const QString remote = freshFolder(*peer);
        const QString mine = TestEnvironment::makeTempDir();
        const QByteArray content = randomBytes(3 * 1024 * 1024 + 1, 11);
        if (upload)
            TestEnvironment::writeFile(mine + QStringLiteral("/source.bin"), content);
        else
            peer->put(remote + QStringLiteral("/notes.bin"), content);
        bool written = false;
        auto progress = [&](const TransferProgress& p) {
            if (written || p.done <= 0)
                return;
            written = true;
            if (upload)
                peer->put(remote + QStringLiteral("/notes.bin"), "arrivato prima");
            else
                TestEnvironment::writeFile(mine + QStringLiteral("/notes.bin"), "arrivato prima");
        };
        auto client = peer->open();
        const QString result = upload ? client->upload(mine + QStringLiteral("/source.bin"),
                                   remote + QStringLiteral("/notes.bin"), QString(), progress, RemoteClient::WriteMode::newName)
                                      : client->download(remote + QStringLiteral("/notes.bin"), false,
                                          mine + QStringLiteral("/notes.bin"), QString(), progress);
        QVERIFY(written);
        const QStringList both { QStringLiteral("notes 2.bin"), QStringLiteral("notes.bin") };
        if (upload) {
            QCOMPARE(result, remote + QStringLiteral("/notes 2.bin"));
            QCOMPARE(peer->get(remote + QStringLiteral("/notes.bin")), QByteArray("arrivato prima"));
            QVERIFY(peer->get(remote + QStringLiteral("/notes 2.bin")) == content);
            QCOMPARE(peer->names(remote), both);
        } else {
            QCOMPARE(result, mine + QStringLiteral("/notes 2.bin"));
            QCOMPARE(readFile(mine + QStringLiteral("/notes.bin")), QByteArray("arrivato prima"));
            QVERIFY(readFile(mine + QStringLiteral("/notes 2.bin")) == content);
            QCOMPARE(localNames(mine), both);
        }
        client->close();
    }

    // A replacement cancelled part-way leaves the file it was replacing as it was and no
    // partial file; the cancelled client stays cancelled.
    void cancelledTransferKeepsTheOriginal_data() { addDirectionRows(); }
    void cancelledTransferKeepsTheOriginal()
    {
        QFETCH(bool, upload);
        Peer* peer = this->peer();
        QVERIFY2(peer, qPrintable(m_startError));
        const QString remote = freshFolder(*peer);
        const QString mine = TestEnvironment::makeTempDir();
        const QByteArray big = randomBytes(48 * 1024 * 1024, 5);
        if (upload) {
            TestEnvironment::writeFile(mine + QStringLiteral("/grande.bin"), big);
            peer->put(remote + QStringLiteral("/grande.bin"), "originale");
        } else {
            peer->put(remote + QStringLiteral("/grande.bin"), big);
            TestEnvironment::writeFile(mine + QStringLiteral("/grande.bin"), "originale");
        }
        auto client = peer->open();
        qint64 seen = 0;
        auto progress = [&](const TransferProgress& p) {
            seen = p.done;
            if (p.done > 0)
                client->cancel();
        };
        auto transfer = [&] {
            if (upload)
                client->upload(mine + QStringLiteral("/grande.bin"), remote + QStringLiteral("/grande.bin"), QString(), progress,
                    RemoteClient::WriteMode::replace);
            else
                client->download(
                    remote + QStringLiteral("/grande.bin"), false, mine + QStringLiteral("/grande.bin"), QString(), progress);
        };
        QVERIFY_THROWS_EXCEPTION(RemoteCancelError, transfer());
        QVERIFY(seen > 0 && seen < big.size());
        const QStringList one { QStringLiteral("grande.bin") };
        if (upload) {
            QCOMPARE(peer->get(remote + QStringLiteral("/grande.bin")), QByteArray("originale"));
            if (!peer->keepsBrokenOffUploads())
                QTRY_COMPARE(peer->names(remote), one);
        } else {
            QCOMPARE(readFile(mine + QStringLiteral("/grande.bin")), QByteArray("originale"));
        }
        QCOMPARE(localNames(mine), one);
        QVERIFY_THROWS_EXCEPTION(RemoteCancelError, client->list(remote));
    }

    // A folder download makes a folder of its own beside one of the same name, so a local
    // symbolic link inside that folder is never written through.
    void downloadStaysInsideTheDestination_data() { addProtocolRows(); }
    void downloadStaysInsideTheDestination()
    {
        Peer* peer = this->peer();
        QVERIFY2(peer, qPrintable(m_startError));
        const QString remote = freshFolder(*peer);
        peer->put(remote + QStringLiteral("/albero/sub/x.txt"), "x");
        const QString base = TestEnvironment::makeTempDir();
        TestFiles::createFiles(base, { QStringLiteral("albero/sub->../altrove"), QStringLiteral("altrove/") });
        auto client = peer->open();
        QCOMPARE(client->download(remote + QStringLiteral("/albero"), true, base + QStringLiteral("/albero"), QString(), {}),
            base + QStringLiteral("/albero 2"));
        QCOMPARE(readFile(base + QStringLiteral("/albero 2/sub/x.txt")), QByteArray("x"));
        QVERIFY(localNames(base + QStringLiteral("/altrove")).isEmpty());
        client->close();
    }

    // Replacing a file that is a symbolic link on the server (an edited file going back)
    // writes the link's target and leaves the link standing.
    void replaceThroughLinkKeepsTheLink_data() { addProtocolRows(true); }
    void replaceThroughLinkKeepsTheLink()
    {
        Peer* peer = this->peer();
        QVERIFY2(peer, qPrintable(m_startError));
        const QString remote = freshFolder(*peer);
        peer->put(remote + QStringLiteral("/real.sh"), "echo vecchio");
        auto* disk = static_cast<DiskPeer*>(peer);
        disk->link(QStringLiteral("real.sh"), remote + QStringLiteral("/link.sh"));
        const QString local = TestEnvironment::makeTempDir() + QStringLiteral("/link.sh");
        TestEnvironment::writeFile(local, "echo nuovo");
        auto client = peer->open();
        QCOMPARE(client->upload(local, remote + QStringLiteral("/link.sh"), QString(), {}, RemoteClient::WriteMode::replace),
            remote + QStringLiteral("/link.sh"));
        const QFileInfo link(disk->disk(remote + QStringLiteral("/link.sh")));
        QVERIFY(link.isSymLink());
        QCOMPARE(link.symLinkTarget(), link.absolutePath() + QStringLiteral("/real.sh"));
        QCOMPARE(peer->get(remote + QStringLiteral("/real.sh")), QByteArray("echo nuovo"));
        QCOMPARE(peer->names(remote), (QStringList { QStringLiteral("link.sh"), QStringLiteral("real.sh") }));
        client->close();
    }

    // A rename never replaces another item: FTP servers (proftpd among them) and S3's copy
    // would replace it without a word, SFTP's servers refuse with a bare failure. What stood
    // at the new name stays as it was, the item keeps its name, and the message says the
    // name is taken.
    void renameOntoTakenNameRefuses_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<bool>("folder");
        for (const Protocol& protocol : protocols) {
            QTest::addRow("%s, file", protocol.name) << QString::fromLatin1(protocol.name) << false;
            QTest::addRow("%s, folder", protocol.name) << QString::fromLatin1(protocol.name) << true;
        }
    }
    void renameOntoTakenNameRefuses()
    {
        QFETCH(bool, folder);
        Peer* peer = this->peer();
        QVERIFY2(peer, qPrintable(m_startError));
        const QString remote = freshFolder(*peer);
        const QString source = remote + (folder ? QStringLiteral("/mia cartella") : QStringLiteral("/mio.txt"));
        const QString inside = folder ? QStringLiteral("/dentro.txt") : QString();
        peer->put(source + inside, "mio");
        peer->put(remote + QStringLiteral("/altrui.txt"), "altrui");
        auto client = peer->open();
        QString message;
        try {
            client->rename(source, remote + QStringLiteral("/altrui.txt"));
        } catch (const AppError& error) {
            message = error.message();
        }
        QCOMPARE(message, QStringLiteral("Esiste già un elemento con questo nome."));
        QCOMPARE(peer->get(remote + QStringLiteral("/altrui.txt")), QByteArray("altrui"));
        QCOMPARE(peer->get(source + inside), QByteArray("mio"));
        QCOMPARE(peer->names(remote),
            (QStringList { QStringLiteral("altrui.txt"), QLatin1String(folder ? "mia cartella" : "mio.txt") }));
        client->close();
    }

    // A tree goes up and comes back down as it was: nested folders, hidden files, names
    // with spaces and accents.
    void treeMakesTheRoundTrip_data() { addProtocolRows(); }
    void treeMakesTheRoundTrip()
    {
        Peer* peer = this->peer();
        QVERIFY2(peer, qPrintable(m_startError));
        const QString remote = freshFolder(*peer);
        const QString tree = TestEnvironment::makeTempDir() + QStringLiteral("/albero");
        TestFiles::createFiles(tree,
            { QStringLiteral("uno.txt=1"), QStringLiteral(".nascosto=h"), QStringLiteral("sotto cartella/più giù/due è.txt=2") });
        TestEnvironment::writeFile(tree + QStringLiteral("/sotto cartella/dati.bin"), randomBytes(70000));
        auto client = peer->open();
        client->upload(tree, remote + QStringLiteral("/albero"), QString(), {}, RemoteClient::WriteMode::replace);
        const QString back = TestEnvironment::makeTempDir() + QStringLiteral("/ritorno");
        QCOMPARE(client->download(remote + QStringLiteral("/albero"), true, back, QString(), {}), back);
        QCOMPARE(TestFiles::snapshot(back), TestFiles::snapshot(tree));
        client->close();
    }

    // A replacement whose connection dies between two of its steps never leaves the name
    // empty for good, and its message says where the old and the new content are. Where
    // the server replaces in one step (FTP, WebDAV, S3), the old file stays under its name
    // and the new content beside it; over SFTP, where the old file goes aside first, the
    // next connection to the server finishes the replacement.
    void replaceCutBetweenSteps_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<int>("stepNumber"); // a RemoteClient::ReplaceStep
        for (const Protocol& protocol : protocols)
            QTest::addRow("%s, cut once written", protocol.name)
                << QString::fromLatin1(protocol.name) << int(RemoteClient::ReplaceStep::written);
        QTest::newRow("sftp, cut once set aside") << QStringLiteral("sftp") << int(RemoteClient::ReplaceStep::setAside);
        QTest::newRow("sftp, cut once placed") << QStringLiteral("sftp") << int(RemoteClient::ReplaceStep::placed);
    }
    void replaceCutBetweenSteps()
    {
        QFETCH(QString, protocol);
        QFETCH(int, stepNumber);
        const auto step = RemoteClient::ReplaceStep(stepNumber);
        Peer* peer = this->peer();
        QVERIFY2(peer, qPrintable(m_startError));
        const bool sftp = protocol == QLatin1String("sftp");
        const QString remote = freshFolder(*peer);
        const QString target = remote + QStringLiteral("/notes.txt");
        auto at = [&remote](const QString& name) { return remote + QLatin1Char('/') + name; };
        peer->put(target, "originale");
        const QString local = TestEnvironment::makeTempDir() + QStringLiteral("/notes.txt");
        const QByteArray fresh = "il nuovo contenuto, tutto intero";
        TestEnvironment::writeFile(local, fresh);
        TcpRelay relay(peer->port());
        QVERIFY(relay.start());
        auto client = peer->openAt(relay.port());
        QString message;
        bool leftover = false;
        {
            const ReplaceSteps::AtStep stop(step, [&relay] { relay.cut(); });
            message = replaceOf(*client, local, target, &leftover);
            QVERIFY(stop.done());
        }
        client->close();
        const QStringList names = peer->names(remote);
        const QString temp = ReplaceSteps::hiddenName(names, QStringLiteral(".part"));
        const QString old = ReplaceSteps::hiddenName(names, QStringLiteral(".old"));
        if (step == RemoteClient::ReplaceStep::placed) {
            // The new file stands; the old one waits aside, named, for the next connection.
            QVERIFY2(leftover, qPrintable(message));
            QCOMPARE(peer->get(target), fresh);
            QVERIFY2(!old.isEmpty() && message.contains(QStringLiteral("«%1»").arg(old)), qPrintable(message));
            QCOMPARE(peer->get(at(old)), QByteArray("originale"));
        } else {
            QVERIFY2(!leftover && !temp.isEmpty(), qPrintable(message + QLatin1Char(' ') + names.join(QLatin1Char(' '))));
            QVERIFY2(message.contains(QStringLiteral("«%1»").arg(temp)) && message.contains(QStringLiteral("completo")),
                qPrintable(message));
            QVERIFY2(!message.contains(QStringLiteral("incomplet")), qPrintable(message));
            QCOMPARE(peer->get(at(temp)), fresh);
            if (step == RemoteClient::ReplaceStep::setAside) {
                QVERIFY(!names.contains(QStringLiteral("notes.txt")));
                QVERIFY2(message.contains(QStringLiteral("«%1»").arg(old)), qPrintable(message));
                QCOMPARE(peer->get(at(old)), QByteArray("originale"));
            } else {
                QCOMPARE(peer->get(target), QByteArray("originale"));
            }
        }

        relay.restore();
        auto next = peer->openAt(relay.port());
        if (sftp) {
            QCOMPARE(peer->get(target), fresh);
            QCOMPARE(peer->names(remote), QStringList { QStringLiteral("notes.txt") });
            const QStringList settled = static_cast<SFTPClient*>(next.get())->settledReplaces();
            QCOMPARE(settled.size(), 1);
            QVERIFY2(settled.first().contains(QStringLiteral("completata")), qPrintable(settled.first()));
            QTRY_VERIFY(std::any_of(
                ActivityLog::shared().entries().cbegin(), ActivityLog::shared().entries().cend(), [](const ActivityEntry& entry) {
                    return entry.title == QStringLiteral("Sostituzione di «notes.txt» completata");
                }));
        } else {
            // Nothing to take up: the server's file was never touched.
            QCOMPARE(peer->get(target), QByteArray("originale"));
            QCOMPARE(peer->names(remote), names);
        }
        next->close();
    }

    // A request that changes a server is never sent a second time after its answer was
    // lost with the connection (libcurl would send it again by itself, on a new connection,
    // when a reused one died before any answer: a MOVE that went through, sent again,
    // removes what it had just put in place). The client looks at what the server holds
    // and tells the truth: lost once the server carried the request out, the operation
    // succeeded; cut off before the request went out, it says what was not done.
    void lostAnswerIsLookedAt_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("request");
        QTest::addColumn<int>("nth");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<bool>("sent"); // the request went out and its answer was lost, else the connection was cut first
        QSet<QString> cut; // operations cut before their first change
        for (const Change& change : changes) {
            QTest::addRow("%s, %s, answer to %s %d lost", change.protocol, change.operation, change.request, change.nth)
                << QString::fromLatin1(change.protocol) << QString::fromLatin1(change.operation)
                << QString::fromLatin1(change.request) << change.nth << QByteArray(change.after) << true;
            const QString operation = QString::fromLatin1(change.operation);
            const QString first = QString::fromLatin1(change.protocol) + QLatin1Char('/') + operation;
            const bool plain = operation == QLatin1String("rename") || operation == QLatin1String("remove")
                || operation == QLatin1String("folder");
            if (!plain || cut.contains(first))
                continue;
            cut.insert(first);
            QTest::addRow("%s, %s, cut before %s", change.protocol, change.operation, change.request)
                << QString::fromLatin1(change.protocol) << operation << QString::fromLatin1(change.request) << 1 << QByteArray()
                << false;
        }
    }
    void lostAnswerIsLookedAt()
    {
        QFETCH(QString, operation);
        QFETCH(QString, request);
        QFETCH(int, nth);
        QFETCH(QByteArray, after);
        QFETCH(bool, sent);
        Peer* peer = this->peer();
        QVERIFY2(peer, qPrintable(m_startError));
        const QString remote = freshFolder(*peer);
        auto at = [&remote](const char* name) { return remote + QLatin1Char('/') + QLatin1String(name); };
        const QByteArray fresh = "il nuovo contenuto, tutto intero";
        const QString local = TestEnvironment::makeTempDir() + QStringLiteral("/notes.txt");
        TestEnvironment::writeFile(local, fresh);
        if (operation == QLatin1String("rename") || operation == QLatin1String("remove"))
            peer->put(at("a.txt"), "mio");
        else if (operation == QLatin1String("replace"))
            peer->put(at("notes.txt"), "originale");
        TcpRelay relay(peer->port());
        QVERIFY(relay.start());
        auto client = peer->openAt(relay.port());
        client->list(remote); // the request goes over a connection that served before
        QString message;
        {
            const ReplaceSteps::AtRequest hook(request, nth, [&] {
                if (sent) {
                    relay.loseNextAnswer(after);
                } else {
                    relay.cut();
                    relay.restore();
                }
            });
            try {
                if (operation == QLatin1String("rename"))
                    client->rename(at("a.txt"), at("b.txt"));
                else if (operation == QLatin1String("remove"))
                    client->remove(at("a.txt"), false);
                else if (operation == QLatin1String("folder"))
                    client->makeDirectory(at("nuova"));
                else
                    client->upload(local, at("notes.txt"), QString(), {},
                        operation == QLatin1String("replace") ? RemoteClient::WriteMode::replace
                                                              : RemoteClient::WriteMode::newName);
            } catch (const AppError& error) {
                message = error.message();
            }
            QVERIFY(hook.done(nth));
        }
        client->close();
        const QStringList names = peer->names(remote);
        if (sent) {
            // Carried out by the server: the operation succeeded, whatever became of its answer.
            QCOMPARE(relay.answersLost(), 1);
            QVERIFY2(message.isEmpty(), qPrintable(message));
            if (operation == QLatin1String("rename")) {
                QCOMPARE(names, QStringList { QStringLiteral("b.txt") });
                QCOMPARE(peer->get(at("b.txt")), QByteArray("mio"));
            } else if (operation == QLatin1String("remove")) {
                QCOMPARE(names, QStringList());
            } else if (operation == QLatin1String("folder")) {
                QCOMPARE(names, QStringList { QStringLiteral("nuova") });
            } else {
                QCOMPARE(names, QStringList { QStringLiteral("notes.txt") });
                QCOMPARE(peer->get(at("notes.txt")), fresh);
            }
            return;
        }
        // Never carried out: the message says what was not done, as the server shows it.
        if (operation == QLatin1String("rename")) {
            QCOMPARE(names, QStringList { QStringLiteral("a.txt") });
            QVERIFY2(message.contains(QStringLiteral("«a.txt» non è stato rinominato")), qPrintable(message));
        } else if (operation == QLatin1String("remove")) {
            QCOMPARE(names, QStringList { QStringLiteral("a.txt") });
            QVERIFY2(message.contains(QStringLiteral("«a.txt» è ancora sul server")), qPrintable(message));
        } else {
            QCOMPARE(names, QStringList());
            QVERIFY2(message.contains(QStringLiteral("«nuova» non è stata creata")), qPrintable(message));
        }
    }

    // An upload cut off midway, the server out of reach from then on: the file it replaces
    // is untouched, and whatever stays of the upload on the server is named by its path.
    void cutUploadNamesWhatStays_data() { addProtocolRows(); }
    void cutUploadNamesWhatStays()
    {
        Peer* peer = this->peer();
        QVERIFY2(peer, qPrintable(m_startError));
        const BigReplacement big = bigReplacement(*peer, 31);
        const QString& remote = big.remote;
        const QString& target = big.target;
        const QString& local = big.local;
        TcpRelay relay(peer->port());
        QVERIFY(relay.start());
        auto client = peer->openAt(relay.port());
        bool cut = false;
        const ProgressHandler progress = [&](const TransferProgress& p) {
            if (!cut && p.total > 0 && p.done > p.total / 4 && p.done < p.total) {
                cut = true;
                relay.cut();
            }
        };
        bool leftover = false;
        const QString message = replaceOf(*client, local, target, &leftover, progress);
        QVERIFY(cut);
        client->close();
        relay.restore();
        QVERIFY2(!leftover && !message.isEmpty(), qPrintable(message));
        QVERIFY2(!message.contains(QStringLiteral("(423)")), qPrintable(message));
        QCOMPARE(peer->get(target), QByteArray("originale"));
        // (A server's own temporary files, such as mod_dav's, are the server's to remove.)
        for (const QString& name : peer->names(remote)) {
            if (name.contains(QLatin1String(".brivel-")))
                QVERIFY2(message.contains(QStringLiteral("%1/%2»").arg(remote, name)), qPrintable(message));
        }
    }

    // A new file (an upload, or over SFTP a copy from one server to another) whose
    // connection dies between its complete temporary copy and the rename onto its name:
    // the message names the temporary as the whole content, never as an incomplete file.
    void newNameCutBeforeItsName_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<bool>("relay");
        for (const Protocol& protocol : protocols)
            QTest::addRow("%s, upload", protocol.name) << QString::fromLatin1(protocol.name) << false;
        QTest::newRow("sftp, between servers") << QStringLiteral("sftp") << true;
    }
    void newNameCutBeforeItsName()
    {
        QFETCH(bool, relay);
        Peer* peer = this->peer();
        QVERIFY2(peer, qPrintable(m_startError));
        const QString remote = freshFolder(*peer);
        const QByteArray fresh = "il nuovo contenuto, tutto intero";
        const QString local = TestEnvironment::makeTempDir() + QStringLiteral("/notes.txt");
        TestEnvironment::writeFile(local, fresh);
        if (relay)
            peer->put(remote + QStringLiteral("/origine.txt"), fresh);
        TcpRelay cutter(peer->port());
        QVERIFY(cutter.start());
        auto client = peer->openAt(cutter.port());
        auto source = relay ? peer->open() : nullptr;
        QString message;
        {
            const ReplaceSteps::AtStep stop(RemoteClient::ReplaceStep::written, [&cutter] { cutter.cut(); });
            try {
                if (relay)
                    static_cast<SFTPClient*>(source.get())
                        ->relay(remote + QStringLiteral("/origine.txt"), false, *static_cast<SFTPClient*>(client.get()),
                            remote + QStringLiteral("/notes.txt"), QString(), {});
                else
                    client->upload(local, remote + QStringLiteral("/notes.txt"), QString(), {}, RemoteClient::WriteMode::newName);
            } catch (const AppError& error) {
                message = error.message();
            }
            QVERIFY(stop.done());
        }
        client->close();
        if (source)
            source->close();
        const QStringList names = peer->names(remote);
        const QString temp = ReplaceSteps::hiddenName(names, QStringLiteral(".part"));
        QVERIFY2(!temp.isEmpty(), qPrintable(message + QLatin1Char(' ') + names.join(QLatin1Char(' '))));
        QVERIFY(!names.contains(QStringLiteral("notes.txt")));
        QCOMPARE(peer->get(remote + QLatin1Char('/') + temp), fresh);
        QVERIFY2(message.contains(QStringLiteral("«%1»").arg(temp)) && message.contains(QStringLiteral("completo"))
                && message.contains(QStringLiteral("«notes.txt»")),
            qPrintable(message));
        QVERIFY2(!message.contains(QStringLiteral("incomplet")), qPrintable(message));
    }

    // A server that refuses renames (an upload-only account) gets the file written under
    // its name as the last resort, said in the result; the temporary copy goes.
    void replaceWhereRenamesAreRefused_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<bool>("present");
        for (const char* protocol : refusingRenames) {
            QTest::addRow("%s, over a file", protocol) << QString::fromLatin1(protocol) << true;
            QTest::addRow("%s, new file", protocol) << QString::fromLatin1(protocol) << false;
        }
    }
    void replaceWhereRenamesAreRefused()
    {
        QFETCH(bool, present);
        Peer* peer = this->peer();
        QVERIFY2(peer, qPrintable(m_startError));
        const QString remote = freshFolder(*peer);
        const QString target = remote + QStringLiteral("/index.html");
        if (present)
            peer->put(target, "<p>vecchia</p>");
        const QString local = TestEnvironment::makeTempDir() + QStringLiteral("/index.html");
        TestEnvironment::writeFile(local, "<p>la pagina nuova</p>");
        auto client = peer->open();
        bool leftover = false;
        const QString message = replaceOf(*client, local, target, &leftover);
        QVERIFY2(leftover, qPrintable(message));
        QCOMPARE(message, RemoteClient::writtenInPlaceText(QStringLiteral("index.html")));
        QCOMPARE(peer->get(target), QByteArray("<p>la pagina nuova</p>"));
        QCOMPARE(peer->names(remote), QStringList { QStringLiteral("index.html") });
        client->close();
    }

    // A folder replaced there: each file written in place is a file sent, with its notice.
    void folderWhereRenamesAreRefused_data() { addRefusingRows(); }
    void folderWhereRenamesAreRefused()
    {
        Peer* peer = this->peer();
        QVERIFY2(peer, qPrintable(m_startError));
        const QString remote = freshFolder(*peer);
        peer->put(remote + QStringLiteral("/sito/index.html"), "<p>vecchia</p>");
        const QString local = TestEnvironment::makeTempDir() + QStringLiteral("/sito");
        TestFiles::createFiles(local, { QStringLiteral("index.html=<p>nuova</p>"), QStringLiteral("stile.css=p {}") });
        auto client = peer->open();
        bool leftover = false;
        const QString message = replaceOf(*client, local, remote + QStringLiteral("/sito"), &leftover);
        QVERIFY2(leftover, qPrintable(message));
        QVERIFY2(message.contains(RemoteClient::writtenInPlaceText(QStringLiteral("index.html")))
                && message.contains(RemoteClient::writtenInPlaceText(QStringLiteral("stile.css"))),
            qPrintable(message));
        QCOMPARE(peer->get(remote + QStringLiteral("/sito/index.html")), QByteArray("<p>nuova</p>"));
        QCOMPARE(peer->get(remote + QStringLiteral("/sito/stile.css")), QByteArray("p {}"));
        QCOMPARE(peer->names(remote + QStringLiteral("/sito")),
            (QStringList { QStringLiteral("index.html"), QStringLiteral("stile.css") }));
        client->close();
    }

    // Written in place, a file the connection cuts short is said to be so, and the new
    // content stays whole beside it.
    void inPlaceWriteCutShort_data() { addRefusingRows(); }
    void inPlaceWriteCutShort()
    {
        Peer* peer = this->peer();
        QVERIFY2(peer, qPrintable(m_startError));
        const BigReplacement big = bigReplacement(*peer, 23);
        const QString& remote = big.remote;
        const QString& target = big.target;
        const QString& local = big.local;
        const QByteArray& fresh = big.fresh;
        TcpRelay relay(peer->port());
        QVERIFY(relay.start());
        auto client = peer->openAt(relay.port());
        bool written = false;
        bool cut = false;
        // Once the temporary copy is whole, the first bytes written in place cut the connection.
        const ProgressHandler progress = [&](const TransferProgress& p) {
            if (written && !cut && p.done > 0 && p.done < p.total) {
                cut = true;
                relay.cut();
            }
        };
        bool leftover = false;
        QString message;
        {
            const ReplaceSteps::AtStep stop(RemoteClient::ReplaceStep::written, [&written] { written = true; });
            message = replaceOf(*client, local, target, &leftover, progress);
        }
        QVERIFY(cut);
        client->close();
        const QStringList names = peer->names(remote);
        const QString temp = ReplaceSteps::hiddenName(names, QStringLiteral(".part"));
        QVERIFY2(!leftover && !temp.isEmpty(), qPrintable(message + QLatin1Char(' ') + names.join(QLatin1Char(' '))));
        QVERIFY2(
            message.contains(QStringLiteral("potrebbe essere incompleto")) && message.contains(QStringLiteral("«%1»").arg(temp)),
            qPrintable(message));
        QVERIFY(peer->get(remote + QLatin1Char('/') + temp) == fresh);
        QVERIFY(peer->get(target) != fresh);
    }
};

BRIVEL_TEST_MAIN(TestRemoteClientContract)
#include "tst_remoteclientcontract.moc"
