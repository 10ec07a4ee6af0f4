/*
 * Runs S3Client against a local S3 server process wrapper and compares what comes back: bytes,
 * listing order, attributes, progress reports and the exact Italian error texts. One server is
 * started before the first test and shared by all of them, while every test builds its own clients
 * from a fresh configuration. Data goes from a temporary local file through the client to a bucket
 * and back through a download or a listing. Tests that store something remove it at their end,
 * because some of them finish by requiring an empty bucket.
 */
#include "S3rverServer.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

#include "core/remote/CurlSession.h"
#include "core/remote/S3Client.h"

#include <QDir>
#include <QFile>

namespace
{
using TestFiles::randomBytes;
using TestFiles::readFile;
using TestFiles::snapshot;

// Flattens a listing to strings and marks folders with a trailing slash, so "sotto" as a folder
// gives "sotto/". The order of the entries is kept, so comparing the result with a list also
// checks the sorting.
QStringList names(const QList<RemoteEntry>& entries)
{
    QStringList out;
    for (const RemoteEntry& e : entries)
        out << e.name + (e.isDirectory ? QStringLiteral("/") : QString());
    return out;
}
} // namespace

// The server is the only state the tests share. Qt Test runs the slots in the order they are
// declared, and a failed check returns from its slot at once, so the removals at the end of that
// slot are skipped and its objects stay in the buckets.
class S3ClientTest : public QObject
{
    Q_OBJECT

    S3rverServer m_server;

    // Returns a new value on each call, so a test can change one field, such as the region or the
    // secret, without touching the clients of other tests. It reads the server's port and keys, so
    // the server has to be started first.
    RemoteConfig config() const
    {
        RemoteConfig c;
        c.endpoint = RemoteEndpoint { QStringLiteral("s3"), m_server.accessKey(), m_server.host(), m_server.port() };
        c.secret = m_server.secretKey();
        c.region = m_server.region();
        c.secure = false;
        return c;
    }

    // The file is put in a temporary folder made for this call. Tests that count the files beside
    // it and expect exactly 1 depend on nothing else being written there.
    QString localFile(const QString& name, const QByteArray& content)
    {
        const QString path = TestEnvironment::makeTempDir() + QLatin1Char('/') + name;
        TestEnvironment::writeFile(path, content);
        return path;
    }

    // Downloads a single object and returns its bytes. An error from the download is not caught
    // here: it leaves through the caller and fails the test.
    QByteArray fetch(S3Client& client, const QString& remote)
    {
        const QString target = TestEnvironment::makeTempDir() + QStringLiteral("/got");
        client.download(remote, false, target, QString(), {});
        return readFile(target);
    }

private slots:
    // The bucket names matter: b2 and b10 are the pair on which the sort order is checked, and
    // other tests write to all three without creating them.
    void initTestCase()
    {
        QVERIFY2(m_server.start({ QStringLiteral("b10"), QStringLiteral("b2"), QStringLiteral("dati") }),
            qPrintable(m_server.error()));
    }

    void buckets()
    {
        S3Client client(config());
        QCOMPARE(client.realpath(QStringLiteral(".")), QStringLiteral("/"));
        QStringList found = names(client.list(QStringLiteral("/")));
        // Compared character by character, "b10/" would come first, since '1' is less than '2'.
        // The listing has to order the numbers by value, 2 before 10.
        QVERIFY(found.indexOf(QStringLiteral("b2/")) < found.indexOf(QStringLiteral("b10/")));
        client.makeDirectory(QStringLiteral("/nuovo-bucket"));
        QVERIFY(names(client.list(QStringLiteral("/"))).contains(QStringLiteral("nuovo-bucket/")));
        QVERIFY(client.info(QStringLiteral("/nuovo-bucket"), false).isDirectory);
        QVERIFY(client.info(QStringLiteral("/"), false).isDirectory);
        QVERIFY(!client.exists(QStringLiteral("/manca-bucket")));
        client.remove(QStringLiteral("/nuovo-bucket"), true);
        QVERIFY(!client.exists(QStringLiteral("/nuovo-bucket")));
        // The pattern used for expected errors: the exception jumps over QFAIL, so QFAIL is
        // reached only when the call wrongly succeeds. An exception of another type is not caught
        // and fails the test too.
        try {
            client.rename(QStringLiteral("/b2"), QStringLiteral("/b3"));
            QFAIL("bucket renamed");
        } catch (const RemoteError& e) {
            QCOMPARE(e.message(), QStringLiteral("I bucket non si possono rinominare su S3."));
        }
    }

