/*
 * Checks the queue that holds incoming URLs until a window registers a callback for them. Each
 * test delivers URLs to a local inbox around calls to takeOver and release, then reads the
 * callback's effects and pending() at once. No event loop runs in between, so the hand-over has to
 * be synchronous.
 */
#include "TestEnvironment.h"

#include "core/workspace/ExternalURLInbox.h"

#include <memory>

class InboxTest : public QObject
{
    Q_OBJECT
private slots:
    void waitsThenHandsOverInOrder()
    {
        ExternalURLInbox inbox;
        QSignalSpy waiting(&inbox, &ExternalURLInbox::waitingForHandler);
        inbox.deliver(QUrl(QStringLiteral("brivel://mount?id=1")));
        inbox.deliver(QUrl(QStringLiteral("brivel://mount?id=2")));
        // Nobody has taken over yet, so each delivery signals on its own; one signal for the whole
        // backlog would fail here.
        QCOMPARE(waiting.count(), 2);
        QObject window;
        QStringList got;
        inbox.takeOver(&window, [&](const QUrl& u) { got << u.query(); });
        QCOMPARE(got, (QStringList { QStringLiteral("id=1"), QStringLiteral("id=2") }));
        QVERIFY(inbox.pending().isEmpty());
        inbox.deliver(QUrl(QStringLiteral("brivel://mount?id=3")));
        QCOMPARE(got.size(), 3);
    }

    void lastWindowShownTakesEveryUrl()
    {
        ExternalURLInbox inbox;
        QObject first, second;
        int a = 0, b = 0;
        inbox.takeOver(&first, [&](const QUrl&) { ++a; });
        inbox.takeOver(&second, [&](const QUrl&) { ++b; });
        inbox.deliver(QUrl(QStringLiteral("brivel://mount?id=1")));
        QCOMPARE(a, 0);
        QCOMPARE(b, 1);
        // Releasing by a window that does not hold the inbox changes nothing.
        inbox.release(&first);
        inbox.deliver(QUrl(QStringLiteral("brivel://mount?id=2")));
        QCOMPARE(b, 2);
    }

    void urlsOutliveTheWindowThatTookThem()
    {
        ExternalURLInbox inbox;
        int handled = 0;
        {
            // The test owns the window and the inbox gets a bare pointer, so leaving the block
            // destroys a handler still registered. The next URL must be queued, not passed to its
            // callback.
            auto window = std::make_unique<QObject>();
            inbox.takeOver(window.get(), [&](const QUrl&) { ++handled; });
        } // closed without releasing
        inbox.deliver(QUrl(QStringLiteral("brivel://mount?id=1")));
        QCOMPARE(handled, 0);
        QCOMPARE(inbox.pending().size(), 1);
        QObject next;
        inbox.takeOver(&next, [&](const QUrl&) { ++handled; });
        QCOMPARE(handled, 1);

        inbox.release(&next);
        inbox.deliver(QUrl(QStringLiteral("brivel://mount?id=2")));
        QCOMPARE(handled, 1);
        QCOMPARE(inbox.pending().size(), 1);
    }
};

BRIVEL_TEST_MAIN(InboxTest)
#include "tst_inbox.moc"
