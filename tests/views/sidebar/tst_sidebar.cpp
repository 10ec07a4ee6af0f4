/*
 * Checks the sidebar against the process-wide stores behind it: favourites, smart folders,
 * volumes, network shares and known host keys. The test slots build a WorkspaceModel and a
 * SidebarView on it, act through the sidebar's own entry points (activate, menuFor, moveRow, sent
 * drag events) or change a store directly, then compare rows, pane state and store contents. The
 * stores outlive each sidebar, so what one slot leaves in them is there for the next; slots that
 * compare exact rows rely on earlier ones having cleaned up. Expected labels are the Italian ones
 * the interface shows.
 */
#include "core/files/FavoritesStore.h"
#include "core/files/FileBrowserModel.h"
#include "core/remote/SFTPKnownHosts.h"
#include "core/search/SmartFolderStore.h"
#include "core/search/VolumeStore.h"
#include "core/shares/NetworkShareStore.h"
#include "core/workspace/WorkspaceModel.h"
#include "platform/UserDefaults.h"
#include "views/base/PlainText.h"
#include "views/sidebar/SidebarView.h"

#include "../../support/TestEnvironment.h"

#include <QDir>
#include <QJsonValue>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QtTest/QtTest>

namespace
{
QStringList titles(QTreeWidgetItem* parent)
{
    QStringList out;
    for (int i = 0; i < parent->childCount(); ++i)
        out.append(parent->child(i)->text(0));
    return out;
}

// The sidebar's row of a saved connection; null when it has none.
QTreeWidgetItem* connectionRow(SidebarView& sidebar, const NetworkShare& share)
{
    QTreeWidgetItem* section = sidebar.sectionItem(SidebarView::Section::connections);
    for (int i = 0; i < section->childCount(); ++i) {
        // The match is on the shown name, so the first of two connections with equal names would
        // be returned. Tests using this need a name that no other saved connection has.
        if (section->child(i)->text(0) == share.displayName())
            return section->child(i);
    }
    return nullptr;
}

// Takes over the menu and deletes it, so pass a fresh menuFor() result and never one that is used
// afterwards. A null menu, which menuFor() gives for a tag row, must not be passed. Separators
// come out as "-", which lets a test compare the grouping together with the labels.
QStringList actions(QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions())
        out.append(a->isSeparator() ? QStringLiteral("-") : a->text());
    delete menu;
    return out;
}

// Counts demi-bold and anything heavier, so the tests depend on a row being emphasised and not on
// one exact weight.
bool isBold(QTreeWidgetItem* item)
{
    return item->font(0).weight() >= QFont::DemiBold;
}

// Three new folders, the only favourites, in this order.
std::tuple<QString, QString, QString> freshFavorites(const char* first, const char* second, const char* third)
{
    const std::tuple<QString, QString, QString> folders { TestEnvironment::makeTempDir(first),
        TestEnvironment::makeTempDir(second), TestEnvironment::makeTempDir(third) };
    FavoritesStore& store = FavoritesStore::shared();
    // The loop walks its own copy of the list, because remove() shrinks the store's list while the
    // loop runs.
    for (const QUrl& u : QList<QUrl>(store.urls()))
        store.remove(u);
    // With the store emptied just before, each toggle adds its folder. The order of these calls
    // becomes the order of the rows, which the tests then address by index.
    for (const QString& p : { std::get<0>(folders), std::get<1>(folders), std::get<2>(folders) })
        store.toggle(QUrl::fromLocalFile(p));
    return folders;
}
} // namespace

// Qt Test runs the private slots in the order they are declared, on one instance. Moving a slot
// changes what the shared stores hold when it starts.
class TestSidebar : public QObject
{
    Q_OBJECT

    QString m_home;

private slots:
    // Runs once before the tests, so the start folder is set in the environment before the first
    // WorkspaceModel is built. The same folder later serves as a smart folder's scope and as the
    // mount point of an invented volume.
    void initTestCase()
    {
        m_home = TestEnvironment::makeTempDir("start");
        qputenv("BRIVEL_START_FOLDER", m_home.toUtf8());
    }

