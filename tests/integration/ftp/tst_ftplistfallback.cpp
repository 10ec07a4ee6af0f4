/*
 * Runs FTPClient against a small scripted server, to reach replies that a well-behaved one does
 * not give: old listing formats, hostile names, false sizes, endless folders and refused renames.
 * Each test starts its own server with the replies it needs, connects a client to that port, and
 * then checks the client's result or error. Many also read server.commands(), the record of what
 * the client sent, because the order or the absence of a command is often the point. The anonymous
 * password setting lives in UserDefaults, outside any one test, so login sets or clears it on each
 * row.
 */
#include "FtpFixtureServer.h"
#include "TestEnvironment.h"

#include "core/remote/CurlSession.h"
#include "core/remote/FTPClient.h"
#include "core/remote/RemoteLimits.h"
#include "platform/UserDefaults.h"

class FtpListFallbackTest : public QObject
{
    Q_OBJECT

    static RemoteConfig config(
        quint16 port, const QString& user = QStringLiteral("utente"), const QString& secret = QStringLiteral("segreto"))
    {
        // TLS fields keep their defaults, as the scheme is plain ftp. Only the login test passes a
        // user and a secret of its own.
        RemoteConfig c;
        c.endpoint = RemoteEndpoint { QStringLiteral("ftp"), user, QStringLiteral("127.0.0.1"), port };
        c.secret = secret;
        return c;
    }

    static QStringList names(const QList<RemoteEntry>& entries)
    {
        QStringList out;
        for (const RemoteEntry& e : entries)
            out << e.name;
        return out;
    }

private slots:
    void listing_data()
    {
        QTest::addColumn<QByteArray>("listing");
        QTest::addColumn<QStringList>("expected");
        // Three things to get right: the "total" line is no entry, a name keeps its spaces, and a
        // link is listed without the arrow and its target.
        QTest::newRow("unix") << QByteArray("total 12\r\n"
                                            "drwxr-xr-x 2 u g 4096 Mar 5 14:03 dir name\r\n"
                                            "-rw-r--r-- 1 u g 10 Jan 1 2020 file.txt\r\n"
                                            "lrwxrwxrwx 1 u g 7 Jan 1 2020 link -> target\r\n")
                              << QStringList { "dir name", "file.txt", "link" };
        // The other common LIST format, with the date first and <DIR> where a file has its size.
        QTest::newRow("dos") << QByteArray("03-05-24 02:03PM <DIR> Folder\r\n03-05-24 02:03PM 1234 file.txt\r\n")
                             << QStringList { "Folder", "file.txt" };
        // A name with a slash, "." and ".." could lead out of the folder being listed, so five of
        // these seven lines vanish. "..\.." stays, because a backslash does not separate folders
        // here and the whole is an ordinary name.
        QTest::newRow("hostile names") << QByteArray("-rw-r--r-- 1 u g 1 Jan 1 2020 ../x\r\n"
                                                     "-rw-r--r-- 1 u g 1 Jan 1 2020 a/b\r\n"
                                                     "drwxr-xr-x 2 u g 1 Jan 1 2020 .\r\n"
                                                     "drwxr-xr-x 2 u g 1 Jan 1 2020 ..\r\n"
                                                     "03-05-24 02:03PM <DIR> ..\\..\r\n"
                                                     "03-05-24 02:03PM 5 /etc/passwd\r\n"
                                                     "-rw-r--r-- 1 u g 1 Jan 1 2020 ok\r\n")
                                       << QStringList { "..\\..", "ok" };
        // A CR or LF inside a name ends the line there: what follows is another line, and
        // no entry carries the break.
        QTest::newRow("line breaks in names") << QByteArray("-rw-r--r-- 1 u g 1 Jan 1 2020 evil\rname\r\n"
                                                            "-rw-r--r-- 1 u g 1 Jan 1 2020 two\nlines\r\n")
                                              << QStringList { "evil", "two" };
        // No data at all is a valid empty folder, unlike the text in unparseableListingIsAnError,
        // which has lines but no entry.
        QTest::newRow("empty") << QByteArray() << QStringList {};
        QTest::newRow("only total") << QByteArray("total 0\r\n") << QStringList {};
    }
    // A server without MLSD is listed with LIST; names a server must not give are dropped.
    void listing()
    {
        QFETCH(QByteArray, listing);
        QFETCH(QStringList, expected);
        FtpFixtureServer server;
        QVERIFY2(server.start({ listing }), qPrintable(server.error()));
        FTPClient client(config(server.port()));
        const QList<RemoteEntry> entries = client.list(QStringLiteral("/dir"));
        QStringList got = names(entries);
        // Both lists are sorted, so this test checks which names survive and leaves their order
        // open.
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        QCOMPARE(got, expected);
        QStringList verbs;
        for (const QByteArray& c : server.commands())
            verbs << QString::fromLatin1(c.split(' ').first());
        QVERIFY(verbs.contains(QStringLiteral("MLSD")));
        // indexOf gives -1 for a verb that was never sent. As MLSD is known to be present, this
        // one comparison proves both that LIST was sent and that it came after.
        QVERIFY(verbs.indexOf(QStringLiteral("LIST")) > verbs.indexOf(QStringLiteral("MLSD")));
    }

