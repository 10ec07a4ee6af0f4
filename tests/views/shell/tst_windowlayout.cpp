#include "ProgramApplication.h"
#include "TestEnvironment.h"

#include "core/files/FileBrowserModel.h"
#include "core/workspace/TabState.h"
#include "core/workspace/WorkspaceModel.h"
#include "platform/UserDefaults.h"
#include "views/base/ShellIcons.h"
#include "views/base/TextStyle.h"
#include "views/folderviews/BreadcrumbBar.h"
#include "views/folderviews/FileItemModel.h"
#include "views/folderviews/FileListView.h"
#include "views/folderviews/FileTableView.h"
#include "views/folderviews/PaneHeader.h"
#include "views/folderviews/PaneView.h"
#include "views/info/InfoContent.h"
#include "views/info/InspectorView.h"
#include "views/shell/ContentView.h"
#include "views/shell/MainToolbar.h"
#include "views/shell/MainWindow.h"
#include "views/shell/TabContent.h"
#include "views/shell/ToolbarSearchField.h"
#include "views/sidebar/SidebarView.h"

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeDatabase>
#include <QScrollBar>
#include <QSplitter>

// The main window's table and toolbar at a wide and at the narrowest window.
class WindowLayoutTest : public QObject
{
    Q_OBJECT

    QString m_root;

private slots:
    void initTestCase()
    {
        m_root = TestEnvironment::makeTempDir(QStringLiteral("layout"));
        QDir(m_root).mkpath(QStringLiteral("cartella"));
        TestEnvironment::writeFile(m_root + QStringLiteral("/appunti delle riunioni di dicembre.txt"), "x");
        TestEnvironment::writeFile(m_root + QStringLiteral("/b.txt"), "x");
        qputenv("BRIVEL_START_FOLDER", QFile::encodeName(m_root));
    }

