/*
 * Fetches one file by download, relay and edit from loopback servers that announce 1000 bytes, and
 * checks what is left behind when 16 arrive. The data slot crosses the three ways with each
 * scheme's reply forms, and the test slot starts a matching server, connects it in the shared
 * pool, queues the job and runs the queue. Rows of the form "whole" send all 1000 bytes and must
 * succeed, which shows that the same set-up works when nothing is missing. The form strings are
 * both row names and the keys startSource() compares, so the two places have to change together.
 */
#include "FtpFixtureServer.h"
#include "HttpFixtureServer.h"
#include "SessionFixture.h"
#include "TestEnvironment.h"

#include "core/remote/RemoteLimits.h"
#include "core/sessions/RemoteEditing.h"
#include "core/sessions/RemoteTransfers.h"
#include "core/transfers/TransferQueue.h"

#include <QDirIterator>
#include <QGuiApplication>

#include <memory>

using namespace SessionFixture;

namespace
{
// Also the length of the body in the "whole" rows, so that there the announced size and the
// received size agree.
constexpr qint64 announced = 1000; // the size the server gives before the transfer
// Tied to literals elsewhere: the chunk size "10" (hexadecimal for 16), the header
// "Content-Length: 16" and the form names that mention 16. Changing it alone would break the
// framing of those replies.
constexpr int shortSize = 16; // what a short reply sends

// Every file below `folder`, hidden ones too.
QStringList filesBelow(const QString& folder)
{
    QStringList found;
    // Lists files only, so an empty subfolder left behind does not count; the hidden and system
    // flags let a partial file under a dotted name show up.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

// One entry of a PROPFIND answer. A file's entry carries the announced 1000 bytes, whatever its
// GET sends later; a folder's entry has no length.
QByteArray davItem(const QByteArray& href, bool folder)
{
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>"
        + (folder ? QByteArray("<d:resourcetype><d:collection/></d:resourcetype>")
                  : "<d:resourcetype/><d:getcontentlength>" + QByteArray::number(announced) + "</d:getcontentlength>")
        + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
}
} // namespace

// A file whose size the job learnt from the server before fetching it (PROPFIND, HEAD,
// the FTP listing) keeps nothing when fewer bytes arrive, whatever the reply's framing:
// a download, a relay to another server and the copy opened for editing, each as a
// pane starts them, through the transfer queue.
class TestShortDownloads : public QObject
{
    Q_OBJECT

    // One server of the tests' own, connected in the pool, whose only file is /a.bin (in
    // the bucket "b" for S3).
    struct Source {
        // Just one of the two servers is set, by scheme. It lives as long as the Source, so the
        // Source must outlast the pool's connection to it.
        std::unique_ptr<HttpFixtureServer> http;
        std::unique_ptr<FtpFixtureServer> ftp;
        RemoteConfig config;
        QString path;
    };

