#include "TestEnvironment.h"

#include "platform/SerialQueue.h"

#include <QtConcurrent>

#include <stdexcept>

class SerialQueueTest : public QObject
{
    Q_OBJECT
private slots:
    void runsInOrderOnOneThread()
    {
        QList<int> seen;
        std::thread::id first;
        bool oneThread = true;
        {
            SerialQueue queue(QStringLiteral("test"));
            for (int i = 0; i < 200; ++i) {
                queue.async([&, i] {
                    if (i == 0)
                        first = std::this_thread::get_id();
                    oneThread = oneThread && first == std::this_thread::get_id();
                    seen.append(i);
                });
            }
        } // the destructor runs what is queued
        QCOMPARE(seen.size(), 200);
        QVERIFY(std::is_sorted(seen.begin(), seen.end()));
        QVERIFY(oneThread);
    }

    void syncReturnsValuesAndRethrows()
    {
        SerialQueue queue;
        // sync must not be called from the GUI thread: call it from a worker, as sessions do.
        const int value = QtConcurrent::run([&queue] { return queue.sync([] { return 42; }); }).result();
        QCOMPARE(value, 42);
        const bool threw = QtConcurrent::run([&queue] {
            try {
                queue.sync([]() -> int { throw std::runtime_error("boom"); });
            } catch (const std::runtime_error&) {
                return true;
            }
            return false;
        }).result();
        QVERIFY(threw);
        // The queue still works after a task threw.
        QCOMPARE(QtConcurrent::run([&queue] { return queue.sync([] { return 7; }); }).result(), 7);
    }
};

BRIVEL_TEST_MAIN(SerialQueueTest)
#include "tst_serialqueue.moc"
