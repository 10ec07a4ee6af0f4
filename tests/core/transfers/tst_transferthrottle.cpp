#include "TestEnvironment.h"

#include "core/transfers/JobControl.h"
#include "core/transfers/TransferSettings.h"
#include "core/transfers/TransferThrottle.h"
#include "platform/UserDefaults.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono;

class TransferThrottleTest : public QObject
{
    Q_OBJECT
private slots:
    void init() { UserDefaults::shared().remove(TransferSettings::maxKBpsKey); }

    void reservationsQueueUp()
    {
        // Three 1 MiB blocks at 1024 KiB/s asked at once wait 0, 1 and 2 s: each waits for
        // the start of its own slot.
        TransferThrottle throttle;
        const double a = throttle.delay(1 << 20, 1024);
        const double b = throttle.delay(1 << 20, 1024);
        const double c = throttle.delay(1 << 20, 1024);
        QCOMPARE(a, 0.0);
        QVERIFY2(b > 0.95 && b <= 1.0, qPrintable(QString::number(b)));
        QVERIFY2(c > 1.95 && c <= 2.0, qPrintable(QString::number(c)));
        // The line is now booked about 3 s ahead.
        const double ahead = duration<double>(throttle.nextFree() - steady_clock::now()).count();
        QVERIFY(ahead > 2.9 && ahead <= 3.0);
    }

    void rates_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("kbps");
        QTest::addColumn<double>("slot");
        QTest::newRow("1 MiB at 10 MiB/s") << qint64(1 << 20) << qint64(10240) << 0.1;
        QTest::newRow("64 KiB at 256 KiB/s") << qint64(65536) << qint64(256) << 0.25;
        QTest::newRow("1 byte at 1 KiB/s") << qint64(1) << qint64(1) << 1.0 / 1024;
        QTest::newRow("5 GiB at 50 MiB/s") << (qint64(5) << 30) << qint64(51200) << 102.4;
    }
    void rates()
    {
        QFETCH(qint64, bytes);
        QFETCH(qint64, kbps);
        QFETCH(double, slot);
        TransferThrottle throttle;
        QCOMPARE(throttle.delay(bytes, kbps), 0.0);
        const double next = throttle.delay(1, kbps);
        QVERIFY2(qAbs(next - slot) < 0.01 + slot * 1e-6, qPrintable(QString::number(next)));
    }

    void idleLineGivesNoCredit()
    {
        TransferThrottle throttle;
        const auto created = throttle.nextFree();
        // Nothing is reserved while no limit is set, nor for an empty block.
        throttle.waitAsync(1 << 20);
        QCOMPARE(throttle.nextFree(), created);
        QCOMPARE(throttle.delay(0, 1024), 0.0);
        QCOMPARE(throttle.delay(-5, 1024), 0.0);
        QCOMPARE(throttle.nextFree(), created);
        // A limit set later: the past slot end is replaced by now, nothing is owed.
        const auto before = steady_clock::now();
        QCOMPARE(throttle.delay(1024, 1), 0.0);
        QVERIFY(throttle.nextFree() >= before + milliseconds(999));
    }

    void negativeLimitIsNoLimit()
    {
        UserDefaults::shared().setInt(TransferSettings::maxKBpsKey, -10);
        QCOMPARE(TransferSettings::maxKBps(), 0);
        UserDefaults::shared().setString(TransferSettings::maxKBpsKey, QStringLiteral("100"));
        QCOMPARE(TransferSettings::maxKBps(), 0);
        UserDefaults::shared().setInt(TransferSettings::maxKBpsKey, 300);
        QCOMPARE(TransferSettings::maxKBps(), 300);
    }

    void slicedWaitSeesCancelAndPause_data()
    {
        QTest::addColumn<bool>("pause");
        QTest::newRow("cancel") << false;
        QTest::newRow("pause") << true;
    }
    void slicedWaitSeesCancelAndPause()
    {
        // A wait booked for an hour ends as soon as the job is cancelled or paused.
        QFETCH(bool, pause);
        UserDefaults::shared().setInt(TransferSettings::maxKBpsKey, 1);
        TransferThrottle& throttle = TransferThrottle::shared();
        JobControl control;
        throttle.delay(3600 * 1024, 1); // book the line for an hour
        std::atomic<int> result { -1 };
        std::thread waiter([&] { result = throttle.waitAsync(1024, control) ? 1 : 0; });
        // Whether the waiter is already inside its wait or not yet, it must end.
        if (pause)
            control.setPaused(true);
        else
            control.setCancelled(true);
        QTRY_COMPARE_WITH_TIMEOUT(result.load(), 0, 5000);
        waiter.join();
        // Already cancelled: returns at once without waiting.
        JobControl gone;
        gone.setCancelled(true);
        QCOMPARE(throttle.waitAsync(1024, gone), false);
    }

    void sharedLineAcrossThreads()
    {
        // Eight threads reserving 100 blocks each book exactly the sum of their blocks.
        TransferThrottle throttle;
        throttle.delay(1, 1 << 30); // start the line now
        const auto start = throttle.nextFree();
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 100; ++i)
                    throttle.delay(1024, 1024); // 1/1024 s each
            });
        for (auto& t : threads)
            t.join();
        const double booked = duration<double>(throttle.nextFree() - start).count();
        QVERIFY2(booked >= 800.0 / 1024 - 1e-6, qPrintable(QString::number(booked)));
        QVERIFY2(booked < 800.0 / 1024 + 0.5, qPrintable(QString::number(booked)));
    }
};

BRIVEL_TEST_MAIN(TransferThrottleTest)
#include "tst_transferthrottle.moc"
