/*
 * Checks how MultistatusParser turns a WebDAV multistatus reply into a list of items with path,
 * href, kind, size and date. Most tests hand a whole body to the parse helper and compare the
 * items and the well-formed flag; one feeds the body in pieces through reset, feed and finish. The
 * text rules for lengths, dates and element names are also tested directly on the parser's static
 * functions. Bodies that are cut short, declare entities or exceed the size limit must end with
 * the flag false.
 */
#include "TestEnvironment.h"

#include "core/remote/MultistatusParser.h"

#include <QElapsedTimer>

namespace
{
// The one instant that the date spellings in the sample bodies and in the readable date rows all
// stand for.
const QDateTime kNov1994 = QDateTime(QDate(1994, 11, 6), QTime(8, 49, 37), QTimeZone::utc());

// The items come back even when the body is broken, so an empty or short list says nothing by
// itself; a test that cares passes wellFormed to tell a cut reply from a complete one.
QList<WebDAVItem> parse(const QByteArray& body, bool* wellFormed = nullptr)
{
    MultistatusParser parser;
    parser.parse(body);
    if (wellFormed)
        *wellFormed = parser.isWellFormed();
    return parser.items();
}

// One folder and one file in several dialects of the same reply.
const char* const kDefaultNamespace = R"(<?xml version="1.0" encoding="utf-8"?>
<multistatus xmlns="DAV:">
  <response><href>/dav/</href><propstat><prop>
    <resourcetype><collection/></resourcetype><getlastmodified>Sun, 06 Nov 1994 08:49:37 GMT</getlastmodified>
  </prop><status>HTTP/1.1 200 OK</status></propstat></response>
  <response><href>/dav/a.txt</href><propstat><prop>
    <resourcetype/><getcontentlength>1234</getcontentlength>
    <getlastmodified>Sun, 06 Nov 1994 08:49:37 GMT</getlastmodified>
  </prop><status>HTTP/1.1 200 OK</status></propstat></response>
</multistatus>)";

// The first date carries an attribute from a second namespace, which must not affect how its text
// is read. The incomplete-body rows also cut this string, so moving its elements changes the
// counts they expect.
const char* const kPrefixD = R"(<?xml version="1.0" encoding="utf-8"?>
<D:multistatus xmlns:D="DAV:" xmlns:ns0="urn:uuid:c2f41010-65b3-11d1-a29f-00aa00c14882/">
<D:response><D:href>/dav/</D:href><D:propstat><D:prop>
<D:resourcetype><D:collection/></D:resourcetype>
<D:getlastmodified ns0:dt="dateTime.rfc1123">Sun, 06 Nov 1994 08:49:37 GMT</D:getlastmodified>
</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>
<D:response><D:href>/dav/a.txt</D:href><D:propstat><D:prop>
<D:resourcetype/><D:getcontentlength>1234</D:getcontentlength>
<D:getlastmodified>Sun, 06 Nov 1994 08:49:37 GMT</D:getlastmodified>
</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>
</D:multistatus>)";

// Properties spread over several prefixes bound to the same namespace, the way some
// servers number their live-property namespaces.
const char* const kManyPrefixes = R"(<?xml version="1.0"?>
<d:multistatus xmlns:d="DAV:" xmlns:lp1="DAV:" xmlns:lp2="http://apache.org/dav/props/">
<d:response xmlns:g0="DAV:"><d:href>/dav/</d:href><d:propstat><d:prop>
<lp1:resourcetype><g0:collection/></lp1:resourcetype>
<lp1:getlastmodified>Sunday, 06-Nov-94 08:49:37 GMT</lp1:getlastmodified>
</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>
<d:response><d:href>/dav/a.txt</d:href><d:propstat><d:prop>
<lp1:resourcetype/><lp1:getcontentlength>1234</lp1:getcontentlength>
<lp1:getlastmodified>Sun Nov  6 08:49:37 1994</lp1:getlastmodified><lp2:executable>F</lp2:executable>
</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>
</d:multistatus>)";