    // Returns null when the server does not start. An HTTP form that matches no branch leaves
    // `raw` empty and is served whole, while an unknown FTP form is served short.
    static std::unique_ptr<Source> startSource(const QString& scheme, const QByteArray& form)
    {
        auto source = std::make_unique<Source>();
        quint16 port = 0;
        if (scheme == QLatin1String("ftp")) {
            FtpFixtureServer::Options options;
            // The listing says 1000 in every FTP row. With the SIZE command off, the one other
            // place a size can appear is the reply to RETR, and that is switched on just for the
            // "150 names 16 bytes" row.
            options.listing = "-rw-r--r-- 1 u g " + QByteArray::number(announced) + " Jan 1 2020 a.bin\r\n";
            options.file = QByteArray(form == "whole" ? announced : shortSize, 'f');
            options.sizeCommand = false;
            options.sizeInRetrReply = form == "150 names 16 bytes";
            source->ftp = std::make_unique<FtpFixtureServer>();
            source->ftp->setConcurrent(true);
            if (!source->ftp->start(options))
                return nullptr;
            port = source->ftp->port();
            source->path = QStringLiteral("/a.bin");
        } else {
            const bool s3 = scheme == QLatin1String("s3");
            const QByteArray file = s3 ? "/b/a.bin" : "/a.bin";
            QByteArray raw;
            const QByteArray body(shortSize, 'f');
            // Each short reply is complete by its own framing: the chunks end with a zero chunk,
            // the HTTP/1.0 body ends with the connection, and the length header matches its 16
            // bytes. Nothing at the HTTP level looks cut off, so the shortfall shows only against
            // the 1000 learnt earlier.
            if (form == "chunked, no length")
                raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n" + body + "\r\n0\r\n\r\n";
            else if (form == "HTTP/1.0, ended by closing")
                raw = "HTTP/1.0 200 OK\r\n\r\n" + body;
            else if (form == "Content-Length: 16")
                raw = "HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n" + body;
            source->http = std::make_unique<HttpFixtureServer>();
            source->http->setConcurrent(true);
            // Replaces the GET of the file alone; HEAD and PROPFIND still reach the handler below
            // and announce 1000. Both values are captured by copy because the server goes on
            // answering after this function has returned.
            source->http->setRawReplies([file, raw](const HttpFixtureServer::Request& r) {
                return r.method == "GET" && r.path() == file && !raw.isEmpty() ? std::optional(raw) : std::nullopt;
            });
            const bool started = source->http->start([s3, file](const HttpFixtureServer::Request& r) -> HttpFixtureServer::Reply {
                const QByteArray whole(announced, 'f');
                if (s3) {
                    // HEAD has to get the whole body's reply even in the short rows, since that is
                    // where the S3 size of 1000 comes from.
                    if (r.path() == file)
                        return { 200, whole, {} }; // HEAD and GET
                    if (r.method == "GET" && r.path() == "/")
                        return { 200,
                            "<ListAllMyBucketsResult><Buckets><Bucket><Name>b</Name>"
                            "<CreationDate>2026-12-16T10:00:00.000Z</CreationDate></Bucket></Buckets>"
                            "</ListAllMyBucketsResult>",
                            {} };
                    return { 404, "<Error><Code>NoSuchKey</Code><Message>No.</Message></Error>", {} };
                }
                if (r.method == "PROPFIND") {
                    // Asked about the file itself, the answer is its single entry; any other path
                    // gets the root folder followed by the file.
                    const QByteArray items = r.path() == file ? davItem(file, false) : davItem("/", true) + davItem(file, false);
                    return { 207, "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">" + items + "</d:multistatus>",
                        { { "Content-Type", "application/xml" } } };
                }
                if (r.method == "GET" && r.path() == file)
                    return { 200, whole, {} };
                return { 404, {}, {} };
            });
            if (!started)
                return nullptr;
            port = source->http->port();
            source->path = QString::fromLatin1(file);
        }
        // Filled in after the start, because the port is known only once the server is listening.
        source->config.endpoint = RemoteEndpoint { scheme, QStringLiteral("ada"), QStringLiteral("127.0.0.1"), port };
        source->config.secret = QStringLiteral("segreto");
        source->config.region = QStringLiteral("us-east-1");
        source->config.secure = false;
        return source;
    }

private slots:
    void cleanupTestCase() { RemotePool::shared().disconnectAll(); }

    void shortBodyKeepsNothing_data()
    {
        QTest::addColumn<QString>("path"); // how the file is fetched
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QByteArray>("form"); // how the server sends the file
        // Four forms each for dav and s3 and three for ftp make 11, and the three ways of fetching
        // bring the table to 33 rows.
        const QList<QPair<QString, QList<QByteArray>>> forms {
            { QStringLiteral("dav"), { "whole", "chunked, no length", "HTTP/1.0, ended by closing", "Content-Length: 16" } },
            { QStringLiteral("s3"), { "whole", "chunked, no length", "HTTP/1.0, ended by closing", "Content-Length: 16" } },
            { QStringLiteral("ftp"), { "whole", "no size but the listing's", "150 names 16 bytes" } },
        };
        for (const QString& path : { QStringLiteral("download"), QStringLiteral("relay"), QStringLiteral("edit") }) {
            for (const auto& [scheme, kinds] : forms) {
                for (const QByteArray& form : kinds)
                    QTest::addRow("%s, %s: %s", qPrintable(path), qPrintable(scheme), form.constData()) << path << scheme << form;
            }
        }
    }

