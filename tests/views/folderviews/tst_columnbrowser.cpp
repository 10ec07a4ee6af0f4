#include "ProgramApplication.h"
#include "TestEnvironment.h"
#include "core/files/FileBrowserModel.h"
#include "core/files/PaneHooks.h"
#include "core/workspace/TabState.h"
#include "views/folderviews/ColumnBrowserView.h"

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

namespace
{
QUrl at(const QString& dir, const QString& name)
{
    return QUrl::fromLocalFile(dir + QLatin1Char('/') + name);
}

// Counts the paintings of a widget.
class Paints final : public QObject
{
public:
    explicit Paints(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};
} // namespace

class TestColumnBrowser : public QObject
{
    Q_OBJECT

    QString m_dir;

    bool waitLoaded(ColumnBrowserView& browser, int column)
    {
        return QTest::qWaitFor([&] { return browser.column(column) && !browser.column(column)->columnModel()->isLoading(); });
    }

private slots:
    void init()
    {
        m_dir = TestEnvironment::makeTempDir(QStringLiteral("columns"));
        for (const char* d : { "A/B/C", "D", "Zeta" })
            QDir(m_dir).mkpath(QString::fromUtf8(d));
        TestEnvironment::writeFile(m_dir + QStringLiteral("/A/B/C/f.txt"), "contenuto");
        TestEnvironment::writeFile(m_dir + QStringLiteral("/A/note.txt"), "x");
        TestEnvironment::writeFile(m_dir + QStringLiteral("/A/Élan.txt"), "x");
        TestEnvironment::writeFile(m_dir + QStringLiteral("/A/other.md"), "x");
        TestEnvironment::writeFile(m_dir + QStringLiteral("/top.txt"), "x");
    }

    void picksOpenColumnsAndPreview()
    {
        TabState tab(QUrl::fromLocalFile(m_dir));
        tab.toggleDual();
        tab.setActivePane(0);
        ColumnBrowserView browser(tab.pane(1), &tab, 1);
        browser.resize(900, 400);
        browser.show();
        QCOMPARE(browser.columns(), QList<QUrl> { QUrl::fromLocalFile(m_dir) });
        QCOMPARE(browser.picks(), QList<QSet<QUrl>> { QSet<QUrl>() });
        QVERIFY(waitLoaded(browser, 0));
        QCOMPARE(browser.column(0)->columnModel()->rowCount(), 4); // listed in the background

        // A click in the first column picks like the list does, and makes the pane active.
        FolderColumn* first = browser.column(0);
        const int rowA = first->columnModel()->rowOf(at(m_dir, "A"));
        QTest::mouseClick(first->viewport(), Qt::LeftButton, {}, first->visualRect(first->columnModel()->index(rowA)).center());
        QCOMPARE(tab.activePane(), 1);
        QCOMPARE(browser.columns(), (QList<QUrl> { QUrl::fromLocalFile(m_dir), at(m_dir, "A") }));
        QCOMPARE(tab.pane(1)->selection(), QSet<QUrl> { at(m_dir, "A") });
        QVERIFY(waitLoaded(browser, 1));

        browser.pick(1, { at(m_dir, "A/B") });
        browser.pick(2, { at(m_dir, "A/B/C") });
        QVERIFY(waitLoaded(browser, 3));
        browser.pick(3, { at(m_dir, "A/B/C/f.txt") });
        QCOMPARE(browser.columns().size(), 4);
        QCOMPARE(browser.previewFile(), std::optional<QUrl>(at(m_dir, "A/B/C/f.txt")));
        QVERIFY(!browser.column(3)->isLast());
        QVERIFY(browser.previewColumn()->isVisible());
        QCOMPARE(browser.previewColumn()->valueText(QStringLiteral("Dimensione")), QStringLiteral("9 byte"));
        QCOMPARE(browser.previewColumn()->valueText(QStringLiteral("Percorso")), m_dir + QStringLiteral("/A/B/C"));

        // Picking another folder in the first column drops everything to its right.
        browser.pick(0, { at(m_dir, "D") });
        QCOMPARE(browser.columns(), (QList<QUrl> { QUrl::fromLocalFile(m_dir), at(m_dir, "D") }));
        QCOMPARE(browser.picks(), (QList<QSet<QUrl>> { { at(m_dir, "D") }, {} }));
        QVERIFY(!browser.previewFile());
        QVERIFY(!browser.previewColumn()->isVisible());

        // Two picks: no new column, no preview, both selected in the pane.
        browser.pick(0, { at(m_dir, "D"), at(m_dir, "top.txt") });
        QCOMPARE(browser.columns().size(), 1);
        QVERIFY(!browser.previewFile());
        QCOMPARE(tab.pane(1)->selection(), (QSet<QUrl> { at(m_dir, "D"), at(m_dir, "top.txt") }));

        // A pick for a column that is gone only makes the pane active.
        tab.setActivePane(0);
        browser.pick(5, { at(m_dir, "A") });
        QCOMPARE(tab.activePane(), 1);
        QCOMPARE(browser.columns().size(), 1);
    }