    void sectionsAndTags()
    {
        WorkspaceModel workspace;
        SidebarView sidebar(&workspace);
        QStringList sections;
        for (int i = 0; i < sidebar.topLevelItemCount(); ++i)
            sections.append(sidebar.topLevelItem(i)->text(0));
        QCOMPARE(sections, (QStringList { "Preferiti", "Dispositivi", "Cartelle intelligenti", "Tag", "Connessioni" }));
        QTreeWidgetItem* tags = sidebar.sectionItem(SidebarView::Section::tags);
        QCOMPARE(titles(tags), (QStringList { "Grigio", "Verde", "Viola", "Blu", "Giallo", "Rosso", "Arancio" }));
        // Tag rows have no context menu, and callers must expect null for them. Counting from 0,
        // row 5 in the list above is "Rosso".
        QVERIFY(!sidebar.menuFor(tags->child(5)));

        FileBrowserModel* pane = workspace.activePane();
        // The row index and the tag's number are separate things: row 5 has to give the pane the
        // tag "Rosso" with number 6.
        sidebar.activate(tags->child(5));
        QCOMPARE(pane->activeTag(), (std::optional<FileTag>(FileTag { "Rosso", 6 })));
        QVERIFY(isBold(tags->child(5)));
        // The tooltip follows the state: the active tag's row tells how to take the filter off,
        // while an inactive one such as "Verde" still offers to show its files.
        QCOMPARE(tags->child(5)->toolTip(0), QStringLiteral("Clicca di nuovo per togliere il filtro"));
        QCOMPARE(tags->child(1)->toolTip(0), PlainText::toolTip(QStringLiteral("Mostra tutti i file con il tag «Verde»")));
        // Activating the row of the tag already in force works as a switch and clears the filter,
        // and the emphasis goes with it.
        sidebar.activate(tags->child(5));
        QVERIFY(!pane->activeTag());
        QVERIFY(!isBold(tags->child(5)));
    }

    void favorites()
    {
        const auto [a, b, c] = freshFavorites("Alfa", "Beta", "Gamma");
        FavoritesStore& store = FavoritesStore::shared();
        WorkspaceModel workspace;
        SidebarView sidebar(&workspace);
        QTreeWidgetItem* section = sidebar.sectionItem(SidebarView::Section::favorites);
        QCOMPARE(section->childCount(), 3);
        // Row 1 is the second folder, so the active pane must go to b, and the emphasis must be on
        // that row and not on its neighbour.
        sidebar.activate(section->child(1));
        QCOMPARE(workspace.activePane()->currentURL(), QUrl::fromLocalFile(b));
        QVERIFY(isBold(section->child(1)));
        QVERIFY(!isBold(section->child(0)));

        // Dragging the third to the top stores the new order at once.
        QVERIFY(sidebar.moveRow(section->child(2), section->child(0)));
        // Without moveRow()'s third argument the row lands before its target: a, b, c becomes c,
        // a, b. The row is fetched again by index below, so the check holds whether the sidebar
        // moved the item or made a new one.
        QCOMPARE(store.urls().first(), QUrl::fromLocalFile(c));
        QCOMPARE(section->child(0)->data(0, SidebarView::ValueRole).toUrl(), QUrl::fromLocalFile(c));

        // A folder is never dropped into itself.
        QVERIFY(!sidebar.dropFiles(section->child(0), { QUrl::fromLocalFile(c) }, false));
        QCOMPARE(actions(sidebar.menuFor(section->child(0))), QStringList { "Rimuovi dai preferiti" });
        // A tag row stands for no folder, which folderOf() reports as an invalid URL.
        QVERIFY(!sidebar.folderOf(sidebar.sectionItem(SidebarView::Section::tags)->child(0)).isValid());
    }