// XML names are case-sensitive, so these elements are recognised only because the parser folds
// their case. There is no status element here either, and the properties must still be taken.
const char* const kMixedCase = R"(<?xml version="1.0"?>
<D:Multistatus xmlns:D="DAV:">
<D:Response><D:HREF>/dav/</D:HREF><D:PropStat><D:Prop>
<D:ResourceType><D:Collection/></D:ResourceType><D:GetLastModified>Sun, 06 Nov 1994 08:49:37 GMT</D:GetLastModified>
</D:Prop></D:PropStat></D:Response>
<D:Response><D:HREF>/dav/a.txt</D:HREF><D:PropStat><D:Prop>
<D:ResourceType></D:ResourceType><D:GetContentLength>1234</D:GetContentLength>
<D:GetLastModified>Sun, 06 Nov 1994 08:49:37 GMT</D:GetLastModified>
</D:Prop></D:PropStat></D:Response>
</D:Multistatus>)";

// Namespace declared on every element with a fresh prefix each time.
const char* const kPerElementPrefix = R"(<?xml version="1.0"?>
<x:multistatus xmlns:x="DAV:"><y:response xmlns:y="DAV:"><z:href xmlns:z="DAV:">
  /dav/
</z:href><p:propstat xmlns:p="DAV:"><q:prop xmlns:q="DAV:"><r:resourcetype xmlns:r="DAV:"><s:collection xmlns:s="DAV:"/></r:resourcetype>
<t:getlastmodified xmlns:t="DAV:">Sun, 06 Nov 1994 08:49:37 GMT</t:getlastmodified></q:prop></p:propstat></y:response>
<y:response xmlns:y="DAV:"><z:href xmlns:z="DAV:">/dav/a.txt</z:href><p:propstat xmlns:p="DAV:"><q:prop xmlns:q="DAV:">
<t:getcontentlength xmlns:t="DAV:"><![CDATA[1234]]></t:getcontentlength>
<t:getlastmodified xmlns:t="DAV:">Sun, 06 Nov 1994 08:49:37 GMT</t:getlastmodified></q:prop></p:propstat></y:response>
</x:multistatus>)";

// Supplies only the XML declaration and the multistatus root, so callers bring their own response
// elements with the D prefix. The text goes in unescaped, which lets a row pass entities or
// unbalanced tags.
QByteArray response(const QByteArray& inner)
{
    return "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">" + inner + "</D:multistatus>";
}
} // namespace

