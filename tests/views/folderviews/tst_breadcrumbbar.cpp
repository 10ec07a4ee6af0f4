#include "TestEnvironment.h"
#include "core/base/VolumeNames.h"
#include "core/files/FileBrowserModel.h"
#include "core/shares/NetworkShareStore.h"
#include "views/folderviews/BreadcrumbBar.h"
#include "views/folderviews/BreadcrumbPath.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

class TestBreadcrumbBar : public QObject
{
    Q_OBJECT

    QString m_dir;

    void waitListed(FileBrowserModel& model) { QTRY_VERIFY(!model.isLoading()); }

private slots:
    void initTestCase()
    {
        m_dir = TestEnvironment::makeTempDir(QStringLiteral("crumbs"));
        for (const char* d : { "Projects/inner", "Proposals", "Music", ".secret", "R&D <b>x", "empty" })
            QDir(m_dir).mkpath(QString::fromUtf8(d));
        TestEnvironment::writeFile(m_dir + QStringLiteral("/Pfile.txt"), "x");
        // Servers and shares are named by their saved connections, as in the program.
        NetworkShareStore::installWorkspaceHooks();
    }

    void components_data()
    {
        QTest::addColumn<QUrl>("folder");
        QTest::addColumn<QUrl>("stop");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("root") << QUrl::fromLocalFile("/") << QUrl() << QStringList { "file:///" };
        QTest::newRow("local") << QUrl::fromLocalFile("/home/u/Doc") << QUrl()
                               << QStringList { "file:///", "file:///home", "file:///home/u", "file:///home/u/Doc" };
        QTest::newRow("inside an archive") << QUrl::fromLocalFile("/cache/x/root/a") << QUrl::fromLocalFile("/cache/x/root")
                                           << QStringList { "file:///cache/x/root", "file:///cache/x/root/a" };
        QTest::newRow("remote") << QUrl("sftp://ann@host:2222/srv/data") << QUrl()
                                << QStringList { "sftp://ann@host:2222/", "sftp://ann@host:2222/srv",
                                       "sftp://ann@host:2222/srv/data" };
        // A folder whose name is not UTF-8 (Latin-1 "Caffè") keeps its byte in each crumb.
        QTest::newRow("local, not UTF-8") << QUrl("file:///home/Caff%E8/x") << QUrl()
                                          << QStringList { "file:///", "file:///home", "file:///home/Caff%E8",
                                                 "file:///home/Caff%E8/x" };
        QTest::newRow("remote, not UTF-8") << QUrl("sftp://ann@host:22/Caff%E8/x") << QUrl()
                                           << QStringList { "sftp://ann@host:22/", "sftp://ann@host:22/Caff%E8",
                                                  "sftp://ann@host:22/Caff%E8/x" };
    }

    void components()
    {
        QFETCH(QUrl, folder);
        QFETCH(QUrl, stop);
        QFETCH(QStringList, expected);
        QStringList got;
        for (const QUrl& url : BreadcrumbPath::components(folder, stop.isValid() ? std::optional<QUrl>(stop) : std::nullopt))
            got << url.toString();
        QCOMPARE(got, expected);
    }

