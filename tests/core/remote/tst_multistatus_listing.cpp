/*
 * Builds small Multi-Status replies in memory, runs them through MultistatusParser and
 * WebDAVClient::entries(), and compares the names and fields that come out with what is expected.
 * The client's static helpers and its url() are checked directly, without a server. Qt Test runs a
 * "_data" slot first and then the slot of the same name once for each row, so the two share only
 * the column names and their types. No state passes from one test to the next: parsers and clients
 * are made anew inside the slots that use them.
 */
#include "TestEnvironment.h"

#include "core/remote/MultistatusParser.h"
#include "core/remote/WebDAVClient.h"

// From a Multi-Status reply to the entries of a folder: which hrefs name an entry of the
// listed folder, and which are dropped; the order; the client's URLs and status texts.
namespace
{
// The two lists are matched by index. Where collections is shorter than hrefs, a trailing slash
// decides: "/d/b/" becomes a collection and "/d/a10" does not. Tests whose folder href lacks the
// slash must therefore pass the flags themselves.
QByteArray reply(const QStringList& hrefs, const QList<bool>& collections = {})
{
    QByteArray body = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">";
    for (int i = 0; i < hrefs.size(); ++i) {
        const bool folder = i < collections.size() ? collections[i] : hrefs[i].endsWith(QLatin1Char('/'));
        // Escaping keeps an href holding "&" or "<" from breaking the XML. It leaves percent signs
        // alone, so the percent-encoding under test reaches the parser as written in the row.
        body += "<D:response><D:href>" + hrefs[i].toHtmlEscaped().toUtf8() + "</D:href><D:propstat><D:prop>"
            + (folder ? "<D:resourcetype><D:collection/></D:resourcetype>" : "<D:resourcetype/>")
            + "</D:prop></D:propstat></D:response>";
    }
    return body + "</D:multistatus>";
}

// The folder is passed as a plain, undecoded path, while the hrefs inside the body are
// percent-encoded. The order of the result is the one entries() gives, so callers can check
// sorting as well as filtering.
QStringList names(const QString& folder, const QByteArray& body)
{
    MultistatusParser parser;
    parser.parse(body);
    QStringList result;
    for (const RemoteEntry& e : WebDAVClient::entries(folder, parser.items()))
        result << e.name;
    return result;
}

// The user is fixed at "u" and no password is set, since the tests using this only build URLs or
// ask about the root, neither of which needs a login.
RemoteConfig config(const QString& scheme, const QString& host, int port)
{
    RemoteConfig c;
    c.endpoint = RemoteEndpoint { scheme, QStringLiteral("u"), host, port };
    return c;
}
} // namespace

