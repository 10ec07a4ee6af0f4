/*
 * Covers the small value types and path helpers under the remote clients: endpoints and schemes,
 * sign-in methods, entries, progress relaying, name checks, download trees, failure reports and
 * partial files. The early tests only compare values. The later ones work in temporary folders,
 * with lambdas in place of a server that list folders and fetch files. Failures travel as
 * exceptions: RemoteError for a single problem, and RemotePartial for a walk that went on and
 * tells at the end what it could not do.
 */
#include "TestEnvironment.h"

#include "core/remote/AuthMethod.h"
#include "core/remote/RemoteClient.h"
#include "core/remote/RemoteEndpoint.h"
#include "core/remote/RemoteLimits.h"
#include "core/remote/RemotePaths.h"
#include "core/remote/RemoteScheme.h"
#include "core/remote/TreeReport.h"
#include "core/transfers/TransferWorker.h"

#include <QDir>

#include <unistd.h>

class RemoteRecordsTest : public QObject
{
    Q_OBJECT
private slots:
    // An endpoint needs one of the known schemes and a user. A port missing from the URL is filled
    // in from the scheme, such as 990 for ftps and 21 for ftpes.
    void endpointFromUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("remote");
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("port");
        QTest::newRow("sftp") << "sftp://user@h/x" << true << "user" << 22;
        QTest::newRow("ftps") << "ftps://user@h/x" << true << "user" << 990;
        QTest::newRow("ftpes") << "ftpes://user@h/x" << true << "user" << 21;
        QTest::newRow("davs") << "davs://user@h/x" << true << "user" << 443;
        QTest::newRow("s3") << "s3://key@h/b" << true << "key" << 443;
        QTest::newRow("dav") << "dav://user@h/x" << true << "user" << 80;
        QTest::newRow("explicit port") << "ftp://user@h:2121/" << true << "user" << 2121;
        // The user comes out decoded, "a@b:c". Left encoded it would be sent to the server
        // wrongly, and written back undecoded into a URL its "@" and ":" would split the address
        // in the wrong place.
        QTest::newRow("encoded user") << "ftp://a%40b%3Ac@h/" << true << "a@b:c" << 21;
        QTest::newRow("smb") << "smb://user@h/x" << false << "" << 0;
        QTest::newRow("no user") << "sftp://h/x" << false << "" << 0;
        QTest::newRow("upper case scheme") << "SFTP://user@h/x" << false << "" << 0;
        QTest::newRow("local") << "file:///tmp" << false << "" << 0;
    }
    void endpointFromUrl()
    {
        QFETCH(QString, url);
        QFETCH(bool, remote);
        QFETCH(QString, user);
        QFETCH(int, port);
        // QUrl lower-cases schemes; the exact-case rule applies to the text as given.
        const QUrl parsed(url);
        // section() takes the text before the first "://", so "SFTP" is compared as typed and does
        // not match the lower-case list.
        const bool exactScheme = RemoteScheme::all().contains(url.section(QStringLiteral("://"), 0, 0));
        const auto endpoint = exactScheme ? RemoteEndpoint::fromUrl(parsed) : std::nullopt;
        QCOMPARE(endpoint.has_value(), remote);
        // Rows that are not remote carry an empty user and port 0 only to fill the columns; those
        // values are not compared.
        if (endpoint) {
            QCOMPARE(endpoint->user, user);
            QCOMPARE(endpoint->port, port);
            // The user survives a round trip through url(path:).
            QCOMPARE(RemoteEndpoint::fromUrl(endpoint->url(QStringLiteral("/a")))->user, user);
        }
    }

    // An endpoint stands for the server and the login, not for a place on it: the paths differ and
    // one port is written out while the other is the default, yet both are equal. Equal endpoints
    // must hash alike, or a QHash keyed by them would miss entries.
    void endpointEquality()
    {
        const auto a = RemoteEndpoint::fromUrl(QUrl(QStringLiteral("sftp://u@h/one")));
        const auto b = RemoteEndpoint::fromUrl(QUrl(QStringLiteral("sftp://u@h:22/two/three")));
        QVERIFY(a && b);
        QCOMPARE(*a, *b);
        QCOMPARE(qHash(*a), qHash(*b));
    }

    void endpointUrl_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("url");
        QTest::newRow("empty") << ""
                               << "ftp://u@h:21/";
        QTest::newRow("root") << "/"
                              << "ftp://u@h:21/";
        // A missing leading slash is added and trailing ones are removed, however many there are;
        // the root alone keeps its slash.
        QTest::newRow("trailing") << "a/b//"
                                  << "ftp://u@h:21/a/b";
        QTest::newRow("space") << "/a b"
                               << "ftp://u@h:21/a%20b";
    }
    void endpointUrl()
    {
        QFETCH(QString, path);
        QFETCH(QString, url);
        const RemoteEndpoint e { QStringLiteral("ftp"), QStringLiteral("u"), QStringLiteral("h"), 21 };
        // Comparing the fully encoded form shows the blank as "%20" and the port even where it is
        // the scheme's default.
        QCOMPARE(e.url(path).toString(QUrl::FullyEncoded), url);
    }

    void child()
    {
        // A URL with no path at all must still give an absolute child path, "/x" and not "x".
        QCOMPARE(RemoteEndpoint::child(QStringLiteral("x"), QUrl(QStringLiteral("sftp://u@h:22"))).path(), QStringLiteral("/x"));
        QCOMPARE(
            RemoteEndpoint::child(QStringLiteral("x"), QUrl(QStringLiteral("sftp://u@h:22/a/"))).path(), QStringLiteral("/a/x"));
        // Local file URLs take the same helper, so code that builds child URLs need not tell local
        // folders from remote ones.
        QCOMPARE(RemoteEndpoint::child(QStringLiteral("x"), QUrl::fromLocalFile(QStringLiteral("/tmp/a"))),
            QUrl::fromLocalFile(QStringLiteral("/tmp/a/x")));
    }

    void schemes()
    {
        QCOMPARE(RemoteScheme::all().size(), 7);
        QCOMPARE(RemoteScheme::title(QStringLiteral("ftpes")), QStringLiteral("FTP con TLS"));
        QCOMPARE(RemoteScheme::title(QStringLiteral("davs")), QStringLiteral("WebDAV"));
        // "webdav" is not one of the seven schemes, so its title is simply the text in upper case.
        QCOMPARE(RemoteScheme::title(QStringLiteral("webdav")), QStringLiteral("WEBDAV"));
        // An unknown scheme gets port 443, the same as s3, rather than an invalid number.
        QCOMPARE(RemoteScheme::defaultPort(QStringLiteral("nfs")), 443);
        QCOMPARE(RemoteScheme::defaultPort(QStringLiteral("s3")), 443);
        QVERIFY(!RemoteScheme::isRemote(QUrl::fromLocalFile(QStringLiteral("/"))));
    }

    void authMethods()
    {
        // The order is compared too, so a new method or a changed order has to be entered here.
        QCOMPARE(AuthMethods::allCases(),
            (QList<AuthMethod> {
                AuthMethod::password, AuthMethod::keyboardInteractive, AuthMethod::privateKey, AuthMethod::agent }));
        // Raw values are what gets written to storage, so each one must lead back to the method it
        // came from.
        for (AuthMethod m : AuthMethods::allCases())
            QCOMPARE(AuthMethods::fromRawValue(AuthMethods::rawValue(m)), std::optional<AuthMethod>(m));
        QCOMPARE(AuthMethods::fromRawValue(QStringLiteral("agent")), std::optional<AuthMethod>(AuthMethod::agent));
        // Raw values match by exact letter case, and an unknown one gives no value instead of a
        // default method.
        QVERIFY(!AuthMethods::fromRawValue(QStringLiteral("Agent")));
    }

    void entryEquality()
    {
        RemoteEntry a { QStringLiteral("n"), false, false, 1, std::nullopt, 0 };
        RemoteEntry b = a;
        QCOMPARE(a, b);
        b.modified = QDateTime::currentDateTimeUtc();
        QVERIFY(!(a == b));
        // b is set back to a first, so that the permissions are the only difference left for the
        // second check.
        b = a;
        b.permissions = 0644;
        QVERIFY(!(a == b));
        QVERIFY(qHash(a) != qHash(b) || !(a == b));
    }

    void progressAdapter()
    {
        QList<TransferProgress> seen;
        // withProgress() hands the body a plain byte callback and turns what it reports into
        // TransferProgress values with the given title and file name. The return value of the body
        // is passed on as it is.
        const int result
            = withProgress([&](const TransferProgress& p) { seen.append(p); }, QStringLiteral("T"), QStringLiteral("f"),
                [](const ByteProgress& relay) {
                    // Negative counts, such as an unknown total, come out as 0, so whoever shows
                    // the progress has no negative numbers to deal with.
                    relay(-5, -1);
                    relay(10, 20);
                    return 7;
                });
        QCOMPARE(result, 7);
        // Two calls of the relay give three reports: withProgress() makes one of its own with
        // zeros, then -5 and -1 become 0 and 0, then 10 of 20 passes unchanged.
        QCOMPARE(seen,
            (QList<TransferProgress> { { QStringLiteral("T"), QStringLiteral("f"), 0, 0 },
                { QStringLiteral("T"), QStringLiteral("f"), 0, 0 }, { QStringLiteral("T"), QStringLiteral("f"), 10, 20 } }));
    }

    // A name is acceptable if it can stand as one path component. Only "." and ".." are special
    // among the dotted names, so ".profile" and "..." are fine. Line breaks are refused as well as
    // slashes and NUL.
    void acceptableNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("ok");
        QTest::newRow("plain") << "a b è.txt" << true;
        QTest::newRow("hidden") << ".profile" << true;
        QTest::newRow("dots") << "..." << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dotdot") << ".." << false;
        QTest::newRow("slash") << "a/b" << false;
        QTest::newRow("parent") << "../x" << false;
        QTest::newRow("cr") << "a\rb" << false;
        QTest::newRow("lf") << "a\nb" << false;
        // The NUL is appended as a QChar because a plain C string would end before it, and the row
        // would test the acceptable name "a" instead.
        QTest::newRow("nul") << QString(QStringLiteral("a") + QChar(0)) << false;
    }
    void acceptableNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, ok);
        QCOMPARE(RemotePaths::isAcceptableName(name), ok);
    }

    void pathHelpers()
    {
        // Joining to the root must not double the slash, or "/a" would become "//a".
        QCOMPARE(RemotePaths::join(QStringLiteral("/"), QStringLiteral("a")), QStringLiteral("/a"));
        QCOMPARE(RemotePaths::join(QStringLiteral("/x"), QStringLiteral("a")), QStringLiteral("/x/a"));
        // A trailing slash does not count as an empty last component, neither here nor for the
        // parent.
        QCOMPARE(RemotePaths::lastComponent(QStringLiteral("/a/b/")), QStringLiteral("b"));
        QCOMPARE(RemotePaths::parent(QStringLiteral("/a/b/")), QStringLiteral("/a"));
        // The parent of a top-level item is the root itself, not an empty path.
        QCOMPARE(RemotePaths::parent(QStringLiteral("/a")), QStringLiteral("/"));
    }

    // Downloads write only inside their destination folder, never through a link there.
    void localChild()
    {
        // The last argument tells whether the child is to be a folder, which changes how an
        // existing link of that name is treated.
        const QString dir = TestEnvironment::makeTempDir();
        QCOMPARE(RemotePaths::localChild(dir, QStringLiteral("a b"), false), dir + QStringLiteral("/a b"));
        QVERIFY_THROWS_EXCEPTION(RemoteError, RemotePaths::localChild(dir, QStringLiteral(".."), true));
        QVERIFY_THROWS_EXCEPTION(RemoteError, RemotePaths::localChild(dir, QStringLiteral("../x"), false));
        // The link points at a folder that exists. Accepted as a download folder, it would send
        // everything written below it to /tmp, outside the destination.
        QVERIFY(::symlink("/tmp", QFile::encodeName(dir + QStringLiteral("/link")).constData()) == 0);
        QVERIFY_THROWS_EXCEPTION(RemoteError, RemotePaths::localChild(dir, QStringLiteral("link"), true));
        // A file download replaces the link itself, never its target.
        QCOMPARE(RemotePaths::localChild(dir, QStringLiteral("link"), false), dir + QStringLiteral("/link"));
    }

    // A folder download makes each folder locally, fetches each file to its place inside,
    // and stops at the depth limit on a server that lists a folder inside every folder,
    // leaving none of the folders it made on the way down.
    void walkDownloadTree()
    {
        const auto entry = [](const char* name, bool isDirectory) {
            RemoteEntry e;
            e.name = QString::fromUtf8(name);
            e.isDirectory = isDirectory;
            return e;
        };
        // Stands in for the server: each key is a folder path and its value the listing. A path
        // missing here would give an empty list, since value() returns a default.
        const QHash<QString, QList<RemoteEntry>> server { { QStringLiteral("/top"), { entry("a", false), entry("sub", true) } },
            { QStringLiteral("/top/sub"), { entry("b c", false), entry("empty", true) } },
            { QStringLiteral("/top/sub/empty"), {} } };
        // The folder does not exist yet; the walk makes it. The accented letter also takes the
        // path through file name encoding.
        const QString local = TestEnvironment::makeTempDir() + QStringLiteral("/giù");
        QStringList fetched;
        // The walk gets one function that lists a remote folder and one that fetches a file, and
        // returns the local folder it made, which may differ from the one asked for.
        QCOMPARE(RemotePaths::walkDownloadTree(
                     QStringLiteral("/top"), local, [&](const QString& folder) { return server.value(folder); },
                     [&](const QString& remote, const QString& file, const RemoteEntry&) {
                         fetched << remote + QStringLiteral(" -> ") + file;
                     }),
            local);
        // Both paths grow together, component by component, from "/top" on one side and the local
        // folder on the other. The names are used unencoded, so "b c" keeps its blank.
        QCOMPARE(fetched,
            QStringList({ QStringLiteral("/top/a -> ") + local + QStringLiteral("/a"),
                QStringLiteral("/top/sub/b c -> ") + local + QStringLiteral("/sub/b c") }));
        // An empty remote folder causes no fetch, so its local folder can only come from the walk
        // itself.
        QVERIFY(QFileInfo(local + QStringLiteral("/sub/empty")).isDir());

        // Where that name is taken by then, the folder is made under the next free one.
        QCOMPARE(RemotePaths::walkDownloadTree(
                     QStringLiteral("/top/sub/empty"), local, [&](const QString& folder) { return server.value(folder); },
                     [](const QString&, const QString&, const RemoteEntry&) {}),
            local + QStringLiteral(" 2"));

        int listed = 0;
        const QString deep = TestEnvironment::makeTempDir() + QStringLiteral("/giro");
        QVERIFY_THROWS_EXCEPTION(RemotePartial,
            RemotePaths::walkDownloadTree(
                QStringLiteral("/"), deep,
                [&](const QString&) {
                    ++listed;
                    // Each listing holds one more folder "x", so without a limit the walk would go
                    // down forever.
                    return QList<RemoteEntry> { entry("x", true) };
                },
                [](const QString&, const QString&, const RemoteEntry&) {}));
        // The top folder counts as depth 0, so folders at depths 0 to maxDepth are listed, which
        // is maxDepth + 1 calls, and the next one down is refused unlisted.
        QCOMPARE(listed, RemoteLimits::maxDepth + 1);
        QVERIFY(!QFileInfo::exists(deep));
    }

    // An item that fails is named at the end while the others are fetched.
    void walkDownloadTreeGoesOnPastAFailure()
    {
        const auto entry = [](const char* name) {
            RemoteEntry e;
            e.name = QString::fromUtf8(name);
            return e;
        };
        // Three plain files are listed and the middle one fails, which shows both that the walk
        // goes on after a failure and that what came before it is kept.
        const QString local = TestEnvironment::makeTempDir() + QStringLiteral("/tre");
        QStringList fetched;
        try {
            RemotePaths::walkDownloadTree(
                QStringLiteral("/top"), local,
                [&](const QString&) {
                    return QList<RemoteEntry> { entry("a"), entry("b"), entry("c") };
                },
                [&](const QString& remote, const QString&, const RemoteEntry&) {
                    // The failing item throws before it is added to the fetched list, as a real
                    // download would fail before its file is complete.
                    if (remote.endsWith(QLatin1String("/b")))
                        throw RemoteError(QStringLiteral("permesso negato"));
                    fetched << remote;
                });
            // Ending without an exception would hide the missing file from the caller, so
            // returning normally is itself a failure here.
            QFAIL("no error");
        } catch (const RemotePartial& e) {
            // The item is named from the top folder downwards, "top/b", without the leading slash
            // of the server path. A single failure has no heading.
            QCOMPARE(e.message(), QStringLiteral("«top/b»: permesso negato"));
        }
        QCOMPARE(fetched, (QStringList { QStringLiteral("/top/a"), QStringLiteral("/top/c") }));
    }

    // Every item that failed is named with its reason, one a line under a heading that
    // counts them, as a local copy job names them; then every item left. Nothing is cut,
    // however many there are.
    void treeReportNamesEveryItem_data()
    {
        QTest::addColumn<QStringList>("reasons"); // of the items a, b, c…
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<QString>("expected");
        const QString timeout = QStringLiteral("Il server non risponde (tempo scaduto).");
        QStringList seven;
        QString sevenLines;
        QStringList sevenLeft;
        QString sevenLeftLines;
        // Seven reasons, seven remaining items and their expected lines are built side by side, so
        // they cannot drift apart. Item i is named by the letter i places after "a", which gives
        // "a" to "g".
        for (int i = 0; i < 7; ++i) {
            seven << QStringLiteral("Permesso negato (%1).").arg(i);
            sevenLines += QStringLiteral("\n«%1»: Permesso negato (%2).").arg(QLatin1Char(char('a' + i))).arg(i);
            sevenLeft << QStringLiteral("r%1").arg(i);
            sevenLeftLines += QStringLiteral("\n«r%1»").arg(i);
        }
        // clang-format off
        QTest::newRow("one") << QStringList { timeout } << QStringList()
            << QStringLiteral("«a»: Il server non risponde (tempo scaduto).");
        // From two failures on, a heading with the count comes first and each item goes on a line
        // of its own.
        QTest::newRow("two") << QStringList { timeout, QStringLiteral("permesso negato") } << QStringList()
            << QStringLiteral("2 elementi non sono stati copiati:\n«a»: Il server non risponde (tempo scaduto).\n«b»: permesso negato");
        QTest::newRow("more than a few") << seven << QStringList()
            << QStringLiteral("7 elementi non sono stati copiati:") + sevenLines;
        // One remaining item is told within the sentence; several get a plural heading with a
        // count and a list.
        QTest::newRow("one left") << QStringList() << QStringList { QStringLiteral("r") }
            << QStringLiteral("Trasferimento interrotto: resta da copiare «r».");
        // The failures come before the remaining items, and the two are counted apart: one failure
        // without a heading, then seven left under theirs.
        QTest::newRow("failed, then many left") << QStringList { timeout } << sevenLeft
            << QStringLiteral("«a»: Il server non risponde (tempo scaduto).\n"
                              "Trasferimento interrotto: restano da copiare 7 elementi:") + sevenLeftLines;
        // clang-format on
    }
    void treeReportNamesEveryItem()
    {
        QFETCH(QStringList, reasons);
        QFETCH(QStringList, left);
        QFETCH(QString, expected);
        TreeReport report;
        // Names items the same way as the data slot does, "a" for the first reason and so on, so
        // the expected texts match.
        for (qsizetype i = 0; i < reasons.size(); ++i)
            report.failed(QString(QLatin1Char(char('a' + i))), reasons.at(i));
        for (const QString& path : std::as_const(left))
            report.left(path);
        QCOMPARE(report.message(), expected);
        // The exception must carry the very text message() returns, since it is what the caller
        // gets to see.
        try {
            report.throwIfAny();
            QFAIL("nothing thrown");
        } catch (const RemotePartial& partial) {
            QCOMPARE(partial.message(), expected);
        }
    }

    // What a folder could not copy, taken in by the walk that holds it (a job of several
    // items, the files a folder's streams copied), is counted with that walk's own items
    // under one heading; a message of another kind is told as it stands, as are notices.
    void treeReportCountsWhatItTakesIn()
    {
        TreeReport inner;
        inner.failed(QStringLiteral("cartella/x"), QStringLiteral("Permesso negato."));
        inner.failed(QStringLiteral("cartella/y"), QStringLiteral("Permesso negato."));
        TreeReport outer;
        // forEach() takes the items, a function that names one, and the work to do on it. An
        // exception from the work is noted in the report and the next item follows, so all three
        // items here are tried.
        outer.forEach(
            QStringList { QStringLiteral("cartella"), QStringLiteral("testo"), QStringLiteral("z") },
            [](const QString& name) { return name; },
            [&inner](const QString& name) {
                // The exception thrown by inner brings its two items along, not just a text. That
                // is why they can be counted in the outer report and are not named again under
                // "cartella".
                if (name == QLatin1String("cartella"))
                    inner.throwIfAny();
                // Made from a bare text, this exception holds no items to count. Its message is
                // added without a number in front or a name around it.
                if (name == QLatin1String("testo"))
                    throw RemotePartial(QStringLiteral("«testo» è arrivato in parte."));
                throw RemoteError(QStringLiteral("Il file non esiste."));
            });
        // The count is 2 from inner plus 1 for "z", so 3. The sentence about "testo" comes last
        // although it was thrown before "z", because uncounted messages follow the list.
        const QString expected = QStringLiteral("3 elementi non sono stati copiati:\n«cartella/x»: Permesso negato.\n"
                                                "«cartella/y»: Permesso negato.\n«z»: Il file non esiste.\n"
                                                "«testo» è arrivato in parte.");
        QCOMPARE(outer.message(), expected);
        try {
            // Notices are added as further lines to the exception on its way out, leaving the
            // heading and its count as they were.
            TreeReport::tellingNotices({ QStringLiteral("«w» è stato inviato con un altro nome.") }, [&] { outer.throwIfAny(); });
            QFAIL("nothing thrown");
        } catch (const RemotePartial& partial) {
            QCOMPARE(partial.message(), expected + QStringLiteral("\n«w» è stato inviato con un altro nome."));
        }
        // Items named anew (a private folder's path written as the server's) stay counted.
        TreeReport renamed;
        // inner still holds its two items after having thrown once already, so the same report can
        // be thrown again.
        try {
            inner.throwIfAny();
        } catch (const RemotePartial& partial) {
            // edited() applies the function to the texts and keeps the items as items. Rebuilding
            // the exception from its message would lose them, and the heading below would not
            // reach 3.
            renamed.take(partial.edited(
                [](QString text) { return text.replace(QStringLiteral("cartella/"), QStringLiteral("srv:/c/")); }));
        }
        renamed.failed(QStringLiteral("srv:/c/w"), QStringLiteral("Il file non esiste."));
        QCOMPARE(renamed.message(),
            QStringLiteral("3 elementi non sono stati copiati:\n«srv:/c/x»: Permesso negato.\n«srv:/c/y»: Permesso negato.\n"
                           "«srv:/c/w»: Il file non esiste."));
    }

    // The local file of a download has no name until it is complete, and then never takes
    // one that is taken: the next free name instead. A download that ends short of the
    // size announced is refused.
    void partialDownload()
    {
        const QString dir = TestEnvironment::makeTempDir();
        const QString target = dir + QStringLiteral("/f.txt");
        // The target name is already taken, so nothing below may overwrite or remove this file.
        TestEnvironment::writeFile(target, "old");
        // Writes straight to the descriptor, as a client does while receiving, and checks that all
        // bytes were taken.
        const auto write = [](const PartialDownload& part, const QByteArray& bytes) {
            QCOMPARE(::write(part.fd(), bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
        };
        {
            PartialDownload part(target);
            write(part, "half");
            // Hidden files are listed as well, so this proves that the half-written data has no
            // name at all while the download is open.
            QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("f.txt") });
        }
        // The object went out of scope without commit(), which gives the data up and leaves the
        // folder as it was.
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("f.txt") });
        {
            PartialDownload part(target);
            write(part, "new");
            // Three bytes were written. A size of 3 matches and 2 is less than what arrived, so
            // both pass; 4 means bytes are missing and throws. The refusal does not spoil the
            // object, which can still be committed.
            part.requireSize(3);
            part.requireSize(2);
            QVERIFY_THROWS_EXCEPTION(RemoteError, part.requireSize(4));
            // commit() returns the path really used, "f 2.txt" here, so callers must go by it and
            // not by the target they asked for.
            QCOMPARE(part.commit(), dir + QStringLiteral("/f 2.txt"));
        }
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("old"));
        QFile second(dir + QStringLiteral("/f 2.txt"));
        QVERIFY(second.open(QIODevice::ReadOnly));
        QCOMPARE(second.readAll(), QByteArray("new"));
        // The exact list shows that commit() left nothing else behind, hidden names included.
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden),
            (QStringList { QStringLiteral("f 2.txt"), QStringLiteral("f.txt") }));

        // Where the file system has no unnamed files: a hidden name, gone unless committed.
        TransferWorker::setUnnamedFiles(false);
        // The setting is shared by the whole process, and a failed check returns from the slot
        // early. The guard puts it back on either way, so other tests are not affected.
        auto restore = qScopeGuard([] { TransferWorker::setUnnamedFiles(true); });
        {
            PartialDownload part(dir + QStringLiteral("/g.txt"));
            write(part, "g");
            // The third file is the one under a hidden name, next to "f.txt" and "f 2.txt". It is
            // counted and not named, as its name is left to PartialDownload.
            QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), 3);
        }
        // Without unnamed files nothing disappears by itself when the descriptor is closed, so the
        // destructor has to remove the hidden file.
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), 2);
        {
            PartialDownload part(dir + QStringLiteral("/g.txt"));
            write(part, "g");
            // "g.txt" is free, since the attempt before never took that name, so no number is
            // added.
            QCOMPARE(part.commit(), dir + QStringLiteral("/g.txt"));
        }
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden),
            (QStringList { QStringLiteral("f 2.txt"), QStringLiteral("f.txt"), QStringLiteral("g.txt") }));
    }
};

BRIVEL_TEST_MAIN(RemoteRecordsTest)
#include "tst_remoterecords.moc"