    void resolve_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QUrl>("pane");
        QTest::addColumn<QUrl>("expected");
        const QUrl local = QUrl::fromLocalFile("/data/work");
        const QUrl remote("sftp://ann@host:22/home/ann");
        QTest::newRow("absolute") << "/etc" << local << QUrl::fromLocalFile("/etc");
        QTest::newRow("relative to the pane, not the process") << "sub/dir" << local << QUrl::fromLocalFile("/data/work/sub/dir");
        QTest::newRow("dots") << "../other/./x" << local << QUrl::fromLocalFile("/data/other/x");
        QTest::newRow("home") << "~/Doc" << local << QUrl::fromLocalFile(QDir::homePath() + "/Doc");
        // A server folder is typed as its full location: an absolute path is this computer's.
        QTest::newRow("absolute path in a server pane is local") << "/etc" << remote << QUrl::fromLocalFile("/etc");
        QTest::newRow("home in a server pane is local") << "~/Doc" << remote << QUrl::fromLocalFile(QDir::homePath() + "/Doc");
        QTest::newRow("full location") << "sftp://ann@host:22/etc" << remote << QUrl("sftp://ann@host:22/etc");
        QTest::newRow("full location from a local pane")
            << "sftp://ann@host:22/srv/../etc" << local << QUrl("sftp://ann@host:22/etc");
        QTest::newRow("the pane's server by its host alone") << "sftp://host/tmp" << remote << QUrl("sftp://ann@host:22/tmp");
        QTest::newRow("another server") << "davs://bob@nas:8443/dati" << remote << QUrl("davs://bob@nas:8443/dati");
        QTest::newRow("names as they are") << "sftp://ann@host:22/a #1/50%?" << remote << [] {
            QUrl u("sftp://ann@host:22");
            u.setPath("/a #1/50%?", QUrl::DecodedMode);
            return u;
        }();
        QTest::newRow("file location") << "file:///srv/x/.." << remote << QUrl::fromLocalFile("/srv");
        QTest::newRow("remote relative") << "docs" << remote << QUrl("sftp://ann@host:22/home/ann/docs");
        QTest::newRow("remote never above its root") << "../../../x" << remote << QUrl("sftp://ann@host:22/x");
        QTest::newRow("not a location") << "http://example.com/x" << local
                                        << QUrl::fromLocalFile("/data/work/http:/example.com/x");
    }

    void resolve()
    {
        QFETCH(QString, typed);
        QFETCH(QUrl, pane);
        QFETCH(QUrl, expected);
        QCOMPARE(BreadcrumbPath::resolve(typed, pane), expected);
    }

    // What the field starts from reads back as the same folder.
    void fieldTextRoundTrips_data()
    {
        QTest::addColumn<QUrl>("folder");
        QTest::addColumn<QString>("text");
        QTest::newRow("local") << QUrl::fromLocalFile("/data/work") << "/data/work";
        QTest::newRow("server") << QUrl("sftp://ann@host:2222/home/ann") << "sftp://ann@host:2222/home/ann";
        QTest::newRow("server root") << QUrl("ftp://ann@host:21") << "ftp://ann@host:21/";
        QTest::newRow("no password shown") << QUrl("ftp://ann:segreta@host:21/x") << "ftp://ann@host:21/x";
        QUrl odd("sftp://ann@host:22");
        odd.setPath("/a #1/50%?", QUrl::DecodedMode);
        QTest::newRow("names with # % ?") << odd << "sftp://ann@host:22/a #1/50%?";
    }
    void fieldTextRoundTrips()
    {
        QFETCH(QUrl, folder);
        QFETCH(QString, text);
        QCOMPARE(BreadcrumbPath::fieldText(folder), text);
        QUrl back = folder;
        back.setPassword(QString());
        if (back.path().isEmpty())
            back.setPath(QStringLiteral("/"));
        QCOMPARE(BreadcrumbPath::resolve(text, folder), back);
    }

    void complete_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("candidates");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("suggestions");
        QTest::addColumn<bool>("beep");
        const QStringList pro { "Proposals", "Projects" };
        QTest::newRow("common prefix longer") << "/x/p" << pro << "/x/Pro" << QStringList { "Projects", "Proposals" } << false;
        QTest::newRow("common prefix not longer")
            << "/x/pro" << pro << "/x/pro" << QStringList { "Projects", "Proposals" } << false;
        QTest::newRow("one match keeps the tilde")
            << "~/Do" << QStringList { "Documents", "Music" } << "~/Documents/" << QStringList {} << false;
        QTest::newRow("accents ignored") << "/x/ela" << QStringList { "Élan" } << "/x/Élan/" << QStringList {} << false;
        QTest::newRow("trailing slash, several") << "/x/" << pro << "/x/Pro" << QStringList { "Projects", "Proposals" } << false;
        QTest::newRow("no match") << "/x/q" << pro << "/x/q" << QStringList {} << true;
    }

    void complete()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, candidates);
        QFETCH(QString, expected);
        QFETCH(QStringList, suggestions);
        QFETCH(bool, beep);
        const auto result = BreadcrumbPath::complete(text, candidates);
        QCOMPARE(result.text, expected);
        QCOMPARE(result.suggestions, suggestions);
        QCOMPARE(result.beep, beep);
    }

    void crumbsAndSubfolderMenus()
    {
        FileBrowserModel model(QUrl::fromLocalFile(m_dir));
        waitListed(model);
        BreadcrumbBar bar(&model);
        const int depth = int(BreadcrumbPath::components(QUrl::fromLocalFile(m_dir)).size());
        QCOMPARE(bar.crumbs().size(), depth);
        QCOMPARE(bar.crumbs().last()->text(), QDir(m_dir).dirName());
        QMenu* menu = bar.subfolderMenu(depth - 1);
        QSignalSpy applied(&bar, &BreadcrumbBar::listingApplied);
        emit menu->aboutToShow();
        QVERIFY(applied.wait());
        QStringList titles;
        for (QAction* a : menu->actions())
            titles << a->text();
        // Names are shown literally: "&" is no mnemonic, markup is text; hidden ones stay out.
        QCOMPARE(titles, (QStringList { "empty", "Music", "Projects", "Proposals", "R&&D <b>x" }));
        menu->actions().at(2)->trigger();
        QTRY_COMPARE(model.currentURL(), QUrl::fromLocalFile(m_dir + "/Projects"));
        QCOMPARE(bar.crumbs().size(), depth + 1);

        // A folder without subfolders says so.
        model.navigate(QUrl::fromLocalFile(m_dir + "/empty"), true);
        QMenu* emptyMenu = bar.subfolderMenu(bar.crumbs().size() - 1);
        emit emptyMenu->aboutToShow();
        QVERIFY(applied.wait());
        QCOMPARE(emptyMenu->actions().size(), 1);
        QCOMPARE(emptyMenu->actions().first()->text(), QStringLiteral("Nessuna sottocartella"));
        QVERIFY(!emptyMenu->actions().first()->isEnabled());
    }

    void editingAndCompletion()
    {
        FileBrowserModel model(QUrl::fromLocalFile(m_dir));
        waitListed(model);
        QWidget window;
        auto* bar = new BreadcrumbBar(&model, &window);
        bar->setGeometry(0, 0, 500, 26);
        window.resize(500, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy applied(bar, &BreadcrumbBar::listingApplied);

        // A click beside the crumbs starts editing with the folder's path.
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() - 5, 10));
        QVERIFY(bar->isEditing());
        QCOMPARE(bar->text(), m_dir);
        BreadcrumbField* field = bar->field();
        QTRY_VERIFY(field->hasFocus());

        field->setText(m_dir + "/p");
        QTest::keyClick(field, Qt::Key_Tab);
        QVERIFY(applied.wait());
        QCOMPARE(bar->text(), m_dir + "/Pro");
        QCOMPARE(bar->suggestions(), (QStringList { "Projects", "Proposals" }));
        QVERIFY(bar->suggestionList()->isVisible());
        QCOMPARE(bar->suggestionList()->height(), 24 * 2 + 4);
        QVERIFY(field->hasFocus()); // Tab stays in the field

        // Choosing a suggestion replaces the partial name.
        QList<QPushButton*> rows = bar->suggestionList()->findChildren<QPushButton*>();
        QPushButton* proposals = nullptr;
        for (QPushButton* b : rows)
            if (b->text() == QLatin1String("Proposals"))
                proposals = b;
        QVERIFY(proposals);
        proposals->click();
        QCOMPARE(bar->text(), m_dir + "/Proposals/");
        QVERIFY(bar->suggestions().isEmpty());

        // Typing closes the list; Escape with a list only closes it, then leaves editing.
        field->setText(m_dir + "/");
        QTest::keyClick(field, Qt::Key_Tab);
        QVERIFY(applied.wait());
        QCOMPARE(bar->suggestions().size(), 5);
        QTest::keyClick(field, Qt::Key_E);
        QVERIFY(bar->suggestions().isEmpty());
        QTest::keyClick(field, Qt::Key_Tab);
        QVERIFY(applied.wait());
        QCOMPARE(bar->text(), m_dir + "/empty/");
        field->setText(m_dir + "/.s");
        QTest::keyClick(field, Qt::Key_Tab); // hidden folders complete when asked for with a dot
        QVERIFY(applied.wait());
        QCOMPARE(bar->text(), m_dir + "/.secret/");
        field->setText(m_dir + "/P");
        QTest::keyClick(field, Qt::Key_Tab);
        QVERIFY(applied.wait());
        QTest::keyClick(field, Qt::Key_Escape);
        QVERIFY(bar->isEditing());
        QVERIFY(bar->suggestions().isEmpty());
        QTest::keyClick(field, Qt::Key_Escape);
        QVERIFY(!bar->isEditing());
        QCOMPARE(model.currentURL(), QUrl::fromLocalFile(m_dir));

        // Return opens a relative path inside the pane's folder.
        bar->startEditing();
        field->setText(QStringLiteral("Projects/inner"));
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(!bar->isEditing());
        QTRY_COMPARE(model.currentURL(), QUrl::fromLocalFile(m_dir + "/Projects/inner"));
        // A path that is no folder leaves the pane where it is, with its error.
        bar->startEditing();
        field->setText(m_dir + "/nowhere");
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(!bar->isEditing());
        QCOMPARE(model.currentURL(), QUrl::fromLocalFile(m_dir + "/Projects/inner"));
        QVERIFY(model.errorMessage().contains(QStringLiteral("non esiste o non è una cartella")));
    }

    // A server pane's field shows its full location, all selected; a location opens on
    // its server, a typed local path opens this computer's folder.
    void remotePaneShowsItsLocation()
    {
        const QUrl start("sftp://ann@127.0.0.1:1/home/ann");
        FileBrowserModel model(start);
        BreadcrumbBar bar(&model);
        QCOMPARE(bar.crumbs().size(), 3);
        QCOMPARE(bar.crumbs().first()->text(), QStringLiteral("ann@127.0.0.1:1"));
        bar.startEditing();
        QCOMPARE(bar.text(), QStringLiteral("sftp://ann@127.0.0.1:1/home/ann"));
        QCOMPARE(bar.field()->selectedText(), bar.text());
        bar.field()->setText(QStringLiteral("sftp://ann@127.0.0.1:1/etc"));
        QTest::keyClick(bar.field(), Qt::Key_Return);
        QCOMPARE(model.currentURL(), QUrl("sftp://ann@127.0.0.1:1/etc"));
        // Completion asks the server in the background; without a session nothing matches.
        bar.startEditing();
        bar.field()->setText(QStringLiteral("sftp://ann@127.0.0.1:1/e"));
        QSignalSpy applied(&bar, &BreadcrumbBar::listingApplied);
        QTest::keyClick(bar.field(), Qt::Key_Tab);
        QVERIFY(bar.isEditing()); // the window is not held up while the listing runs
        QVERIFY(applied.wait());
        QCOMPARE(bar.text(), QStringLiteral("sftp://ann@127.0.0.1:1/e"));
        // A local path typed over the location opens the local folder.
        bar.field()->selectAll();
        QTest::keyClicks(bar.field(), m_dir);
        QTest::keyClick(bar.field(), Qt::Key_Return);
        QCOMPARE(model.currentURL(), QUrl::fromLocalFile(m_dir));
    }

    // A server pane's first crumb names the connection, so that two servers on one host,
    // or two accounts on one server, never read the same.
    void serverCrumbNamesTheConnection_data()
    {
        QTest::addColumn<QUrl>("folder");
        QTest::addColumn<QString>("first");
        // clang-format off
        QTest::newRow("default port") << QUrl("sftp://anna@127.0.0.1/home/anna") << "anna@127.0.0.1:22";
        QTest::newRow("another port") << QUrl("sftp://anna@127.0.0.1:2222/home/anna") << "anna@127.0.0.1:2222";
        QTest::newRow("another account") << QUrl("sftp://bruno@127.0.0.1:2222/") << "bruno@127.0.0.1:2222";
        QTest::newRow("no user") << QUrl("ftp://127.0.0.1:2121/pub") << "127.0.0.1:2121";
        QTest::newRow("address with colons") << QUrl("sftp://anna@[::1]:2222/") << "anna@[::1]:2222";
        QTest::newRow("saved connection") << QUrl("sftp://carla@127.0.0.1:2200/dati/foto") << "NAS di casa";
        QTest::newRow("saved without a name") << QUrl("sftp://dario@127.0.0.1:2201/") << "dario@127.0.0.1:2201";
        QTest::newRow("local root") << QUrl::fromLocalFile("/") << "/";
        // clang-format on
    }
    void serverCrumbNamesTheConnection()
    {
        QFETCH(QUrl, folder);
        QFETCH(QString, first);
        NetworkShare named;
        named.name = QStringLiteral("NAS di casa");
        named.proto = NetworkShare::Proto::sftp;
        named.host = QStringLiteral("127.0.0.1");
        named.port = 2200;
        named.user = QStringLiteral("carla");
        NetworkShare unnamed = named;
        unnamed.id = QUuid::createUuid();
        unnamed.name.clear();
        unnamed.port = 2201;
        unnamed.user = QStringLiteral("dario");
        NetworkShareStore& store = NetworkShareStore::shared();
        const QList<NetworkShare> before = store.shares();
        store.setShares(before + QList<NetworkShare> { named, unnamed });
        FileBrowserModel model(folder);
        BreadcrumbBar bar(&model);
        const QString title = BreadcrumbPath::title(BreadcrumbPath::components(folder).first());
        store.setShares(before);
        QVERIFY(!bar.crumbs().isEmpty());
        QCOMPARE(bar.crumbs().first()->text(), first);
        QCOMPARE(title, first);
    }

    // A share mounted through GVfs lies deep in the system's folders: its crumbs start at
    // the connection's name, as its tab does.
    void shareCrumbsStartAtTheConnection()
    {
        const QString share = m_dir + QStringLiteral("/gvfs/smb-share:server=127.0.0.1,share=prova");
        QVERIFY(QDir().mkpath(share + QStringLiteral("/sotto")));
        const auto before = VolumeNames::lookup();
        VolumeNames::lookup() = [share](const QUrl& folder) -> std::optional<QString> {
            if (QDir::cleanPath(folder.toLocalFile()) == share)
                return QStringLiteral("Condivisione di prova");
            return std::nullopt;
        };
        const QUrl folder = QUrl::fromLocalFile(share + QStringLiteral("/sotto"));
        const QList<QUrl> crumbs = BreadcrumbPath::components(folder);
        FileBrowserModel model(folder);
        BreadcrumbBar bar(&model);
        QStringList texts;
        for (const auto* crumb : bar.crumbs())
            texts << crumb->text();
        VolumeNames::lookup() = before;
        QCOMPARE(crumbs, (QList<QUrl> { QUrl::fromLocalFile(share), folder }));
        QCOMPARE(texts, (QStringList { QStringLiteral("Condivisione di prova"), QStringLiteral("sotto") }));
    }

    void dropOnACrumb()
    {
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("drop"));
        QDir(dir).mkpath(QStringLiteral("in/deeper"));
        TestEnvironment::writeFile(dir + "/a.txt", "a");
        FileBrowserModel model(QUrl::fromLocalFile(dir + "/in/deeper"));
        waitListed(model);
        BreadcrumbBar bar(&model);
        CrumbButton* inCrumb = bar.crumbs().at(bar.crumbs().size() - 2);
        QCOMPARE(inCrumb->folder(), QUrl::fromLocalFile(dir + "/in"));
        QMimeData data;
        data.setUrls({ QUrl::fromLocalFile(dir + "/a.txt") });
        QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::ControlModifier);
        QApplication::sendEvent(inCrumb, &enter);
        QCOMPARE(enter.dropAction(), Qt::CopyAction);
        QDropEvent drop(QPoint(2, 2), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::ControlModifier);
        QApplication::sendEvent(inCrumb, &drop);
        QVERIFY(drop.isAccepted());
        QTRY_VERIFY(QFile::exists(dir + "/in/a.txt"));
        QVERIFY(QFile::exists(dir + "/a.txt")); // Ctrl copies
        // A folder dropped on its own crumb has nothing to do.
        QMimeData self;
        self.setUrls({ QUrl::fromLocalFile(dir + "/in") });
        QDropEvent onItself(QPoint(2, 2), Qt::CopyAction | Qt::MoveAction, &self, Qt::LeftButton, {});
        QApplication::sendEvent(inCrumb, &onItself);
        QVERIFY(!onItself.isAccepted());
    }
};

BRIVEL_TEST_WIDGETS_MAIN(TestBreadcrumbBar)
#include "tst_breadcrumbbar.moc"
