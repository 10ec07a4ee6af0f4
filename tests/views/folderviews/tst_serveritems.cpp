#include "../../integration/sessions/SessionFixture.h"
#include "SshdServer.h"
#include "TestEnvironment.h"

#include "core/files/FileBrowserModel.h"
#include "core/info/FileInfoModel.h"
#include "core/search/PaneSearch.h"
#include "core/sessions/RemotePool.h"
#include "core/sessions/RemoteProvider.h"
#include "core/workspace/TabState.h"
#include "core/workspace/WorkspaceModel.h"
#include "views/base/ShellIcons.h"
#include "views/folderviews/FileContextMenu.h"
#include "views/folderviews/PaneView.h"
#include "views/folderviews/ThumbnailView.h"
#include "views/info/InfoContent.h"
#include "views/info/InspectorView.h"
#include "views/shell/TabBar.h"
#include "views/shell/ToolbarSearchField.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

#include <sys/stat.h>
#include <utime.h>

namespace
{
// The date every file of the test carries, on the server and here.
const QDateTime kStamp(QDate(2024, 3, 5), QTime(10, 20, 30), Qt::UTC);

void stamp(const QString& path)
{
    const struct utimbuf times {
        kStamp.toSecsSinceEpoch(), kStamp.toSecsSinceEpoch()
    };
    QVERIFY(::utime(QFile::encodeName(path).constData(), &times) == 0);
}

QMessageBox* shownBox()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            return box;
    }
    return nullptr;
}

// The titles of a menu's entries, submenus included, separators left out.
QStringList titles(QMenu& menu)
{
    QStringList out;
    for (QAction* action : menu.actions()) {
        if (!action->isSeparator())
            out.append(action->text());
    }
    return out;
}

QString row(QWidget* info, const QString& label)
{
    auto* value = info ? info->findChild<QLabel*>(label) : nullptr;
    return value && value->parentWidget()->isVisibleTo(info) ? value->text() : QStringLiteral("<absent>");
}

bool shown(QWidget* info, const QString& name)
{
    QWidget* widget = info->findChild<QWidget*>(name);
    return widget && widget->isVisibleTo(info);
}
} // namespace

// How a server's items and panes are presented, against a real sshd: the menus offer
// what works there and name a final deletion as one, the inspector and the info window
// show what the listing knows with the list's own icon, and the search field says in
// place that a server folder can't be searched, leaving the listing as it was.
class TestServerItems : public QObject
{
    Q_OBJECT
    SshdServer m_sshd;
    QString m_disk; // the server folder, as this computer sees it
    QUrl m_folder; // the same folder, as the panes browse it
    QString m_local; // a local folder holding the same names

    QUrl onServer(const QString& name) const
    {
        return SessionFixture::sftpConfig(m_sshd).endpoint.url(m_disk + QLatin1Char('/') + name);
    }
    QUrl here(const QString& name) const { return QUrl::fromLocalFile(m_local + QLatin1Char('/') + name); }
    QUrl url(bool server, const QString& name) const { return server ? onServer(name) : here(name); }