    void regionIsChecked_data()
    {
        QTest::addColumn<QString>("region");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "eu-south-1" << true;
        // Creating a bucket in S3 sends the region inside a LocationConstraint element. Pasted in
        // as it is, this value would close that element and open another.
        QTest::newRow("markup") << "eu</LocationConstraint><x>" << false;
        QTest::newRow("upper") << "EU-WEST-1" << false;
        QTest::newRow("empty") << "" << false;
    }
    // One body serves both outcomes. A valid region has to get through creation and removal
    // without an error; an invalid one has to throw before QVERIFY(valid) is reached, with the
    // text about the region.
    void regionIsChecked()
    {
        QFETCH(QString, region);
        QFETCH(bool, valid);
        RemoteConfig c = config();
        c.region = region;
        S3Client client(c);
        // The suffix runs from 0 to 99999, giving names such as "/regione-4711", which keep to the
        // lower-case letters, digits and hyphens that bucket names allow.
        const QString bucket = QStringLiteral("/regione-") + QString::number(QRandomGenerator::global()->bounded(100000));
        try {
            client.makeDirectory(bucket);
            QVERIFY(valid);
            client.remove(bucket, true);
        } catch (const RemoteError& e) {
            QVERIFY2(!valid, qPrintable(e.message()));
            QVERIFY(e.message().startsWith(QStringLiteral("La regione")));
        }
    }

