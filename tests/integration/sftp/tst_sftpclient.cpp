/*
 * Checks the SFTP client's file operations against a real sshd on the same machine, so one
 * absolute path serves both the client's calls and direct looks at the disk. A test usually builds
 * its files on the disk, hands them to the server's account with giveToUser, calls the client,
 * then compares the result, the error text or what is left on the disk. Most tests share the
 * connection opened in initTestCase. Tests that cancel or close a client open their own, as either
 * would spoil the shared one for the tests after it.
 */
#include "SftpFixture.h"

#include <QDir>
#include <QFile>

#include <csignal>
#include <unistd.h>

using namespace SftpFixture;

// Qt Test runs the private slots in order of declaration, with initTestCase before them, init
// before each test and each data row, and cleanupTestCase at the end.
class TestSftpClient : public QObject
{
    Q_OBJECT

    SshdServer m_server;
    // Null until initTestCase has started the server. Declared after m_server, so it is destroyed
    // before the server is.
    std::unique_ptr<SFTPClient> m_client;
    QString m_root; // a folder of the server's, owned by its account

    // Gives an absolute path that is valid on the disk and on the server alike; `relative` takes
    // no leading slash.
    QString local(const QString& relative) const { return m_root + QLatin1Char('/') + relative; }

private slots:
    void initTestCase()
    {
        // Writing to a socket whose other end is gone raises SIGPIPE, which by default would end
        // the whole test process instead of giving the client an error.
        std::signal(SIGPIPE, SIG_IGN);
        SshdServer::Options options;
        options.keyboardInteractive = false;
        // On failure QVERIFY2 returns from this function, so no connection is tried and m_client
        // stays null.
        QVERIFY2(m_server.start(options), qPrintable(m_server.error()));
        m_client = open(m_server);
    }

    // The tests reuse names such as "file" and "nuova" and count entries, so they rely on finding
    // nothing of an earlier test here.
    void init() { m_root = m_server.makeDataDir(QStringLiteral("ops")); }

    void cleanupTestCase()
    {
        // Runs even when initTestCase failed, hence the check for null.
        if (m_client)
            m_client->close();
    }

    void realpathResolvesHomeAndDots()
    {
        // A session starts in the account's home, so "." resolves to it.
        QCOMPARE(m_client->realpath(QStringLiteral(".")), m_server.user().home);
        QDir().mkpath(local(QStringLiteral("a/b")));
        m_server.giveToUser(m_root);
        // Step by step: a/b, up to a, down to a/b, up to a again. The folders must exist for the
        // server to resolve them.
        QCOMPARE(m_client->realpath(m_root + QStringLiteral("/a/b/../b/..")), m_root + QStringLiteral("/a"));
        QVERIFY(m_client->isAlive());
        // Both "assente" and the "x" under it are missing, so there is no existing parent to
        // resolve the last name from.
        const QString message = errorOf([&] { m_client->realpath(m_root + QStringLiteral("/assente/x")); });
        QVERIFY2(message.startsWith(QStringLiteral("Percorso non risolvibile %1/assente/x: ").arg(m_root)), qPrintable(message));
    }

