#include "TestEnvironment.h"

#include "app/FirstListing.h"
#include "core/files/FileBrowserModel.h"
#include "core/files/RoutingFileSystemProvider.h"
#include "core/workspace/TabState.h"
#include "core/workspace/WorkspaceModel.h"
#include "views/shell/MainWindow.h"
#include "views/shell/WindowRouter.h"

#include <QPointer>
#include <QSemaphore>
#include <QThreadPool>

namespace
{
// A server whose listings wait until the test lets them go: the pane's first listing is
// still under way whatever the window does meanwhile.
class HeldServer final : public FileSystemProvider
{
public:
    mutable QSemaphore gate;
    QList<FileItem> list(const QUrl&, bool) const override
    {
        gate.acquire();
        return {};
    }
    bool exists(const QUrl&) const override { return true; }
    void createDirectory(const QUrl&) const override { }
    void rename(const QUrl&, const QUrl&) const override { }
    void trash(const QUrl&) const override { }
};

const QUrl heldFolder("sftp://anna@server.example:22/lenta");
} // namespace

// The run's start-up work waits for the first window's listing, and starts even when that
// window or its tab is closed before the listing ends.
class FirstListingTest : public QObject
{
    Q_OBJECT
    std::shared_ptr<HeldServer> m_server;

private slots:
    void init()
    {
        m_server = std::make_shared<HeldServer>();
        RoutingFileSystemProvider::setRemoteProvider(m_server);
        qputenv("BRIVEL_START_FOLDER", TestEnvironment::makeTempDir(QStringLiteral("start")).toUtf8());
    }
    void cleanup()
    {
        m_server->gate.release(100);
        QVERIFY(FileBrowserModel::waitForListings());
        RoutingFileSystemProvider::setRemoteProvider(nullptr);
    }

    void startsWhenListed()
    {
        MainWindow* window = WindowRouter::shared().openMainWindow();
        window->workspace()->activePane()->navigate(heldFolder);
        bool ran = false;
        FirstListing::then(window, [&ran] { ran = true; });
        QCoreApplication::processEvents();
        QVERIFY(!ran); // not while the listing is held
        m_server->gate.release();
        QTRY_VERIFY(ran);
        QVERIFY(!window->workspace()->activePane()->isLoading());
        delete window;
    }

    void startsWhenClosedFirst_data()
    {
        QTest::addColumn<bool>("wholeWindow");
        QTest::newRow("window closed") << true;
        QTest::newRow("first tab closed") << false;
    }
    void startsWhenClosedFirst()
    {
        QFETCH(bool, wholeWindow);
        QPointer<MainWindow> window = WindowRouter::shared().openMainWindow();
        WorkspaceModel* workspace = window->workspace();
        QPointer<FileBrowserModel> pane = workspace->activePane();
        pane->navigate(heldFolder);
        QVERIFY(pane->isLoading());
        bool ran = false;
        FirstListing::then(window, [&ran] { ran = true; });
        if (wholeWindow) {
            window->close(); // deletes itself on close
        } else {
            const QUuid first = workspace->currentTab()->id();
            workspace->newTab(QUrl::fromLocalFile(TestEnvironment::makeTempDir(QStringLiteral("other"))));
            QVERIFY(!workspace->close(first));
        }
        QTRY_VERIFY(!pane);
        QTRY_VERIFY(ran);
        delete window;
    }
};

BRIVEL_TEST_WIDGETS_MAIN(FirstListingTest)
#include "tst_firstlisting.moc"