    void shortBodyKeepsNothing()
    {
        QFETCH(QString, path);
        QFETCH(QString, scheme);
        QFETCH(QByteArray, form);
        const bool whole = form == "whole";
        std::unique_ptr<Source> source = startSource(scheme, form);
        QVERIFY(source);
        QCOMPARE(connectPool(source->config), QString());
        // Declared after `source`, so it runs first on leaving, even when a failed check returns
        // early: the pool lets go of the connection while the server still exists.
        auto disconnect = qScopeGuard([&] { RemotePool::shared().disconnect(source->config.endpoint); });
        const QUrl url = source->config.endpoint.url(source->path);
        // Told inside the job's sentence, without its own full stop.
        const QString failure = clauseOf(RemoteLimits::incompleteDownload(QStringLiteral("a.bin"), announced, shortSize));

        if (path == QLatin1String("download")) {
            const QString local = TestEnvironment::makeTempDir();
            QCOMPARE(RemoteTransfers::transfer({ url }, QUrl::fromLocalFile(local), false), std::nullopt);
            const QStringList failures = runQueue();
            if (whole) {
                QCOMPARE(failures, QStringList());
                // Compares the full list, so a temporary file left beside a.bin would fail the row
                // too.
                QCOMPARE(filesBelow(local), QStringList { local + QStringLiteral("/a.bin") });
                QCOMPARE(QFileInfo(local + QStringLiteral("/a.bin")).size(), announced);
                return;
            }
            QCOMPARE(failures.size(), 1);
            QVERIFY2(failures.first().contains(failure), qPrintable(failures.first()));
            // Neither a.bin nor a partial file under another name may remain.
            QCOMPARE(filesBelow(local), QStringList());
            return;
        }

        if (path == QLatin1String("relay")) {
            // To an FTP server of the tests' own that takes whatever it is sent.
            FtpFixtureServer target;
            target.setConcurrent(true);
            QVERIFY(target.start({}));
            RemoteConfig to;
            to.endpoint
                = RemoteEndpoint { QStringLiteral("ftp"), QStringLiteral("ada"), QStringLiteral("127.0.0.1"), target.port() };
            to.secret = QStringLiteral("segreto");
            QCOMPARE(connectPool(to), QString());
            // Same order as for the source: the pool disconnects before `target` is destroyed.
            auto disconnectTarget = qScopeGuard([&] { RemotePool::shared().disconnect(to.endpoint); });
            QCOMPARE(RemoteTransfers::transfer({ url }, to.endpoint.url(QStringLiteral("/")), false), std::nullopt);
            const QStringList failures = runQueue();
            const bool sent = std::any_of(target.commands().cbegin(), target.commands().cend(),
                [](const QByteArray& command) { return command.startsWith("STOR "); });
            if (whole) {
                QCOMPARE(failures, QStringList());
                QVERIFY(sent);
                return;
            }
            QCOMPARE(failures.size(), 1);
            QVERIFY2(failures.first().contains(failure), qPrintable(failures.first()));
            // The shortfall must be noticed before the upload begins: a single STOR would already
            // have created or replaced a file on the target.
            QVERIFY(!sent);
            return;
        }

        // Taken before opening, since the cache folder is not the row's own and may already hold
        // files; the short rows compare against this list instead of expecting an empty folder.
        const QStringList cached = filesBelow(RemoteEditing::cacheRoot());
        RemoteEditing editing;
        QStringList launched;
        // Set before open() so that no launch goes unrecorded.
        editing.launchHook = [&launched](const QString& local, const QString&) { launched.append(local); };
        editing.open(url);
        const QStringList failures = runQueue();
        if (whole) {
            QCOMPARE(failures, QStringList());
            // Waits with the event loop running, as the launch may come after the queue has
            // finished.
            QTRY_COMPARE(launched.size(), 1);
            QCOMPARE(QFileInfo(launched.first()).size(), announced);
            // Ends the session that the successful open left, before `editing` goes out of scope.
            editing.stop(editing.sessions().first().id);
            return;
        }
        QCOMPARE(failures.size(), 1);
        QVERIFY2(failures.first().contains(failure), qPrintable(failures.first()));
        // After a short fetch there must be no trace of the edit: no launch, no session to watch,
        // and the same cached files as before.
        QVERIFY(launched.isEmpty());
        QVERIFY(editing.sessions().isEmpty());
        QCOMPARE(filesBelow(RemoteEditing::cacheRoot()), cached);
    }
};

BRIVEL_TEST_MAIN_WITH(QGuiApplication, TestShortDownloads)
#include "tst_shortdownloads.moc"