    void dragToTheLastPlace()
    {
        // A row dropped on the lower half of another goes after it: the only way to the end.
        const auto [a, b, c] = freshFavorites("Uno", "Due", "Tre");
        FavoritesStore& store = FavoritesStore::shared();
        WorkspaceModel workspace;
        SidebarView sidebar(&workspace);
        // The drops are aimed by pixel, so the rows need a real layout: the view gets a size and
        // is waited for until exposed before any rectangle is read.
        sidebar.resize(300, 700);
        sidebar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sidebar));
        // Plays a whole drag by sending the events to the viewport, without the platform's drag
        // loop. Both numbers are row indexes in the favourites at the time of the call; the target
        // is looked up each time, as the previous drop may have changed the rows.
        auto drop = [&sidebar](int from, int onto, bool lowerHalf) {
            QTreeWidgetItem* target = sidebar.sectionItem(SidebarView::Section::favorites)->child(onto);
            const QRect rect = sidebar.visualItemRect(target);
            // Aims just inside the upper or lower edge. QRect::bottom() is top + height - 1, so a
            // row with top 40 and height 20 has bottom 59, and the point is at y 58 for the lower
            // half or 41 for the upper one.
            const QPointF at(rect.center().x(), lowerHalf ? rect.bottom() - 1 : rect.top() + 1);
            QMimeData data;
            // The payload is the row kind's number, a space and the row's index, in plain digits.
            // It is a local that the events only point to, so it has to live until the drop has
            // been handled.
            data.setData(QStringLiteral("application/x-brivel-sidebar-row"),
                QByteArray::number(int(SidebarView::Row::favorite)) + ' ' + QByteArray::number(from));
            // Enter, move and drop are sent in the order of a real drag, at the same point, so the
            // view can settle its drop state before the drop arrives.
            QDragEnterEvent enter(at.toPoint(), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(sidebar.viewport(), &enter);
            QDragMoveEvent move(at.toPoint(), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(sidebar.viewport(), &move);
            QDropEvent event(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(sidebar.viewport(), &event);
            return event.isAccepted();
        };
        // The three drops build on each other. From a, b, c, row 0 goes after row 2: b, c, a. Then
        // row 2 goes before row 1: b, a, c. Then row 0 goes after row 2: a, c, b.
        QVERIFY(drop(0, 2, true));
        QCOMPARE(store.urls(), (QList<QUrl> { QUrl::fromLocalFile(b), QUrl::fromLocalFile(c), QUrl::fromLocalFile(a) }));
        QVERIFY(drop(2, 1, false));
        QCOMPARE(store.urls(), (QList<QUrl> { QUrl::fromLocalFile(b), QUrl::fromLocalFile(a), QUrl::fromLocalFile(c) }));
        QVERIFY(drop(0, 2, true));
        QCOMPARE(store.urls(), (QList<QUrl> { QUrl::fromLocalFile(a), QUrl::fromLocalFile(c), QUrl::fromLocalFile(b) }));

        // Smart folders go to the end of their section the same way.
        SmartFolderStore& smart = SmartFolderStore::shared();
        // Emptying the store, again over a copy, makes the two folders saved below rows 0 and 1 of
        // their section. The sidebar is already open and picks up these changes.
        for (const SmartFolder& f : QList<SmartFolder>(smart.folders()))
            smart.remove(f);
        SmartFolder first, second;
        first.name = QStringLiteral("Prima");
        second.name = QStringLiteral("Seconda");
        smart.save(first);
        smart.save(second);
        QTreeWidgetItem* folders = sidebar.sectionItem(SidebarView::Section::smartFolders);
        // The third argument puts the row after its target instead of before it. The section's
        // closing "new folder" row comes after both and is not part of the move.
        QVERIFY(sidebar.moveRow(folders->child(0), folders->child(1), true));
        QCOMPARE(smart.folders().last().id, first.id);
        // The store is shared, and smartFolders() compares the full list of titles, so these two
        // must not stay behind.
        smart.remove(first);
        smart.remove(second);
    }

    void devices()
    {
        WorkspaceModel workspace;
        SidebarView sidebar(&workspace);
        QTreeWidgetItem* devices = sidebar.sectionItem(SidebarView::Section::devices);
        // The volumes are those of the machine running the test and may be read only once the
        // event loop turns, hence the retrying check.
        QTRY_VERIFY(devices->childCount() > 0);
        for (int i = 0; i < devices->childCount(); ++i) {
            QTreeWidgetItem* volume = devices->child(i);
            QWidget* trailing = sidebar.itemWidget(volume, 1);
            QVERIFY(trailing);
            const bool root = volume->data(0, SidebarView::ValueRole).toUrl().toLocalFile() == "/";
            // Compares two truth values: the eject button must be missing on the volume mounted at
            // "/" and present on every other one.
            QCOMPARE(trailing->findChild<QToolButton*>("eject") == nullptr, root);
            QVERIFY(!isBold(volume));
            if (root) {
                // Nothing waits after the expansion, so the subfolder rows must be there when
                // setExpanded() returns. Names starting with a dot have to be left out of them.
                volume->setExpanded(true);
                QVERIFY(volume->childCount() > 0);
                for (int k = 0; k < volume->childCount(); ++k)
                    QVERIFY(!volume->child(k)->text(0).startsWith('.'));
            }
        }
    }

    void smartFolders()
    {
        SmartFolderStore& store = SmartFolderStore::shared();
        SmartFolder f;
        f.name = "Relazioni";
        f.scopePath = m_home;
        SmartCriterion c;
        c.text = "relazione";
        f.criteria = { c };
        // Saved before the sidebar is built, so the row comes from the first filling of the
        // section and not from a change notice.
        store.save(f);
        WorkspaceModel workspace;
        SidebarView sidebar(&workspace);
        FileBrowserModel* pane = workspace.activePane();
        QTreeWidgetItem* section = sidebar.sectionItem(SidebarView::Section::smartFolders);
        QCOMPARE(titles(section), (QStringList { "Relazioni", "Nuova cartella intelligente…" }));
        QCOMPARE(section->child(0)->toolTip(0), PlainText::toolTip(QStringLiteral("nome contiene «relazione»")));

        // A tag and a text filter are set first so that the checks below prove that opening a
        // smart folder clears both.
        pane->setActiveTag(FileTag { "Blu", 4 });
        pane->setFilter("x");
        sidebar.activate(section->child(0));
        QCOMPARE(pane->activeSmartFolder()->id, f.id);
        QVERIFY(!pane->activeTag());
        QVERIFY(pane->filter().isEmpty());
        QVERIFY(isBold(section->child(0)));
        sidebar.activate(section->child(0));
        QVERIFY(!pane->activeSmartFolder());
        // Switched on a third time on purpose: the checks after duplicating and deleting need this
        // search to be running.
        sidebar.activate(section->child(0));

        QCOMPARE(actions(sidebar.menuFor(section->child(0))), (QStringList { "Modifica…", "Duplica", "-", "Elimina" }));
        QMenu* menu = sidebar.menuFor(section->child(0));
        // Actions are picked by position and separators count: 0 is "Modifica…", 1 "Duplica", 2
        // the separator and 3 "Elimina". A new menu entry shifts these numbers here and below.
        menu->actions().at(1)->trigger();
        delete menu;
        QCOMPARE(titles(section), (QStringList { "Relazioni", "Relazioni copia", "Nuova cartella intelligente…" }));
        QVERIFY(isBold(section->child(0)));
        menu = sidebar.menuFor(section->child(0));
        menu->actions().at(3)->trigger();
        delete menu;
        QCOMPARE(titles(section), (QStringList { "Relazioni copia", "Nuova cartella intelligente…" }));
        QCOMPARE(pane->activeSmartFolder()->id, f.id); // the running search stays

        // With the original deleted, row 0 is now the copy, so the draft must carry the copy's
        // name.
        menu = sidebar.menuFor(section->child(0));
        menu->actions().at(0)->trigger();
        delete menu;
        QVERIFY(workspace.smartFolderRequest());
        QCOMPARE(workspace.smartFolderRequest()->draft.name, QStringLiteral("Relazioni copia"));
        // The request is cleared so that the next check can pass only through the activation. With
        // one folder left, row 1 is the "Nuova cartella intelligente…" row.
        workspace.setSmartFolderRequest(std::nullopt);
        sidebar.activate(section->child(1));
        QVERIFY(workspace.smartFolderRequest());
        // Only the copy is left to remove; the original went through the menu.
        store.remove(store.folders().first());
    }

    void volumeRefreshRebuildsDevicesAlone()
    {
        VolumeStore& volumes = VolumeStore::shared();
        QTRY_VERIFY(!volumes.volumes().isEmpty());
        // A copy of the real list, put back at the end so that later tests don't see the invented
        // volume.
        const QList<VolumeInfo> before = volumes.volumes();
        WorkspaceModel workspace;
        SidebarView sidebar(&workspace);
        // The mark is stored in the tree item itself and disappears with it. A row that still has
        // it is the same item as before; a row without it was made anew.
        constexpr int kMark = Qt::UserRole + 50;
        const auto mark = [&](SidebarView::Section s) {
            QTreeWidgetItem* section = sidebar.sectionItem(s);
            for (int i = 0; i < section->childCount(); ++i)
                section->child(i)->setData(0, kMark, true);
        };
        const auto marked = [&](SidebarView::Section s) {
            QTreeWidgetItem* section = sidebar.sectionItem(s);
            int count = 0;
            for (int i = 0; i < section->childCount(); ++i)
                count += section->child(i)->data(0, kMark).toBool() ? 1 : 0;
            return count;
        };
        const QList<SidebarView::Section> others = { SidebarView::Section::favorites, SidebarView::Section::smartFolders,
            SidebarView::Section::tags, SidebarView::Section::connections };
        for (SidebarView::Section s : others)
            mark(s);
        mark(SidebarView::Section::devices);
        QTreeWidgetItem* devices = sidebar.sectionItem(SidebarView::Section::devices);

        // A new volume: its section is built again, the other rows stay as they were.
        QList<VolumeInfo> more = before;
        more.append(VolumeInfo { QUrl::fromLocalFile(m_home), "Prova", "externaldrive", std::nullopt });
        volumes.apply(more);
        QCOMPARE(devices->childCount(), more.size());
        QCOMPARE(devices->child(more.size() - 1)->text(0), QStringLiteral("Prova"));
        QVERIFY(sidebar.itemWidget(devices->child(more.size() - 1), 1));
        // Zero marks means that the rows of the old volumes were replaced too, not just that one
        // was added.
        QCOMPARE(marked(SidebarView::Section::devices), 0);
        for (SidebarView::Section s : others) {
            // An empty section would make the next comparison 0 == 0 and prove nothing, so each
            // one must have rows.
            QVERIFY(sidebar.sectionItem(s)->childCount() > 0);
            QCOMPARE(marked(s), sidebar.sectionItem(s)->childCount());
        }

        // A notice of the same list changes nothing.
        mark(SidebarView::Section::devices);
        // Emitted by hand without changing the list: the sidebar has to compare the contents and
        // not rebuild at every notice.
        emit volumes.volumesChanged();
        QCOMPARE(marked(SidebarView::Section::devices), more.size());

        volumes.apply(before);
        QCOMPARE(devices->childCount(), before.size());
        QCOMPARE(marked(SidebarView::Section::devices), 0);
        // The seven tag rows were marked once at the start, so they have come through both
        // rebuilds of the devices.
        QCOMPARE(marked(SidebarView::Section::tags), 7);
    }

    // The free space moves with every copy: the rows stay as they are (an open outline
    // too), and only the numbers change.
    void freeSpaceChangesInPlace()
    {
        VolumeStore& volumes = VolumeStore::shared();
        QTRY_VERIFY(!volumes.volumes().isEmpty());
        const QList<VolumeInfo> before = volumes.volumes();
        QList<VolumeInfo> measured = before;
        // The invented volume goes last, so its row index is the list's size minus one. The byte
        // count doesn't fit in 32 bits, hence qint64.
        measured.append(VolumeInfo { QUrl::fromLocalFile(m_home), "Prova", "externaldrive", qint64(5000000000) });
        volumes.apply(measured);
        WorkspaceModel workspace;
        SidebarView sidebar(&workspace);
        QTreeWidgetItem* devices = sidebar.sectionItem(SidebarView::Section::devices);
        QTreeWidgetItem* row = devices->child(int(measured.size()) - 1);
        // Looks the label up at each call and gives an empty string when there is none, so a
        // missing label fails the comparison instead of crashing.
        const auto freeText = [&] {
            auto* label = sidebar.itemWidget(row, 1)->findChild<QLabel*>(QStringLiteral("freeSpace"));
            return label ? label->text() : QString();
        };
        // Sizes use decimal units and an Italian comma: 5,000,000,000 bytes is 5,0 GB, and
        // 4,200,000,000 further down is 4,2 GB.
        QCOMPARE(freeText(), QStringLiteral("5,0 GB"));
        // No event loop from here on: a reading of the real volumes would replace the list.
        QVERIFY(QDir(m_home).mkpath(QStringLiteral("dentro")));
        row->setExpanded(true);
        QVERIFY(row->childCount() > 0);
        const int children = row->childCount();

        measured.last().free = qint64(4200000000);
        volumes.apply(measured);
        // Comparing the pointers proves that the item was kept. The expansion and the children
        // checked next would be lost with a rebuilt row.
        QCOMPARE(devices->child(int(measured.size()) - 1), row);
        QCOMPARE(freeText(), QStringLiteral("4,2 GB"));
        QVERIFY(row->isExpanded());
        QCOMPARE(row->childCount(), children);

        // A free space that is no longer known builds the rows again.
        measured.last().free.reset();
        // From here on the old row pointer may be dangling, so the row is fetched by index again.
        volumes.apply(measured);
        QCOMPARE(devices->childCount(), measured.size());
        QVERIFY(
            !sidebar.itemWidget(devices->child(int(measured.size()) - 1), 1)->findChild<QLabel*>(QStringLiteral("freeSpace")));
        volumes.apply(before);
    }

    void connections()
    {
        NetworkShareStore& store = NetworkShareStore::shared();
        NetworkShare smb;
        smb.name = "NAS";
        smb.host = "nas.local";
        NetworkShare sftp;
        sftp.proto = NetworkShare::Proto::sftp;
        sftp.host = "server";
        sftp.user = "anna";
        store.save(smb);
        store.save(sftp);
        WorkspaceModel workspace;
        SidebarView sidebar(&workspace);
        QTreeWidgetItem* section = sidebar.sectionItem(SidebarView::Section::connections);
        // Two saved connections and the closing "new connection" row. The count holds only if the
        // store was empty when the test began.
        QCOMPARE(section->childCount(), 3);
        QCOMPARE(section->child(0)->text(0), QStringLiteral("NAS"));
        QCOMPARE(section->child(2)->text(0), QStringLiteral("Nuova connessione di rete…"));
        QVERIFY(!isBold(section->child(0)));
        // The SMB menu can mount another share and forgets a password alone; the SFTP one below
        // has no such mount entry and forgets the host key together with the password.
        QCOMPARE(actions(sidebar.menuFor(section->child(0))),
            (QStringList { "Connetti", "Connetti in una nuova scheda", "-", "Monta un'altra condivisione…", "-",
                "Dimentica la password salvata", "-", "Crea collegamento sulla Scrivania", "Modifica…", "Elimina" }));
        QCOMPARE(actions(sidebar.menuFor(section->child(1))),
            (QStringList { "Connetti", "Connetti in una nuova scheda", "Dimentica la chiave host e la password salvata", "-",
                "Crea collegamento sulla Scrivania", "Modifica…", "Elimina" }));
        sidebar.activate(section->child(2));
        // The request holds a draft for the form, already filled with defaults such as port 22.
        QVERIFY(workspace.shareRequest());
        QCOMPARE(workspace.shareRequest()->draft.port, 22);
        QCOMPARE(workspace.shareRequest()->draft.region, QStringLiteral("us-east-1"));
        QVERIFY(sidebar.moveRow(section->child(1), section->child(0)));
        QCOMPARE(store.shares().first().id, sftp.id);
        // After the move, row 0 is the SFTP connection, and its last action is "Elimina". That
        // leaves the SMB one in the store, removed by hand below.
        QMenu* menu = sidebar.menuFor(section->child(0));
        menu->actions().last()->trigger();
        delete menu;
        QCOMPARE(store.shares().size(), 1);
        store.remove(smb);
    }

    // A connection that signs in through the SSH agent has no password to forget: its menu
    // offers to forget the host key alone, and that is all it forgets.
    void anAgentConnectionHasNoPasswordToForget()
    {
        NetworkShareStore& store = NetworkShareStore::shared();
        NetworkShare sftp;
        sftp.proto = NetworkShare::Proto::sftp;
        sftp.host = "agente.example";
        sftp.port = 2222;
        sftp.user = "anna";
        sftp.sftpAuth = AuthMethod::agent;
        store.save(sftp);
        SFTPKnownHosts::accept(sftp.host, int(sftp.port), 6, QByteArray("chiave"));
        // Confirms that the key is really stored; otherwise the check after forgetting it would
        // pass without anything having been forgotten.
        QVERIFY(!SFTPKnownHosts::entry(sftp.host, int(sftp.port)).isEmpty());
        WorkspaceModel workspace;
        SidebarView sidebar(&workspace);
        QTreeWidgetItem* row = connectionRow(sidebar, sftp);
        QVERIFY(row);
        const QStringList texts = actions(sidebar.menuFor(row));
        // contains() on a string list compares whole entries, so the longer label that also names
        // the password would not match. The filter() below searches inside each entry and catches
        // the word anywhere in the menu.
        QVERIFY2(texts.contains(QStringLiteral("Dimentica la chiave host")), qPrintable(texts.join(QLatin1Char('|'))));
        QVERIFY(texts.filter(QStringLiteral("password")).isEmpty());
        QMenu* menu = sidebar.menuFor(row);
        for (QAction* action : menu->actions()) {
            if (action->text() == QStringLiteral("Dimentica la chiave host"))
                action->trigger();
        }
        delete menu;
        QVERIFY(SFTPKnownHosts::entry(sftp.host, int(sftp.port)).isEmpty());
        store.remove(sftp);
    }

    // A damaged list of known host keys: "Dimentica la chiave host…" says so, and the
    // program goes on (the exception never leaves the menu's slot).
    void forgettingWithADamagedHostKeyList()
    {
        NetworkShareStore& store = NetworkShareStore::shared();
        NetworkShare sftp;
        sftp.proto = NetworkShare::Proto::sftp;
        sftp.host = "rotto";
        sftp.user = "anna";
        store.save(sftp);
        // Clears any error left by an earlier test, so the one found later must come from this
        // menu action.
        store.setLastError(std::nullopt);
        // Writes a JSON string where the list of keys is expected to be an object, directly into
        // the settings and past SFTPKnownHosts.
        UserDefaults::shared().setValue(SFTPKnownHosts::settingsKey(), QJsonValue(QStringLiteral("non un oggetto")));
        WorkspaceModel workspace;
        SidebarView sidebar(&workspace);
        QTreeWidgetItem* row = connectionRow(sidebar, sftp);
        QVERIFY(row);
        QMenu* menu = sidebar.menuFor(row);
        QAction* forget = nullptr;
        for (QAction* action : menu->actions()) {
            // This connection keeps the default sign-in method, so its entry has the longer label
            // that also names the password.
            if (action->text() == QStringLiteral("Dimentica la chiave host e la password salvata"))
                forget = action;
        }
        QVERIFY(forget);
        forget->trigger();
        delete menu;
        QVERIFY(store.lastError().has_value());
        // The message must open with what could not be done and go on with the cause, the unusable
        // list. Only the start is compared, so the rest may vary.
        QVERIFY2(store.lastError()->startsWith(QStringLiteral("Impossibile dimenticare la chiave host: L'elenco delle chiavi "
                                                              "host conosciute")),
            qPrintable(*store.lastError()));
        store.setLastError(std::nullopt);
        // The damaged value is in shared settings and would upset later reads of the known host
        // keys, so it is removed along with the error and the connection.
        UserDefaults::shared().remove(SFTPKnownHosts::settingsKey());
        store.remove(sftp);
    }
};

BRIVEL_TEST_WIDGETS_MAIN(TestSidebar)
#include "tst_sidebar.moc"
