#include "ApacheDavServer.h"
#include "GvfsSession.h"
#include "ProftpdServer.h"
#include "SecretService.h"
#include "SmbdServer.h"
#include "SshdServer.h"
#include "TestEnvironment.h"

#include "core/files/FileBrowserModel.h"
#include "core/remote/SFTPKnownHosts.h"
#include "core/sessions/RemoteConnect.h"
#include "core/sessions/RemotePool.h"
#include "core/shares/NetworkShareStore.h"
#include "core/workspace/ConnectionErrorState.h"
#include "core/workspace/WorkspaceModel.h"
#include "views/folderviews/FileListView.h"
#include "views/folderviews/PaneView.h"
#include "views/shell/ContentView.h"
#include "views/shell/MainWindow.h"
#include "views/shell/TabContent.h"
#include "views/shell/WindowRouter.h"
#include "views/sidebar/SidebarView.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QThreadPool>

using Credentials = NetworkShareStore::UserQuestions::Credentials;

// A click on a saved connection that is not connected, in a real main window, with a
// real server behind each kind of row: the click starts the connection, which rebuilds
// the connection rows under the click, and the window lives on, shows the row connecting
// without cutting the devices' free space, and opens the server's folder.
class SidebarConnectTest : public QObject
{
    Q_OBJECT

    SecretService m_keyring;
    GvfsSession m_gvfs;
    SshdServer m_sftp;
    ProftpdServer m_ftp;
    ApacheDavServer m_dav;
    SmbdServer m_smbd;
    bool m_smb = false;
    QString m_password; // what the sign-in prompt answers
    std::function<void()> m_answer; // the prompt's answer, held until the test gives it

    static QTreeWidgetItem* rowOf(SidebarView* sidebar, const QUuid& id)
    {
        QTreeWidgetItem* connections = sidebar->sectionItem(SidebarView::Section::connections);
        for (int i = 0; i < connections->childCount(); ++i) {
            if (connections->child(i)->data(0, SidebarView::ValueRole).toUuid() == id)
                return connections->child(i);
        }
        return nullptr;
    }

