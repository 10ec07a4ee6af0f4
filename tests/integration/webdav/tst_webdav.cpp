/*
 * Drives WebDAVClient through listings, renames, deletions, uploads and downloads, and checks the
 * outcome straight on the disk that the servers serve from. initTestCase starts the servers and
 * fills m_peers; the data rows carry the keys of that map, and peer() turns the current row back
 * into a Peer. A typical test takes a fresh folder, writes files into it locally, calls handOver,
 * and only then sends requests through a client built by configFor. Expected failures go through
 * failureOf, which turns an exception into text, so the Italian messages are compared as well as
 * the error types. The last two tests use HttpFixtureServer instead, because they need scripted
 * replies or a look at the request headers.
 */
#include "ApacheDavServer.h"
#include "HttpFixtureServer.h"
#include "RcloneDavServer.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

#include "core/remote/RemoteLimits.h"
#include "core/remote/TreeReport.h"
#include "core/remote/WebDAVClient.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>

#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

// WebDAVClient against real servers on loopback: apache2 with mod_dav_fs (strict) and
// rclone's WebDAV server, each over HTTP and over HTTPS with a self-signed certificate
// pinned by its key.
namespace
{
// One server as a test row sees it. The entries in initTestCase are built by position, so a field
// added or moved here shifts the meaning of the values there.
struct Peer {
    QString scheme;
    int port = 0;
    QString user;
    QString password;
    QString dataDir; // the local folder the server serves at /dav
    // Empty for the plain HTTP peers. For the HTTPS ones it is the key that configFor pins and
    // that certificatePin expects to be told back.
    QString pin;
    bool strict = false; // apache: refuses MKCOL onto an existing folder
    // Has to be called after files are written into dataDir from the test and before the server is
    // asked about them. For rclone it does nothing.
    std::function<void()> handOver;
};

using TestFiles::randomBytes;
using TestFiles::readFile;
using TestFiles::snapshot;

// Lists files whose names start with ".brivel-" at any depth below the folder, which the tests
// expect to be gone after a transfer, failed or not. QDir::Hidden is needed because a leading dot
// makes a name hidden on Unix; without it the list would come back empty whatever lay there.
QStringList leftovers(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, { QStringLiteral(".brivel-*") }, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

// Runs the body and returns the message of the Error it throws. Catching by reference also accepts
// classes derived from Error, so a test may name a general type and tell the cases apart by text.
// Another AppError comes back with a prefix, and a body that throws nothing gives "<no error>", so
// a comparison with the expected message fails and shows what happened. An exception of an
// unrelated type passes through.
template <typename Error, typename Body> QString failureOf(Body&& body)
{
    try {
        body();
    } catch (const Error& e) {
        return e.message();
    } catch (const AppError& e) {
        return QStringLiteral("wrong error type: ") + e.message();
    }
    return QStringLiteral("<no error>");
}
} // namespace

// The servers are started once and shared by the tests, so a test must stay inside the folder that
// freshFolder gives it. The two apache peers even share one data folder, and a fixed name used by
// both rows would collide.
class TestWebDAV : public QObject
{
    Q_OBJECT

    ApacheDavServer m_apache;
    // One rclone object serves one scheme, so there are two of them, while the single apache
    // object offers an HTTP and an HTTPS port.
    RcloneDavServer m_rcloneHttp { false };
    RcloneDavServer m_rcloneHttps { true };
    // Keyed by the row names of addPeerRows. A key spelled differently there would make peer()
    // return an empty Peer.
    QHash<QString, Peer> m_peers;
    // Counts up through the whole run and is not reset between tests or rows, which keeps the
    // folder names t1, t2, t3 distinct on every server.
    int m_serial = 0;

    // Adds one row for each peer, using the name both as the row's label and as its value. With
    // tlsOnly, just the names ending in "https" stay: "apache https" passes, "apache http" does
    // not.
    void addPeerRows(bool tlsOnly = false)
    {
        QTest::addColumn<QString>("peer");
        for (const char* name : { "apache http", "apache https", "rclone http", "rclone https" }) {
            if (!tlsOnly || QByteArray(name).endsWith("https"))
                QTest::newRow(name) << QString::fromLatin1(name);
        }
    }

    // Works only in a test whose _data method has added the "peer" column, since QFETCH aborts on
    // a column that is missing. The tests without peer rows look into m_peers themselves. The
    // result is a copy, so a test may alter it.
    Peer peer()
    {
        QFETCH(QString, peer);
        return m_peers.value(peer);
    }

    // Builds the settings that a user would have after accepting the server's key: invalid
    // certificates are allowed for "davs" alone, together with the pin. Tests that want a refusal
    // start from this and change one field.
    static RemoteConfig configFor(const Peer& p)
    {
        RemoteConfig c;
        c.endpoint = RemoteEndpoint { p.scheme, p.user, QStringLiteral("127.0.0.1"), p.port };
        c.secret = p.password;
        c.allowInvalidCertificate = p.scheme == QLatin1String("davs");
        c.pinnedKey = p.pin;
        return c;
    }