    // Rows of the cut set are dimmed: a cut, and its end (a copy, a paste), draw the
    // columns again, so no row stays dimmed once the cut is over.
    void cutRowsAreDrawnAgainWhenTheCutChanges()
    {
        TabState tab(QUrl::fromLocalFile(m_dir));
        FileBrowserModel* pane = tab.pane(0);
        ColumnBrowserView browser(pane, &tab, 0);
        browser.resize(900, 400);
        browser.show();
        QVERIFY(QTest::qWaitForWindowExposed(&browser));
        QVERIFY(waitLoaded(browser, 0));
        Paints paints(browser.column(0)->viewport());
        int before = paints.count;
        pane->cut({ at(m_dir, "top.txt") });
        QTRY_VERIFY(paints.count > before);
        before = paints.count;
        pane->copy({ at(m_dir, "D") }); // the cut is over
        QVERIFY(pane->cutURLs().isEmpty());
        QTRY_VERIFY(paints.count > before);
    }

    void filterAppliesToTheLastColumnOnly()
    {
        TabState tab(QUrl::fromLocalFile(m_dir));
        tab.pane(0)->setFilter(QStringLiteral("e"));
        ColumnBrowserView browser(tab.pane(0), &tab, 0);
        QVERIFY(waitLoaded(browser, 0));
        // The first column is the last one now: only "Zeta" holds an "e".
        QCOMPARE(browser.column(0)->columnModel()->rowCount(), 1);
        browser.pick(0, { at(m_dir, "Zeta") });
        browser.reset();
        tab.pane(0)->setFilter(QString());
        browser.column(0)->load();
        QVERIFY(QTest::qWaitFor([&] { return browser.column(0)->columnModel()->rowCount() == 4; }));
        tab.pane(0)->setFilter(QStringLiteral("E"));
        browser.pick(0, { at(m_dir, "A") });
        QVERIFY(waitLoaded(browser, 1));
        QTRY_COMPARE(browser.column(1)->columnModel()->rowCount(), 3); // note.txt, Élan.txt, other.md
        QCOMPARE(browser.column(0)->columnModel()->rowCount(), 4); // earlier columns stay unfiltered
    }

    // A selection made outside the columns (select all, quick select, a reveal) is drawn
    // in the column that lists it; one that its column no longer lists leaves the pane.
    void drawsThePanesSelection()
    {
        TabState tab(QUrl::fromLocalFile(m_dir));
        FileBrowserModel* pane = tab.pane(0);
        pane->setViewMode(ViewMode::columns);
        ColumnBrowserView browser(pane, &tab, 0);
        browser.resize(900, 400);
        browser.show();
        QVERIFY(QTest::qWaitForWindowExposed(&browser));
        QVERIFY(waitLoaded(browser, 0));
        FolderColumn* first = browser.column(0);
        const QUrl top = at(m_dir, "top.txt");
        pane->setSelection({ top });
        QCOMPARE(first->selectedUrls(), QSet<QUrl> { top });
        QCOMPARE(browser.picks().first(), QSet<QUrl> { top });
        // The pick is painted in the highlight colour, not only kept in the model.
        const QRect row = first->visualRect(first->columnModel()->index(first->columnModel()->rowOf(top)));
        const QImage shot = first->viewport()->grab().toImage();
        const QColor highlight = first->palette().color(QPalette::Active, QPalette::Highlight);
        const QColor inactive = first->palette().color(QPalette::Inactive, QPalette::Highlight);
        const qreal ratio = shot.devicePixelRatio();
        const QColor painted = shot.pixelColor(QPoint(row.right() - 3, row.center().y()) * ratio);
        QVERIFY2(painted == highlight || painted == inactive, qPrintable(painted.name()));

        // A single folder picked from outside opens its column, as a click does.
        pane->setSelection({ at(m_dir, "A") });
        QCOMPARE(browser.columns(), (QList<QUrl> { QUrl::fromLocalFile(m_dir), at(m_dir, "A") }));
        QVERIFY(waitLoaded(browser, 1));
        // A selection inside that column is drawn there; the pane keeps it over its own listings.
        const QSet<QUrl> two { at(m_dir, "A/note.txt"), at(m_dir, "A/other.md") };
        pane->setSelection(two);
        QCOMPARE(browser.column(1)->selectedUrls(), two);
        QCOMPARE(browser.column(0)->selectedUrls(), QSet<QUrl> { at(m_dir, "A") });
        pane->reload();
        QVERIFY(FileBrowserModel::waitForListings());
        QCOMPARE(pane->selection(), two);
        // An item its column no longer lists leaves the selection.
        QVERIFY(QFile::remove(m_dir + QStringLiteral("/A/other.md")));
        browser.column(1)->load();
        QTRY_COMPARE(pane->selection(), QSet<QUrl> { at(m_dir, "A/note.txt") });
        QCOMPARE(browser.column(1)->selectedUrls(), QSet<QUrl> { at(m_dir, "A/note.txt") });
        // The filter narrows the last column as it loads, and what it hides leaves the
        // selection.
        const QSet<QUrl> notes { at(m_dir, "A/note.txt"), at(m_dir, "A/Élan.txt") };
        pane->setSelection(notes);
        QVERIFY(browser.column(1)->isLast());
        pane->setFilter(QStringLiteral("élan"));
        browser.column(1)->load();
        QTRY_COMPARE(pane->selection(), QSet<QUrl> { at(m_dir, "A/Élan.txt") });
        pane->setFilter(QString());
        browser.column(1)->load();
        QTRY_COMPARE(browser.column(1)->columnModel()->rowCount(), 3); // B, note.txt, Élan.txt
        // Nothing selected: the last column's pick goes, the path to it stays.
        pane->setSelection({ at(m_dir, "A/note.txt") });
        QCOMPARE(browser.column(1)->selectedUrls(), QSet<QUrl> { at(m_dir, "A/note.txt") });
        pane->setSelection({});
        QVERIFY(browser.column(1)->selectedUrls().isEmpty());
        QCOMPARE(browser.picks(), (QList<QSet<QUrl>> { { at(m_dir, "A") }, {} }));
        TestEnvironment::writeFile(m_dir + QStringLiteral("/A/other.md"), "x");
    }