    // One long sequence in which later steps use the objects of earlier ones, so steps cannot be
    // reordered freely. It needs /dati and /b2 to be empty at the start, as the last two checks
    // require them empty again.
    void objectsAndFolders()
    {
        S3Client client(config());
        const QByteArray content = randomBytes(200 * 1024 + 3);
        QList<TransferProgress> reports;
        // The space and the "è" have to be percent-encoded in the request, while "~" has to stay
        // as it is; the signature matches only if both sides encode the key alike.
        const QString key = QStringLiteral("/dati/docs/un file è~.bin");
        client.upload(
            localFile(QStringLiteral("sorgente.bin"), content), key, QStringLiteral("Carica"),
            [&](const TransferProgress& p) { reports.append(p); }, RemoteClient::WriteMode::replace);
        // The first report comes with 0 bytes done and the full size of 204803. It carries the
        // name of the local file, not the last part of the key.
        QCOMPARE(
            reports.first(), (TransferProgress { QStringLiteral("Carica"), QStringLiteral("sorgente.bin"), 0, content.size() }));
        QCOMPARE(reports.last().done, qint64(content.size()));

        const RemoteAttributes attrs = client.info(key, false);
        QVERIFY(!attrs.isDirectory);
        QCOMPARE(attrs.size, quint64(content.size()));
        QVERIFY(attrs.modified.has_value());
        QCOMPARE(fetch(client, key), content);

        // A "+" in a key is signed and sent as %2B. (The test server does not decode %2B in a
        // copy source, so this key stays out of the renames below.)
        client.upload(localFile(QStringLiteral("p"), "p"), QStringLiteral("/b2/più+segno & co.bin"), QString(), {},
            RemoteClient::WriteMode::replace);
        QCOMPARE(fetch(client, QStringLiteral("/b2/più+segno & co.bin")), QByteArray("p"));
        QCOMPARE(client.info(QStringLiteral("/b2/più+segno & co.bin"), false).size, quint64(1));
        client.remove(QStringLiteral("/b2/più+segno & co.bin"), false);

        client.makeDirectory(QStringLiteral("/dati/docs/vuota"));
        client.upload(localFile(QStringLiteral("x"), "x"), QStringLiteral("/dati/docs/sotto/x.txt"), QString(), {},
            RemoteClient::WriteMode::replace);
        client.upload(localFile(QStringLiteral("a"), "a"), QStringLiteral("/dati/docs/a.txt"), QString(), {},
            RemoteClient::WriteMode::replace);
        // Folders come before files, each group sorted by name. "vuota/" was made explicitly,
        // while "sotto/" shows up only because the key of x.txt lies below it.
        QCOMPARE(names(client.list(QStringLiteral("/dati/docs"))),
            (QStringList {
                QStringLiteral("sotto/"), QStringLiteral("vuota/"), QStringLiteral("a.txt"), QStringLiteral("un file è~.bin") }));
        QVERIFY(client.info(QStringLiteral("/dati/docs/sotto"), false).isDirectory);
        // A prefix without keys lists as empty and is no error, whereas info on the same path
        // throws RemoteNotFound. Callers that need to know whether a folder exists cannot go by
        // the listing.
        QVERIFY(client.list(QStringLiteral("/dati/docs/nessuna")).isEmpty());
        try {
            client.info(QStringLiteral("/dati/docs/nessuna"), false);
            QFAIL("found");
        } catch (const RemoteNotFound& e) {
            QCOMPARE(e.message(), QStringLiteral("«nessuna» non esiste."));
        }

        // Rename of an object, then onto itself (nothing happens), then of a folder.
        client.rename(QStringLiteral("/dati/docs/a.txt"), QStringLiteral("/b2/spostato.txt"));
        // The rename went from one bucket to another. S3 has no rename operation, so both halves
        // are checked: the old key is gone and the content is at the new one.
        QVERIFY(!client.exists(QStringLiteral("/dati/docs/a.txt")));
        QCOMPARE(fetch(client, QStringLiteral("/b2/spostato.txt")), QByteArray("a"));
        // A copy followed by a delete of the source would destroy the object here, as source and
        // target are the same key. The fetch proves that it is still there.
        client.rename(key, key);
        QCOMPARE(fetch(client, key), content);
        // The same folder written with a trailing slash has to count as the same path, or its keys
        // would be moved onto themselves.
        client.rename(QStringLiteral("/dati/docs"), QStringLiteral("/dati/docs/"));
        QCOMPARE(fetch(client, key), content);
        client.rename(QStringLiteral("/dati/docs"), QStringLiteral("/dati/archivio"));
        QVERIFY(!client.exists(QStringLiteral("/dati/docs")));
        // The empty folder has to survive the move as well. a.txt is absent because it was moved
        // to /b2 above.
        QCOMPARE(names(client.list(QStringLiteral("/dati/archivio"))),
            (QStringList { QStringLiteral("sotto/"), QStringLiteral("vuota/"), QStringLiteral("un file è~.bin") }));

        // Trees both ways; an empty local folder leaves nothing.
        const QString tree = TestEnvironment::makeTempDir() + QStringLiteral("/albero");
        TestEnvironment::writeFile(tree + QStringLiteral("/uno.txt"), "1");
        TestEnvironment::writeFile(tree + QStringLiteral("/sotto cartella/due è.txt"), randomBytes(5000));
        TestEnvironment::writeFile(tree + QStringLiteral("/.nascosto"), "h");
        client.upload(tree, QStringLiteral("/dati/albero"), QString(), {}, RemoteClient::WriteMode::replace);
        const QString back = TestEnvironment::makeTempDir() + QStringLiteral("/ritorno");
        client.download(QStringLiteral("/dati/albero"), true, back, QString(), {});
        QCOMPARE(snapshot(back), snapshot(tree));

        client.remove(QStringLiteral("/dati/archivio"), true);
        client.remove(QStringLiteral("/dati/albero"), true);
        client.remove(QStringLiteral("/b2/spostato.txt"), false);
        QVERIFY(client.list(QStringLiteral("/dati")).isEmpty());
        QVERIFY(client.list(QStringLiteral("/b2")).isEmpty());
    }