    // A fresh folder on the server for one test row: its remote and local paths.
    std::pair<QString, QString> freshFolder(const Peer& p)
    {
        const QString name = QStringLiteral("t%1").arg(++m_serial);
        const QString local = p.dataDir + QLatin1Char('/') + name;
        QDir().mkpath(local);
        // The folder was made by the test process, so it is handed over at once. Files that a test
        // adds later need another handOver.
        p.handOver();
        return { QStringLiteral("/dav/") + name, local };
    }

    // Writes one file and hands it over in the same step. Tests that prepare several files write
    // them directly and call handOver once at the end.
    void seed(const Peer& p, const QString& path, const QByteArray& bytes)
    {
        TestEnvironment::writeFile(path, bytes);
        p.handOver();
    }

private slots:
    // Qt Test runs this before the first test and runs no test if it fails. The servers start
    // first, because the peers below take their ports, folders and pins from the running objects.
    void initTestCase()
    {
        QVERIFY2(m_apache.start(), qPrintable(m_apache.error()));
        QVERIFY2(m_rcloneHttp.start(), qPrintable(m_rcloneHttp.error()));
        QVERIFY2(m_rcloneHttps.start(), qPrintable(m_rcloneHttps.error()));
        auto apacheHandOver = [this] { m_apache.handOver(); };
        // By position: scheme, port, user, password, dataDir, then an empty pin, strict set to
        // true, and the handOver callback.
        m_peers.insert(QStringLiteral("apache http"),
            Peer { QStringLiteral("dav"), m_apache.httpPort(), m_apache.user(), m_apache.password(), m_apache.dataDir(), {}, true,
                apacheHandOver });
        m_peers.insert(QStringLiteral("apache https"),
            Peer { QStringLiteral("davs"), m_apache.httpsPort(), m_apache.user(), m_apache.password(), m_apache.dataDir(),
                QString::fromLatin1(m_apache.publicKeyPin()), true, apacheHandOver });
        // The callback is an empty lambda and not a default std::function: freshFolder and seed
        // call it without a check, and calling an empty std::function throws
        // std::bad_function_call.
        m_peers.insert(QStringLiteral("rclone http"),
            Peer { QStringLiteral("dav"), m_rcloneHttp.port(), m_rcloneHttp.user(), m_rcloneHttp.password(),
                m_rcloneHttp.dataDir(), {}, false, [] {} });
        m_peers.insert(QStringLiteral("rclone https"),
            Peer { QStringLiteral("davs"), m_rcloneHttps.port(), m_rcloneHttps.user(), m_rcloneHttps.password(),
                m_rcloneHttps.dataDir(), QString::fromLatin1(m_rcloneHttps.publicKeyPin()), false, [] {} });
    }

    void cleanupTestCase()
    {
        m_apache.stop();
        m_rcloneHttp.stop();
        m_rcloneHttps.stop();
    }