    void tableAndToolbar_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("wide") << 1600;
        QTest::newRow("narrowest") << 800;
    }
    void tableAndToolbar()
    {
        QFETCH(int, width);
        MainWindow window;
        window.resize(width, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.width(), qMax(width, window.minimumWidth()));
        FileBrowserModel* pane = window.workspace()->activePane();
        QTRY_COMPARE(pane->items().size(), 3);
        auto* list = qobject_cast<FileListView*>(window.content()->tabContent()->paneView(0)->fileList());
        QVERIFY(list);
        FileTableView* table = list->tableView();
        QTRY_VERIFY(table->isVisible());
        QHeaderView* header = table->horizontalHeader();
        const QFontMetrics fm(table->font());
        const QString kind = QMimeDatabase().mimeTypeForName(QStringLiteral("text/plain")).comment();
        QVERIFY(!kind.isEmpty());

        // The columns fill the table exactly, the name taking what the others leave.
        int total = 0;
        for (int c = 0; c < FileItemModel::ColumnCount; ++c) {
            QVERIFY2(header->sectionSize(c) >= FileTableView::minimumWidth(c), qPrintable(QString::number(c)));
            total += header->sectionSize(c);
        }
        QTRY_COMPARE(total, table->viewport()->width());
        // Date, kind and size as wide as their contents: the kind reads whole ("Documento
        // in testo semplice", not "Documento in testo s…").
        QTRY_VERIFY2(header->sectionSize(FileItemModel::KindColumn) >= fm.horizontalAdvance(kind) + 8,
            qPrintable(QString::number(header->sectionSize(FileItemModel::KindColumn))));
        for (int c = FileItemModel::ModifiedColumn; c < FileItemModel::ColumnCount; ++c)
            QCOMPARE(header->sectionSize(c), table->contentWidth(c));
        QVERIFY(header->sectionSize(FileItemModel::NameColumn) > FileTableView::minimumWidth(FileItemModel::NameColumn));

        // The search field stays on the toolbar, not in its overflow menu.
        ToolbarSearchField* search = window.toolbar()->searchField();
        QVERIFY(search->isVisible());
        QVERIFY(window.toolbar()->rect().contains(search->geometry()));
        QVERIFY(search->textField()->width() >= 60);

        // Narrowed inside the window (a second pane), the name gives its width back first.
        if (width == 1600) {
            const int before = header->sectionSize(FileItemModel::KindColumn);
            table->resize(FileTableView::minimumWidth(0) + 200 + table->verticalScrollBar()->sizeHint().width(), 300);
            QTRY_COMPARE(header->sectionSize(FileItemModel::NameColumn), FileTableView::minimumWidth(0));
            QVERIFY(header->sectionSize(FileItemModel::KindColumn) < before);
            for (int c = 0; c < FileItemModel::ColumnCount; ++c)
                QVERIFY(header->sectionSize(c) >= FileTableView::minimumWidth(c));
        }
    }

    // The path bar keeps the current folder's name whole and leaves out the outermost
    // crumbs first, at the window's default size in dual mode, and with the inspector.
    void breadcrumbsKeepTheFoldersName_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("inspector");
        QTest::newRow("default size, dual") << 0 << false;
        QTest::newRow("1300 wide, dual, inspector") << 1300 << true;
        QTest::newRow("narrowest, dual, inspector") << 800 << true;
    }
    void breadcrumbsKeepTheFoldersName()
    {
        QFETCH(int, width);
        QFETCH(bool, inspector);
        const QString deep = m_root + QStringLiteral("/progetti della casa/documenti di lavoro/relazione annuale 2026");
        QDir().mkpath(deep);
        SidebarView::install();
        InspectorView::install();
        UserDefaults::shared().setBool(QStringLiteral("showInspector"), inspector);
        MainWindow window;
        if (width > 0)
            window.resize(width, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        TabState* tab = window.workspace()->currentTab();
        tab->toggleDual();
        for (int i = 0; i < 2; ++i)
            tab->pane(i)->navigate(QUrl::fromLocalFile(deep));
        for (int i = 0; i < 2; ++i) {
            PaneView* pane = window.content()->tabContent()->paneView(i);
            auto* bar = pane->header()->findChild<BreadcrumbBar*>();
            QVERIFY(bar);
            QTRY_VERIFY(bar->crumbs().size() > 3);
            const QList<CrumbButton*> crumbs = bar->crumbs();
            CrumbButton* last = crumbs.last();
            QTRY_VERIFY(last->isVisible());
            QCOMPARE(last->text(), QStringLiteral("relazione annuale 2026"));
            if (width == 800) {
                // A pane narrower than the name: the name alone, with all the bar's room.
                QVERIFY(!crumbs.at(crumbs.size() - 2)->isVisible());
                QVERIFY(last->width() >= bar->width() - bar->hiddenCrumbs()->width() - 40);
                continue;
            }
            // The name whole: the button is as wide as its text asks.
            QVERIFY2(last->width() >= last->sizeHint().width(),
                qPrintable(QStringLiteral("%1 < %2").arg(last->width()).arg(last->sizeHint().width())));
            // Those shown are the innermost ones, each whole; the rest sit behind "…".
            bool shown = false;
            int hidden = 0;
            for (CrumbButton* crumb : crumbs) {
                if (crumb->isVisible()) {
                    shown = true;
                    QCOMPARE(crumb->width(), crumb->sizeHint().width());
                } else {
                    QVERIFY2(!shown, "a crumb is left out after one that is shown");
                    ++hidden;
                }
            }
            QCOMPARE(bar->hiddenCrumbs()->isVisible(), hidden > 0);
            QCOMPARE(bar->hiddenCrumbs()->menu()->actions().size(), hidden);
            // Everything shown lies inside the bar.
            QVERIFY(last->geometry().right() <= bar->width());
        }
        UserDefaults::shared().setBool(QStringLiteral("showInspector"), false);
        ContentView::registerColumn(ContentView::Column::sidebar, nullptr);
        ContentView::registerColumn(ContentView::Column::inspector, nullptr);
    }

    // A search lists each result with its folder under its name: the rows grow to hold
    // both lines with room for the folder's descenders, and shrink back after the search.
    void searchResultRowsHoldTwoLines()
    {
        MainWindow window;
        window.resize(1100, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        FileBrowserModel* pane = window.workspace()->activePane();
        QTRY_VERIFY(pane->items().size() >= 3);
        auto* list = qobject_cast<FileListView*>(window.content()->tabContent()->paneView(0)->fileList());
        FileTableView* table = list->tableView();
        const int single = table->verticalHeader()->defaultSectionSize();
        pane->setSearchScope(SearchScope::folder);
        pane->setFilter(QStringLiteral("b"));
        pane->setSearchResults({ FileItem(QUrl::fromLocalFile(m_root + QStringLiteral("/b.txt"))) });
        QTRY_COMPARE(table->model()->rowCount(), 1);
        const int lines = table->fontMetrics().height() + QFontMetrics(TextStyles::font(TextStyle::Caption2)).height();
        QVERIFY2(table->rowHeight(0) >= lines + 4, qPrintable(QStringLiteral("%1 < %2").arg(table->rowHeight(0)).arg(lines + 4)));
        pane->setFilter(QString());
        QTRY_COMPARE(table->model()->rowCount(), int(pane->items().size()));
        QCOMPARE(table->rowHeight(0), single);
    }

    // The inspector's content fits its column, at its first width and at its narrowest:
    // nothing of it lies beyond the right edge.
    void inspectorFitsItsColumn_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("first width") << 0;
        QTest::newRow("narrowest") << 260;
    }
    void inspectorFitsItsColumn()
    {
        QFETCH(int, width);
        InspectorView::install();
        UserDefaults::shared().setBool(QStringLiteral("showInspector"), true);
        MainWindow window;
        window.resize(1600, 900);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* inspector = qobject_cast<InspectorView*>(window.content()->inspector());
        QVERIFY(inspector);
        if (width > 0) {
            auto* split = qobject_cast<QSplitter*>(inspector->parentWidget());
            QVERIFY(split);
            QList<int> sizes = split->sizes();
            const int at = split->indexOf(inspector);
            sizes[at - 1] += sizes[at] - width;
            sizes[at] = width;
            split->setSizes(sizes);
        }
        window.workspace()->activePane()->setSelection(
            { QUrl::fromLocalFile(m_root + QStringLiteral("/appunti delle riunioni di dicembre.txt")) });
        QTRY_VERIFY(inspector->infoContent());
        QTRY_VERIFY(inspector->infoContent()->isVisible());
        TestEnvironment::saveScreenshot(inspector->grab().toImage(), QStringLiteral("inspector-%1.png").arg(width));
        const int right = inspector->viewport()->width();
        if (width > 0) {
            // Narrower than the content: it scrolls to all of it rather than cut it off.
            QTRY_VERIFY(inspector->widget()->width() <= right || inspector->horizontalScrollBar()->isVisible());
            QCOMPARE(inspector->horizontalScrollBar()->maximum(), std::max(0, inspector->widget()->width() - right));
        } else {
            QTRY_VERIFY2(inspector->widget()->width() <= right,
                qPrintable(QStringLiteral("%1 > %2").arg(inspector->widget()->width()).arg(right)));
            for (QWidget* child : inspector->infoContent()->findChildren<QWidget*>()) {
                if (!child->isVisible())
                    continue;
                // Each control at least as wide as it asks to be, and inside the column.
                const QRect at(child->mapTo(inspector->viewport(), QPoint()), child->size());
                const QString what = child->metaObject()->className() + QStringLiteral(" ") + child->property("text").toString();
                QVERIFY2(at.right() < right, qPrintable(what));
                if (qobject_cast<QLabel*>(child) && !static_cast<QLabel*>(child)->wordWrap())
                    QVERIFY2(child->width() >= child->minimumSizeHint().width(), qPrintable(what));
            }
        }
        UserDefaults::shared().setBool(QStringLiteral("showInspector"), false);
        ContentView::registerColumn(ContentView::Column::inspector, nullptr);
    }

    // At the smallest window, in dual mode with the sidebar and the inspector, both panes
    // keep a usable width side by side, and the inspector's content fits its column.
    void narrowestWindowWithEverything()
    {
        SidebarView::install();
        InspectorView::install();
        UserDefaults::shared().setBool(QStringLiteral("showInspector"), true);
        MainWindow window;
        window.resize(800, 480);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.size(), QSize(800, 480));
        TabState* tab = window.workspace()->currentTab();
        tab->toggleDual();
        tab->pane(0)->setSelection({ QUrl::fromLocalFile(m_root + QStringLiteral("/b.txt")) });
        QApplication::processEvents();
        PaneView* left = window.content()->tabContent()->paneView(0);
        PaneView* right = window.content()->tabContent()->paneView(1);
        QTRY_VERIFY(right->isVisible());
        QTRY_VERIFY2(left->width() >= PaneView::narrowest, qPrintable(QString::number(left->width())));
        QVERIFY2(right->width() >= PaneView::narrowest, qPrintable(QString::number(right->width())));
        // Side by side, neither over the other, both inside the window.
        auto rectOf = [&window](QWidget* w) { return QRect(w->mapTo(&window, QPoint()), w->size()); };
        QTRY_VERIFY(!rectOf(left).intersects(rectOf(right)));
        const QRect l = rectOf(left);
        const QRect r = rectOf(right);
        const auto where = [&] {
            QString out;
            QDebug(&out) << l << r << window.content()->sidebar()->geometry() << window.content()->inspector()->geometry();
            return out;
        };
        QVERIFY2(!l.intersects(r), qPrintable(where()));
        QVERIFY2(window.rect().contains(l) && window.rect().contains(r), qPrintable(where()));
        TestEnvironment::saveScreenshot(window.grab().toImage(), QStringLiteral("narrowest-window.png"));
        QWidget* inspector = window.content()->inspector();
        QVERIFY(inspector && inspector->isVisible());
        const QRect i(inspector->mapTo(&window, QPoint()), inspector->size());
        QVERIFY(window.rect().contains(i));
        QVERIFY(!i.intersects(r));
        UserDefaults::shared().setBool(QStringLiteral("showInspector"), false);
        ContentView::registerColumn(ContentView::Column::sidebar, nullptr);
        ContentView::registerColumn(ContentView::Column::inspector, nullptr);
    }
};

BRIVEL_TEST_PROGRAM_MAIN(WindowLayoutTest)
#include "tst_windowlayout.moc"