    void unparseableListingIsAnError()
    {
        FtpFixtureServer server;
        // Two lines that fit no known format. Treating them as nothing to show would make a full
        // folder look empty.
        QVERIFY(server.start({ "this is not\r\na listing at all\r\n" }));
        FTPClient client(config(server.port()));
        try {
            client.list(QStringLiteral("/"));
            QFAIL("garbage shown as an empty folder");
        } catch (const RemoteError& e) {
            QCOMPARE(e.message(), QStringLiteral("Formato dell'elenco non riconosciuto."));
        }
    }

    void login_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QByteArray>("userLine");
        QTest::addColumn<QByteArray>("passLine");
        // Without a user the login is anonymous, and the password is the built-in default unless
        // the setting gives another.
        QTest::newRow("no user") << ""
                                 << ""
                                 << "" << QByteArray("USER anonymous") << QByteArray("PASS quolen@");
        QTest::newRow("anonymous") << "anonymous"
                                   << ""
                                   << "" << QByteArray("USER anonymous") << QByteArray("PASS quolen@");
        QTest::newRow("setting") << ""
                                 << ""
                                 << "ospite@example.org" << QByteArray("USER anonymous") << QByteArray("PASS ospite@example.org");
        // Only the exact lower-case name counts as anonymous. "Anonymous" is sent as typed, and no
        // default password is filled in for it.
        QTest::newRow("other case") << "Anonymous"
                                    << ""
                                    << "" << QByteArray("USER Anonymous") << QByteArray("PASS ");
        // A password given with the connection wins over the default.
        QTest::newRow("saved password") << "anonymous"
                                        << "pw"
                                        << "" << QByteArray("USER anonymous") << QByteArray("PASS pw");
    }
    void login()
    {
        QFETCH(QString, user);
        QFETCH(QString, secret);
        QFETCH(QString, setting);
        QFETCH(QByteArray, userLine);
        QFETCH(QByteArray, passLine);
        // The setting outlasts a row, so a row without one removes the key; otherwise a value
        // stored earlier would replace the expected default.
        if (setting.isEmpty())
            UserDefaults::shared().remove(QStringLiteral("ftpAnonymousPassword"));
        else
            UserDefaults::shared().setString(QStringLiteral("ftpAnonymousPassword"), setting);
        FtpFixtureServer server;
        QVERIFY(server.start({}));
        FTPClient client(config(server.port(), user, secret));
        // The call is here to make the client log in, which puts USER and PASS first in the
        // server's record.
        QCOMPARE(client.realpath(QStringLiteral("x")), QStringLiteral("/"));
        const QList<QByteArray> commands = server.commands();
        // Checked before indexing, since reading past the end of a QList is undefined.
        QVERIFY(commands.size() >= 2);
        QCOMPARE(commands[0], userLine);
        // Trimmed on both sides so that "PASS " with an empty password matches whether or not the
        // space at the end was kept.
        QCOMPARE(commands[1].trimmed(), passLine.trimmed());
        UserDefaults::shared().remove(QStringLiteral("ftpAnonymousPassword"));
    }

    void controlCharacters_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("path");
        // FTP commands end at a line break, so this path sent as it is could be read as a command
        // on "/a" followed by "DELE b".
        const QString cr = QStringLiteral("/a\rDELE b");
        const QString lf = QStringLiteral("/a\nDELE b");
        // A C string ends at NUL, so code that passes the path on as one would act on "/a", a
        // different file from the one asked for.
        const QString nul = QStringLiteral("/a") + QChar(0) + QStringLiteral("b");
        // Six operations with three characters each give 18 rows, so an operation that skips the
        // check shows up by name.
        for (const QString& op : { QStringLiteral("mkdir"), QStringLiteral("rename"), QStringLiteral("delete"),
                 QStringLiteral("list"), QStringLiteral("download"), QStringLiteral("upload") }) {
            QTest::newRow(qPrintable(op + " CR")) << op << cr;
            QTest::newRow(qPrintable(op + " LF")) << op << lf;
            QTest::newRow(qPrintable(op + " NUL")) << op << nul;
        }
    }
    // No command and no URL is built from a path with CR, LF or NUL: the operation fails
    // before anything reaches the server.
    void controlCharacters()
    {
        QFETCH(QString, operation);
        QFETCH(QString, path);
        FtpFixtureServer server;
        QVERIFY(server.start({}));
        FTPClient client(config(server.port()));
        const QString local = TestEnvironment::makeTempDir() + QStringLiteral("/f.txt");
        TestEnvironment::writeFile(local, "x");
        try {
            // For rename the bad path is the new name and the old one is harmless, so it is the
            // check of the target that is tested.
            if (operation == QLatin1String("mkdir"))
                client.makeDirectory(path);
            else if (operation == QLatin1String("rename"))
                client.rename(QStringLiteral("/ok"), path);
            else if (operation == QLatin1String("delete"))
                client.remove(path, false);
            else if (operation == QLatin1String("list"))
                client.list(path);
            else if (operation == QLatin1String("download"))
                client.download(path, false, local + QStringLiteral(".down"), QString(), {});
            else
                client.upload(local, path, QString(), {}, RemoteClient::WriteMode::replace);
            QFAIL("accepted");
        } catch (const RemoteCancelError&) {
            // Handlers are tried from the top, so a cancellation is caught here before the general
            // handler below can look at its message.
            QFAIL("cancelled");
        } catch (const RemoteError& e) {
            QVERIFY(e.message().contains(QStringLiteral("caratteri di controllo")));
        }
        // Not even USER was sent: the path is refused before the client logs in.
        QVERIFY2(server.commands().isEmpty(), server.commands().join('|').constData());
        QVERIFY(!QFile::exists(local + QStringLiteral(".down")));
    }

    void announcedSize_data()
    {
        QTest::addColumn<qint64>("announced");
        QTest::addColumn<bool>("inRetrReply");
        QTest::addColumn<bool>("complete");
        // The file is 16 bytes long. An announced 4 is less than what arrives, so the download is
        // complete; an announced 1000 is more, so it was cut short.
        QTest::newRow("fewer bytes announced than sent: the file grew") << qint64(4) << true << true;
        QTest::newRow("more bytes announced than sent: cut short") << qint64(1000) << true << false;
        // The size is left out of the reply to RETR in these two rows, so the client can know it
        // from SIZE alone.
        QTest::newRow("cut short, announced by SIZE alone") << qint64(1000) << false << false;
        QTest::newRow("the file grew, announced by SIZE alone") << qint64(4) << false << true;
        QTest::newRow("true size") << qint64(-1) << true << true;
    }
    // A download reads until the data connection ends, so a file that grew comes whole;
    // a connection that ends before the size the server announced (SIZE and the 150
    // reply) is a download cut short: it fails, and nothing is left in the folder.
    void announcedSize()
    {
        QFETCH(qint64, announced);
        QFETCH(bool, inRetrReply);
        QFETCH(bool, complete);
        FtpFixtureServer server;
        FtpFixtureServer::Options options;
        options.file = QByteArray("sedici byte qui.");
        options.announcedSize = announced;
        options.sizeInRetrReply = inRetrReply;
        QVERIFY(server.start(options));
        FTPClient client(config(server.port()));
        const QString folder = TestEnvironment::makeTempDir();
        const QString target = folder + QStringLiteral("/scaricato.txt");
        // Stays empty when the download succeeds, so the checks below can tell the two outcomes
        // apart.
        QString error;
        try {
            QCOMPARE(client.download(QStringLiteral("/file.txt"), false, target, QString(), {}), target);
        } catch (const RemoteError& e) {
            error = e.message();
        }
        if (complete) {
            QCOMPARE(error, QString());
            QFile got(target);
            QVERIFY(got.open(QIODevice::ReadOnly));
            QCOMPARE(got.readAll(), options.file);
        } else {
            QCOMPARE(error, RemoteLimits::incompleteDownload(QStringLiteral("scaricato.txt"), announced, 16));
            // Hidden entries are included, so a temporary file left after the failure would be
            // seen as well as a partial target.
            QCOMPARE(
                QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList());
        }
    }

    // A file of a folder download is held to the size the folder's listing gave it too,
    // not only to the one the server announces as the transfer opens.
    void folderListingLargerThanTheFile()
    {
        FtpFixtureServer server;
        FtpFixtureServer::Options options;
        options.acceptMlsd = true;
        // The listing promises 1000 bytes for a file of 16, while announcedSize is left alone, so
        // the mismatch comes from the listing.
        options.listing = "type=file;size=1000;modify=20240102030405; a.bin\r\n";
        options.file = QByteArray("sedici byte qui.");
        QVERIFY(server.start(options));
        FTPClient client(config(server.port()));
        const QString folder = TestEnvironment::makeTempDir();
        QString error;
        try {
            client.download(QStringLiteral("/x"), true, folder + QStringLiteral("/x"), QString(), {});
        } catch (const RemoteError& e) {
            error = e.message();
        }
        // The error of a folder download may say more than the one for a single file, so only the
        // clause about a.bin is looked for.
        QVERIFY2(
            error.contains(clauseOf(RemoteLimits::incompleteDownload(QStringLiteral("a.bin"), 1000, 16))), qPrintable(error));
        // The folder's parent is listed, so this also fails if the new folder "x" stays behind
        // empty.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList());
    }

    // A folder that lists itself: the recursive download stops at the depth limit with a
    // clear error instead of running for ever.
    void folderListingItself()
    {
        FtpFixtureServer server;
        FtpFixtureServer::Options options;
        options.acceptMlsd = true;
        // The same listing answers each MLSD, so every "ancora" holds another one and only the
        // client can end the descent.
        options.listing = "type=dir;modify=20240102030405; ancora\r\n";
        QVERIFY(server.start(options));
        FTPClient client(config(server.port()));
        const QString target = TestEnvironment::makeTempDir() + QStringLiteral("/giro");
        try {
            client.download(QStringLiteral("/giro"), true, target, QString(), {});
            QFAIL("a folder inside itself was followed to the end");
        } catch (const RemoteError& e) {
            QVERIFY2(e.message().contains(clauseOf(RemoteLimits::tooDeep(QStringLiteral("ancora")))), qPrintable(e.message()));
        }
        // The folders made on the way down held nothing in the end: none is left behind.
        QVERIFY(!QFileInfo::exists(target));
        int listings = 0;
        for (const QByteArray& c : server.commands())
            listings += c.startsWith("MLSD") ? 1 : 0;
        // The top folder is listed as well as each level below it down to the limit: a limit of 3
        // would give 4 listings. More would mean the limit is checked too late, fewer that
        // permitted folders are refused.
        QCOMPARE(listings, RemoteLimits::maxDepth + 1);
    }

    // A folder listed twice in its parent is not copied twice.
    void folderListedTwice()
    {
        FtpFixtureServer server;
        FtpFixtureServer::Options options;
        options.acceptMlsd = true;
        // Both entries have the same name, so they would land in the same local folder.
        options.listing = "type=dir; doppia\r\ntype=dir; doppia\r\n";
        QVERIFY(server.start(options));
        FTPClient client(config(server.port()));
        const QString target = TestEnvironment::makeTempDir() + QStringLiteral("/radice");
        QVERIFY_THROWS_EXCEPTION(RemoteError, client.download(QStringLiteral("/radice"), true, target, QString(), {}));
    }

    // A server that refuses to rename onto an existing file: the file is never deleted
    // first (a second refused rename would leave its name empty); it is written under its
    // own name, the result says so, and the temporary file goes.
    void refusedReplaceWritesInPlace()
    {
        FtpFixtureServer server;
        FtpFixtureServer::Options options;
        options.acceptMlsd = true;
        // The listing shows that the target already exists, so this upload is a real replacement.
        options.listing = "type=file;size=3; destinazione.txt\r\n";
        // A permanent refusal of RNTO, the second half of a rename, which arrives when the new
        // content is already on the server under its temporary name.
        options.rntoReply = "553 Rename refused";
        QVERIFY(server.start(options));
        FTPClient client(config(server.port()));
        const QString local = TestEnvironment::makeTempDir() + QStringLiteral("/nuovo.txt");
        TestEnvironment::writeFile(local, "nuovo");
        QString message;
        try {
            // RemoteLeftover is thrown although the content has been written: it carries a notice
            // for the user, so a caller must not take it for a failed upload.
            client.upload(local, QStringLiteral("/destinazione.txt"), QString(), {}, RemoteClient::WriteMode::replace);
        } catch (const RemoteLeftover& notice) {
            message = notice.message();
        }
        QCOMPARE(message, RemoteClient::writtenInPlaceText(QStringLiteral("destinazione.txt")));
        QStringList stored;
        QStringList deleted;
        for (const QByteArray& c : server.commands()) {
            // mid(5) skips the verb and its space, five characters for "STOR " as for "DELE ".
            if (c.startsWith("STOR "))
                stored.append(QString::fromUtf8(c.mid(5)));
            if (c.startsWith("DELE "))
                deleted.append(QString::fromUtf8(c.mid(5)));
        }
        // Two uploads of the same content: first to the temporary name, then, once the rename is
        // refused, to the file's own name.
        QCOMPARE(stored.size(), 2);
        QVERIFY(stored.first().startsWith(QStringLiteral(".brivel-")));
        QCOMPARE(stored.last(), QStringLiteral("destinazione.txt"));
        // STOR was sent with a bare name and DELE with a full path, hence the added slash.
        // Comparing the whole list also proves that destinazione.txt itself was never deleted.
        QCOMPARE(deleted, QStringList { QLatin1Char('/') + stored.first() });
    }

    // A login folder whose PWD reply holds a control character is never used in a command.
    void controlCharactersInTheLoginFolder()
    {
        FtpFixtureServer server;
        FtpFixtureServer::Options options;
        // The CR inside the quoted folder is followed by "RMD x", so a command built from this
        // reply could carry a second one that removes a folder.
        options.pwdReply = QByteArray("257 \"/home/u\x01\rRMD x\" is current");
        QVERIFY(server.start(options));
        FTPClient client(config(server.port()));
        // The path asked for is clean and absolute, yet the operation must still fail because of
        // the login folder alone.
        QVERIFY_THROWS_EXCEPTION(RemoteError, client.makeDirectory(QStringLiteral("/nuova")));
        // MKD would mean that the operation went ahead, and RMD that the text hidden in the reply
        // was sent as a command.
        for (const QByteArray& c : server.commands()) {
            QVERIFY2(!c.startsWith("MKD") && !c.startsWith("RMD"), c.constData());
        }
    }
};

BRIVEL_TEST_MAIN(FtpListFallbackTest)
#include "tst_ftplistfallback.moc"