    // More than one page of keys: the listing follows the continuation tokens, and a
    // folder delete removes every key.
    void pagedListing()
    {
        S3Client client(config());
        const QString local = localFile(QStringLiteral("k"), "k");
        // The number is padded to four digits, so 7 gives "k0007" and the last key is "k1009". S3
        // returns at most 1000 keys per page, so 1010 objects need a second one.
        for (int i = 0; i < 1010; ++i)
            client.upload(local, QStringLiteral("/b10/molti/k%1").arg(i, 4, 10, QLatin1Char('0')), QString(), {},
                RemoteClient::WriteMode::replace);
        client.upload(local, QStringLiteral("/b10/molti/sub/z"), QString(), {}, RemoteClient::WriteMode::replace);
        const QList<RemoteEntry> entries = client.list(QStringLiteral("/b10/molti"));
        // 1010 objects plus the folder "sub", which stands for the key sub/z. The folder comes
        // first although "s" sorts after "k".
        QCOMPARE(entries.size(), 1011);
        QCOMPARE(entries.first().name, QStringLiteral("sub"));
        QCOMPARE(entries.last().name, QStringLiteral("k1009"));
        client.remove(QStringLiteral("/b10/molti"), true);
        QVERIFY(client.list(QStringLiteral("/b10")).isEmpty());
    }

