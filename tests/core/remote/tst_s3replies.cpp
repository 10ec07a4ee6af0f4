/*
 * Feeds hand-made S3 replies, paths and dates to the code that interprets them and compares the
 * results with fixed expectations. Error replies go in as a status and a body and come out as the
 * text shown to the user. Listings are read in two ways: S3XML parses a whole body into a flat
 * list of finished elements, while S3ListingReader takes pieces and hands over items through a
 * callback. Tables in the _data slots supply the rows for the slots of the same name.
 */
#include "TestEnvironment.h"

#include "core/remote/S3Client.h"
#include "core/remote/S3XML.h"

// Qt Test runs each private slot as a test, except those ending in _data, which run first to fill
// the table. The helper stays outside the slots so that it isn't run as one.
class S3RepliesTest : public QObject
{
    Q_OBJECT

    static QByteArray errorDocument(const char* code, const char* message)
    {
        QByteArray doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error>";
        // A null code or message leaves its element out altogether, instead of writing an empty
        // one.
        if (code)
            doc += QByteArray("<Code>") + code + "</Code>";
        // The blanks and the line break around the message are deliberate: the rows expect the
        // text without them, so they also check the trimming.
        if (message)
            doc += QByteArray("<Message>  ") + message + "\n</Message>";
        return doc + "<RequestId>1</RequestId></Error>";
    }

private slots:
    void errorTexts_data()
    {
        // Column names and types must match the QFETCH calls in the test. Plain literals are
        // stored as QString, read as UTF-8, so they fit the text column, but a body has to be an
        // explicit QByteArray.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        const QString denied
            = QStringLiteral("Accesso negato da S3: controlla la chiave di accesso, la chiave segreta, la regione e i permessi.");
        // For a redirect the server's own message is ignored; the next row shows that the status
        // is enough, even with an empty body.
        QTest::newRow("moved") << 301 << errorDocument("PermanentRedirect", "x")
                               << "Il bucket è in un'altra regione: controlla la regione della connessione.";
        QTest::newRow("temporary redirect") << 307 << QByteArray()
                                            << "Il bucket è in un'altra regione: controlla la regione della connessione.";
        // The S3 code is appended in brackets when the body has one; without a body the bare
        // sentence remains.
        QTest::newRow("signature") << 403 << errorDocument("SignatureDoesNotMatch", "The request signature…")
                                   << denied + QStringLiteral(" (SignatureDoesNotMatch)");
        QTest::newRow("denied without body") << 403 << QByteArray() << denied;
        // With a 404 the code tells a missing object from a missing bucket. A reply to HEAD has no
        // body, so the row without one expects the object text.
        QTest::newRow("no key") << 404 << errorDocument("NoSuchKey", "The specified key does not exist.")
                                << "L'oggetto non esiste.";
        QTest::newRow("no bucket") << 404 << errorDocument("NoSuchBucket", "x") << "Il bucket non esiste.";
        QTest::newRow("head 404") << 404 << QByteArray() << "L'oggetto non esiste.";
        QTest::newRow("bucket taken") << 409 << errorDocument("BucketAlreadyOwnedByYou", "x")
                                      << "Esiste già un bucket con questo nome.";
        QTest::newRow("bucket exists") << 409 << errorDocument("BucketAlreadyExists", "x")
                                       << "Esiste già un bucket con questo nome.";
        // A 409 whose code isn't about an existing bucket falls back to the server's message, and
        // without a body to a text with the number.
        QTest::newRow("conflict message") << 409 << errorDocument("OperationAborted", "A conflicting operation")
                                          << "A conflicting operation";
        QTest::newRow("conflict bare") << 409 << QByteArray() << "Conflitto (409).";
        QTest::newRow("server message") << 500 << errorDocument("InternalError", "We encountered an internal error.")
                                        << "We encountered an internal error.";
        QTest::newRow("unavailable") << 503 << QByteArray() << "S3 ha risposto con l'errore HTTP 503.";
        // A body that isn't an S3 error document gives the same kind of text as an empty one, with
        // the HTTP status in it.
        QTest::newRow("not xml") << 502 << QByteArray("<html>bad gateway") << "S3 ha risposto con l'errore HTTP 502.";
    }
    void errorTexts()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        CurlResult result;
        result.status = status;
        result.body = body;
        QCOMPARE(S3Client::errorMessage(result), text);
    }

    void listingGroups()
    {
        const QByteArray body
            = "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
              "<Name>b</Name><Prefix>docs/</Prefix><IsTruncated>true</IsTruncated>"
              "<Contents><Key>docs/a.txt</Key><Size>12</Size><Owner><ID>o1</ID><DisplayName>me</DisplayName></Owner></Contents>"
              "<CommonPrefixes><Prefix>docs/sub/</Prefix></CommonPrefixes>"
              "<CommonPrefixes><Prefix>docs/other/</Prefix></CommonPrefixes>"
              "<NextContinuationToken>tok</NextContinuationToken></ListBucketResult>";
        const S3XML xml = S3XML::parse(body);
        // Prefix also occurs inside CommonPrefixes; the listing's own one ends earlier in the
        // body, so it is the first.
        QCOMPARE(xml.first(QStringLiteral("Prefix")), std::optional<QString>(QStringLiteral("docs/")));
        QCOMPARE(xml.first(QStringLiteral("IsTruncated")), std::optional<QString>(QStringLiteral("true")));
        QCOMPARE(xml.first(QStringLiteral("NextContinuationToken")), std::optional<QString>(QStringLiteral("tok")));
        // A missing element gives no value, which differs from one that is present but empty.
        QVERIFY(!xml.first(QStringLiteral("Missing")));
        const auto contents = xml.group(QStringLiteral("Contents"));
        QCOMPARE(contents.size(), 1);
        QCOMPARE(contents[0].value(QStringLiteral("Key")), QStringLiteral("docs/a.txt"));
        // Elements nested deeper are flattened into the group: ID sits inside Owner, yet is found
        // directly under Contents.
        QCOMPARE(contents[0].value(QStringLiteral("ID")), QStringLiteral("o1"));
        QCOMPARE(contents[0].value(QStringLiteral("DisplayName")), QStringLiteral("me"));
        // value() returns an empty string for an absent key too, so contains() is needed to prove
        // that Owner, which has no text of its own, is listed.
        QVERIFY(contents[0].contains(QStringLiteral("Owner")));
        QCOMPARE(contents[0].value(QStringLiteral("Owner")), QString());
        const auto prefixes = xml.group(QStringLiteral("CommonPrefixes"));
        QCOMPARE(prefixes.size(), 2);
        QCOMPARE(prefixes[1].value(QStringLiteral("Prefix")), QStringLiteral("docs/other/"));
        // Elements are listed in the order they end: an inner one before its container.
        QCOMPARE(xml.all.last().first, QStringLiteral("ListBucketResult"));
    }

    // A listing read in pieces of any size gives each item once, as the whole reply does,
    // and keeps only what paging needs of the rest.
    void listingReaderFedInPieces()
    {
        const QByteArray body
            = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
              "<Name>b</Name><Prefix>docs/</Prefix><IsTruncated>true</IsTruncated>"
              "<Contents><Key>docs/\xc3\xa8 a.txt</Key><LastModified>2026-12-16T10:00:00.000Z</LastModified>"
              "<Size>12</Size><Owner><ID>o1</ID></Owner></Contents>"
              "<CommonPrefixes><Prefix>docs/sub/</Prefix></CommonPrefixes>"
              "<NextContinuationToken>tok</NextContinuationToken></ListBucketResult>";
        // One byte at a time cuts through every tag and through the two bytes of the accented
        // letter; 1000 is more than the body's length, so it arrives whole.
        for (int piece : { 1, 3, 1000 }) {
            QList<S3ListingReader::Item> items;
            // The callback keeps a reference to the list, so the list must be declared before the
            // reader and outlive it.
            S3ListingReader reader([&items](const S3ListingReader::Item& item) { items.append(item); });
            // The last piece may be shorter: 10 bytes in pieces of 3 would go in as 3, 3, 3 and 1.
            for (qsizetype at = 0; at < body.size(); at += piece)
                reader.feed(body.constData() + at, size_t(std::min<qsizetype>(piece, body.size() - at)));
            reader.finish();
            // One object and one common prefix: the Prefix directly under the root must not be
            // counted as an item.
            QCOMPARE(items.size(), 2);
            QVERIFY(!items[0].isPrefix());
            QCOMPARE(items[0].key, QString::fromUtf8("docs/\xc3\xa8 a.txt"));
            QCOMPARE(items[0].size, QStringLiteral("12"));
            QCOMPARE(items[0].lastModified, QStringLiteral("2026-12-16T10:00:00.000Z"));
            QVERIFY(items[1].isPrefix());
            QCOMPARE(items[1].key, QStringLiteral("docs/sub/"));
            QVERIFY(reader.isTruncated());
            QCOMPARE(reader.nextToken(), std::optional<QString>(QStringLiteral("tok")));
        }
    }

    // A document type declaration stops the reading: no entity of a reply is expanded.
    void listingReaderStopsAtADocumentType()
    {
        // The entity is declared inside the document itself, so expanding it would need no outside
        // file and would yield an item with the key "k".
        const QByteArray body = "<!DOCTYPE a [<!ENTITY x \"k\">]><ListBucketResult><Contents><Key>&x;</Key></Contents>"
                                "</ListBucketResult>";
        int items = 0;
        S3ListingReader reader([&items](const S3ListingReader::Item&) { ++items; });
        reader.feed(body.constData(), size_t(body.size()));
        reader.finish();
        QCOMPARE(items, 0);
    }

    void brokenBodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("elements");
        QTest::newRow("empty") << QByteArray() << 0;
        QTest::newRow("text") << QByteArray("not xml at all") << 0;
        // Only finished elements count: Code is closed, while A never ends and the last tag is
        // incomplete, so the result is 1.
        QTest::newRow("cut off") << QByteArray("<A><Code>X</Code><Mess") << 1;
        // A document type declaration is where the reading stops: no entity is expanded.
        QTest::newRow("entities") << QByteArray(
            "<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><Error><Code>&x;</Code></Error>")
                                  << 0;
    }
    void brokenBodies()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, elements);
        QCOMPARE(S3XML::parse(body).all.size(), elements);
    }

    void split_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("bucket");
        QTest::addColumn<QString>("key");
        QTest::newRow("root") << "/"
                              << ""
                              << "";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
        QTest::newRow("bucket") << "/photos"
                                << "photos"
                                << "";
        QTest::newRow("bucket slash") << "/photos/"
                                      << "photos"
                                      << "";
        QTest::newRow("key") << "/photos/2024/a b.jpg"
                             << "photos"
                             << "2024/a b.jpg";
        QTest::newRow("no leading slash") << "photos/x"
                                          << "photos"
                                          << "x";
        // All leading slashes are dropped, but after the bucket only one is taken as the
        // separator: the second stays as the start of the key, "/x".
        QTest::newRow("doubled") << "//photos//x"
                                 << "photos"
                                 << "/x";
        // The trailing slash belongs to the key, so "dir/" stays distinct from an object named
        // "dir".
        QTest::newRow("folder") << "/photos/dir/"
                                << "photos"
                                << "dir/";
    }
    void split()
    {
        QFETCH(QString, path);
        QFETCH(QString, bucket);
        QFETCH(QString, key);
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(S3Client::split(path), (S3Client::Location { bucket, key }));
    }

    void objectPath()
    {
        // An empty key adds no slash after the bucket.
        QCOMPARE(S3Client::objectPath(QStringLiteral("photos"), QString()), QStringLiteral("/photos"));
        // The space stays as it is: the path is not percent-encoded at this point.
        QCOMPARE(S3Client::objectPath(QStringLiteral("photos"), QStringLiteral("a b.jpg")), QStringLiteral("/photos/a b.jpg"));
    }

    void dates()
    {
        QCOMPARE(S3Client::parseHTTPDate(QStringLiteral("Wed, 16 Dec 2026 07:45:39 GMT")),
            std::optional<QDateTime>(QDateTime(QDate(2026, 12, 16), QTime(7, 45, 39), Qt::UTC)));
        QVERIFY(!S3Client::parseHTTPDate(QStringLiteral("yesterday")));
        // Comparing milliseconds since the epoch makes the .123 fraction count; the next check
        // shows that the fraction may be absent.
        QCOMPARE(S3Client::parseISODate(QStringLiteral("2024-01-02T03:04:05.123Z"))->toMSecsSinceEpoch(),
            QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 123), Qt::UTC).toMSecsSinceEpoch());
        QCOMPARE(S3Client::parseISODate(QStringLiteral("2024-01-02T03:04:05Z")),
            std::optional<QDateTime>(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC)));
        QVERIFY(!S3Client::parseISODate(QStringLiteral("soon")));
    }
};

// The Q_OBJECT class is defined in a source file, not a header, so the moc output has to be
// included after it.
BRIVEL_TEST_MAIN(S3RepliesTest)
#include "tst_s3replies.moc"
