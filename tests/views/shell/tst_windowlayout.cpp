#include "TestEnvironment.h"

#include "core/files/FileBrowserModel.h"
#include "core/workspace/WorkspaceModel.h"
#include "views/base/ShellIcons.h"
#include "views/folderviews/FileItemModel.h"
#include "views/folderviews/FileListView.h"
#include "views/folderviews/FileTableView.h"
#include "views/folderviews/PaneView.h"
#include "views/shell/ContentView.h"
#include "views/shell/MainToolbar.h"
#include "views/shell/MainWindow.h"
#include "views/shell/TabContent.h"
#include "views/shell/ToolbarSearchField.h"

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QScrollBar>

// The main window's table and toolbar at a wide and at the narrowest window.
class WindowLayoutTest : public QObject
{
    Q_OBJECT

    QString m_root;

private slots:
    void initTestCase()
    {
        ShellIcons::useDesktopTheme();
        QApplication::setStyle(QStringLiteral("Fusion"));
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
};

BRIVEL_TEST_WIDGETS_MAIN(WindowLayoutTest)
#include "tst_windowlayout.moc"