    void wrongSecret_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("list") << "list";
        QTest::newRow("download") << "download";
    }
    // Refused with the Italian text and the server's code, also when the error document
    // arrives in place of a downloaded file; the local file that was there stays.
    void wrongSecret()
    {
        QFETCH(QString, operation);
        // The object is stored with the right secret first, so the refusal below is due to the
        // signature and not to a missing object.
        S3Client owner(config());
        owner.upload(localFile(QStringLiteral("s"), "segreto"), QStringLiteral("/dati/segreto.txt"), QString(), {},
            RemoteClient::WriteMode::replace);
        RemoteConfig c = config();
        c.secret = QStringLiteral("sbagliata");
        S3Client client(c);
        const QString target = localFile(QStringLiteral("esistente.txt"), "di prima");
        try {
            if (operation == QLatin1String("list"))
                client.list(QStringLiteral("/dati"));
            else
                client.download(QStringLiteral("/dati/segreto.txt"), false, target, QString(), {});
            QFAIL("accepted");
        } catch (const RemoteError& e) {
            QCOMPARE(e.message(),
                QStringLiteral("Accesso negato da S3: controlla la chiave di accesso, la chiave "
                               "segreta, la regione e i permessi. (SignatureDoesNotMatch)"));
        }
        QCOMPARE(readFile(target), QByteArray("di prima"));
        // The old file is the only one in its folder, so the refused download left no partial copy
        // beside it.
        QCOMPARE(QDir(QFileInfo(target).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 1);
        owner.remove(QStringLiteral("/dati/segreto.txt"), false);
    }

    // The value of each row selects a branch in the test, whose final else stands for "upload". A
    // new operation needs a branch of its own, or it would run as an upload.
    void controlCharacters_data()
    {
        QTest::addColumn<QString>("operation");
        for (const QString& op : { QStringLiteral("list"), QStringLiteral("info"), QStringLiteral("mkdir"),
                 QStringLiteral("rename"), QStringLiteral("delete"), QStringLiteral("download"), QStringLiteral("upload") })
            QTest::newRow(qPrintable(op)) << op;
    }
    // No request is built from a key with CR, LF or NUL: the operation fails with its own
    // text before anything is sent (the server would otherwise answer something else).
    void controlCharacters()
    {
        QFETCH(QString, operation);
        S3Client client(config());
        // CR and LF sit inside the key and NUL at its end. For the rename this key is the target;
        // the source /dati/x is not created here, so the error has to come from the check of the
        // characters, not from the missing object.
        const QString key = QStringLiteral("/dati/a\r\nb") + QChar(0);
        const QString local = localFile(QStringLiteral("f"), "f");
        try {
            if (operation == QLatin1String("list"))
                client.list(key);
            else if (operation == QLatin1String("info"))
                client.info(key, false);
            else if (operation == QLatin1String("mkdir"))
                client.makeDirectory(key);
            else if (operation == QLatin1String("rename"))
                client.rename(QStringLiteral("/dati/x"), key);
            else if (operation == QLatin1String("delete"))
                client.remove(key, false);
            else if (operation == QLatin1String("download"))
                client.download(key, false, local + QStringLiteral(".giù"), QString(), {});
            else
                client.upload(local, key, QString(), {}, RemoteClient::WriteMode::replace);
            QFAIL("accepted");
        } catch (const RemoteError& e) {
            QVERIFY2(e.message().contains(QStringLiteral("caratteri di controllo")), qPrintable(e.message()));
        }
        QVERIFY(!QFile::exists(local + QStringLiteral(".giù")));
    }

    // The object does not exist, so the download has to fail without touching the file already at
    // the target path or leaving another one next to it.
    void failedDownloadKeepsLocalFile()
    {
        S3Client client(config());
        const QString target = localFile(QStringLiteral("esistente.txt"), "di prima");
        try {
            client.download(QStringLiteral("/dati/manca.txt"), false, target, QString(), {});
            QFAIL("downloaded");
        } catch (const RemoteError& e) {
            QCOMPARE(e.message(), QStringLiteral("L'oggetto non esiste."));
        }
        QCOMPARE(readFile(target), QByteArray("di prima"));
        QCOMPARE(QDir(QFileInfo(target).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }

    void cancelledUploadKeepsObject()
    {
        S3Client client(config());
        client.upload(localFile(QStringLiteral("v"), "versione vecchia"), QStringLiteral("/dati/grande.bin"), QString(), {},
            RemoteClient::WriteMode::replace);
        const QString big = localFile(QStringLiteral("grande.bin"), randomBytes(48 * 1024 * 1024));
        // A second client does the upload that is cancelled, so the first one stays usable for
        // checking the object afterwards.
        S3Client cancelled(config());
        try {
            cancelled.upload(
                big, QStringLiteral("/dati/grande.bin"), QString(),
                [&](const TransferProgress& p) {
                    // The report with 0 bytes done is let through, so the cancel comes from inside
                    // the upload once part of the 48 MiB has been sent. The old object has to
                    // remain, as the new content may replace it only when complete.
                    if (p.done > 0)
                        cancelled.cancel();
                },
                RemoteClient::WriteMode::replace);
            QFAIL("not cancelled");
        } catch (const RemoteCancelError&) {
        }
        QCOMPARE(fetch(client, QStringLiteral("/dati/grande.bin")), QByteArray("versione vecchia"));
        // (The test server may still store the broken-off body of the cancelled request under
        // its temporary name after the client removed it, so leftovers are not checked here.)

        // A finished upload replaces the object.
        client.upload(big, QStringLiteral("/dati/grande.bin"), QString(), {}, RemoteClient::WriteMode::replace);
        QCOMPARE(client.info(QStringLiteral("/dati/grande.bin"), false).size, quint64(QFileInfo(big).size()));
        client.remove(QStringLiteral("/dati/grande.bin"), false);
    }

    // The first part of a remote path is the bucket, so "/f" names a bucket and leaves no key for
    // the object.
    void uploadNeedsABucket()
    {
        S3Client client(config());
        try {
            client.upload(
                localFile(QStringLiteral("f"), "f"), QStringLiteral("/f"), QString(), {}, RemoteClient::WriteMode::replace);
            QFAIL("uploaded");
        } catch (const RemoteError& e) {
            QCOMPARE(e.message(), QStringLiteral("Scegli un bucket in cui caricare i file."));
        }
    }
};

BRIVEL_TEST_MAIN(S3ClientTest)
#include "tst_s3client.moc"
