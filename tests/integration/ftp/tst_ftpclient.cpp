/*
 * Runs FTPClient against a real ProFTPD server over plain FTP and both TLS variants, and checks
 * the results mostly on the server's disk, so that a mistake the client makes both ways cannot
 * hide. One server, started in initTestCase, serves all the tests, so tests that write use a
 * folder with a name of their own. config builds working connection settings from that server, and
 * tests of failures alter one or two fields of the copy. serverFolder gives a folder's path twice,
 * as the client names it and as it lies on disk. Whatever a test puts on that disk itself is
 * passed to giveToUser before the client works on it.
 */
#include "FifoFixture.h"
#include "ProftpdServer.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

#include "core/remote/CurlSession.h"
#include "core/remote/FTPClient.h"

#include <QDir>
#include <QFile>

#include <memory>
#include <unistd.h>

namespace
{
using TestFiles::randomBytes;
using TestFiles::readFile;
using TestFiles::snapshot;

// The temporary names start with a dot, so without QDir::Hidden this list would be empty even when
// a transfer left its file behind.
QStringList leftovers(const QString& folder)
{
    return QDir(folder).entryList({ QStringLiteral(".brivel-*") }, QDir::AllEntries | QDir::Hidden | QDir::System);
}
} // namespace

// Qt Test runs the private slots in the order they are declared, and runs a test once for each row
// of the slot with the same name and the suffix _data.
class FtpClientTest : public QObject
{
    Q_OBJECT

    ProftpdServer m_server;

    // Settings that are expected to connect: the right user, password and certificate pin for the
    // scheme.
    RemoteConfig config(const QString& scheme) const
    {
        RemoteConfig c;
        c.endpoint.scheme = scheme;
        c.endpoint.user = m_server.user().name;
        c.endpoint.host = m_server.host();
        // With ftps the TLS handshake comes first, on a port of its own. With ftpes the connection
        // starts in plain FTP and is upgraded, so it shares the port of ftp.
        c.endpoint.port = scheme == QLatin1String("ftps") ? m_server.implicitTlsPort() : m_server.port();
        c.secret = m_server.user().password;
        // The test server's certificate does not pass normal verification (see the "verified" rows
        // of certificates), so the TLS schemes depend on the pin set below.
        c.allowInvalidCertificate = scheme != QLatin1String("ftp");
        c.pinnedKey = m_server.certificatePin();
        return c;
    }

    // A fresh folder on the server (its path as the client sees it, and on disk).
    QPair<QString, QString> serverFolder(const QString& name)
    {
        const QString disk = m_server.dataDir() + QLatin1Char('/') + name;
        QDir().mkpath(disk);
        // The test process made this folder, so it must change hands before the client can be
        // expected to write in it.
        m_server.giveToUser(disk);
        return { QLatin1Char('/') + name, disk };
    }

private slots:
    // When this check fails Qt Test skips the remaining tests, so none of them has to ask whether
    // the server is up.
    void initTestCase() { QVERIFY2(m_server.start(), qPrintable(m_server.error())); }

