#include "TestEnvironment.h"

#include "core/workspace/ConnectionErrorState.h"
#include "core/workspace/ExternalURLInbox.h"
#include "core/workspace/WorkspaceModel.h"
#include "views/shell/ContentView.h"
#include "views/shell/MainWindow.h"
#include "views/shell/WindowRouter.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QThreadPool>

// Windows opened by id, and the hand-over of external URLs between main windows.
class RouterTest : public QObject
{
    Q_OBJECT

    static int made;

private slots:
    void initTestCase()
    {
        qputenv("BRIVEL_START_FOLDER", TestEnvironment::makeTempDir().toUtf8());
        WindowRouter& router = WindowRouter::shared();
        router.registerScene(QStringLiteral("single"),
            { QStringLiteral("Uno"), QSize(400, 300),
                [](const QVariant&) -> QWidget* {
                    ++made;
                    return new QLabel;
                },
                true });
        router.registerScene(QStringLiteral("perValue"),
            { QStringLiteral("Info"), QSize(380, 640),
                [](const QVariant& v) -> QWidget* {
                    ++made;
                    return new QLabel(v.toUrl().toString());
                },
                false });
        router.watchInbox();
    }
    void cleanup() { QThreadPool::globalInstance()->waitForDone(); }

    void singleAndValueWindows()
    {
        WindowRouter& router = WindowRouter::shared();
        made = 0;
        QWidget* a = router.open(QStringLiteral("single"));
        QCOMPARE(router.open(QStringLiteral("single")), a);
        QCOMPARE(a->windowTitle(), QStringLiteral("Uno"));
        QCOMPARE(a->size(), QSize(400, 300));
        const QUrl f1 = QUrl::fromLocalFile(QStringLiteral("/tmp/a")), f2 = QUrl::fromLocalFile(QStringLiteral("/tmp/b"));
        QWidget* i1 = router.open(QStringLiteral("perValue"), f1);
        QWidget* i2 = router.open(QStringLiteral("perValue"), f2);
        QVERIFY(i1 != i2);
        QCOMPARE(router.open(QStringLiteral("perValue"), f1), i1);
        QCOMPARE(made, 3);
        QVERIFY(!router.open(QStringLiteral("nobody-registered")));
        // A closed single window opens afresh.
        QPointer<QWidget> closed(a);
        a->close();
        QTRY_VERIFY(!closed);
        QVERIFY(router.open(QStringLiteral("single")));
        QCOMPARE(made, 4);
        i1->close();
        i2->close();
    }

    void externalUrlsFollowTheWindows()
    {
        WindowRouter& router = WindowRouter::shared();
        const QUrl link(QStringLiteral("brivel://mount?id=6f9619ff-8b86-d011-b42d-00c04fc964ff"));
        MainWindow* first = router.openMainWindow();
        MainWindow* second = router.openMainWindow();
        ConnectionErrorState::shared().setLastError(std::nullopt);
        QSignalSpy toFirst(first->workspace(), &WorkspaceModel::connectionError);
        QSignalSpy toSecond(second->workspace(), &WorkspaceModel::connectionError);
        first->activateWindow();
        // The window shown last takes every link, even while the first one is key.
        ExternalURLInbox::shared().deliver(link);
        QCOMPARE(toSecond.count(), 1);
        QCOMPARE(toFirst.count(), 0);
        // When it closes, the other window takes over.
        second->close();
        ExternalURLInbox::shared().deliver(link);
        QCOMPARE(toFirst.count(), 1);
        // With no window left, a link opens a new one, which handles it.
        first->close();
        QTRY_VERIFY(router.mainWindows().isEmpty());
        ExternalURLInbox::shared().deliver(link);
        QTRY_COMPARE(router.mainWindows().size(), 1);
        QVERIFY(ExternalURLInbox::shared().pending().isEmpty());
        delete router.mainWindows().first();
    }

    void connectionAlertInEveryWindow()
    {
        ConnectionErrorState::shared().setLastError(std::nullopt);
        WindowRouter& router = WindowRouter::shared();
        MainWindow* first = router.openMainWindow();
        MainWindow* second = router.openMainWindow();
        // A link to a connection that no longer exists: every main window says so, with
        // the text shown as it is.
        second->workspace()->handleExternal(QUrl(QStringLiteral("brivel://mount?id=6f9619ff-8b86-d011-b42d-00c04fc964ff")));
        QVERIFY(ConnectionErrorState::shared().lastError());
        for (MainWindow* w : { first, second }) {
            QMessageBox* box = w->content()->connectionAlert();
            QVERIFY(box);
            QTRY_VERIFY(box->isVisible());
            QCOMPARE(box->windowTitle(), QStringLiteral("Connessione di rete"));
            QCOMPARE(box->text(), WorkspaceModel::missingConnectionText());
            QCOMPARE(box->textFormat(), Qt::PlainText);
        }
        // A window opened while the text is set shows it too.
        MainWindow* third = router.openMainWindow();
        QTRY_VERIFY(third->content()->connectionAlert() && third->content()->connectionAlert()->isVisible());
        // "OK" in one window closes the alert in all of them and clears the text.
        QPointer<QMessageBox> other(second->content()->connectionAlert());
        QTest::mouseClick(first->content()->connectionAlert()->buttons().first(), Qt::LeftButton);
        QVERIFY(!ConnectionErrorState::shared().lastError());
        QVERIFY(!second->content()->connectionAlert() && !third->content()->connectionAlert());
        QTRY_VERIFY(!other);
        delete first;
        delete second;
        delete third;
    }
};

int RouterTest::made = 0;

BRIVEL_TEST_WIDGETS_MAIN(RouterTest)
#include "tst_router.moc"