    // Folders first, then names in the file manager's order; hidden names kept; links
    // report their target's type and their own size.
    void listSortsAndDescribesEntries()
    {
        // Each file holds 5 bytes, the size expected of "A" below.
        for (const char* name : { "b", "A", "file10", "file2", ".nascosto" })
            TestEnvironment::writeFile(local(QString::fromLatin1(name)), QByteArray("12345"));
        QDir().mkpath(local(QStringLiteral("z")));
        QDir().mkpath(local(QStringLiteral("fuori")));
        // QFile::link takes the target first and the link's own path second. The target is stored
        // as an absolute path, which decides the link's size checked below.
        QVERIFY(QFile::link(local(QStringLiteral("fuori")), local(QStringLiteral("collegamento"))));
        // A broken link: its target is never created, so it has to be listed as a link that is not
        // a folder.
        QVERIFY(QFile::link(local(QStringLiteral("manca")), local(QStringLiteral("rotto"))));
        TestEnvironment::writeFile(local(QString::fromUtf8("\xc3\xa8 strano")), QByteArray());
        // A name that is not valid UTF-8 still lists, with replacement characters.
        QFile raw(QFile::decodeName(QFile::encodeName(m_root) + "/x\xff.bin"));
        QVERIFY(raw.open(QIODevice::WriteOnly));
        raw.close();
        m_server.giveToUser(m_root);

        const QList<RemoteEntry> entries = m_client->list(m_root);
        QStringList names;
        for (const RemoteEntry& e : entries)
            names << e.name;
        // Five files, two folders, two links, the accented name and the invalid one make 11; "."
        // and ".." are not among them.
        QCOMPARE(names.size(), 11);
        // "collegamento" sorts among the folders because its target is one; the broken "rotto"
        // does not.
        QCOMPARE(names.mid(0, 3), (QStringList { "collegamento", "fuori", "z" }));
        QVERIFY(!names.contains(QStringLiteral(".")) && !names.contains(QStringLiteral("..")));
        QVERIFY(names.contains(QStringLiteral(".nascosto")));
        // The bytes EF BF BD are U+FFFD in UTF-8, standing where the name on the disk has the
        // single byte FF.
        QVERIFY(names.contains(QString::fromUtf8("x\xef\xbf\xbd.bin")));
        const auto order
            = [&](const char* a, const char* b) { return names.indexOf(QLatin1String(a)) < names.indexOf(QLatin1String(b)); };
        // "A" and "b" compare by letter, and numbers by value: character by character, "file10"
        // would come before "file2".
        QVERIFY(order("A", "b") && order("b", "file2") && order("file2", "file10"));

        // The name must be in the list: indexOf gives -1 otherwise, which is out of range for
        // at().
        const auto entry = [&](const QString& name) { return entries.at(names.indexOf(name)); };
        QVERIFY(entry("collegamento").isDirectory && entry("collegamento").isSymlink);
        // A symbolic link's size is the length in bytes of the path it stores, hence the UTF-8
        // size and not the count of characters.
        QCOMPARE(entry("collegamento").size, quint64(local(QStringLiteral("fuori")).toUtf8().size()));
        QVERIFY(!entry("rotto").isDirectory && entry("rotto").isSymlink);
        QVERIFY(entry("z").isDirectory && !entry("z").isSymlink);
        QCOMPARE(entry("A").size, quint64(5));
        // The permissions carry the file type in their upper bits: the mask 0170000 isolates it,
        // and 0100000 means a regular file.
        QCOMPARE(entry("A").permissions & 0170000, 0100000u);
        QVERIFY(entry("A").modified.has_value());
    }

    void listsLargeFolders()
    {
        // Too many names for a single directory answer, so the client must keep asking and join
        // the parts before sorting.
        const int count = 5000;
        for (int i = 0; i < count; ++i)
            TestEnvironment::writeFile(local(QStringLiteral("grande/voce %1").arg(i)), QByteArray());
        m_server.giveToUser(m_root);
        const QList<RemoteEntry> entries = m_client->list(local(QStringLiteral("grande")));
        QCOMPARE(entries.size(), count);
        QCOMPARE(entries.first().name, QStringLiteral("voce 0"));
        // With numbers sorted by value, the index equals the number. Sorted by character, "voce
        // 10" would stand here, right after "voce 1", and "voce 999" would be last.
        QCOMPARE(entries.at(2).name, QStringLiteral("voce 2"));
        QCOMPARE(entries.at(10).name, QStringLiteral("voce 10"));
        QCOMPARE(entries.last().name, QStringLiteral("voce 4999"));
    }

    void infoFollowsLinksOnRequest()
    {
        QDir().mkpath(local(QStringLiteral("cartella")));
        TestEnvironment::writeFile(local(QStringLiteral("file")), QByteArray(1000, 'x'));
        QVERIFY(QFile::link(local(QStringLiteral("cartella")), local(QStringLiteral("link"))));
        m_server.giveToUser(m_root);

        const RemoteAttributes file = m_client->info(local(QStringLiteral("file")), false);
        QVERIFY(!file.isDirectory && !file.isSymlink);
        QCOMPARE(file.size, quint64(1000));
        QVERIFY(file.modified.has_value());
        // With false the link itself is described, so it is no folder here, whereas list() reports
        // the same kind of link as both link and folder.
        const RemoteAttributes link = m_client->info(local(QStringLiteral("link")), false);
        QVERIFY(link.isSymlink && !link.isDirectory);
        // With true the target is described, and nothing tells that a link led there.
        const RemoteAttributes target = m_client->info(local(QStringLiteral("link")), true);
        QVERIFY(target.isDirectory && !target.isSymlink);

        QVERIFY(m_client->exists(local(QStringLiteral("link"))));
        // isDirectory follows the link, unlike info with false.
        QVERIFY(m_client->isDirectory(local(QStringLiteral("link"))));
        // For a missing path these two answer false, while info throws RemoteNotFound.
        QVERIFY(!m_client->exists(local(QStringLiteral("assente"))));
        QVERIFY(!m_client->isDirectory(local(QStringLiteral("assente"))));
        // Without this flag the test would also pass if info returned normally, as the check in
        // the catch block would never run.
        bool notFound = false;
        try {
            m_client->info(local(QStringLiteral("assente")), true);
        } catch (const RemoteNotFound& e) {
            notFound = true;
            QCOMPARE(
                e.message(), QStringLiteral("Attributi non leggibili per %1: non esiste").arg(local(QStringLiteral("assente"))));
        }
        QVERIFY(notFound);
    }