    // Qt Test calls the _data method first and then runs the test of the same name once for each
    // row it added.
    void listAndInfo_data() { addPeerRows(); }
    // Checks the order and content of a listing, then that info, isDirectory and exists agree with
    // it, and last that a missing path gives the same not-found text from info and from list.
    void listAndInfo()
    {
        const Peer p = peer();
        const auto [remote, local] = freshFolder(p);
        QDir().mkpath(local + QStringLiteral("/b"));
        for (const char* name : { "A", "a10", "a9", ".hidden" })
            TestEnvironment::writeFile(local + QLatin1Char('/') + QLatin1String(name), "x");
        // The space, the accented letter and the "#" must be percent-encoded in the request; a
        // bare "#" would start a URL fragment and cut the name off. The odd size of 1234 bytes
        // makes the size checks below meaningful.
        TestEnvironment::writeFile(local + QStringLiteral("/caffè nero #1.txt"), QByteArray(1234, 'c'));
        QDir().mkpath(local + QStringLiteral("/empty"));
        p.handOver();

        WebDAVClient client(configFor(p));
        QCOMPARE(client.realpath(QStringLiteral(".")), QStringLiteral("/"));
        QList<RemoteEntry> entries = client.list(remote);
        QStringList names;
        for (const RemoteEntry& e : entries)
            names << e.name;
        // Hidden entries must be listed. The name is taken out before the order is compared, so
        // the position of ".hidden" is left open.
        QVERIFY2(names.removeOne(QStringLiteral(".hidden")), qPrintable(names.join(QLatin1Char('|'))));
        // Folders come first, so "b" stands before "A". Files follow without regard to case and
        // with digits read as numbers: a9 precedes a10, where a plain text sort would put a10
        // first.
        QCOMPARE(names,
            (QStringList { QStringLiteral("b"), QStringLiteral("empty"), QStringLiteral("A"), QStringLiteral("a9"),
                QStringLiteral("a10"), QStringLiteral("caffè nero #1.txt") }));
        // The same listing with a trailing slash on the folder's path.
        QCOMPARE(client.list(remote + QLatin1Char('/')).size(), entries.size());
        // A WebDAV listing also describes the folder that was asked for. The empty result shows
        // that this entry is left out.
        QVERIFY(client.list(remote + QStringLiteral("/empty")).isEmpty());

        // The order checked above makes the last entry the "caffè" file and the first one the
        // folder "b". The reference stays valid as long as entries is not changed.
        const RemoteEntry& file = entries.last();
        QVERIFY(!file.isDirectory && !file.isSymlink);
        QCOMPARE(file.size, 1234u);
        const QDateTime localTime = QFileInfo(local + QStringLiteral("/caffè nero #1.txt")).lastModified().toUTC();
        // modified is optional, so it is tested before the next line dereferences it.
        QVERIFY(file.modified);
        // HTTP dates carry whole seconds while the file system may keep fractions, so a difference
        // of one second is accepted.
        QVERIFY2(qAbs(file.modified->secsTo(localTime)) <= 1, qPrintable(file.modified->toString(Qt::ISODate)));
        QVERIFY(entries.first().isDirectory);

        const RemoteAttributes fileInfo = client.info(remote + QStringLiteral("/caffè nero #1.txt"), true);
        QVERIFY(!fileInfo.isDirectory);
        QCOMPARE(fileInfo.size, 1234u);
        QCOMPARE(fileInfo.modified, file.modified);
        QVERIFY(client.info(remote + QStringLiteral("/b"), false).isDirectory);
        QVERIFY(client.isDirectory(remote + QStringLiteral("/b")));
        QVERIFY(client.exists(remote + QStringLiteral("/A")));
        QVERIFY(!client.exists(remote + QStringLiteral("/nothing")));
        QCOMPARE(failureOf<RemoteNotFound>([&] { client.info(remote + QStringLiteral("/nothing"), false); }),
            QStringLiteral("Il file o la cartella non esiste sul server."));
        QCOMPARE(failureOf<RemoteNotFound>([&] { client.list(remote + QStringLiteral("/nothing")); }),
            QStringLiteral("Il file o la cartella non esiste sul server."));
    }

    void wrongPassword_data() { addPeerRows(); }
    void wrongPassword()
    {
        // A copy that can be changed; the entry in m_peers keeps the right password for the other
        // tests.
        Peer p = peer();
        p.password += QStringLiteral("x");
        WebDAVClient client(configFor(p));
        QCOMPARE(failureOf<RemoteError>([&] { client.list(QStringLiteral("/dav")); }),
            QStringLiteral("Accesso negato: utente o password non validi."));
        // "anonymous" sends no credentials at all, so the server asks for them.
        p.user = QStringLiteral("anonymous");
        WebDAVClient anonymous(configFor(p));
        QCOMPARE(failureOf<RemoteError>([&] { anonymous.list(QStringLiteral("/dav")); }),
            QStringLiteral("Accesso negato: utente o password non validi."));
    }