class TestMultistatusListing : public QObject
{
    Q_OBJECT

private slots:
    // The rows write one folder in several ways that must compare equal to it once the href is
    // reduced to a decoded path.
    void folderItselfIsLeftOut_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("self");
        QTest::newRow("trailing slash") << QStringLiteral("/dav/A b") << QStringLiteral("/dav/A%20b/");
        // Only the path of an absolute href counts; the scheme, host and port in front of it are
        // not compared with anything.
        QTest::newRow("absolute URL") << QStringLiteral("/dav/A b") << QStringLiteral("https://127.0.0.1:8443/dav/A%20b/");
        // Letters may be encoded needlessly: %41 is "A", %20 a blank and %62 "b", so this is
        // "/dav/A b" again, here without the trailing slash.
        QTest::newRow("other encoding") << QStringLiteral("/dav/A b") << QStringLiteral("/dav/%41%20%62");
        QTest::newRow("doubled slashes") << QStringLiteral("/dav/A b/") << QStringLiteral("/dav//A%20b//");
        QTest::newRow("root") << QStringLiteral("/") << QStringLiteral("/");
        // A plain path is never decoded: a folder literally named "100%41" is not "100A".
        QTest::newRow("percent in the folder's own name") << QStringLiteral("/dav/100%41") << QStringLiteral("/dav/100%2541/");
    }
    void folderItselfIsLeftOut()
    {
        QFETCH(QString, folder);
        QFETCH(QString, self);
        // The child is spelled with the same prefix as the folder itself, so the row also proves
        // that an entry below an oddly written folder is still recognized as its own.
        QString child = self;
        if (!child.endsWith(QLatin1Char('/')))
            child += QLatin1Char('/');
        child += QStringLiteral("x.txt");
        // The flags are given explicitly because the "other encoding" row has no trailing slash,
        // and reply() would otherwise describe that folder as a file.
        QCOMPARE(names(folder, reply({ self, child }, { true, false })), QStringList { QStringLiteral("x.txt") });
        // A reply with the folder alone is an empty folder, not a failure, and yields an empty
        // list.
        QCOMPARE(names(folder, reply({ self }, { true })), QStringList());
    }

    // An accepted href must lie directly in "/dav/f" and leave one usable name after decoding. The
    // check has to follow the decoding: "a%2Fb" looks like one component but decodes to "a/b", and
    // "%2E%2E" decodes to "..".
    void hostileHrefsAreDropped_data()
    {
        QTest::addColumn<QString>("href");
        QTest::addColumn<QString>("name"); // empty: dropped
        QTest::newRow("plain") << QStringLiteral("/dav/f/a.txt") << QStringLiteral("a.txt");
        QTest::newRow("encoded blank and accent") << QStringLiteral("/dav/f/caff%C3%A8%20nero") << QStringLiteral("caffè nero");
        QTest::newRow("absolute URL, other host") << QStringLiteral("http://elsewhere:1/dav/f/a.txt") << QStringLiteral("a.txt");
        QTest::newRow("query ignored") << QStringLiteral("/dav/f/a.txt?v=2") << QStringLiteral("a.txt");
        // "%zz" is not a valid escape, so the text stays as it is instead of the entry being lost.
        QTest::newRow("invalid encoding kept as written") << QStringLiteral("/dav/f/100%zz") << QStringLiteral("100%zz");
        QTest::newRow("encoded slash") << QStringLiteral("/dav/f/a%2Fb") << QString();
        QTest::newRow("encoded slash to parent") << QStringLiteral("/dav/f/..%2F..%2Fetc") << QString();
        QTest::newRow("dot dot") << QStringLiteral("/dav/f/..") << QString();
        QTest::newRow("encoded dot dot") << QStringLiteral("/dav/f/%2E%2E") << QString();
        QTest::newRow("dot") << QStringLiteral("/dav/f/./") << QString();
        QTest::newRow("NUL") << QStringLiteral("/dav/f/a%00b") << QString();
        QTest::newRow("line feed") << QStringLiteral("/dav/f/a%0Ab") << QString();
        QTest::newRow("in a subfolder") << QStringLiteral("/dav/f/sub/a.txt") << QString();
        QTest::newRow("in another folder") << QStringLiteral("/dav/g/a.txt") << QString();
        QTest::newRow("parent folder") << QStringLiteral("/dav/") << QString();
        QTest::newRow("climbing out") << QStringLiteral("/dav/f/../../etc/passwd") << QString();
        QTest::newRow("no href") << QString() << QString();
    }
    void hostileHrefsAreDropped()
    {
        QFETCH(QString, href);
        QFETCH(QString, name);
        QByteArray body = reply({ QStringLiteral("/dav/f/"), href }, { true, false });
        // reply() writes an empty href element for an empty string. Removing it makes a response
        // without that element, which is the case this row is about.
        if (href.isEmpty())
            body.replace("<D:href></D:href>", "");
        // The folder's own entry is in the body too and must be left out, so a dropped href gives
        // an empty list rather than one with "f" in it.
        QCOMPARE(names(QStringLiteral("/dav/f"), body), name.isEmpty() ? QStringList() : QStringList { name });
    }

    // The reply lists a10, b, A, a9. Folder b moves to the front although its letter sorts later,
    // and digits compare as numbers, so a9 comes before a10; comparing character by character
    // would put a10 first.
    void foldersFirstInNaturalOrder()
    {
        const QByteArray body = reply({ QStringLiteral("/d/"), QStringLiteral("/d/a10"), QStringLiteral("/d/b/"),
            QStringLiteral("/d/A"), QStringLiteral("/d/a9") });
        QCOMPARE(names(QStringLiteral("/d"), body),
            (QStringList { QStringLiteral("b"), QStringLiteral("A"), QStringLiteral("a9"), QStringLiteral("a10") }));
    }

    void entryFields()
    {
        MultistatusParser parser;
        parser.parse("<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/d/f.bin</D:href><D:propstat><D:prop>"
                     "<D:getcontentlength>42</D:getcontentlength>"
                     "<D:getlastmodified>Sun, 06 Nov 1994 08:49:37 GMT</D:getlastmodified>"
                     "</D:prop></D:propstat></D:response></D:multistatus>");
        const auto list = WebDAVClient::entries(QStringLiteral("/d"), parser.items());
        QCOMPARE(list.size(), 1);
        // Fields not set here keep their defaults, and the comparison covers the whole entry, so a
        // value filled in by mistake would show as well.
        RemoteEntry expected;
        expected.name = QStringLiteral("f.bin");
        expected.size = 42;
        // The time zone is given as UTC because the HTTP date is in GMT; a local time would make
        // the result depend on the machine.
        expected.modified = QDateTime(QDate(1994, 11, 6), QTime(8, 49, 37), QTimeZone::utc());
        QCOMPARE(list.first(), expected);
    }

    // Unlike the folder given to entries(), the path here is taken as percent-encoded. The result
    // starts with a slash and has none at the end, except for the root, which is the single slash.
    void normalize_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("normalized");
        QTest::newRow("encoded, trailing slashes") << QStringLiteral("dav/A%20b//") << QStringLiteral("/dav/A b");
        QTest::newRow("plain") << QStringLiteral("/dav/A b") << QStringLiteral("/dav/A b");
        QTest::newRow("root") << QStringLiteral("/") << QStringLiteral("/");
        QTest::newRow("empty") << QString() << QStringLiteral("/");
        QTest::newRow("invalid encoding") << QStringLiteral("/a%zz/") << QStringLiteral("/a%zz");
        // A name that is not UTF-8 keeps its byte, as a server path holds it.
        QTest::newRow("not UTF-8") << QStringLiteral("/a%FF") << QStringLiteral("/a") + QChar(0xdcff);
    }
    void normalize()
    {
        QFETCH(QString, path);
        QFETCH(QString, normalized);
        QCOMPARE(WebDAVClient::normalize(path), normalized);
    }

    // The scheme "dav" becomes http and "davs" https, and the port is written out even where it is
    // the default one.
    void urls_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("directory");
        QTest::addColumn<QString>("url");
        QTest::newRow("plain, default port written") << QStringLiteral("dav") << 80 << QStringLiteral("/dav/Foto 2024/a.jpg")
                                                     << false << QStringLiteral("http://h:80/dav/Foto%202024/a.jpg");
        QTest::newRow("folder URL") << QStringLiteral("davs") << 443 << QStringLiteral("/dav/Foto 2024") << true
                                    << QStringLiteral("https://h:443/dav/Foto%202024/");
        // Asking for a directory adds a slash only when there is none, so "/dav/" does not become
        // "/dav//".
        QTest::newRow("folder URL keeps one slash")
            << QStringLiteral("davs") << 8443 << QStringLiteral("/dav/") << true << QStringLiteral("https://h:8443/dav/");
        // "#" and "?" must be encoded, or the rest of the name would be read as fragment or query:
        // "a#b?c" becomes "a%23b%3Fc".
        QTest::newRow("no leading slash") << QStringLiteral("dav") << 8080 << QStringLiteral("a#b?c") << false
                                          << QStringLiteral("http://h:8080/a%23b%3Fc");
        QTest::newRow("plain URL keeps a given slash")
            << QStringLiteral("dav") << 1 << QStringLiteral("/x/") << false << QStringLiteral("http://h:1/x/");
    }
    void urls()
    {
        QFETCH(QString, scheme);
        QFETCH(int, port);
        QFETCH(QString, path);
        QFETCH(bool, directory);
        QFETCH(QString, url);
        WebDAVClient client(config(scheme, QStringLiteral("h"), port));
        QCOMPARE(client.url(path, directory), url);
    }

    void propfindBody()
    {
        const QByteArray& body = WebDAVClient::propfindBody();
        // The exact length pins the text: one added blank or line break fails here, so the number
        // has to change together with the body.
        QCOMPARE(body.size(), 153);
        QVERIFY(!body.endsWith('\n'));
        MultistatusParser parser; // it is XML, and no Multi-Status
        parser.parse(body);
        QVERIFY(parser.isWellFormed());
    }

    void statusTexts_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("401") << 401 << QStringLiteral("Accesso negato: utente o password non validi.");
        QTest::newRow("403") << 403 << QStringLiteral("Il server non ti permette questa operazione (403).");
        QTest::newRow("404") << 404 << QStringLiteral("Il file o la cartella non esiste sul server.");
        QTest::newRow("405") << 405 << QStringLiteral("Operazione non consentita, o l'elemento esiste già (405).");
        QTest::newRow("409") << 409 << QStringLiteral("La cartella di destinazione non esiste (409).");
        QTest::newRow("412") << 412 << QStringLiteral("Esiste già un elemento con questo nome (412).");
        QTest::newRow("423") << 423 << QStringLiteral("L'elemento è bloccato da un altro utente (423).");
        QTest::newRow("507") << 507 << QStringLiteral("Spazio esaurito sul server (507).");
        // A status with no text of its own, even a success code, falls back to the general
        // sentence with the number in it.
        QTest::newRow("200 where 207 was due") << 200 << QStringLiteral("Il server ha risposto con l'errore HTTP 200.");
        QTest::newRow("301") << 301 << QStringLiteral("Il server ha risposto con l'errore HTTP 301.");
        QTest::newRow("500") << 500 << QStringLiteral("Il server ha risposto con l'errore HTTP 500.");
    }
    void statusTexts()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        QCOMPARE(WebDAVClient::httpError(status), text);
    }

    void rootNeedsNoRequest_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("slash") << QStringLiteral("/");
        QTest::newRow("empty") << QString();
        QTest::newRow("two slashes") << QStringLiteral("//");
    }
    void rootNeedsNoRequest()
    {
        QFETCH(QString, path);
        // Port 1 on loopback answers nothing: any request would fail.
        WebDAVClient client(config(QStringLiteral("dav"), QStringLiteral("127.0.0.1"), 1));
        const RemoteAttributes attributes = client.info(path, true);
        QVERIFY(attributes.isDirectory);
        // The root is answered locally as a folder of size zero with no modification time, since
        // nothing was asked of a server.
        QCOMPARE(attributes.size, 0u);
        QVERIFY(!attributes.modified);
        QCOMPARE(client.realpath(QStringLiteral(".")), QStringLiteral("/"));
    }
};

// The moc include that follows is needed because the Q_OBJECT class is defined in this source file
// and not in a header.
BRIVEL_TEST_MAIN(TestMultistatusListing)
#include "tst_multistatus_listing.moc"