    void makeDirectoryAndRename()
    {
        m_client->makeDirectory(local(QStringLiteral("nuova")));
        QVERIFY(QFileInfo(local(QStringLiteral("nuova"))).isDir());
        // OpenSSH's protocol version has no code for "already exists" and reports a general
        // failure, hence the vague reason; a missing parent, next, has a code of its own.
        QCOMPARE(errorOf([&] { m_client->makeDirectory(local(QStringLiteral("nuova"))); }),
            QStringLiteral("Impossibile creare la cartella %1: operazione fallita").arg(local(QStringLiteral("nuova"))));
        QCOMPARE(errorOf([&] { m_client->makeDirectory(local(QStringLiteral("manca/nuova"))); }),
            QStringLiteral("Impossibile creare la cartella %1: non esiste").arg(local(QStringLiteral("manca/nuova"))));

        m_client->rename(local(QStringLiteral("nuova")), local(QStringLiteral("rinominata")));
        QVERIFY(QFileInfo(local(QStringLiteral("rinominata"))).isDir());
        QVERIFY(!QFileInfo::exists(local(QStringLiteral("nuova"))));

        // Renaming onto an existing name never replaces it, and says the name is taken.
        TestEnvironment::writeFile(local(QStringLiteral("uno")), "uno");
        TestEnvironment::writeFile(local(QStringLiteral("due")), "due");
        m_server.giveToUser(m_root);
        // This message, unlike those of makeDirectory, carries no path. Both contents are read
        // afterwards to show that neither file was touched.
        QCOMPARE(errorOf([&] { m_client->rename(local(QStringLiteral("uno")), local(QStringLiteral("due"))); }),
            QStringLiteral("Esiste già un elemento con questo nome."));
        QCOMPARE(read(local(QStringLiteral("uno"))), QByteArray("uno"));
        QCOMPARE(read(local(QStringLiteral("due"))), QByteArray("due"));
    }

    // A folder goes with everything inside; a link inside is removed, not entered.
    void removeFilesAndTrees()
    {
        TestEnvironment::writeFile(local(QStringLiteral("albero/a/b/c.txt")), "c");
        // A hidden file left out of the deletion would keep "albero" from being removed, as only
        // an empty folder can be.
        TestEnvironment::writeFile(local(QStringLiteral("albero/.nascosto")), "h");
        TestEnvironment::writeFile(local(QStringLiteral("albero/file")), "f");
        TestEnvironment::writeFile(local(QStringLiteral("altrove/resta.txt")), "r");
        // Points outside the tree being deleted: following it would take away resta.txt, which is
        // read back below.
        QVERIFY(QFile::link(local(QStringLiteral("altrove")), local(QStringLiteral("albero/link"))));
        TestEnvironment::writeFile(local(QStringLiteral("singolo")), "s");
        m_server.giveToUser(m_root);

        m_client->remove(local(QStringLiteral("singolo")), false);
        QVERIFY(!QFileInfo::exists(local(QStringLiteral("singolo"))));
        m_client->remove(local(QStringLiteral("albero")), true);
        QVERIFY(!QFileInfo::exists(local(QStringLiteral("albero"))));
        QCOMPARE(read(local(QStringLiteral("altrove/resta.txt"))), QByteArray("r"));
        // Removing a file that is already gone is an error, not a silent success.
        QCOMPARE(errorOf([&] { m_client->remove(local(QStringLiteral("singolo")), false); }),
            QStringLiteral("Impossibile eliminare %1: non esiste").arg(local(QStringLiteral("singolo"))));
    }