    // The volumes' free space is shown whole and inside the sidebar.
    static bool freeSpaceWhole(SidebarView* sidebar, QString* why)
    {
        for (QLabel* label : sidebar->viewport()->findChildren<QLabel*>(QStringLiteral("freeSpace"))) {
            if (!label->isVisible())
                continue;
            const int right = label->mapTo(sidebar->viewport(), QPoint(label->width(), 0)).x();
            if (label->width() < label->sizeHint().width() || right > sidebar->viewport()->width()) {
                *why = QStringLiteral("«%1»: %2 wide of %3, right edge %4 of %5")
                           .arg(label->text())
                           .arg(label->width())
                           .arg(label->sizeHint().width())
                           .arg(right)
                           .arg(sidebar->viewport()->width());
                return false;
            }
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        // The keyring and GVfs share one private session bus, as on a desktop.
        QVERIFY2(m_keyring.start(), qPrintable(m_keyring.error()));
        if (TestEnvironment::isRoot()) {
            QVERIFY2(m_smbd.start(), qPrintable(m_smbd.error()));
            QVERIFY2(m_gvfs.start(false), qPrintable(m_gvfs.error()));
            m_smb = true;
        }
        QVERIFY2(m_sftp.start(), qPrintable(m_sftp.error()));
        QVERIFY2(m_ftp.start(), qPrintable(m_ftp.error()));
        QVERIFY2(m_dav.start(), qPrintable(m_dav.error()));
        SFTPKnownHosts::accept(m_sftp.host(), m_sftp.port(), 6, m_sftp.hostKeyBlob());

        RemoteConnect::install();
        NetworkShareStore::installWorkspaceHooks();
        SidebarView::install();
        RemoteConnect::Questions& remote = RemoteConnect::questions();
        remote.askSecret
            = [this](const QString&, const QString&, std::function<void(std::optional<RemoteConnect::Answer>)> done) {
                  m_answer = [this, done] { done(RemoteConnect::Answer { m_password, false }); };
              };
        remote.askTrust = [](const QString&, const QString&, std::function<void(bool)> done) { done(true); };
        remote.tell = [](const QString&) {};
        // The SMB share's password is given as it is asked: given later, GVfs's mount
        // fails here with "Invalid argument".
        NetworkShareStore::questions().askPassword = [this](const QString&, const QString&, const Credentials& proposed,
                                                         std::function<void(std::optional<Credentials>)> answer) {
            answer(Credentials { proposed.user, proposed.domain, m_password, false });
        };
        qputenv("BRIVEL_START_FOLDER", QFile::encodeName(TestEnvironment::makeTempDir(QStringLiteral("start"))));
    }

    void cleanupTestCase()
    {
        RemotePool::shared().disconnectAll();
        NetworkShareStore::questions() = {};
        RemoteConnect::questions() = {};
        m_gvfs.stop();
        m_keyring.stop();
    }

    void clickOnAConnection_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char* kind : { "sftp", "ftp", "webdav", "smb" })
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }
    void clickOnAConnection()
    {
        QFETCH(QString, kind);
        NetworkShare share;
        share.name = QStringLiteral("Prova ") + kind;
        share.host = QStringLiteral("127.0.0.1");
        if (kind == QLatin1String("sftp")) {
            share.proto = NetworkShare::Proto::sftp;
            share.port = m_sftp.port();
            share.user = m_sftp.user().name;
            m_password = m_sftp.user().password;
        } else if (kind == QLatin1String("ftp")) {
            share.proto = NetworkShare::Proto::ftp;
            share.ftpSecurity = NetworkShare::FTPSecurity::none;
            share.port = m_ftp.port();
            share.user = m_ftp.user().name;
            m_password = m_ftp.user().password;
        } else if (kind == QLatin1String("webdav")) {
            share.proto = NetworkShare::Proto::webdav;
            share.secure = false;
            share.port = m_dav.httpPort();
            share.user = m_dav.user();
            share.path = QStringLiteral("dav");
            m_password = m_dav.password();
        } else {
            if (!m_smb)
                QSKIP("the SMB test account is made as root");
            share.host = QStringLiteral("127.0.0.1:%1").arg(m_smbd.port());
            share.path = m_smbd.shareName();
            share.user = m_smbd.user().name;
            m_password = m_smbd.user().password;
        }
        NetworkShareStore& store = NetworkShareStore::shared();
        store.save(share);
        m_answer = nullptr;

        MainWindow* window = WindowRouter::shared().openMainWindow();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        auto* sidebar = qobject_cast<SidebarView*>(window->content()->sidebar());
        QVERIFY(sidebar);
        QTreeWidgetItem* row = rowOf(sidebar, share.id);
        QVERIFY(row);
        QVERIFY(!sidebar->itemWidget(row, 1)); // not connected
        const int trailingBefore = sidebar->header()->sectionSize(1);
        sidebar->scrollToItem(row);
        const QPoint at = sidebar->visualItemRect(row).center();
        QSignalSpy removed(sidebar->model(), &QAbstractItemModel::rowsAboutToBeRemoved);
        QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {}, at);

        // The row clicked was deleted while its click was handled; the window lives on.
        const int connections = int(SidebarView::Section::connections);
        QVERIFY(std::any_of(removed.cbegin(), removed.cend(), [connections](const QList<QVariant>& signal) {
            const auto parent = signal.at(0).value<QModelIndex>();
            return parent.row() == connections && !parent.parent().isValid();
        }));
        row = rowOf(sidebar, share.id);
        QVERIFY(row);
        auto* progress = qobject_cast<QProgressBar*>(sidebar->itemWidget(row, 1));
        QVERIFY(progress);
        QCOMPARE(progress->objectName(), QStringLiteral("connecting"));
        // The progress takes no more room than the bar: the names beside keep theirs.
        QVERIFY2(sidebar->header()->sectionSize(1) <= std::max(trailingBefore, progress->maximumWidth()),
            qPrintable(QStringLiteral("%1 after %2").arg(sidebar->header()->sectionSize(1)).arg(trailingBefore)));

        // While the sign-in waits, the devices' free space stays whole beside the progress.
        if (kind != QLatin1String("smb")) {
            QTRY_VERIFY_WITH_TIMEOUT(m_answer, 30000);
            QTRY_VERIFY(progress->isVisible());
            QString why;
            QTRY_VERIFY2(freeSpaceWhole(sidebar, &why), qPrintable(why));
            m_answer();
            m_answer = nullptr;
        }
        FileBrowserModel* pane = window->workspace()->activePane();
        const auto opened = [&] {
            return kind == QLatin1String("smb") ? pane->currentURL().toLocalFile().startsWith(GvfsSession::fuseDir())
                                                : RemoteEndpoint::fromUrl(pane->currentURL()) == share.endpoint();
        };
        QTRY_VERIFY2_WITH_TIMEOUT(
            opened() || ConnectionErrorState::shared().lastError(), qPrintable(pane->currentURL().toString()), 60000);
        QVERIFY2(!ConnectionErrorState::shared().lastError(),
            qPrintable(ConnectionErrorState::shared().lastError().value_or(QString())));
        QTRY_VERIFY(rowOf(sidebar, share.id) && sidebar->itemWidget(rowOf(sidebar, share.id), 1)
            && sidebar->itemWidget(rowOf(sidebar, share.id), 1)->objectName() == QLatin1String("connected"));
        // And the keys went back to the pane, as after any row's click.
        auto* list = static_cast<FileListView*>(window->content()->tabContent()->paneView(0)->fileList());
        QTRY_COMPARE(QApplication::focusWidget(), list->currentPresentation());

        // A listing still reading the share holds it: GVfs would refuse the unmount as busy
        // (and the store ask whether to force it), as it does to the user.
        QTRY_VERIFY_WITH_TIMEOUT(!pane->isLoading(), 30000);
        store.unmount(share);
        QTRY_VERIFY_WITH_TIMEOUT(!store.mountPoint(share), 30000);
        store.remove(share);
        delete window;
        QThreadPool::globalInstance()->waitForDone();
    }
};

BRIVEL_TEST_WIDGETS_MAIN(SidebarConnectTest)
#include "tst_sidebarconnect.moc"
