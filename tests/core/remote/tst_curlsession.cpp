/*
 * Tests the libcurl layer mostly without a network. URL encoding and error texts are checked as
 * plain functions, the C callbacks are called by hand on a CurlContext just as libcurl would call
 * them, and FileSink is fed blocks directly. Only the cancellation test sends a real request, to
 * an FTP server on the local machine. A context holds plain pointers to its session and data, so
 * these are set before the first callback and outlive it. The speed limit lives in shared
 * settings, and the test that changes it sets it back to 0.
 */
#include "FtpFixtureServer.h"
#include "TestEnvironment.h"

#include "core/remote/CurlContext.h"
#include "core/remote/CurlSession.h"
#include "core/remote/CurlShim.h"
#include "platform/UserDefaults.h"

#include <QFile>

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>

class CurlSessionTest : public QObject
{
    Q_OBJECT
private slots:
    void encode_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("root") << "/"
                              << "/";
        // Doubled slashes are kept, not merged, so the path sent is the path given.
        QTest::newRow("doubled") << "a//b"
                                 << "a//b";
        // The slashes stay as separators, while "#" must be escaped: left bare, it would start a
        // fragment and cut the path short.
        QTest::newRow("reserved") << "/a b/c#d"
                                  << "/a%20b/c%23d";
        // Escapes work on UTF-8 bytes: this one letter is the two bytes C3 and A9, so it gives two
        // escapes.
        QTest::newRow("accent") << "é"
                                << "%C3%A9";
        QTest::newRow("kept") << "~:-._"
                              << "~:-._";
        // The percent sign is escaped too, so the input is taken as plain text. Encoding a path
        // twice would turn "%20" into "%2520".
        QTest::newRow("others") << "?[]@!$&'()*+,;=%"
                                << "%3F%5B%5D%40%21%24%26%27%28%29%2A%2B%2C%3B%3D%25";
        QTest::newRow("trailing") << "/a/"
                                  << "/a/";
    }
    void encode()
    {
        QFETCH(QString, path);
        QFETCH(QString, encoded);
        QCOMPARE(CurlURL::encode(path), encoded);
    }

    void encodeRefusesControlCharacters()
    {
        // FTP commands end at a line break, so a CR LF inside a path would split one command into
        // two. A zero character would end the path early once it is handled as a C string. Both
        // are refused with an exception and not escaped.
        QVERIFY_THROWS_EXCEPTION(RemoteError, CurlURL::encode(QStringLiteral("/a\r\nb")));
        QVERIFY_THROWS_EXCEPTION(RemoteError, CurlURL::encode(QStringLiteral("/a") + QChar(0)));
    }

    void translate_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("6") << 6 << "Server non trovato: controlla l'indirizzo.";
        QTest::newRow("7") << 7 << "Impossibile connettersi al server (spento, porta sbagliata o bloccata).";
        QTest::newRow("9") << 9 << "Il file o la cartella non esiste sul server.";
        QTest::newRow("78") << 78 << "Il file o la cartella non esiste sul server.";
        // Codes 10, 12 and 13 all concern the FTP data connection and share this text.
        const QString data
            = QStringLiteral("Impossibile aprire la connessione dati con il server (modalità passiva o firewall).");
        QTest::newRow("10") << 10 << data;
        QTest::newRow("12") << 12 << data;
        QTest::newRow("13") << 13 << data;
        QTest::newRow("67") << 67 << "Accesso negato: utente o password non validi.";
        // A code without a text of its own falls back to a general sentence that includes the
        // number, as 99 does below.
        QTest::newRow("11") << 11 << "Errore di comunicazione con il server (codice libcurl 11).";
        QTest::newRow("18") << 18 << "Il trasferimento si è interrotto prima della fine del file.";
        QTest::newRow("21") << 21 << "Il server ha rifiutato il comando (permessi insufficienti o elemento già esistente).";
        QTest::newRow("28") << 28 << "Il server non risponde (tempo scaduto).";
        QTest::newRow("56") << 56 << "Connessione interrotta.";
        QTest::newRow("35") << 35
                            << "Problema con il certificato o la connessione sicura (TLS). Se il server usa un certificato "
                               "autofirmato, attiva «Accetta certificati non verificati» nella connessione.";
        QTest::newRow("83") << 83
                            << "Problema con il certificato o la connessione sicura (TLS). Se il server usa un certificato "
                               "autofirmato, attiva «Accetta certificati non verificati» nella connessione.";
        QTest::newRow("3") << 3 << "L'indirizzo del server non è valido.";
        QTest::newRow("other") << 99 << "Errore di comunicazione con il server (codice libcurl 99).";
    }
    void translate()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        const CurlFailure failure = CurlSession::translate(code, 0);
        QCOMPARE(failure.code(), code);
        QCOMPARE(failure.message(), text);
    }

    // No failure shows libcurl's own English text.
    void translateIsNeverEnglish()
    {
        // Code 0 means success, so the loop starts at 1. CURL_LAST is one past the highest code of
        // the libcurl headers in use, so codes added by a newer libcurl are covered as well.
        for (int code = 1; code < CURL_LAST; ++code) {
            const QString english = QString::fromUtf8(curl_easy_strerror(CURLcode(code)));
            QVERIFY2(CurlSession::translate(code, 0).message() != english, qPrintable(english));
        }
    }

    // A session cancelled before a request sends nothing; resetCancel makes it usable again.
    void cancelBeforeRun()
    {
        FtpFixtureServer server;
        QVERIFY(server.start({}));
        CurlSession session;
        CurlRequest request;
        request.url = QStringLiteral("ftp://127.0.0.1:%1/").arg(server.port());
        request.username = QStringLiteral("u");
        request.password = QStringLiteral("p");
        // No body is asked for, so the request logs in and reports the entry folder without
        // transferring a listing.
        request.noBody = true;
        session.cancel();
        QVERIFY_THROWS_EXCEPTION(CurlCancelled, session.run(request));
        // This has to be checked before the second run, which does send commands to the server.
        QVERIFY(server.commands().isEmpty());
        session.resetCancel();
        const CurlResult result = session.run(request);
        QCOMPARE(result.entryPath, std::optional<QString>(QStringLiteral("/")));
        session.close();
        try {
            session.run(request);
            QFAIL("ran after close");
        } catch (const CurlFailure& e) {
            // The value -1 is not a libcurl code, so a closed session can be told apart from a
            // failed transfer. Unlike a cancel, a close is reported as a CurlFailure.
            QCOMPARE(e.code(), -1);
            QCOMPARE(e.message(), QStringLiteral("Connessione chiusa."));
        }
    }

    void seek_data()
    {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<int>("origin");
        QTest::addColumn<int>("result");
        QTest::addColumn<qint64>("position");
        QTest::newRow("start") << qint64(0) << SEEK_SET << int(CURL_SEEKFUNC_OK) << qint64(0);
        QTest::newRow("middle") << qint64(3) << SEEK_SET << int(CURL_SEEKFUNC_OK) << qint64(3);
        // Offset 5 is the end of "hello" and still valid: the next read gives 0 bytes. Offset 6 is
        // the first one refused.
        QTest::newRow("end") << qint64(5) << SEEK_SET << int(CURL_SEEKFUNC_OK) << qint64(5);
        // A refused seek leaves the position at 2, where the test put it, and not at 0 or at the
        // end.
        QTest::newRow("beyond") << qint64(6) << SEEK_SET << int(CURL_SEEKFUNC_FAIL) << qint64(2);
        QTest::newRow("negative") << qint64(-1) << SEEK_SET << int(CURL_SEEKFUNC_FAIL) << qint64(2);
        // CANTSEEK tells libcurl that it may try to get there some other way, while FAIL makes the
        // transfer fail. Only offsets from the start are supported.
        QTest::newRow("relative") << qint64(1) << SEEK_CUR << int(CURL_SEEKFUNC_CANTSEEK) << qint64(2);
    }
    // A rewind never leaves the data: a seek beyond it fails, and a read after any seek
    // gives a count between 0 and what is left.
    void seek()
    {
        QFETCH(qint64, offset);
        QFETCH(int, origin);
        QFETCH(int, result);
        QFETCH(qint64, position);
        CurlSession session;
        const QByteArray data("hello");
        CurlContext ctx;
        ctx.session = &session;
        ctx.inData = &data;
        // Starting at 2 lets an untouched position be told from a rewind to 0.
        ctx.inOffset = 2;
        QCOMPARE(brivel_curl_seek(&ctx, offset, origin), result);
        QCOMPARE(ctx.inOffset, position);
        char buffer[16];
        const size_t n = brivel_curl_read(buffer, 1, sizeof buffer, &ctx);
        // The buffer is larger than the data, so one read returns all that is left: after a seek
        // to 3 that is 2 bytes, "lo", and after a refused seek it is 3, "llo".
        QCOMPARE(qint64(n), data.size() - position);
        QCOMPARE(QByteArray(buffer, qsizetype(n)), data.mid(position));
        // A count of 0 is how a read callback tells libcurl that the upload is complete.
        QCOMPARE(brivel_curl_read(buffer, 1, sizeof buffer, &ctx), size_t(0));
    }

    void seekInFile()
    {
        const QString path = TestEnvironment::makeTempDir() + QStringLiteral("/f");
        TestEnvironment::writeFile(path, "0123456789");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        CurlSession session;
        CurlContext ctx;
        ctx.session = &session;
        // The context gets the bare descriptor, so the QFile must stay open for as long as the
        // callbacks run.
        ctx.inFile = file.handle();
        ctx.inFileSize = 10;
        // The limit comes from inFileSize: 11 is beyond 10 and fails, while 7 leaves the 3 bytes
        // read below.
        QCOMPARE(brivel_curl_seek(&ctx, 11, SEEK_SET), int(CURL_SEEKFUNC_FAIL));
        QCOMPARE(brivel_curl_seek(&ctx, 7, SEEK_SET), int(CURL_SEEKFUNC_OK));
        char buffer[16];
        QCOMPARE(brivel_curl_read(buffer, 1, sizeof buffer, &ctx), size_t(3));
        QCOMPARE(QByteArray(buffer, 3), QByteArray("789"));
    }

    // A reply kept in memory stops at 64 MiB with a clear error instead of growing.
    void memoryCap()
    {
        CurlSession session;
        CurlContext ctx;
        ctx.session = &session;
        QByteArray chunk(1024 * 1024, 'x');
        // No file is set in the context, so the body collects in memory. Sixty-four chunks of 1
        // MiB fill the cap exactly and must still be accepted.
        for (int i = 0; i < 64; ++i)
            QCOMPARE(brivel_curl_write(chunk.data(), 1, size_t(chunk.size()), &ctx), size_t(chunk.size()));
        // One byte more is refused. Returning a count other than the one offered makes libcurl
        // stop with a write error, and ctx.failed holds the text that explains it.
        QCOMPARE(brivel_curl_write(chunk.data(), 1, 1, &ctx), size_t(0));
        QVERIFY(ctx.failed.has_value());
        QCOMPARE(*ctx.failed, QStringLiteral("La risposta del server è troppo grande (oltre 64 MB)."));
    }

    void headers()
    {
        CurlSession session;
        CurlContext ctx;
        ctx.session = &session;
        for (const char* line : { "HTTP/1.1 200 OK\r\n", "Content-Type: x\r\n", "content-type:  y \r\n", "X-A:\tb\r\n" }) {
            QByteArray l(line);
            // The callback must return the full size even for a line it does not store, such as
            // the status line, since libcurl takes a different count as an error.
            QCOMPARE(brivel_curl_header(l.data(), 1, size_t(l.size()), &ctx), size_t(l.size()));
        }
        // Four lines leave two entries: the status line is not a header, and the two spellings of
        // Content-Type share one lower-case key, where the later value wins. Spaces and tabs
        // around values are trimmed.
        QCOMPARE(ctx.headers.size(), 2);
        QCOMPARE(ctx.headers.value(QStringLiteral("content-type")), QStringLiteral("y"));
        QCOMPARE(ctx.headers.value(QStringLiteral("x-a")), QStringLiteral("b"));
    }

    // The body that goes to a file arrives whole and in order, whatever the sizes of the
    // pieces and however many blocks are written beside the transfer.
    void sinkKeepsOrder_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("piece");
        // The sizes are built from FileSink's own constants, so the edge cases stay at the edges
        // if the block size changes.
        const qint64 block = qint64(FileSink::blockSize);
        QTest::newRow("empty") << qint64(0) << 16384;
        QTest::newRow("one byte") << qint64(1) << 16384;
        QTest::newRow("just under a block") << block - 1 << 16384;
        QTest::newRow("one block") << block << 16384;
        QTest::newRow("a block and a byte") << block + 1 << 7;
        QTest::newRow("more blocks than in flight, odd pieces") << block * (FileSink::maxBlocks + 3) + 12345 << 16383;
        // The size is three times the piece, so three appends, each covering more than two blocks,
        // fill the file: 3 × (2 × block + 1) = 6 × block + 3.
        QTest::newRow("pieces larger than a block") << block * 6 + 3 << int(block) * 2 + 1;
    }

    void sinkKeepsOrder()
    {
        QFETCH(qint64, size);
        QFETCH(int, piece);
        QByteArray data(size, Qt::Uninitialized);
        for (qint64 i = 0; i < size; ++i)
            data[i] = char((i * 131) ^ (i >> 11));
        const QString path = TestEnvironment::makeTempDir() + QStringLiteral("/body");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        {
            // The block ends the sink's life before the file is closed, because the sink writes
            // through that file's descriptor.
            FileSink sink;
            sink.open(file.handle());
            for (qint64 at = 0; at < size; at += piece)
                QVERIFY(sink.append(data.constData() + at, size_t(std::min<qint64>(piece, size - at))));
            // The last block is usually only partly full, so the file can be complete only after
            // finish(). With no data at all, it must still succeed.
            QVERIFY(sink.finish());
            QCOMPARE(sink.error(), 0);
        }
        file.close();
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == data);
    }

    // A write that fails stops the body: appending says so, and so does the end, with the
    // system's error.
    void sinkReportsFailure()
    {
        const QString path = TestEnvironment::makeTempDir() + QStringLiteral("/f");
        TestEnvironment::writeFile(path, "x");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly)); // writes fail with EBADF
        FileSink sink;
        sink.open(file.handle());
        const QByteArray block(qsizetype(FileSink::blockSize), 'b');
        bool refused = false;
        // Blocks are written beside the caller, so the first appends may be accepted before the
        // error is known. The loop gives it a bounded number of blocks to show up.
        for (int i = 0; i < 2 * FileSink::maxBlocks + 2 && !refused; ++i)
            refused = !sink.append(block.constData(), size_t(block.size()));
        QVERIFY(refused);
        // The end must report the failure again, so a caller that checks only finish() still
        // learns that the file is incomplete.
        QVERIFY(!sink.finish());
        QCOMPARE(sink.error(), EBADF);
    }

    // Under a speed limit a data callback that has to wait gives up as soon as the session
    // is cancelled (the write stops the transfer, the read aborts it); without a limit it
    // never waits.
    void throttledCallbacksNoticeCancellation()
    {
        CurlSession session;
        CurlContext ctx;
        ctx.session = &session;
        QByteArray chunk(64 * 1024, 'x');
        UserDefaults::shared().setInt(QStringLiteral("transferMaxKBps"), 0);
        session.cancel();
        // The session is already cancelled, but without a limit there is no wait in which to
        // notice it, so the block is accepted whole.
        QCOMPARE(brivel_curl_write(chunk.data(), 1, size_t(chunk.size()), &ctx), size_t(chunk.size()));

        UserDefaults::shared().setInt(QStringLiteral("transferMaxKBps"), 1);
        // The first block after an idle line passes; the next one would wait about a minute.
        brivel_curl_write(chunk.data(), 1, size_t(chunk.size()), &ctx);
        // The cancel from above still holds, so the wait ends at once. Taking 0 of the bytes
        // offered stops the transfer; a full wait for 64 KiB at 1 KB per second would stall the
        // test.
        QCOMPARE(brivel_curl_write(chunk.data(), 1, size_t(chunk.size()), &ctx), size_t(0));

        const QString path = TestEnvironment::makeTempDir() + QStringLiteral("/f");
        TestEnvironment::writeFile(path, chunk);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        ctx.inFile = file.handle();
        ctx.inFileSize = chunk.size();
        // A read cannot stop a transfer by returning 0, which would mean a normal end of the
        // upload, so it returns the abort value.
        QCOMPARE(brivel_curl_read(chunk.data(), 1, size_t(chunk.size()), &ctx), size_t(CURL_READFUNC_ABORT));
        UserDefaults::shared().setInt(QStringLiteral("transferMaxKBps"), 0);
    }

    void progressCancels()
    {
        CurlSession session;
        CurlContext ctx;
        ctx.session = &session;
        QList<QPair<qint64, qint64>> seen;
        // The context keeps a pointer to this function object, so it must live as long as the
        // callbacks are used.
        ByteProgress progress = [&](qint64 d, qint64 t) { seen.append({ d, t }); };
        ctx.progress = &progress;
        // libcurl passes the total before the count so far, for download and then for upload. The
        // report turns them round: 10 and 4 arrive as (4, 10), and the upload's 8 and 2 as (2, 8).
        QCOMPARE(brivel_curl_progress(&ctx, 10, 4, 0, 0), 0);
        QCOMPARE(brivel_curl_progress(&ctx, 0, 0, 8, 2), 0);
        session.cancel();
        // A value other than 0 makes libcurl abort. The cancelled call reports no progress, so its
        // 5 bytes are missing from the list below.
        QCOMPARE(brivel_curl_progress(&ctx, 10, 5, 0, 0), 1);
        QCOMPARE(seen, (QList<QPair<qint64, qint64>> { { 4, 10 }, { 2, 8 } }));
    }
};

BRIVEL_TEST_MAIN(CurlSessionTest)
#include "tst_curlsession.moc"