    // Errors of the server come back in Italian with the path; permissions are the
    // account's, as the server runs the session as that account.
    void permissionDenied()
    {
        QDir().mkpath(local(QStringLiteral("chiusa")));
        TestEnvironment::writeFile(local(QStringLiteral("chiusa/dentro")), "x");
        m_server.giveToUser(m_root);
        // Deleting a file needs write permission on its folder, not on the file. The folder stays
        // readable and enterable, so the refusal is about permission and not a missing path.
        QFile::setPermissions(local(QStringLiteral("chiusa")), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QCOMPARE(errorOf([&] { m_client->remove(local(QStringLiteral("chiusa/dentro")), false); }),
            QStringLiteral("Impossibile eliminare %1: permesso negato").arg(local(QStringLiteral("chiusa/dentro"))));
        QFile::setPermissions(
            local(QStringLiteral("chiusa")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void cancelStopsDeletes()
    {
        TestEnvironment::writeFile(local(QStringLiteral("resta/file")), "x");
        m_server.giveToUser(m_root);
        auto client = open(m_server);
        // Cancelled before the delete begins, so nothing at all may be removed.
        client->cancel();
        bool cancelled = false;
        try {
            client->remove(local(QStringLiteral("resta")), true);
        } catch (const RemoteCancelError& e) {
            cancelled = true;
            QCOMPARE(e.message(), QStringLiteral("Operazione annullata."));
        }
        QVERIFY(cancelled);
        QVERIFY(QFileInfo::exists(local(QStringLiteral("resta/file"))));
        // No second cancel() is needed: the first still holds after an operation has thrown, and
        // stops a plain file's removal as well as a tree's.
        QVERIFY_THROWS_EXCEPTION(RemoteCancelError, client->remove(local(QStringLiteral("resta/file")), false));
        QVERIFY(QFileInfo::exists(local(QStringLiteral("resta/file"))));
        client->close();
    }

    // Every operation of a client that is not connected says so instead of doing nothing.
    void closedClientRefuses_data()
    {
        QTest::addColumn<int>("operation");
        // The position of each name is the case number in closedClientRefuses, so "download", at
        // index 6, runs case 6. Both lists must change together.
        const char* names[] = { "realpath", "list", "info", "makeDirectory", "rename", "remove", "download", "upload", "relay" };
        for (int i = 0; i < int(std::size(names)); ++i)
            QTest::newRow(names[i]) << i;
    }

    void closedClientRefuses()
    {
        QFETCH(int, operation);
        TestEnvironment::writeFile(local(QStringLiteral("f")), "x");
        m_server.giveToUser(m_root);
        auto client = open(m_server);
        client->close();
        client->close(); // twice is harmless
        QVERIFY(!client->isAlive());
        const QString path = local(QStringLiteral("f"));
        // Never created: it is the target of the download and the source of the upload.
        const QString localCopy = TestEnvironment::makeTempDir() + QStringLiteral("/copia");
        const QString message = errorOf([&] {
            switch (operation) {
            case 0:
                client->realpath(path);
                break;
            case 1:
                client->list(m_root);
                break;
            case 2:
                client->info(path, true);
                break;
            case 3:
                client->makeDirectory(local(QStringLiteral("nuova")));
                break;
            case 4:
                client->rename(path, local(QStringLiteral("g")));
                break;
            case 5:
                client->remove(path, false);
                break;
            case 6:
                client->download(path, false, localCopy, QString(), {});
                break;
            case 7:
                // The source file does not exist, yet the expected error is the missing
                // connection, so that one has to be reported first.
                client->upload(localCopy, path, QString(), {}, RemoteClient::WriteMode::replace);
                break;
            case 8:
                // Here the source is the shared, connected client and only the destination is
                // closed, so relay has to check the other side too.
                m_client->relay(path, false, *client, local(QStringLiteral("g")), QString(), {});
                break;
            }
        });
        // errorOf gives an empty text when nothing was thrown, so an operation that quietly did
        // nothing fails here.
        QCOMPARE(message, QStringLiteral("SFTP non connesso."));
        // Rename, remove and upload all aim at this file, so its unchanged content shows that none
        // of them took effect.
        QCOMPARE(read(path), QByteArray("x"));
        QVERIFY(!QFileInfo::exists(localCopy));
    }
};

// The class with Q_OBJECT is declared in this .cpp, so its moc code has to be included after it.
BRIVEL_TEST_MAIN(TestSftpClient)
#include "tst_sftpclient.moc"
