/*
 * Lists a folder on a scripted server at the IPv6 loopback address, once for each way of writing
 * the host. The reply is fixed, so the test looks at the URL the client builds, the entry it reads
 * and the request that arrives.
 */
#include "HttpFixtureServer.h"
#include "TestEnvironment.h"

#include "core/remote/WebDAVClient.h"

// WebDAV to a server named by an IPv6 literal: the host goes into the URL in brackets.
class WebDavIpv6Test : public QObject
{
    Q_OBJECT

private slots:
    void ipv6LiteralHost_data()
    {
        // Both spellings must lead to the same base URL: brackets are added to "::1" and not
        // doubled for "[::1]".
        QTest::addColumn<QString>("host");
        QTest::newRow("plain") << "::1";
        QTest::newRow("in brackets") << "[::1]";
    }
    void ipv6LiteralHost()
    {
        QFETCH(QString, host);
        HttpFixtureServer server;
        QVERIFY(server.start(
            [](const HttpFixtureServer::Request&) {
                return HttpFixtureServer::Reply { 207,
                    "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">"
                    "<d:response><d:href>/dav/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype>"
                    "</d:prop></d:propstat></d:response>"
                    "<d:response><d:href>/dav/nota.txt</d:href><d:propstat><d:prop><d:resourcetype/>"
                    "<d:getcontentlength>4</d:getcontentlength></d:prop></d:propstat></d:response></d:multistatus>",
                    { { "Content-Type", "application/xml" } } };
            },
            true));
        RemoteConfig config;
        config.endpoint = RemoteEndpoint { QStringLiteral("dav"), QString(), host, server.port() };
        WebDAVClient client(config);
        // In a URL the brackets keep the colons of the address apart from the one before the port.
        QCOMPARE(client.base(), QStringLiteral("http://[::1]:%1").arg(server.port()));
        const QList<RemoteEntry> entries = client.list(QStringLiteral("/dav"));
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().name, QStringLiteral("nota.txt"));
        QCOMPARE(entries.first().size, quint64(4));
        // One request is enough, and the folder's path gets a trailing slash although "/dav" was
        // passed.
        QCOMPARE(server.requests(), QList<QByteArray> { "PROPFIND /dav/" });
    }
};

BRIVEL_TEST_MAIN(WebDavIpv6Test)
#include "tst_webdavipv6.moc"
