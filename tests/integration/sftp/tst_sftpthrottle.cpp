/*
 * Drives transfers against one test sshd with a speed limit stored in the shared user defaults,
 * then checks the copied bytes, the progress reports and the time booked on the limiter. The
 * server and the main client last for the whole run, while the two folders are new for each test
 * row. The limit has to be stored before a transfer starts and is put back to 0 after each row.
 * Bookings on the limiter outlive a row, so the order of the tests matters.
 */
#include "SftpFixture.h"

#include "core/transfers/TransferSettings.h"
#include "core/transfers/TransferThrottle.h"
#include "platform/UserDefaults.h"

#include <csignal>
#include <future>
#include <thread>

using namespace SftpFixture;

// The speed limit is observed on the program-wide limiter every transfer shares: what a
// transfer reserved there, and in which units it reported. No clock is asserted.
class TestSftpThrottle : public QObject
{
    Q_OBJECT

    SshdServer m_server;
    std::unique_ptr<SFTPClient> m_client;
    QString m_remote;
    QString m_local;

private slots:
    void initTestCase()
    {
        // Writing to a connection the other end has closed raises SIGPIPE, which by default would
        // end the whole test process; ignored, it becomes an ordinary write error.
        std::signal(SIGPIPE, SIG_IGN);
        SshdServer::Options options;
        options.keyboardInteractive = false;
        QVERIFY2(m_server.start(options), qPrintable(m_server.error()));
        m_client = open(m_server);
    }

    void init()
    {
        m_remote = m_server.makeDataDir(QStringLiteral("limite"));
        m_local = TestEnvironment::makeTempDir(QStringLiteral("limite"));
    }

    // Runs even when a check has failed and left its test early, so one row's limit never reaches
    // the next.
    void cleanup() { UserDefaults::shared().setInt(TransferSettings::maxKBpsKey, 0); }

    void cleanupTestCase()
    {
        // Null when the server did not start, since this still runs after a failed initTestCase.
        if (m_client)
            m_client->close();
    }

    void limitReservesEveryByte_data()
    {
        QTest::addColumn<QString>("direction");
        QTest::newRow("download") << QStringLiteral("download");
        QTest::newRow("upload") << QStringLiteral("upload");
        QTest::newRow("relay") << QStringLiteral("relay");
    }

    void limitReservesEveryByte()
    {
        QFETCH(QString, direction);
        const qint64 kbps = 4096;
        // The extra 100 bytes force a short last unit: 8 * 65536 + 100 = 524388 bytes.
        const qint64 size = 8 * SFTPClient::chunkSize + 100;
        const QByteArray content = pattern(size, 4);
        TestEnvironment::writeFile(m_remote + QStringLiteral("/sorgente"), content);
        TestEnvironment::writeFile(m_local + QStringLiteral("/sorgente"), content);
        m_server.giveToUser(m_remote);
        UserDefaults::shared().setInt(TransferSettings::maxKBpsKey, kbps);

        QList<qint64> done;
        auto progress = [&](const TransferProgress& p) { done << p.done; };
        // Taken before the transfer, so the span measured below covers all its reservations.
        const auto before = std::chrono::steady_clock::now();
        QString copy;
        if (direction == QLatin1String("download")) {
            copy = m_local + QStringLiteral("/copia");
            m_client->download(m_remote + QStringLiteral("/sorgente"), false, copy, QString(), progress);
        } else if (direction == QLatin1String("upload")) {
            copy = m_remote + QStringLiteral("/copia");
            m_client->upload(m_local + QStringLiteral("/sorgente"), copy, QString(), progress, RemoteClient::WriteMode::replace);
        } else {
            copy = m_remote + QStringLiteral("/copia");
            auto destination = open(m_server);
            m_client->relay(m_remote + QStringLiteral("/sorgente"), false, *destination, copy, QString(), progress);
            destination->close();
        }
        QCOMPARE(read(copy), content);
        // One report per 64 KiB unit, the last one shorter.
        QList<qint64> expected { 0 };
        // Gives 65536, 131072 and so on to 524288, so with 0 and 524388 ten reports are expected.
        for (qint64 d = SFTPClient::chunkSize; d < size; d += SFTPClient::chunkSize)
            expected << d;
        expected << size;
        QCOMPARE(done, expected);
        // Every byte took its share of the line: the limiter now ends at least
        // size / rate after the transfer began.
        const double reserved = std::chrono::duration<double>(TransferThrottle::shared().nextFree() - before).count();
        // 524388 bytes at 4194304 bytes per second need about 0.125 s. Only a lower bound is
        // checked, so time still booked by an earlier row does no harm.
        QVERIFY2(reserved >= double(size) / (kbps * 1024) - 1e-3, qPrintable(QString::number(reserved)));
    }

    // At 1 KiB/s each unit waits a minute: the cancel must end the wait, not outlast it.
    // (Kept last: it leaves the shared line reserved far ahead.)
    void cancelEndsTheWait()
    {
        TestEnvironment::writeFile(m_local + QStringLiteral("/lento"), pattern(4 * SFTPClient::chunkSize));
        UserDefaults::shared().setInt(TransferSettings::maxKBpsKey, 1);
        // A client of its own, because a cancelled one stays cancelled and m_client is shared.
        auto client = open(m_server);
        std::promise<void> started;
        bool once = false;
        std::thread canceller([&, future = started.get_future()]() mutable {
            future.wait();
            client->cancel();
        });
        bool cancelled = false;
        try {
            client->upload(
                m_local + QStringLiteral("/lento"), m_remote + QStringLiteral("/lento"), QString(),
                [&](const TransferProgress& p) {
                    // A promise accepts one value only; a second set_value would throw.
                    if (p.done > 0 && !once) {
                        once = true;
                        started.set_value();
                    }
                },
                RemoteClient::WriteMode::replace);
        } catch (const RemoteCancelError&) {
            cancelled = true;
        }
        // If the upload ended before any unit was reported, the canceller is still waiting and the
        // join would hang.
        if (!once)
            started.set_value();
        // Joined before the checks, which return on failure: destroying a joinable thread would
        // terminate the program.
        canceller.join();
        QVERIFY(cancelled);
        QCOMPARE(names(m_remote), QStringList());
        client->close();
    }
};

BRIVEL_TEST_MAIN(TestSftpThrottle)
#include "tst_sftpthrottle.moc"