    void operations_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("ftp") << "ftp";
        QTest::newRow("ftpes") << "ftpes";
        QTest::newRow("ftps") << "ftps";
    }
    // Every operation of the client against the real server, in a folder whose name has
    // spaces and accents.
    void operations()
    {
        QFETCH(QString, scheme);
        FTPClient client(config(scheme));
        // The login folder is the root the client sees, which is why serverFolder can form a
        // client path from a slash and the folder's name.
        QCOMPARE(client.realpath(QStringLiteral(".")), QStringLiteral("/"));
        // The scheme is part of the name because the three rows share one server and must not find
        // each other's files.
        const auto [top, disk] = serverFolder(scheme + QStringLiteral(" cartella è à"));

        const QString folder = top + QStringLiteral("/Nuova cartella ù");
        client.makeDirectory(folder);
        QVERIFY(QFileInfo(disk + QStringLiteral("/Nuova cartella ù")).isDir());
        QVERIFY(client.isDirectory(folder));

        // 300 * 1024 + 7 is 307207 bytes: enough for many blocks, with an odd end that catches a
        // transfer which loses its last, partly filled block.
        const QByteArray content = randomBytes(300 * 1024 + 7);
        const QString local = TestEnvironment::makeTempDir() + QStringLiteral("/sorgente con spazi é.bin");
        TestEnvironment::writeFile(local, content);
        QList<TransferProgress> reports;
        const QString remoteFile = folder + QStringLiteral("/file con spazi é.bin");
        client.upload(
            local, remoteFile, QStringLiteral("Carica"), [&](const TransferProgress& p) { reports.append(p); },
            RemoteClient::WriteMode::replace);
        QCOMPARE(readFile(disk + QStringLiteral("/Nuova cartella ù/file con spazi é.bin")), content);
        QVERIFY(!reports.isEmpty());
        // The first report of a file has both done and total at zero. The folder download further
        // down uses this to see where a file starts.
        QCOMPARE(
            reports.first(), (TransferProgress { QStringLiteral("Carica"), QStringLiteral("sorgente con spazi é.bin"), 0, 0 }));
        QCOMPARE(reports.last().done, qint64(content.size()));
        QVERIFY(leftovers(disk + QStringLiteral("/Nuova cartella ù")).isEmpty());

        // Listing through MLSD: folders first, sizes and dates.
        TestEnvironment::writeFile(disk + QStringLiteral("/Nuova cartella ù/a.txt"), "abc");
        QDir().mkpath(disk + QStringLiteral("/Nuova cartella ù/zeta"));
        // a.txt and zeta were just created by the test process, so ownership is passed on again
        // for the whole folder.
        m_server.giveToUser(disk);
        const QList<RemoteEntry> entries = client.list(folder);
        QStringList names;
        for (const RemoteEntry& e : entries)
            names << e.name;
        // zeta would come last by name, so finding it first shows that folders precede files. The
        // fixed order is also what lets the checks below use indexes 0 and 2.
        QCOMPARE(
            names, (QStringList { QStringLiteral("zeta"), QStringLiteral("a.txt"), QStringLiteral("file con spazi é.bin") }));
        QVERIFY(entries[0].isDirectory);
        QCOMPARE(entries[2].size, quint64(content.size()));
        QVERIFY(entries[2].modified.has_value());
        // Ten minutes leave room for a slow run, while a time zone mistake of a single hour, 3600
        // seconds, still fails.
        QVERIFY(qAbs(entries[2].modified->secsTo(QDateTime::currentDateTimeUtc())) < 600);

        const RemoteAttributes attrs = client.info(remoteFile, false);
        QVERIFY(!attrs.isDirectory);
        QCOMPARE(attrs.size, quint64(content.size()));
        QVERIFY(client.exists(remoteFile));
        QVERIFY(!client.exists(folder + QStringLiteral("/manca")));
        try {
            client.info(folder + QStringLiteral("/manca"), false);
            QFAIL("no error");
        } catch (const RemoteNotFound& e) {
            // The message quotes the last part of the path alone, not the whole remote path.
            QCOMPARE(e.message(), QStringLiteral("«manca» non esiste sul server."));
        }

        // Download where a local file has the name: it stays, the download takes the next name.
        const QString target = TestEnvironment::makeTempDir() + QStringLiteral("/scaricato è.bin");
        TestEnvironment::writeFile(target, "old");
        reports.clear();
        // The number goes before the extension, and the path returned by download is how the
        // caller learns which name was used.
        const QString second = QFileInfo(target).absolutePath() + QStringLiteral("/scaricato è 2.bin");
        QCOMPARE(client.download(
                     remoteFile, false, target, QStringLiteral("Scarica"), [&](const TransferProgress& p) { reports.append(p); }),
            second);
        QCOMPARE(readFile(target), QByteArray("old"));
        QCOMPARE(readFile(second), content);
        // Progress names the remote file, even though the local copy has a different name.
        QCOMPARE(reports.first().file, QStringLiteral("file con spazi é.bin"));
        QVERIFY(leftovers(QFileInfo(target).absolutePath()).isEmpty());

        // Upload replaces an existing remote file.
        TestEnvironment::writeFile(local, "nuovo contenuto");
        client.upload(local, remoteFile, QStringLiteral("Carica"), {}, RemoteClient::WriteMode::replace);
        QCOMPARE(readFile(disk + QStringLiteral("/Nuova cartella ù/file con spazi é.bin")), QByteArray("nuovo contenuto"));

        client.rename(remoteFile, folder + QStringLiteral("/rinominato ò.bin"));
        QVERIFY(!client.exists(remoteFile));
        QVERIFY(QFile::exists(disk + QStringLiteral("/Nuova cartella ù/rinominato ò.bin")));

        // Trees both ways.
        const QString tree = TestEnvironment::makeTempDir() + QStringLiteral("/albero");
        TestEnvironment::writeFile(tree + QStringLiteral("/uno.txt"), "1");
        TestEnvironment::writeFile(tree + QStringLiteral("/.nascosto"), "h");
        TestEnvironment::writeFile(tree + QStringLiteral("/sotto cartella/due è.txt"), randomBytes(70000));
        // No file would bring this folder along, so it arrives only if folders are created for
        // their own sake. snapshot lists folders too, so the comparison notices a missing one.
        QDir().mkpath(tree + QStringLiteral("/vuota"));
        client.upload(tree, top + QStringLiteral("/albero"), QStringLiteral("Albero"), {}, RemoteClient::WriteMode::replace);
        QCOMPARE(snapshot(disk + QStringLiteral("/albero")), snapshot(tree));

        const QString back = TestEnvironment::makeTempDir() + QStringLiteral("/ritorno");
        QStringList files;
        client.download(top + QStringLiteral("/albero"), true, back, QStringLiteral("Albero"), [&](const TransferProgress& p) {
            if (p.done == 0 && p.total == 0)
                files << p.file;
            QCOMPARE(p.title, QStringLiteral("Albero"));
        });
        QCOMPARE(snapshot(back), snapshot(tree));
        // A file may send more than one report with zeros, and the server decides the listing
        // order, so the names are made unique and sorted before comparing.
        files.removeDuplicates();
        files.sort();
        QCOMPARE(files, (QStringList { QStringLiteral(".nascosto"), QStringLiteral("due è.txt"), QStringLiteral("uno.txt") }));

        client.remove(top + QStringLiteral("/albero"), true);
        QVERIFY(!QFile::exists(disk + QStringLiteral("/albero")));
        client.remove(folder + QStringLiteral("/rinominato ò.bin"), false);
        QVERIFY(!QFile::exists(disk + QStringLiteral("/Nuova cartella ù/rinominato ò.bin")));
        client.close();
        try {
            client.list(QStringLiteral("/"));
            QFAIL("no error after close");
        } catch (const CurlFailure& e) {
            // libcurl's own codes are not negative, so -1 marks an error raised by the client
            // itself.
            QCOMPARE(e.code(), -1);
            QCOMPARE(e.message(), QStringLiteral("Connessione chiusa."));
        }
    }

    void deleteTreeRemovesOnlyTheLink()
    {
        const auto [top, disk] = serverFolder(QStringLiteral("linkdelete"));
        TestEnvironment::writeFile(disk + QStringLiteral("/keep/inside.txt"), "x");
        TestEnvironment::writeFile(disk + QStringLiteral("/gone/file.txt"), "y");
        // The target is relative to the folder "gone", so the link leads to its sibling "keep". A
        // delete that went through the link would take inside.txt with it.
        QVERIFY(::symlink("../keep", QFile::encodeName(disk + QStringLiteral("/gone/link")).constData()) == 0);
        m_server.giveToUser(disk);
        FTPClient client(config(QStringLiteral("ftp")));
        client.remove(top + QStringLiteral("/gone"), true);
        QVERIFY(!QFileInfo::exists(disk + QStringLiteral("/gone")));
        QCOMPARE(readFile(disk + QStringLiteral("/keep/inside.txt")), QByteArray("x"));
    }

    void wrongPassword_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("ftp") << "ftp";
        QTest::newRow("ftps") << "ftps";
    }
    // With ftps the pinned certificate has to be accepted before the password is sent, so the
    // error must be the one about the login and not one about TLS.
    void wrongPassword()
    {
        QFETCH(QString, scheme);
        RemoteConfig c = config(scheme);
        c.secret = QStringLiteral("sbagliata");
        FTPClient client(c);
        try {
            client.realpath(QStringLiteral("."));
            QFAIL("login accepted");
        } catch (const CurlFailure& e) {
            // 67 is libcurl's code for a refused login.
            QCOMPARE(e.code(), 67);
            QCOMPARE(e.message(), QStringLiteral("Accesso negato: utente o password non validi."));
        }
    }

    void certificates_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("allowInvalid");
        QTest::addColumn<QString>("pin");
        QTest::addColumn<QString>("outcome");
        // A well-formed pin that belongs to another key: 43 characters and one "=" are the 44 that
        // base64 needs for the 32 bytes of a SHA-256 hash.
        const QString other = QStringLiteral("sha256//") + QString(43, QLatin1Char('B')) + QLatin1Char('=');
        for (const QString& scheme : { QStringLiteral("ftpes"), QStringLiteral("ftps") }) {
            const QByteArray s = scheme.toLatin1();
            QTest::newRow(s + " verified") << scheme << false << QString() << "tls";
            QTest::newRow(s + " no pin yet") << scheme << true << QString() << "ask";
            QTest::newRow(s + " other key") << scheme << true << other << "changed";
            // The word "pin" stands for the server's real pin, which certificates() puts in its
            // place.
            QTest::newRow(s + " pinned") << scheme << true << "pin"
                                         << "ok";
        }
    }
    // An unverifiable certificate is accepted only for the pinned key; without a pin the
    // client reports the key for the user to confirm.
    void certificates()
    {
        QFETCH(QString, scheme);
        QFETCH(bool, allowInvalid);
        QFETCH(QString, pin);
        QFETCH(QString, outcome);
        RemoteConfig c = config(scheme);
        c.allowInvalidCertificate = allowInvalid;
        c.pinnedKey = pin == QLatin1String("pin") ? m_server.certificatePin() : pin;
        FTPClient client(c);
        try {
            client.realpath(QStringLiteral("."));
            // Only the "ok" rows may get here; for the others a connection without an exception is
            // the failure.
            QCOMPARE(outcome, QStringLiteral("ok"));
        } catch (const UntrustedCertificate& e) {
            // The reported key has the same form as a stored pin, so it can be compared with
            // pinnedKey directly.
            QCOMPARE(e.fingerprint(), m_server.certificatePin());
            QCOMPARE(e.changed(), outcome == QLatin1String("changed"));
            QVERIFY(outcome == QLatin1String("ask") || outcome == QLatin1String("changed"));
            // What the user is shown is what openssl prints for the server's certificate.
            const QString printed = TestEnvironment::certificateFingerprint(m_server.certificateFile());
            // SHA-256 gives 32 bytes, printed as 64 hex digits with 31 colons between the pairs:
            // 95 characters. The check keeps an empty or shortened output from matching by chance.
            QCOMPARE(printed.size(), 95);
            QCOMPARE(e.shownFingerprint(), printed);
            QVERIFY2(e.message().contains(printed), qPrintable(e.message()));
        } catch (const CurlFailure& e) {
            QCOMPARE(outcome, QStringLiteral("tls"));
            // 60 is libcurl's code for a certificate that failed verification.
            QCOMPARE(e.code(), 60);
            QVERIFY(e.message().startsWith(QStringLiteral("Problema con il certificato")));
        }
    }

    void existsFailsWhenTheServerCannotTell()
    {
        RemoteConfig c = config(QStringLiteral("ftp"));
        c.endpoint.port = TestEnvironment::freePort();
        FTPClient client(c);
        try {
            // exists must throw here instead of returning false, since a caller would read false
            // as a name free to use.
            client.exists(QStringLiteral("/qualcosa"));
            QFAIL("an unreachable server made the name look free");
        } catch (const CurlFailure& e) {
            // 7 is libcurl's code for a connection that could not be made.
            QCOMPARE(e.code(), 7);
        }
    }

    // Links to folders below the top are not followed, so a loop ends and nothing outside
    // the tree is sent; a link to a file sends the file.
    void uploadTreeDoesNotFollowFolderLinks()
    {
        const auto [top, disk] = serverFolder(QStringLiteral("links"));
        const QString base = TestEnvironment::makeTempDir();
        const QString tree = base + QStringLiteral("/tree");
        TestEnvironment::writeFile(tree + QStringLiteral("/a.txt"), "a");
        TestEnvironment::writeFile(tree + QStringLiteral("/sub/b.txt"), "b");
        TestEnvironment::writeFile(base + QStringLiteral("/outside/secret.txt"), "s");
        // Seen from sub, ".." is the tree itself, so following this link would never end.
        QVERIFY(::symlink("..", QFile::encodeName(tree + QStringLiteral("/sub/loop")).constData()) == 0);
        QVERIFY(::symlink("../outside", QFile::encodeName(tree + QStringLiteral("/out")).constData()) == 0);
        QVERIFY(::symlink("a.txt", QFile::encodeName(tree + QStringLiteral("/alias.txt")).constData()) == 0);
        FTPClient client(config(QStringLiteral("ftp")));
        client.upload(tree, top + QStringLiteral("/tree"), QStringLiteral("Albero"), {}, RemoteClient::WriteMode::replace);
        // Neither "sub/loop" nor "out" appears, not even as an empty folder, while alias.txt
        // arrives as an ordinary file with the content of a.txt.
        const QMap<QString, QByteArray> expected { { QStringLiteral("a.txt"), "a" }, { QStringLiteral("alias.txt"), "a" },
            { QStringLiteral("sub/"), {} }, { QStringLiteral("sub/b.txt"), "b" } };
        QCOMPARE(snapshot(disk + QStringLiteral("/tree")), expected);
    }

    // A FIFO given to upload is refused without being opened: the upload would wait for a
    // writer for ever (and free one that waits for a reader).
    void uploadRefusesAFifo()
    {
        const auto [top, disk] = serverFolder(QStringLiteral("fifo"));
        const QString fifo = TestEnvironment::makeTempDir() + QStringLiteral("/tubo");
        QVERIFY(FifoFixture::make(fifo));
        const auto writer = FifoFixture::startWriter(fifo);
        QVERIFY(writer);
        FTPClient client(config(QStringLiteral("ftp")));
        QString message;
        try {
            client.upload(fifo, top + QStringLiteral("/tubo"), QStringLiteral("Carica"), {}, RemoteClient::WriteMode::newName);
        } catch (const RemoteError& error) {
            message = error.message();
        }
        // If upload returned without an error, message is still empty and this check fails.
        QVERIFY2(message.contains(QStringLiteral("Non è un file normale")), qPrintable(message));
        // A writer blocked on opening a FIFO is released as soon as a reader opens it, so one that
        // still waits proves that the client never did.
        QVERIFY(writer->stillWaiting());
        // The refusal comes before the server's folder is touched: neither the target nor a
        // temporary file is there.
        QVERIFY(snapshot(disk).isEmpty());
    }
};

BRIVEL_TEST_MAIN(FtpClientTest)
#include "tst_ftpclient.moc"
