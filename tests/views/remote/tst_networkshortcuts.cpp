/*
 * Exercises desktop shortcuts for network folders end to end, from the menu item that writes one
 * to the pane that opens it. The setup starts an sshd, saves one share and connects to it through
 * process-wide singletons. Both tests rely on that live connection and on the share and folder
 * kept as members, so neither works unless the setup ran first. One test goes from folder to menu
 * action to file and reads the file back; the other goes from file to confirmation box to new tab,
 * then tries a forged link.
 */
#include "SshdServer.h"
#include "TestEnvironment.h"

#include "core/files/FileBrowserModel.h"
#include "core/remote/RemoteKeychain.h"
#include "core/remote/SFTPKnownHosts.h"
#include "core/remote/ShareLink.h"
#include "core/sessions/RemoteConnect.h"
#include "core/sessions/RemotePool.h"
#include "core/shares/NetworkShareStore.h"
#include "core/workspace/ConnectionErrorState.h"
#include "core/workspace/WorkspaceModel.h"
#include "views/remote/NetworkShareViewWiring.h"
#include "views/remote/NetworkShortcutButton.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

namespace
{
// Returns null when no visible box has the name, so one helper serves both to poll for a box and
// to assert that none is up. The visibility check skips boxes already closed but not yet deleted.
QMessageBox* shownBox(const QString& name)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible() && box->objectName() == name)
            return box;
    }
    return nullptr;
}

// Searches the menu's own actions only, not those of submenus.
QAction* item(QMenu& menu)
{
    for (QAction* action : menu.actions()) {
        if (action->objectName() == QLatin1String("networkShortcut"))
            return action;
    }
    return nullptr;
}
} // namespace

// Desktop shortcuts of network folders against a real sshd: the item appears only on the
// folders of a connection, and the file it writes opens that very connection, from a pane,
// once the user has seen which connection it is.
class TestNetworkShortcuts : public QObject
{
    Q_OBJECT
    SshdServer m_sshd;
    NetworkShare m_share;
    QString m_folder;