    // A selection made in another view before switching to columns is drawn at once: one
    // item in the first column, or a folder's items in that folder's column.
    void drawsASelectionMadeBeforeSwitching_data()
    {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<int>("column");
        QTest::newRow("a file") << QStringList { "top.txt" } << 0;
        QTest::newRow("two folders") << QStringList { "D", "Zeta" } << 0;
    }
    void drawsASelectionMadeBeforeSwitching()
    {
        QFETCH(QStringList, selected);
        QFETCH(int, column);
        TabState tab(QUrl::fromLocalFile(m_dir));
        FileBrowserModel* pane = tab.pane(0);
        QVERIFY(FileBrowserModel::waitForListings());
        QSet<QUrl> selection;
        for (const QString& name : selected)
            selection.insert(at(m_dir, name));
        pane->setSelection(selection);
        pane->setViewMode(ViewMode::columns);
        ColumnBrowserView browser(pane, &tab, 0);
        browser.resize(900, 400);
        browser.show();
        QVERIFY(waitLoaded(browser, column));
        QTRY_COMPARE(browser.column(column)->selectedUrls(), selection);
        QCOMPARE(browser.picks().value(column), selection);
        QCOMPARE(pane->selection(), selection);
    }

    void resetsWhenThePaneMoves()
    {
        TabState tab(QUrl::fromLocalFile(m_dir));
        ColumnBrowserView browser(tab.pane(0), &tab, 0);
        QVERIFY(waitLoaded(browser, 0));
        browser.pick(0, { at(m_dir, "A") });
        QCOMPARE(browser.columns().size(), 2);
        tab.pane(0)->navigate(at(m_dir, "D"), true);
        QCOMPARE(browser.columns(), QList<QUrl> { at(m_dir, "D") });
        tab.pane(0)->setShowHidden(true);
        QCOMPARE(browser.picks(), QList<QSet<QUrl>> { QSet<QUrl>() });
    }