    // The workspace's active pane showing the server folder, listed.
    FileBrowserModel* serverPane(WorkspaceModel& workspace)
    {
        FileBrowserModel* pane = workspace.activePane();
        pane->navigate(m_folder, true);
        [&] { QTRY_COMPARE_WITH_TIMEOUT(pane->items().size(), 5, 30000); }();
        return pane;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_sshd.start(), qPrintable(m_sshd.error()));
        m_disk = m_sshd.makeDataDir(QStringLiteral("Elenco"));
        m_local = TestEnvironment::makeTempDir(QStringLiteral("elenco"));
        for (const QString& root : { m_disk, m_local }) {
            TestEnvironment::writeFile(root + QStringLiteral("/nota.txt"), QByteArray(1234, 'n'));
            TestEnvironment::writeFile(root + QStringLiteral("/film.mp4"), "non un film");
            TestEnvironment::writeFile(root + QStringLiteral("/archivio.zip"), "non un archivio");
            QDir(root).mkpath(QStringLiteral("Cartella"));
            QDir(root).mkpath(QStringLiteral("Vacanze.mp4"));
            for (const char* name : { "nota.txt", "film.mp4", "archivio.zip", "Cartella", "Vacanze.mp4" })
                stamp(root + QLatin1Char('/') + QLatin1String(name));
        }
        m_sshd.giveToUser(m_disk);
        m_folder = onServer(QString()).adjusted(QUrl::StripTrailingSlash);
        RemoteProvider::install();
        PaneSearch::install();
        QCOMPARE(SessionFixture::connectPool(SessionFixture::sftpConfig(m_sshd)), QString());
    }

    void cleanupTestCase() { RemotePool::shared().disconnectAll(); }

    // The file menu of a server's items: no tags (kept beside local files only), no batch
    // rename (it renames local files only), and a deletion named as what it is.
    void fileMenuOffersWhatWorks_data()
    {
        QTest::addColumn<bool>("server");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("tags");
        QTest::addColumn<bool>("batchRename");
        QTest::addColumn<QString>("deletion");
        // clang-format off
        QTest::newRow("local file") << false << QStringList { "nota.txt" } << true << false << "Sposta nel cestino";
        QTest::newRow("local files") << false << QStringList { "nota.txt", "film.mp4" } << true << true << "Sposta nel cestino";
        QTest::newRow("server file") << true << QStringList { "nota.txt" } << false << false << "Elimina dal server";
        QTest::newRow("server files") << true << QStringList { "nota.txt", "film.mp4" } << false << false << "Elimina dal server";
        QTest::newRow("server folder") << true << QStringList { "Cartella" } << false << false << "Elimina dal server";
        // clang-format on
    }
    void fileMenuOffersWhatWorks()
    {
        QFETCH(bool, server);
        QFETCH(QStringList, names);
        QFETCH(bool, tags);
        QFETCH(bool, batchRename);
        QFETCH(QString, deletion);
        WorkspaceModel workspace;
        FileBrowserModel* pane = server ? serverPane(workspace) : workspace.activePane();
        if (!server)
            pane->navigate(QUrl::fromLocalFile(m_local), true);
        QSet<QUrl> subject;
        for (const QString& name : names)
            subject.insert(url(server, name));
        FileContextMenu::Context context;
        context.model = pane;
        context.workspace = &workspace;
        std::unique_ptr<QMenu> menu(FileContextMenu::build(context, subject, nullptr));
        const QStringList entries = titles(*menu);
        QCOMPARE(entries.contains(QStringLiteral("Tag")), tags);
        QCOMPARE(entries.contains(QStringLiteral("Rinomina multipla…")), batchRename);
        QVERIFY2(entries.contains(deletion), qPrintable(entries.join(QStringLiteral(", "))));
        QCOMPARE(entries.contains(QStringLiteral("Sposta nel cestino")), !server);
    }

    // The folder menu of a server pane leaves out the terminal, which opens in this
    // computer's folders only.
    void folderMenuOffersWhatWorks_data()
    {
        QTest::addColumn<bool>("server");
        QTest::newRow("local") << false;
        QTest::newRow("server") << true;
    }
    void folderMenuOffersWhatWorks()
    {
        QFETCH(bool, server);
        WorkspaceModel workspace;
        FileBrowserModel* pane = server ? serverPane(workspace) : workspace.activePane();
        if (!server)
            pane->navigate(QUrl::fromLocalFile(m_local), true);
        FileContextMenu::Context context;
        context.model = pane;
        context.workspace = &workspace;
        std::unique_ptr<QMenu> menu(FileContextMenu::build(context, {}, nullptr));
        const QStringList entries = titles(*menu);
        QVERIFY(entries.contains(QStringLiteral("Nuova cartella")));
        QCOMPARE(entries.contains(QStringLiteral("Apri nel Terminale")), !server);
    }

    // A tab at a server's root is named after the connection, as the first crumb is.
    void serverRootTabNamesTheConnection()
    {
        WorkspaceModel workspace;
        TabBar bar(&workspace);
        const QUrl root = SessionFixture::sftpConfig(m_sshd).endpoint.url(QStringLiteral("/"));
        workspace.activePane()->navigate(root, true);
        const QString connection = QStringLiteral("%1@127.0.0.1:%2").arg(m_sshd.user().name).arg(m_sshd.port());
        // The tab's text, without the "…" of a long title.
        auto title = [&bar] {
            for (QToolButton* button : bar.tabButtons().first()->findChildren<QToolButton*>()) {
                if (!button->text().isEmpty())
                    return button->text().endsWith(QChar(0x2026)) ? button->text().chopped(1) : button->text();
            }
            return QString();
        };
        QTRY_VERIFY2(title().size() > 12 && connection.startsWith(title()), qPrintable(title()));
        workspace.activePane()->navigate(m_folder, true);
        QTRY_COMPARE(title(), QStringLiteral("Elenco"));
    }

    // A final deletion is never one key away: its question defaults to "Annulla", and
    // Return leaves the item on the server. Moving to the Trash, which can be undone,
    // defaults to its own button.
    void deletionQuestionDefaults_data()
    {
        QTest::addColumn<bool>("server");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("defaultButton");
        // clang-format off
        QTest::newRow("server") << true << "Eliminare «nota.txt» dal server?" << "Annulla";
        QTest::newRow("local") << false << "Spostare «nota.txt» nel Cestino?" << "Sposta nel Cestino";
        // clang-format on
    }
    void deletionQuestionDefaults()
    {
        QFETCH(bool, server);
        QFETCH(QString, text);
        QFETCH(QString, defaultButton);
        WorkspaceModel workspace;
        FileBrowserModel* pane = server ? serverPane(workspace) : workspace.activePane();
        PaneView view(&workspace, workspace.currentTab(), 0);
        view.resize(600, 400);
        view.show();
        pane->moveToTrash({ url(server, QStringLiteral("nota.txt")) });
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = shownBox()) != nullptr);
        QCOMPARE(box->text(), text);
        QVERIFY(box->defaultButton());
        QCOMPARE(box->defaultButton()->text(), defaultButton);
        if (server) {
            QTest::keyClick(box, Qt::Key_Return);
            QTRY_VERIFY(!shownBox());
            QVERIFY(QFileInfo::exists(m_disk + QStringLiteral("/nota.txt")));
        } else {
            box->reject();
            QTRY_VERIFY(!shownBox());
        }
        QVERIFY(QFileInfo::exists(m_local + QStringLiteral("/nota.txt")));
    }

    // The inspector shows a server's item as the list does: its kind, size and date from
    // the listing, and none of what only this computer's files have (owner, flags,
    // permissions and the note about them).
    void inspectorShowsWhatTheListingKnows()
    {
        WorkspaceModel workspace;
        FileBrowserModel* pane = serverPane(workspace);
        InspectorView inspector(&workspace);
        inspector.resize(300, 800);
        inspector.show();
        const QUrl nota = onServer(QStringLiteral("nota.txt"));
        const auto listed = InfoContent::listedItem(nota, *pane);
        QVERIFY(listed);
        QSignalSpy rendered(&inspector, &InspectorView::rendered);
        pane->setSelection({ nota });
        QTRY_VERIFY(inspector.infoContent() && inspector.infoContent()->model()->url() == nota);
        InfoContent* info = inspector.infoContent();
        QCOMPARE(info->findChild<QLabel*>(QStringLiteral("name"))->text(), QStringLiteral("nota.txt"));
        QCOMPARE(row(info, QStringLiteral("Tipo")), listed->kind);
        QVERIFY(!listed->kind.isEmpty());
        QVERIFY2(row(info, QStringLiteral("Dimensione")).endsWith(QStringLiteral("(1.234 byte)")),
            qPrintable(row(info, QStringLiteral("Dimensione"))));
        QCOMPARE(row(info, QStringLiteral("Modificato")), InfoContent::dateText(kStamp));
        QCOMPARE(row(info, QStringLiteral("Creato")), QStringLiteral("<absent>"));
        QCOMPARE(row(info, QStringLiteral("Proprietario")), QStringLiteral("<absent>"));
        QVERIFY(!shown(info, QStringLiteral("permissionNote")));
        QVERIFY(!shown(info, QStringLiteral("permissionGrid")));
        QVERIFY(!shown(info, QStringLiteral("hidden")));
        QVERIFY(!shown(info, QStringLiteral("locked")));
        // The path names the server it is on.
        QCOMPARE(row(info, QStringLiteral("Percorso")),
            QStringLiteral("sftp://%1@127.0.0.1:%2%3").arg(m_sshd.user().name).arg(m_sshd.port()).arg(m_disk));

        // A server folder named like a film is a folder: no player for it.
        const QUrl holidays = onServer(QStringLiteral("Vacanze.mp4"));
        pane->setSelection({ holidays });
        QTRY_VERIFY(inspector.infoContent() && inspector.infoContent()->model()->url() == holidays);
        QVERIFY(!inspector.mediaPlayer());
        QVERIFY(inspector.infoContent()->model()->isDirectory());

        // Nothing selected: the pane's folder, a folder of that server.
        pane->setSelection({});
        QTRY_VERIFY(inspector.infoContent() && inspector.infoContent()->model()->url() == pane->currentURL());
        QCOMPARE(row(inspector.infoContent(), QStringLiteral("Tipo")),
            InfoContent::listedItem(onServer(QStringLiteral("Cartella")), *pane)->kind);
        QVERIFY(!shown(inspector.infoContent(), QStringLiteral("permissionNote")));

        // A local file keeps everything, and no note when its owner looks at it.
        pane->navigate(QUrl::fromLocalFile(m_local), true);
        QTRY_COMPARE(pane->items().size(), 5);
        pane->setSelection({ here(QStringLiteral("nota.txt")) });
        QTRY_VERIFY(inspector.infoContent() && inspector.infoContent()->model()->url() == here(QStringLiteral("nota.txt")));
        info = inspector.infoContent();
        QVERIFY(shown(info, QStringLiteral("permissionGrid")));
        QVERIFY(!shown(info, QStringLiteral("permissionNote")));
        QVERIFY(row(info, QStringLiteral("Proprietario")) != QStringLiteral("<absent>"));
    }

    // The info window of a server item, made from what the pane lists, says the same.
    void infoWindowShowsWhatTheListingKnows()
    {
        WorkspaceModel workspace;
        FileBrowserModel* pane = serverPane(workspace);
        const auto listed = InfoContent::listedItem(onServer(QStringLiteral("film.mp4")), *pane);
        QVERIFY(listed);
        InfoView window(*listed);
        QCOMPARE(window.windowTitle(), QStringLiteral("Informazioni: film.mp4"));
        QVERIFY(row(window.content(), QStringLiteral("Dimensione")).endsWith(QStringLiteral("(11 byte)")));
        QCOMPARE(row(window.content(), QStringLiteral("Modificato")), InfoContent::dateText(kStamp));
        QVERIFY(!shown(window.content(), QStringLiteral("permissionNote")));
        // An item no pane lists is not made up.
        QVERIFY(!InfoContent::listedItem(onServer(QStringLiteral("altro.txt")), *pane));
    }

    // One source of icons: the info sections show the icon the list shows, for archives,
    // videos and folders, here and on a server.
    void iconsAreTheListsOwn_data()
    {
        QTest::addColumn<bool>("server");
        QTest::addColumn<QString>("name");
        for (bool server : { false, true }) {
            for (const char* name : { "archivio.zip", "film.mp4", "Cartella", "nota.txt" })
                QTest::addRow("%s %s", server ? "server" : "local", name) << server << QString::fromLatin1(name);
        }
    }
    void iconsAreTheListsOwn()
    {
        QFETCH(bool, server);
        QFETCH(QString, name);
        WorkspaceModel workspace;
        FileBrowserModel* pane = workspace.activePane();
        if (server) {
            serverPane(workspace);
        } else {
            pane->navigate(QUrl::fromLocalFile(m_local), true);
            QTRY_COMPARE(pane->items().size(), 5);
        }
        const auto listed = InfoContent::listedItem(url(server, name), *pane);
        QVERIFY(listed);
        const QIcon listIcon = ShellIcons::file(*listed);
        InfoContent info(*listed);
        const auto* thumbnail = info.findChild<ThumbnailView*>();
        QVERIFY(thumbnail);
        QCOMPARE(thumbnail->icon().cacheKey(), listIcon.cacheKey());
        QCOMPARE(ShellIcons::file(info.model()->listItem()).cacheKey(), listIcon.cacheKey());
    }

    // Typing in the search field of a server pane: the field says the search can't run
    // there (no alert takes the keys), and the list keeps listing the folder. The plain
    // filter still narrows the listed items.
    void serverSearchIsRefusedInPlace()
    {
        WorkspaceModel workspace;
        FileBrowserModel* pane = serverPane(workspace);
        ToolbarSearchField field(&workspace);
        field.setPane(pane);
        field.show();
        const QList<FileItem> listing = pane->visibleItems();
        pane->setSearchScope(SearchScope::folder);
        QCOMPARE(field.textField()->placeholderText(), PaneSearch::searchOnServerText());
        QSignalSpy errors(pane, &FileBrowserModel::errorMessageChanged);
        field.textField()->setFocus();
        QTest::keyClicks(field.textField(), QStringLiteral("nota"));
        QCOMPARE(field.textField()->text(), QStringLiteral("nota"));
        QCOMPARE(pane->filter(), QStringLiteral("nota"));
        QVERIFY(!shownBox());
        QCOMPARE(errors.count(), 0);
        QVERIFY(field.refusalNote()->isVisibleTo(&field));
        QCOMPARE(field.refusalNote()->toolTip(), PaneSearch::searchOnServerText());
        QCOMPARE(pane->visibleItems(), listing);
        QVERIFY2(pane->statusText().startsWith(QStringLiteral("5 elementi")), qPrintable(pane->statusText()));

        pane->setSearchScope(SearchScope::contentFolder);
        QCOMPARE(field.refusalNote()->toolTip(), PaneSearch::contentOnServerText());
        QCOMPARE(pane->visibleItems(), listing);

        // The filter works on what the server listed.
        pane->setSearchScope(SearchScope::filter);
        QVERIFY(!field.refusalNote()->isVisibleTo(&field));
        QCOMPARE(field.textField()->placeholderText(), ToolbarSearchField::scopePlaceholder(int(SearchScope::filter)));
        QCOMPARE(pane->visibleItems().size(), 1);
        QCOMPARE(pane->visibleItems().first().name, QStringLiteral("nota.txt"));
    }
};

BRIVEL_TEST_WIDGETS_MAIN(TestServerItems)
#include "tst_serveritems.moc"