    // Dereferences the endpoint unchecked, so the share must already be filled in by the setup.
    QUrl serverUrl(const QString& path) const { return m_share.endpoint()->url(path); }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_sshd.start(), qPrintable(m_sshd.error()));
        QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
        m_folder = m_sshd.makeDataDir(QStringLiteral("Progetti"));
        TestEnvironment::writeFile(m_folder + QStringLiteral("/a.txt"), "alfa");
        m_sshd.giveToUser(m_folder);
        RemoteConnect::install();
        NetworkShareViewWiring::install();
        m_share.proto = NetworkShare::Proto::sftp;
        m_share.name = QStringLiteral("Server di prova");
        // QUrl lower-cases host names, so this spelling differs from the one in the URLs the tests
        // compare.
        m_share.host = QStringLiteral("LocalHost");
        m_share.user = m_sshd.user().name;
        m_share.port = m_sshd.port();
        m_share.sftpAuth = AuthMethod::password;
        NetworkShareStore::shared().save(m_share);
        // The host key is recorded before connecting, under the same host and port, so that the
        // server is already known by then.
        SFTPKnownHosts::accept(m_share.host, m_sshd.port(), 6, m_sshd.hostKeyBlob());
        RemoteConfig config;
        config.endpoint = *m_share.endpoint();
        config.secret = m_sshd.user().password;
        // Connects on a worker thread while the polling below keeps the main event loop running.
        // The config is captured by value, so the worker has its own copy. A failure comes back as
        // its message and success as an empty string, which lets the comparison print the reason.
        QFuture<QString> connecting = QtConcurrent::run([config] {
            try {
                RemotePool::shared().connect(config);
            } catch (const AppError& e) {
                return e.message();
            }
            return QString();
        });
        QTRY_VERIFY_WITH_TIMEOUT(connecting.isFinished(), 30000);
        QCOMPARE(connecting.result(), QString());
        QTRY_VERIFY(NetworkShareStore::shared().mountPoint(m_share));
    }

    void cleanupTestCase() { RemotePool::shared().disconnectAll(); }

    // While the server is connected, a local folder and a folder of another server get
    // no item; a folder of the server gets it, and its shortcut names that server's
    // connection and folder.
    void itemOnlyInsideTheConnection()
    {
        WorkspaceModel workspace;
        QMenu menu;
        QVERIFY(!NetworkShortcutButton::addTo(&menu, QUrl::fromLocalFile(QDir::homePath()), &workspace));
        QVERIFY(!NetworkShortcutButton::addTo(&menu, QUrl::fromLocalFile(QStringLiteral("/")), &workspace));
        // Same host and port, different user: a match on the server alone would wrongly offer the
        // item.
        RemoteEndpoint other = *m_share.endpoint();
        other.user = QStringLiteral("qualcun-altro");
        QVERIFY(!NetworkShortcutButton::addTo(&menu, other.url(m_folder), &workspace));
        // The refused calls must also leave the menu untouched; otherwise the item found below
        // could be one of theirs.
        QVERIFY(!item(menu));

        QVERIFY(NetworkShortcutButton::addTo(&menu, serverUrl(m_folder), &workspace));
        QAction* action = item(menu);
        QVERIFY(action);
        action->trigger();
        // Triggering an action returns nothing, so a failed write is looked for in the shared
        // error state.
        QVERIFY2(!ConnectionErrorState::shared().lastError(), qPrintable(*ConnectionErrorState::shared().lastError()));
        const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        const QStringList written = QDir(desktop).entryList({ QStringLiteral("*.inetloc") }, QDir::Files);
        // The name joins the share's name and the folder's last component. Exactly one file must
        // match, which also makes taking the first entry below valid.
        QCOMPARE(written, QStringList { QStringLiteral("Server di prova – Progetti.inetloc") });
        const std::optional<QUrl> link = NetworkShareStore::readShortcut(desktop + QLatin1Char('/') + written.first());
        QVERIFY(link);
        QCOMPARE(ShareLink::id(*link), m_share.id);
        // The link holds the folder without its leading slash: "/srv/Progetti" would be stored as
        // "srv/Progetti".
        QCOMPARE(ShareLink::subpath(*link), m_folder.mid(1));
    }

    // A shortcut file opened in a pane shows which connection it opens; "Connetti" opens
    // the folder in a new tab. A link whose folder would leave the connection is refused.
    void shortcutOpenedFromAPane()
    {
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("scrivania"));
        // Written to a temporary folder, so it does not add to the Desktop listing that the other
        // test compares.
        const QString file = NetworkShareStore::createDesktopShortcut(m_share, m_folder.mid(1), dir);
        WorkspaceModel workspace;
        FileBrowserModel* pane = workspace.activePane();
        const int tabs = workspace.tabs().size();
        pane->open({ QUrl::fromLocalFile(file) });
        QMessageBox* box = nullptr;
        // The inner parentheses hold an assignment, repeated at each poll, so the box found stays
        // available afterwards.
        QTRY_VERIFY((box = shownBox(QStringLiteral("externalLinkConfirmation"))));
        QCOMPARE(box->text(), QStringLiteral("Aprire la connessione «Server di prova»?"));
        QVERIFY2(
            box->informativeText().contains(m_share.url()->toString(QUrl::FullyEncoded)), qPrintable(box->informativeText()));
        QVERIFY(box->informativeText().contains(m_folder.mid(1)));
        // The folder comes from a file: shown literally, never read as markup.
        const auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        QVERIFY(informative);
        QCOMPARE(informative->textFormat(), Qt::PlainText);
        QCOMPARE(workspace.tabs().size(), tabs); // nothing opens before the answer
        QPushButton* connectButton = nullptr;
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == QLatin1String("Connetti"))
                connectButton = qobject_cast<QPushButton*>(b);
        }
        QVERIFY(connectButton);
        connectButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(workspace.tabs().size(), tabs + 1, 30000);
        QCOMPARE(workspace.activePane()->currentURL(), serverUrl(m_folder));
        // The listing is checked only once loading ends; a.txt from the setup keeps it from being
        // empty.
        QTRY_VERIFY_WITH_TIMEOUT(!workspace.activePane()->isLoading(), 30000);
        QVERIFY(!workspace.activePane()->items().isEmpty());

        // A link that climbs out of its connection: refused, saying so, and nothing asked.
        const QString bad = dir + QStringLiteral("/cattivo.inetloc");
        QUrl link = *NetworkShareStore::shortcutURL(m_share, QString());
        // The encoded slashes decode to "../../etc", the text expected in the refusal. The rest of
        // the link is valid, so only this folder can cause it.
        link.setQuery(link.query() + QStringLiteral("&sub=..%2F..%2Fetc"));
        // The link's "&" must become "&amp;" inside XML, or the file would not parse and the
        // folder would never be examined.
        TestEnvironment::writeFile(bad,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>URL</key><string>"
                + link.toString(QUrl::FullyEncoded).toHtmlEscaped().toUtf8() + "</string></dict></plist>\n");
        QSignalSpy errors(&workspace, &WorkspaceModel::connectionError);
        pane->open({ QUrl::fromLocalFile(bad) });
        // Checked without polling: the refusal must be reported before open() returns.
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().toString(), WorkspaceModel::refusedSubpathText(QStringLiteral("../../etc")));
        QVERIFY(!shownBox(QStringLiteral("externalLinkConfirmation")));
        QCOMPARE(workspace.tabs().size(), tabs + 1);
    }
};

BRIVEL_TEST_WIDGETS_MAIN(TestNetworkShortcuts)
#include "tst_networkshortcuts.moc"