    // Every change of folder builds the columns afresh; their dividers go with them.
    void noDividersLeftBehind()
    {
        TabState tab(QUrl::fromLocalFile(m_dir));
        ColumnBrowserView browser(tab.pane(0), &tab, 0);
        browser.resize(800, 300);
        browser.show();
        QVERIFY(QTest::qWaitForWindowExposed(&browser));
        auto dividers = [&] {
            int n = 0;
            for (QFrame* f : browser.findChildren<QFrame*>()) {
                if (f->frameShape() == QFrame::VLine)
                    ++n;
            }
            return n;
        };
        QVERIFY(waitLoaded(browser, 0));
        const int one = dividers();
        QCOMPARE(one, 1);
        for (int i = 0; i < 24; ++i) {
            tab.pane(0)->navigate(at(m_dir, i % 2 ? QStringLiteral("D") : QStringLiteral("A")), true);
            QVERIFY(waitLoaded(browser, 0));
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(dividers(), one);
        // The first column stays at the leading edge.
        QCOMPARE(browser.column(0)->mapTo(&browser, QPoint(0, 0)).x(), 0);
    }

    void dropsOnRows()
    {
        TabState tab(QUrl::fromLocalFile(m_dir));
        ColumnBrowserView browser(tab.pane(0), &tab, 0);
        browser.resize(600, 400);
        browser.show();
        QVERIFY(QTest::qWaitForWindowExposed(&browser));
        QVERIFY(waitLoaded(browser, 0));
        FolderColumn* column = browser.column(0);
        QMimeData data;
        data.setUrls({ at(m_dir, "top.txt") });
        const QPoint onFile
            = column->visualRect(column->columnModel()->index(column->columnModel()->rowOf(at(m_dir, "top.txt")))).center();
        const QPoint onFolder
            = column->visualRect(column->columnModel()->index(column->columnModel()->rowOf(at(m_dir, "D")))).center();
        QDragEnterEvent enter(onFile, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(column->viewport(), &enter);
        QDropEvent onFileDrop(onFile, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(column->viewport(), &onFileDrop);
        QVERIFY(!onFileDrop.isAccepted());
        QDragEnterEvent enterAgain(onFolder, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(column->viewport(), &enterAgain);
        QDropEvent onFolderDrop(onFolder, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(column->viewport(), &onFolderDrop);
        QVERIFY(onFolderDrop.isAccepted());
        QTRY_VERIFY(QFile::exists(m_dir + QStringLiteral("/D/top.txt")));
        QTRY_VERIFY(!QFile::exists(m_dir + QStringLiteral("/top.txt")));
        // The column follows the change once the transfer has announced it.
        QTRY_COMPARE(column->columnModel()->rowCount(), 3);
    }

    void rowMenus_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("expected");
        const QString tail = QStringLiteral("Copia|Taglia|Sposta nel cestino");
        QTest::newRow("folder")
            << "D" << (QStringLiteral("Apri|Apri con|Apri nel Terminale|Anteprima rapida|-|Tag|Comprimi|") + tail).split('|');
        QTest::newRow("file") << "top.txt"
                              << (QStringLiteral("Apri|Apri con|Anteprima rapida|-|Tag|Comprimi|") + tail).split('|');
        QTest::newRow("archive")
            << "pack.zip" << (QStringLiteral("Apri|Apri con|Anteprima rapida|-|Tag|Comprimi|Estrai qui|") + tail).split('|');
    }

    void rowMenus()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, expected);
        TestEnvironment::writeFile(m_dir + QStringLiteral("/pack.zip"), "PK");
        PaneHooks::shared().isArchive = [](const QUrl& url) { return url.fileName().endsWith(QLatin1String(".zip")); };
        TabState tab(QUrl::fromLocalFile(m_dir));
        ColumnBrowserView browser(tab.pane(0), &tab, 0);
        QVERIFY(waitLoaded(browser, 0));
        FolderColumn* column = browser.column(0);
        // The menu acts on its row alone, whatever the pane has selected.
        tab.pane(0)->setSelection({ at(m_dir, "A") });
        QMenu* menu = column->rowMenu(column->columnModel()->rowOf(at(m_dir, name)));
        QVERIFY(menu);
        QStringList titles;
        for (QAction* a : menu->actions())
            titles << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(titles, expected);
        for (QAction* a : menu->actions())
            if (a->text() == QStringLiteral("Taglia"))
                a->trigger();
        QCOMPARE(tab.pane(0)->cutURLs(), QSet<QUrl> { at(m_dir, name) });
        delete menu;
        PaneHooks::shared().isArchive = nullptr;
    }

    void remoteColumnsListInTheBackground()
    {
        // A server folder is listed through the pane's provider off the GUI thread: the
        // browser is built at once and the column fills (here: stays empty, as no session
        // answers) when the listing returns.
        const QUrl remote("sftp://ann@127.0.0.1:1/home/ann");
        FileBrowserModel pane(remote);
        ColumnBrowserView browser(&pane, nullptr, 0);
        FolderColumn* column = browser.column(0);
        QVERIFY(column);
        QCOMPARE(column->folder(), remote);
        QVERIFY(column->columnModel()->isLoading());
        QSignalSpy loaded(column->columnModel(), &FolderColumnModel::loaded);
        QVERIFY(loaded.wait());
        QCOMPARE(column->columnModel()->rowCount(), 0);
    }
};

BRIVEL_TEST_PROGRAM_MAIN(TestColumnBrowser)
#include "tst_columnbrowser.moc"