// Tests whose name has a twin ending in _data run once for each row that the twin adds, and a
// failure is reported under the row's name.
class TestMultistatus : public QObject
{
    Q_OBJECT

private slots:
    void sameItemsWhateverPrefix_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("default namespace") << QByteArray(kDefaultNamespace);
        QTest::newRow("prefix D") << QByteArray(kPrefixD);
        QTest::newRow("lp1 and g0 prefixes, other date forms") << QByteArray(kManyPrefixes);
        QTest::newRow("mixed-case names") << QByteArray(kMixedCase);
        // The line breaks and blanks around the first href must be trimmed, and a length inside
        // CDATA must count as ordinary text. The file has no resourcetype at all, which also makes
        // it a non-collection.
        QTest::newRow("prefix per element, CDATA, padded href") << QByteArray(kPerElementPrefix);
    }
    void sameItemsWhateverPrefix()
    {
        QFETCH(QByteArray, body);
        bool wellFormed = false;
        const auto items = parse(body, &wellFormed);
        QVERIFY(wellFormed);
        // Items keep the order of the responses, so the folder is first and the file second.
        QCOMPARE(items.size(), 2);
        QCOMPARE(items[0].path, QStringLiteral("/dav/"));
        QVERIFY(items[0].isCollection);
        // The sample bodies give the folder no length, and a missing length reads as 0.
        QCOMPARE(items[0].size, 0u);
        QCOMPARE(items[0].modified, std::optional<QDateTime>(kNov1994));
        QCOMPARE(items[1].path, QStringLiteral("/dav/a.txt"));
        QVERIFY(!items[1].isCollection);
        QCOMPARE(items[1].size, 1234u);
        QCOMPARE(items[1].modified, std::optional<QDateTime>(kNov1994));
    }

    void href_data()
    {
        QTest::addColumn<QByteArray>("inner");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("href");
        // For an absolute URL, path is decoded and loses its final slash, giving "/dav/A b", while
        // href keeps both the escape and the slash as sent.
        QTest::newRow("absolute, percent-encoded") << QByteArray("<D:href>http://127.0.0.1:8080/dav/A%20b/</D:href>")
                                                   << QStringLiteral("/dav/A b") << QStringLiteral("/dav/A%20b/");
        // A bare path follows another rule: only the query is cut off, so "%20" and the final
        // slash stay in path as well. Code that uses path can't assume it is decoded.
        QTest::newRow("path only with query")
            << QByteArray("<D:href>/dav/A%20b/?x=1</D:href>") << QStringLiteral("/dav/A%20b/") << QStringLiteral("/dav/A%20b/");
        // For href the earlier value stays, the opposite of getcontentlength, where a later value
        // replaces it.
        QTest::newRow("first of two wins") << QByteArray("<D:href>/dav/first</D:href><D:href>/dav/second</D:href>")
                                           << QStringLiteral("/dav/first") << QStringLiteral("/dav/first");
        // A response without an href still yields an item, with both strings empty, so whoever
        // uses the list has to expect that.
        QTest::newRow("none") << QByteArray("<D:propstat/>") << QString() << QString();
        // An encoded slash stays encoded in `href`, so a name can't turn into a path.
        QTest::newRow("absolute, encoded slash")
            << QByteArray("<D:href>https://h/dav/a%2Fb</D:href>") << QStringLiteral("/dav/a/b") << QStringLiteral("/dav/a%2Fb");
        // The root keeps its slash although longer absolute paths lose theirs; dropping it would
        // leave an empty path.
        QTest::newRow("absolute root") << QByteArray("<D:href>http://h/</D:href>") << QStringLiteral("/") << QStringLiteral("/");
        // These are XML escapes, not URL ones, so they are resolved in href too. The pieces of
        // text around them must be joined in order, and the inner blank is not trimmed.
        QTest::newRow("entities") << QByteArray("<D:href>/dav/a&amp;b&#x20;c</D:href>") << QStringLiteral("/dav/a&b c")
                                  << QStringLiteral("/dav/a&b c");
    }
    void href()
    {
        QFETCH(QByteArray, inner);
        QFETCH(QString, path);
        QFETCH(QString, href);
        const auto items = parse(response("<D:response>" + inner + "</D:response>"));
        QCOMPARE(items.size(), 1);
        QCOMPARE(items[0].path, path);
        QCOMPARE(items[0].href, href);
    }

    void resourceType_data()
    {
        QTest::addColumn<QByteArray>("prop");
        QTest::addColumn<bool>("isCollection");
        QTest::newRow("collection") << QByteArray("<D:resourcetype><D:collection/></D:resourcetype>") << true;
        // The collection element comes second, after one from another namespace, and is written
        // with separate start and end tags; neither may hide it.
        QTest::newRow("collection beside another type")
            << QByteArray("<D:resourcetype><x:principal xmlns:x=\"urn:x\"/><D:collection></D:collection></D:resourcetype>")
            << true;
        QTest::newRow("empty") << QByteArray("<D:resourcetype/>") << false;
        // The resourcetype is already closed when collection appears, so the parser has to know
        // which element it is inside, not just that the name occurred.
        QTest::newRow("collection outside resourcetype") << QByteArray("<D:resourcetype/><D:collection/>") << false;
        QTest::newRow("none") << QByteArray() << false;
    }
    void resourceType()
    {
        QFETCH(QByteArray, prop);
        QFETCH(bool, isCollection);
        const auto items = parse(
            response("<D:response><D:href>/x</D:href><D:propstat><D:prop>" + prop + "</D:prop></D:propstat></D:response>"));
        QCOMPARE(items.size(), 1);
        QCOMPARE(items[0].isCollection, isCollection);
    }

    // Text that can't be read as a length gives 0, so such a file looks the same as an empty one.
    void contentLength_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<quint64>("size");
        QTest::newRow("plain") << QStringLiteral("1234") << quint64(1234);
        QTest::newRow("plus sign") << QStringLiteral("+5") << quint64(5);
        // This is 2^64 - 1, the top of quint64. The next row is one higher and must give 0 because
        // it is refused; the rows for a sign, a letter or a blank in the wrong place show that no
        // leading digits are salvaged either.
        QTest::newRow("largest") << QStringLiteral("18446744073709551615") << quint64(18446744073709551615ull);
        QTest::newRow("too large") << QStringLiteral("18446744073709551616") << quint64(0);
        QTest::newRow("negative") << QStringLiteral("-1") << quint64(0);
        QTest::newRow("trailing letter") << QStringLiteral("12a") << quint64(0);
        QTest::newRow("empty") << QString() << quint64(0);
        QTest::newRow("lone plus") << QStringLiteral("+") << quint64(0);
        QTest::newRow("inner blank") << QStringLiteral("1 2") << quint64(0);
    }
    void contentLength()
    {
        QFETCH(QString, text);
        QFETCH(quint64, size);
        QCOMPARE(MultistatusParser::parseLength(text), size);
        // Through the reader too: the value is trimmed, and a later length replaces an earlier one.
        const auto items = parse(response("<D:response><D:href>/x</D:href><D:getcontentlength>99</D:getcontentlength>"
                                          "<D:getcontentlength> "
            + text.toUtf8() + "\n</D:getcontentlength></D:response>"));
        // The 99 sent first makes the replacement visible: for "12a" the result is 0, not 99, so
        // even an unreadable later length overwrites a good one.
        QCOMPARE(items.value(0).size, size);
    }

    // An invalid QDateTime in the expected column means that the text must be refused.
    void httpDate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected");
        QTest::newRow("RFC 1123") << QStringLiteral("Sun, 06 Nov 1994 08:49:37 GMT") << kNov1994;
        // The year has two digits here, and 94 must become 1994.
        QTest::newRow("RFC 850") << QStringLiteral("Sunday, 06-Nov-94 08:49:37 GMT") << kNov1994;
        // This form names no zone and is read as UTC. The day is padded with a blank instead of a
        // zero, hence the two spaces.
        QTest::newRow("asctime") << QStringLiteral("Sun Nov  6 08:49:37 1994") << kNov1994;
        // 09:49:37 at one hour ahead of UTC is 08:49:37 UTC, so the offset must be subtracted, not
        // ignored.
        QTest::newRow("RFC 1123 with an offset") << QStringLiteral("Sun, 06 Nov 1994 09:49:37 +0100") << kNov1994;
        QTest::newRow("RFC 1123 UTC") << QStringLiteral("Sun, 06 Nov 1994 08:49:37 UTC") << kNov1994;
        QTest::newRow("lower-case names") << QStringLiteral("sun, 06 nov 1994 08:49:37 GMT") << kNov1994;
        QTest::newRow("ISO 8601") << QStringLiteral("1994-11-06T08:49:37Z") << QDateTime();
        // November has 30 days; the date must be refused rather than rolled over to 1 December.
        // The same goes for hour 24 in the next row.
        QTest::newRow("no such day") << QStringLiteral("Sun, 31 Nov 1994 08:49:37 GMT") << QDateTime();
        QTest::newRow("no such hour") << QStringLiteral("Sun, 06 Nov 1994 24:49:37 GMT") << QDateTime();
        QTest::newRow("unknown month") << QStringLiteral("Sun, 06 Noe 1994 08:49:37 GMT") << QDateTime();
        QTest::newRow("unknown zone") << QStringLiteral("Sun, 06 Nov 1994 08:49:37 XYZ") << QDateTime();
        QTest::newRow("empty") << QString() << QDateTime();
    }
    void httpDate()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const auto date = MultistatusParser::parseHttpDate(text);
        // Compares presence first, so a refused date that was expected, or an accepted one that
        // was not, fails here; the value is looked at only when there is one.
        QCOMPARE(date.has_value(), expected.isValid());
        if (date)
            QCOMPARE(*date, expected);
    }

    // Dates and lengths differ on purpose in what the test expects: "gestern" can't be read, so
    // the first date stays, while an unreadable length resets the size to 0.
    void unreadableDateKeepsEarlier()
    {
        const auto items = parse(response("<D:response><D:href>/x</D:href>"
                                          "<D:getlastmodified>Sun, 06 Nov 1994 08:49:37 GMT</D:getlastmodified>"
                                          "<D:getlastmodified>gestern</D:getlastmodified></D:response>"));
        QCOMPARE(items.value(0).modified, std::optional<QDateTime>(kNov1994));
    }

    void propertiesOfEveryPropstatCount()
    {
        // A property under a 404 propstat is still taken: the reader does not look at statuses.
        const auto items = parse(response("<D:response><D:href>/x</D:href>"
                                          "<D:propstat><D:prop><D:getcontentlength>7</D:getcontentlength></D:prop>"
                                          "<D:status>HTTP/1.1 404 Not Found</D:status></D:propstat></D:response>"));
        // value(0) yields a default item if the list is empty, where an index would go out of
        // range.
        QCOMPARE(items.value(0).size, 7u);
    }

    void incompleteBodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("wellFormed");
        const QByteArray full(kPrefixD);
        // The cut falls after the first response has closed and while the second is open. An item
        // counts only once its response ends, so the folder is kept and the half-read file is left
        // out.
        QTest::newRow("stops inside the second response") << full.left(full.indexOf("<D:getcontentlength>")) << 1 << false;
        QTest::newRow("empty body") << QByteArray() << 0 << false;
        QTest::newRow("not XML") << QByteArray("<html><body>Bad gateway") << 0 << false;
        // The one row that is complete yet has no items: an empty list with the flag true is a
        // real answer, not a failure.
        QTest::newRow("no response") << response({}) << 0 << true;
        // The root's end tag arrives while the response is still open, which is a tag mismatch, so
        // the item with a readable href is not delivered.
        QTest::newRow("response without end") << response("<D:response><D:href>/x</D:href>") << 0 << false;
    }
    void incompleteBodies()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, count);
        QFETCH(bool, wellFormed);
        // Starts as the opposite of the expected value, so a flag that was never written can't
        // pass.
        bool seenWellFormed = !wellFormed;
        QCOMPARE(parse(body, &seenWellFormed).size(), count);
        QCOMPARE(seenWellFormed, wellFormed);
    }

    // Fed in pieces of any size (the way a reply arrives), the parser reads what it reads
    // from the whole body, and a body cut short is not well-formed.
    void piecesGiveTheWhole_data() { incompleteBodies_data(); }
    // Repeats the incomplete-body rows through the calls a streamed reply needs: reset first, feed
    // for each piece in order, finish once at the end.
    void piecesGiveTheWhole()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, count);
        QFETCH(bool, wellFormed);
        // Pieces of 1 split every tag and name, 5 cuts at shifting places, and 4096 is longer than
        // these bodies, so they go in with one call.
        for (int piece : { 1, 5, 4096 }) {
            MultistatusParser parser;
            parser.reset();
            // The last piece is only what remains: 12 bytes in pieces of 5 go in as 5, 5 and 2. An
            // empty body never reaches feed, and finish alone must then report it as not
            // well-formed.
            for (qsizetype at = 0; at < body.size(); at += piece)
                parser.feed(body.constData() + at, size_t(std::min<qsizetype>(piece, body.size() - at)));
            // Until this call a body that merely stops looks like one still arriving, so the flag
            // is read only afterwards.
            parser.finish();
            QCOMPARE(parser.items().size(), count);
            QCOMPARE(parser.isWellFormed(), wellFormed);
        }
    }

    void hostileBodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        // The entity points at a local file. Expanding it would place that file's content in a
        // path, so the whole body has to be refused.
        QTest::newRow("external entity") << QByteArray(
            "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
            "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/dav/&x;</D:href></D:response></D:multistatus>");
        QByteArray laughs = "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY a0 \"lol\">";
        // Each level refers ten times to the one below, starting from the three letters of a0. By
        // a11 that is 10^11 copies, or 300 billion characters, from a body of about a thousand
        // bytes, so the expansion must never be carried out.
        for (int i = 1; i < 12; ++i)
            laughs += QStringLiteral("<!ENTITY a%1 \"&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;\">")
                          .arg(i)
                          .arg(i - 1)
                          .toUtf8();
        laughs += "]><D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/dav/&a11;</D:href></D:response></D:multistatus>";
        QTest::newRow("entity expansion") << laughs;
        // A short, harmless entity is refused as well: the rule is that declared entities are not
        // expanded at all, not that large ones are limited.
        QTest::newRow("internal entity") << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY n \"name\">]>"
                                                       "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/dav/&n;</D:href>"
                                                       "</D:response></D:multistatus>");
        // There is no DOCTYPE here; the reference alone makes the body malformed. The predefined
        // entities, such as the ampersand in the href rows, still work.
        QTest::newRow("undeclared entity") << response("<D:response><D:href>/dav/&n;</D:href></D:response>");
    }
    void hostileBodies()
    {
        QFETCH(QByteArray, body);
        bool wellFormed = true;
        // No partial item may come out, since its path would lack the text the entity stood for.
        QVERIFY(parse(body, &wellFormed).isEmpty());
        QVERIFY(!wellFormed);
    }

    void oversizedBodyIsNotRead()
    {
        QByteArray body = response("<D:response><D:href>/dav/x</D:href></D:response>");
        QCOMPARE(parse(body).size(), 1);
        // Blanks after the root are legal XML, and the same body was just read without them, so
        // only its length can cause the refusal. The padding alone equals the limit, and the XML
        // before it takes the total over.
        body.append(QByteArray(MultistatusParser::maxBodyBytes, ' '));
        bool wellFormed = true;
        QVERIFY(parse(body, &wellFormed).isEmpty());
        QVERIFY(!wellFormed);
    }

    // The local name is the last non-empty part between colons, in lower case. "lp1:href:"
    // therefore gives "href" and not an empty name, and "::", which has no such part, comes back
    // unchanged.
    void localName_data()
    {
        QTest::addColumn<QString>("qualified");
        QTest::addColumn<QString>("local");
        QTest::newRow("prefixed") << QStringLiteral("D:href") << QStringLiteral("href");
        QTest::newRow("upper case") << QStringLiteral("d:HREF") << QStringLiteral("href");
        QTest::newRow("no prefix") << QStringLiteral("href") << QStringLiteral("href");
        QTest::newRow("several colons") << QStringLiteral("a:b:GetLastModified") << QStringLiteral("getlastmodified");
        QTest::newRow("trailing colon") << QStringLiteral("lp1:href:") << QStringLiteral("href");
        QTest::newRow("only colons") << QStringLiteral("::") << QStringLiteral("::");
    }
    void localName()
    {
        QFETCH(QString, qualified);
        QFETCH(QString, local);
        QCOMPARE(MultistatusParser::local(qualified), local);
    }
};

BRIVEL_TEST_MAIN(TestMultistatus)
#include "tst_multistatus.moc"