    void certificatePin_data() { addPeerRows(true); }
    // Tries four configurations on the same server that differ only in how the certificate is
    // judged: the right pin, a wrong pin, no pin, and no permission for invalid certificates.
    void certificatePin()
    {
        const Peer p = peer();
        RemoteConfig config = configFor(p);
        {
            // The accepted case comes first: it shows that the server answers, so the refusals
            // below come from the certificate settings and not from a dead connection.
            WebDAVClient pinned(config);
            QVERIFY(pinned.exists(QStringLiteral("/dav/")));
        }
        {
            // Another key than the one the user accepted: refused, and the new key is told.
            RemoteConfig wrong = config;
            wrong.pinnedKey = QStringLiteral("sha256//47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
            WebDAVClient client(wrong);
            // Written out instead of using failureOf, because the exception's changed() and
            // fingerprint() are needed and not its message. QFAIL is reached only if list returns
            // normally.
            try {
                client.list(QStringLiteral("/dav"));
                QFAIL("a wrong pin was accepted");
            } catch (const UntrustedCertificate& e) {
                QVERIFY(e.changed());
                QCOMPARE(e.fingerprint(), p.pin);
            }
        }
        {
            // No pin yet: refused before credentials go out, with the key to show the user.
            RemoteConfig unpinned = config;
            unpinned.pinnedKey.clear();
            WebDAVClient client(unpinned);
            try {
                client.list(QStringLiteral("/dav"));
                QFAIL("an unpinned certificate was accepted");
            } catch (const UntrustedCertificate& e) {
                // changed() separates a key seen for the first time from one that differs from the
                // stored pin, as in the block above. Both cases report the key that the server
                // really has.
                QVERIFY(!e.changed());
                QCOMPARE(e.fingerprint(), p.pin);
            }
        }
        {
            // Without the option, a self-signed certificate fails verification.
            RemoteConfig strict = config;
            // The right pin is still set, so this also shows that a matching pin does not replace
            // certificate verification. The error is a CurlFailure here and not an
            // UntrustedCertificate, and only the start of its text is compared.
            strict.allowInvalidCertificate = false;
            WebDAVClient client(strict);
            QVERIFY(failureOf<CurlFailure>([&] {
                client.list(QStringLiteral("/dav"));
            }).startsWith(QStringLiteral("Problema con il certificato")));
        }
    }

    void makeDirectory_data() { addPeerRows(); }
    // Creates a folder and checks it on disk, then checks the texts for a name already in use and
    // for a missing parent.
    void makeDirectory()
    {
        const Peer p = peer();
        const auto [remote, local] = freshFolder(p);
        WebDAVClient client(configFor(p));
        client.makeDirectory(remote + QStringLiteral("/Nuova cartella"));
        QVERIFY(QFileInfo(local + QStringLiteral("/Nuova cartella")).isDir());
        // Only apache is held to an error for the second MKCOL; the rclone rows make no claim
        // about it.
        if (p.strict) {
            QCOMPARE(failureOf<RemoteError>([&] { client.makeDirectory(remote + QStringLiteral("/Nuova cartella")); }),
                QStringLiteral("Operazione non consentita, o l'elemento esiste già (405)."));
        }
        // Parents are not created on the way: "child" under a "missing" folder is refused by both
        // kinds of server with status 409.
        QCOMPARE(failureOf<RemoteError>([&] { client.makeDirectory(remote + QStringLiteral("/missing/child")); }),
            QStringLiteral("La cartella di destinazione non esiste (409)."));
    }

    void renameAndMove_data() { addPeerRows(); }
    // Covers a rename in place, a refused overwrite, a folder moved into another and a move to a
    // missing parent. After each refusal the file on disk must be as it was.
    void renameAndMove()
    {
        const Peer p = peer();
        const auto [remote, local] = freshFolder(p);
        QDir().mkpath(local + QStringLiteral("/dir/inner"));
        TestEnvironment::writeFile(local + QStringLiteral("/a.txt"), "alpha");
        TestEnvironment::writeFile(local + QStringLiteral("/taken.txt"), "taken");
        TestEnvironment::writeFile(local + QStringLiteral("/dir/inner/f"), "f");
        p.handOver();
        WebDAVClient client(configFor(p));

        // MOVE names its target in the Destination header, so the accent and the space have to
        // survive encoding there and not just in the request path.
        client.rename(remote + QStringLiteral("/a.txt"), remote + QStringLiteral("/è b.txt"));
        QCOMPARE(readFile(local + QStringLiteral("/è b.txt")), QByteArray("alpha"));
        QVERIFY(!QFileInfo::exists(local + QStringLiteral("/a.txt")));
        // Never onto an existing name: the server refuses it, told as every client tells it.
        QCOMPARE(failureOf<RemoteError>(
                     [&] { client.rename(remote + QStringLiteral("/è b.txt"), remote + QStringLiteral("/taken.txt")); }),
            QStringLiteral("Esiste già un elemento con questo nome."));
        QCOMPARE(readFile(local + QStringLiteral("/taken.txt")), QByteArray("taken"));
        // A folder, without a trailing slash, into another folder.
        QDir().mkpath(local + QStringLiteral("/target"));
        // "target" was made after the first handOver, so a second one is needed before the server
        // has to write into it.
        p.handOver();
        client.rename(remote + QStringLiteral("/dir"), remote + QStringLiteral("/target/dir2"));
        QCOMPARE(readFile(local + QStringLiteral("/target/dir2/inner/f")), QByteArray("f"));
        // Into a folder that does not exist: each dialect has its own status, each its own text.
        QCOMPARE(failureOf<RemoteError>(
                     [&] { client.rename(remote + QStringLiteral("/taken.txt"), remote + QStringLiteral("/no/x")); }),
            p.strict ? QStringLiteral("Il server ha risposto con l'errore HTTP 500.")
                     : QStringLiteral("Il server non ti permette questa operazione (403)."));
        QCOMPARE(readFile(local + QStringLiteral("/taken.txt")), QByteArray("taken"));
    }

    void remove_data() { addPeerRows(); }
    // Removes a file, then a folder with nested and hidden content, then the same file again.
    void remove()
    {
        const Peer p = peer();
        const auto [remote, local] = freshFolder(p);
        TestEnvironment::writeFile(local + QStringLiteral("/f.txt"), "f");
        TestEnvironment::writeFile(local + QStringLiteral("/tree/a/b/c.txt"), "c");
        TestEnvironment::writeFile(local + QStringLiteral("/tree/.hidden"), "h");
        p.handOver();
        WebDAVClient client(configFor(p));
        client.remove(remote + QStringLiteral("/f.txt"), false);
        QVERIFY(!QFileInfo::exists(local + QStringLiteral("/f.txt")));
        // One call has to take the whole tree, including ".hidden" and the three levels below it.
        // The second argument tells the client that the path is a folder.
        client.remove(remote + QStringLiteral("/tree"), true);
        QVERIFY(!QFileInfo::exists(local + QStringLiteral("/tree")));
        // The file went in the first step, so a second removal must report it as missing instead
        // of passing silently.
        QCOMPARE(failureOf<RemoteNotFound>([&] { client.remove(remote + QStringLiteral("/f.txt"), false); }),
            QStringLiteral("Il file o la cartella non esiste sul server."));
    }

    void downloadFile_data() { addPeerRows(); }
    void downloadFile()
    {
        const Peer p = peer();
        const auto [remote, local] = freshFolder(p);
        // 3 * 1024 * 1024 + 5 gives 3145733 bytes: large enough to arrive in many pieces, with an
        // odd tail that a mistake at the last piece would lose.
        const QByteArray content = randomBytes(3 * 1024 * 1024 + 5);
        seed(p, local + QStringLiteral("/big file.bin"), content);
        const QString target = TestEnvironment::makeTempDir() + QStringLiteral("/copy.bin");
        TestEnvironment::writeFile(target, "old content");

        WebDAVClient client(configFor(p));
        QList<TransferProgress> reports;
        // The local file of that name stays: the download takes the next free name.
        const QString second = QFileInfo(target).path() + QStringLiteral("/copy 2.bin");
        // The return value is the path really written, which a caller needs because it can differ
        // from the one asked for: here "copy 2.bin" instead of "copy.bin".
        QCOMPARE(client.download(remote + QStringLiteral("/big file.bin"), false, target, QStringLiteral("Scaricamento"),
                     [&](const TransferProgress& t) { reports << t; }),
            second);
        QCOMPARE(readFile(target), QByteArray("old content"));
        QCOMPARE(readFile(second), content);
        QVERIFY(reports.size() >= 2);
        // The first report comes with 0 of 0, before the total is given, so a progress display
        // must cope with a total of zero. The last report carries the full size in both fields.
        QCOMPARE(reports.first(), (TransferProgress { QStringLiteral("Scaricamento"), QStringLiteral("big file.bin"), 0, 0 }));
        QCOMPARE(reports.last().done, qint64(content.size()));
        QCOMPARE(reports.last().total, qint64(content.size()));
        QVERIFY(leftovers(QFileInfo(target).path()).isEmpty());

        // A failed download leaves the existing file as it was, and nothing beside it.
        QCOMPARE(failureOf<RemoteNotFound>([&] { client.download(remote + QStringLiteral("/missing"), false, target, {}, {}); }),
            QStringLiteral("Il file o la cartella non esiste sul server."));
        QCOMPARE(readFile(target), QByteArray("old content"));
        QVERIFY(leftovers(QFileInfo(target).path()).isEmpty());
        // The counterpart to the case above: nothing exists under this name, and a failed download
        // must not leave an empty file there.
        const QString fresh = QFileInfo(target).path() + QStringLiteral("/fresh.bin");
        QVERIFY_THROWS_EXCEPTION(RemoteNotFound, client.download(remote + QStringLiteral("/missing"), false, fresh, {}, {}));
        QVERIFY(!QFileInfo::exists(fresh));
    }

    void downloadTree_data() { addPeerRows(); }
    // Downloads a folder with a hidden file, an empty file, an empty folder and names with a space
    // and an accent, and compares the whole result with the source.
    void downloadTree()
    {
        const Peer p = peer();
        const auto [remote, local] = freshFolder(p);
        TestEnvironment::writeFile(local + QStringLiteral("/src/a.txt"), "a");
        TestEnvironment::writeFile(local + QStringLiteral("/src/.hidden"), "h");
        TestEnvironment::writeFile(local + QStringLiteral("/src/sub dir/è.bin"), randomBytes(70000));
        TestEnvironment::writeFile(local + QStringLiteral("/src/sub dir/deeper/z"), "");
        QDir().mkpath(local + QStringLiteral("/src/empty"));
        p.handOver();

        // Neither "new" nor "copy" exists yet, so the download has to create the missing parent as
        // well.
        const QString destination = TestEnvironment::makeTempDir() + QStringLiteral("/new/copy");
        WebDAVClient client(configFor(p));
        QSet<QString> seen;
        QStringList files;
        client.download(remote + QStringLiteral("/src"), true, destination, QStringLiteral("T"), [&](const TransferProgress& t) {
            // Inside a lambda a failing QCOMPARE returns from the lambda only. The failure is
            // recorded, but the download goes on.
            QCOMPARE(t.title, QStringLiteral("T"));
            // A file can be reported more than once as its bytes arrive, so its name is noted on
            // first sight only.
            if (!seen.contains(t.file))
                files << t.file;
            seen.insert(t.file);
        });
        QCOMPARE(snapshot(destination), snapshot(local + QStringLiteral("/src")));
        // Sorting removes any dependence on the transfer order. The comparison is by code unit,
        // which puts "è" after "z". Reports carry bare names, "z" and not "sub dir/deeper/z", and
        // the empty file is reported too.
        files.sort();
        QCOMPARE(files,
            (QStringList { QStringLiteral(".hidden"), QStringLiteral("a.txt"), QStringLiteral("z"), QStringLiteral("è.bin") }));
    }

    void uploadFile_data() { addPeerRows(); }
    // Uploads to a new name and over an existing file, then checks three refusals: a folder in the
    // way, an unreadable source and a missing remote folder.
    void uploadFile()
    {
        const Peer p = peer();
        const auto [remote, local] = freshFolder(p);
        const QString source = TestEnvironment::makeTempDir() + QStringLiteral("/up load.bin");
        const QByteArray content = randomBytes(2 * 1024 * 1024 + 3);
        TestEnvironment::writeFile(source, content);
        WebDAVClient client(configFor(p));

        QList<TransferProgress> reports;
        client.upload(
            source, remote + QStringLiteral("/è nuovo.bin"), QStringLiteral("Caricamento"),
            [&](const TransferProgress& t) { reports << t; }, RemoteClient::WriteMode::replace);
        QCOMPARE(readFile(local + QStringLiteral("/è nuovo.bin")), content);
        // Progress names the local source, "up load.bin", and not the remote name it is stored
        // under.
        QCOMPARE(reports.first(), (TransferProgress { QStringLiteral("Caricamento"), QStringLiteral("up load.bin"), 0, 0 }));
        QCOMPARE(reports.last().done, qint64(content.size()));

        // Replacing an existing file.
        seed(p, local + QStringLiteral("/old.txt"), "the old content");
        client.upload(source, remote + QStringLiteral("/old.txt"), {}, {}, RemoteClient::WriteMode::replace);
        QCOMPARE(readFile(local + QStringLiteral("/old.txt")), content);
        // This looks at the server's side: the folder served to clients must hold no ".brivel-*"
        // file once the upload is done.
        QVERIFY(leftovers(local).isEmpty());

        // A folder of that name is never replaced by a file.
        QDir().mkpath(local + QStringLiteral("/folder/keep"));
        p.handOver();
        // Only the folder's name is looked for in the message; the rest of the wording is left
        // open.
        QVERIFY(failureOf<RemoteError>([&] {
            client.upload(source, remote + QStringLiteral("/folder"), {}, {}, RemoteClient::WriteMode::replace);
        }).contains(QStringLiteral("«folder»")));
        QVERIFY(QFileInfo(local + QStringLiteral("/folder/keep")).isDir());

        // A source that does not exist, and a missing remote folder.
        QVERIFY(failureOf<RemoteError>([&] {
            client.upload(source + QStringLiteral("x"), remote + QStringLiteral("/y"), {}, {}, RemoteClient::WriteMode::replace);
        }).startsWith(QStringLiteral("Impossibile leggere il file da caricare")));
        // The servers answer a missing parent differently: apache with 409, rclone in a way that
        // ends in the not-found text.
        QCOMPARE(failureOf<RemoteError>(
                     [&] { client.upload(source, remote + QStringLiteral("/no/y"), {}, {}, RemoteClient::WriteMode::replace); }),
            p.strict ? QStringLiteral("La cartella di destinazione non esiste (409).")
                     : QStringLiteral("Il file o la cartella non esiste sul server."));
        QVERIFY(leftovers(local).isEmpty());
    }

    void uploadTree_data() { addPeerRows(); }
    // Uploads a folder twice. The content of "src" lands directly in "dst", with no "src" level in
    // between, both when "dst" is new and when it already exists.
    void uploadTree()
    {
        const Peer p = peer();
        const auto [remote, local] = freshFolder(p);
        const QString source = TestEnvironment::makeTempDir() + QStringLiteral("/src");
        TestEnvironment::writeFile(source + QStringLiteral("/a.txt"), "a");
        TestEnvironment::writeFile(source + QStringLiteral("/.hidden"), "h");
        TestEnvironment::writeFile(source + QStringLiteral("/sub dir/è.bin"), randomBytes(100000));
        TestEnvironment::writeFile(source + QStringLiteral("/sub dir/deeper/z"), "");
        QDir().mkpath(source + QStringLiteral("/empty"));
        // Opening a FIFO for reading blocks until someone writes to it, so a client that took the
        // pipe for a file would hang here.
        QVERIFY(::mkfifo(QFile::encodeName(source + QStringLiteral("/pipe")).constData(), 0644) == 0);

        WebDAVClient client(configFor(p));
        client.upload(source, remote + QStringLiteral("/dst"), {}, {}, RemoteClient::WriteMode::replace);
        // Everything but the pipe, which is no file to copy.
        QCOMPARE(snapshot(local + QStringLiteral("/dst")), snapshot(source));
        QVERIFY(!QFileInfo::exists(local + QStringLiteral("/dst/pipe")));

        // Again onto the existing folder: files are replaced, nothing else happens.
        TestEnvironment::writeFile(source + QStringLiteral("/a.txt"), "a2");
        client.upload(source, remote + QStringLiteral("/dst"), {}, {}, RemoteClient::WriteMode::replace);
        QCOMPARE(readFile(local + QStringLiteral("/dst/a.txt")), QByteArray("a2"));
        QVERIFY(leftovers(local).isEmpty());
    }

    // Follows one peer only and has no data rows. An upload that meets a folder link pointing back
    // above itself must end and still deliver the other files.
    void uploadLinkLoopEnds()
    {
        const Peer p = m_peers.value(QStringLiteral("rclone http"));
        const auto [remote, local] = freshFolder(p);
        const QString source = TestEnvironment::makeTempDir() + QStringLiteral("/loop");
        TestEnvironment::writeFile(source + QStringLiteral("/inner/f"), "f");
        // "inner/back" points to the source folder itself, so following it would give
        // inner/back/inner/back and so on without end.
        QVERIFY(QFile::link(source, source + QStringLiteral("/inner/back")));
        WebDAVClient client(configFor(p));
        // The loop is named with its reason while the rest of the folder goes up.
        const QString message = failureOf<RemotePartial>(
            [&] { client.upload(source, remote + QStringLiteral("/loop"), {}, {}, RemoteClient::WriteMode::replace); });
        QVERIFY2(message.contains(
                     QStringLiteral(": «back» è un collegamento a una cartella che lo contiene. Trasferimento interrotto.")),
            qPrintable(message));
        QCOMPARE(readFile(local + QStringLiteral("/loop/inner/f")), QByteArray("f"));
    }

    void downloadDepthLimit()
    {
        // A server that lists a folder inside itself yields ever deeper paths; the nesting
        // limit ends the download with a clear error, whatever the server does.
        const Peer p = m_peers.value(QStringLiteral("rclone http"));
        const auto [remote, local] = freshFolder(p);
        QString deep = local + QStringLiteral("/top");
        // Runs from 0 to maxDepth + 1 inclusive and so makes maxDepth + 2 nested folders; with a
        // limit of 3 it would be 5. The one-letter names keep the full path short.
        for (int i = 0; i <= WebDAVClient::maxDepth + 1; ++i)
            deep += QStringLiteral("/d");
        TestEnvironment::writeFile(deep + QStringLiteral("/f"), "f");
        WebDAVClient client(configFor(p));
        const QString destination = TestEnvironment::makeTempDir() + QStringLiteral("/top");
        const QString error
            = failureOf<RemotePartial>([&] { client.download(remote + QStringLiteral("/top"), true, destination, {}, {}); });
        QVERIFY2(error.contains(QStringLiteral("La cartella «d» è annidata oltre %1 livelli: il server elenca forse una cartella "
                                               "dentro se stessa. Trasferimento interrotto.")
                                    .arg(WebDAVClient::maxDepth)),
            qPrintable(error));
        // The folders made on the way down held nothing in the end: none is left behind.
        QVERIFY(!QFileInfo::exists(destination));
    }

    // Downloads 4 MiB onto a 2 MiB tmpfs, so writing must fail partway. The file already there has
    // to keep its content, and no partial file may stay.
    void fullDiskFailsDownload()
    {
        if (!TestEnvironment::isRoot())
            QSKIP("mounting a small tmpfs for the full disk needs root");
        const Peer p = m_peers.value(QStringLiteral("rclone http"));
        const auto [remote, local] = freshFolder(p);
        const QByteArray content = randomBytes(4 * 1024 * 1024);
        seed(p, local + QStringLiteral("/four.bin"), content);
        const QString mount = TestEnvironment::makeTempDir(QStringLiteral("tmpfs"));
        QCOMPARE(QProcess::execute(QStringLiteral("mount"),
                     { QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), QStringLiteral("size=2m"),
                         QStringLiteral("tmpfs"), mount }),
            0);
        // Set up only once the mount has succeeded, and run on every way out, including the early
        // return of a failed check. The client is declared later and so is destroyed before the
        // unmount.
        auto unmount = qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), { mount }); });
        TestEnvironment::writeFile(mount + QStringLiteral("/four.bin"), "previous");
        WebDAVClient client(configFor(p));
        const QString error = failureOf<RemoteError>(
            [&] { client.download(remote + QStringLiteral("/four.bin"), false, mount + QStringLiteral("/four.bin"), {}, {}); });
        QVERIFY2(error.startsWith(QStringLiteral("Impossibile salvare il file sul disco")), qPrintable(error));
        QCOMPARE(readFile(mount + QStringLiteral("/four.bin")), QByteArray("previous"));
        QVERIFY(leftovers(mount).isEmpty());
    }

    // A request with a body sends it with its headers: none waits a round trip for
    // "100 Continue", which libcurl waits a whole second for when a server or a proxy
    // never sends it.
    void bodiesNeverWaitForContinue_data()
    {
        QTest::addColumn<QString>("operation");
        for (const char* operation : { "list", "info", "upload" })
            QTest::newRow(operation) << QString::fromLatin1(operation);
    }

    // The rows are operations here, not peers. The fixture server records the Expect header of
    // each request that has a body, and none may carry one.
    void bodiesNeverWaitForContinue()
    {
        QFETCH(QString, operation);
        // Describes the folder /x/ and, inside it, a.txt with 3 bytes. The list row therefore
        // expects one entry, as the folder itself does not count.
        const QByteArray listing = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">"
                                   "<d:response><d:href>/x/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/>"
                                   "</d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
                                   "<d:response><d:href>/x/a.txt</d:href><d:propstat><d:prop><d:resourcetype/>"
                                   "<d:getcontentlength>3</d:getcontentlength></d:prop><d:status>HTTP/1.1 200 OK</d:status>"
                                   "</d:propstat></d:response></d:multistatus>";
        // The server's handler and the test body both take this lock before they touch sent. Both
        // variables are declared before the server, so they outlive the handler that refers to
        // them.
        QMutex lock;
        QList<QByteArray> sent; // "METHOD expect" of every request that carried a body
        HttpFixtureServer server;
        QVERIFY(server.start([&](const HttpFixtureServer::Request& r) {
            if (!r.body.isEmpty()) {
                QMutexLocker locker(&lock);
                // A request without the header is noted as "PUT none"; one that has it would end
                // in the header's value, such as "PUT 100-continue", and fail the check at the
                // end.
                sent << r.method + ' ' + r.headers.value("expect", "none");
            }
            // For the upload the target has to look free, so a PROPFIND is answered with 404. The
            // other operations get the listing.
            if (r.method == "PROPFIND" && operation == QLatin1String("upload"))
                return HttpFixtureServer::Reply { 404, {}, {} };
            if (r.method == "PROPFIND")
                return HttpFixtureServer::Reply { 207, listing, { { "Content-Type", "application/xml" } } };
            if (r.method == "PUT" || r.method == "MOVE")
                return HttpFixtureServer::Reply { 201, {}, {} };
            // Any other method is refused, so an unexpected request shows up as a failed
            // operation.
            return HttpFixtureServer::Reply { 405, {}, {} };
        }));
        RemoteConfig c;
        c.endpoint = RemoteEndpoint { QStringLiteral("dav"), QStringLiteral("ada"), QStringLiteral("127.0.0.1"), server.port() };
        c.secret = QStringLiteral("segreto");
        WebDAVClient client(c);
        if (operation == QLatin1String("list")) {
            QCOMPARE(client.list(QStringLiteral("/x")).size(), 1);
        } else if (operation == QLatin1String("info")) {
            // The reply is the same for whatever path is asked, and its first response is the
            // collection /x/. That is why info on a.txt is expected to report a folder here.
            QVERIFY(client.info(QStringLiteral("/x/a.txt"), false).isDirectory);
        } else {
            const QString source = TestEnvironment::makeTempDir() + QStringLiteral("/a.txt");
            TestEnvironment::writeFile(source, "abc");
            QCOMPARE(client.upload(source, QStringLiteral("/x/a.txt"), {}, {}, RemoteClient::WriteMode::replace),
                QStringLiteral("/x/a.txt"));
        }
        QMutexLocker locker(&lock);
        // Without this the loop below would pass on an empty list and prove nothing.
        QVERIFY(!sent.isEmpty());
        for (const QByteArray& request : std::as_const(sent))
            QVERIFY2(request.endsWith(" none"), request.constData());
    }

    // A listing that holds more entries than the limit ends with a clear error instead of
    // being taken whole.
    void endlessListingIsCapped()
    {
        QByteArray body = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">";
        // Reserves the room up front so that the long loop of appends does not keep reallocating
        // and copying the text.
        body.reserve(56 * 1024 * 1024);
        // The inclusive bound makes maxListingEntries + 11 entries, just beyond the limit. They
        // carry only an href, which keeps each one small.
        for (qsizetype i = 0; i <= RemoteLimits::maxListingEntries + 10; ++i)
            body += "<d:response><d:href>/x/" + QByteArray::number(i) + "</d:href></d:response>";
        body += "</d:multistatus>";
        HttpFixtureServer server;
        // body is captured by reference, which holds because it is declared before the server and
        // so is destroyed after it.
        QVERIFY(server.start([&body](const HttpFixtureServer::Request&) {
            return HttpFixtureServer::Reply { 207, body, { { "Content-Type", "application/xml" } } };
        }));
        RemoteConfig c;
        c.endpoint = RemoteEndpoint { QStringLiteral("dav"), QString(), QStringLiteral("127.0.0.1"), server.port() };
        WebDAVClient client(c);
        // The expected text comes from RemoteLimits itself, so the test follows a change in
        // wording or in the limit.
        QCOMPARE(failureOf<RemoteError>([&] { client.list(QStringLiteral("/x")); }),
            RemoteLimits::tooManyEntries(QStringLiteral("/x")));
    }
};

// The .moc file included after this holds the meta-object code for the Q_OBJECT class above. It is
// needed because the class lives in a .cpp file, and it must come after the class definition.
BRIVEL_TEST_MAIN(TestWebDAV)
#include "tst_webdav.moc"
