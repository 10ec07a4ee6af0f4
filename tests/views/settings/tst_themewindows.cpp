#include "ProgramApplication.h"
#include "TestEnvironment.h"

#include "core/files/DockStore.h"
#include "core/files/FileBrowserModel.h"
#include "core/themes/ThemeStore.h"
#include "core/workspace/TabState.h"
#include "core/workspace/WorkspaceModel.h"
#include "views/base/ShellIcons.h"
#include "views/folderviews/DockBar.h"
#include "views/folderviews/FileItemModel.h"
#include "views/folderviews/FileListView.h"
#include "views/folderviews/FileTableView.h"
#include "views/folderviews/PaneView.h"
#include "views/settings/SettingsWindow.h"
#include "views/settings/ThemeSettingsView.h"
#include "views/settings/ThemeWiring.h"
#include "views/shell/AppearanceManager.h"
#include "views/shell/ContentView.h"
#include "views/shell/MainWindow.h"
#include "views/shell/TabBar.h"
#include "views/shell/TabContent.h"
#include "views/sidebar/SidebarView.h"
#include "views/transfers/TransferPanel.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QThreadPool>

namespace
{
// The colour a theme gives a place, or the standard one of the palette in force.
QRgb expected(const std::optional<ThemeColor>& colour, QPalette::ColorRole standard)
{
    return colour ? colour->color().rgb() : QApplication::palette().color(QPalette::Active, standard).rgb();
}

bool near(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
        && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

QString name(QRgb c)
{
    return QColor(c).name();
}
} // namespace

// A real main window under each built-in theme: the theme's colours where they belong,
// switched while the window is open. Screenshots go to the build folder.
class ThemeWindowsTest : public QObject
{
    Q_OBJECT

    QString m_root;
    std::unique_ptr<MainWindow> m_window;

    // The pixel of `widget` at `at` (its own coordinates) in the window's picture.
    QRgb pixel(const QImage& shot, const QWidget* widget, QPoint at) const
    {
        const QPoint p = widget->mapTo(m_window.get(), at) * shot.devicePixelRatio();
        return shot.pixel(p) | 0xff000000;
    }

    // Whether some pixel of the widget's area is drawn in (nearly) that colour.
    bool draws(const QImage& shot, const QWidget* widget, QRgb colour) const
    {
        const QRect area(widget->mapTo(m_window.get(), QPoint(0, 0)), widget->size());
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                if (near(shot.pixel(x, y), colour, 12))
                    return true;
            }
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        // The windows as the program wires them.
        AppStartup::install();
        m_root = TestEnvironment::makeTempDir(QStringLiteral("themes"));
        QDir(m_root).mkpath(QStringLiteral("Documenti"));
        TestEnvironment::writeFile(m_root + QStringLiteral("/Fattura.pdf"), "%PDF");
        TestEnvironment::writeFile(m_root + QStringLiteral("/nota.txt"), "x");
        qputenv("BRIVEL_START_FOLDER", QFile::encodeName(m_root));
        DockStore::shared().add({ QUrl::fromLocalFile(m_root + QStringLiteral("/Documenti")) });
        m_window = std::make_unique<MainWindow>();
        m_window->resize(1200, 700);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        FileBrowserModel* pane = m_window->workspace()->currentTab()->pane(0);
        QTRY_COMPARE(pane->items().size(), 3);
    }

    void cleanupTestCase()
    {
        m_window.reset();
        QThreadPool::globalInstance()->waitForDone();
    }

    void builtinTheme_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < AppTheme::builtins().size(); ++i)
            QTest::newRow(qPrintable(AppTheme::builtins()[i].id)) << i;
    }
    void builtinTheme()
    {
        QFETCH(int, index);
        const AppTheme theme = AppTheme::builtins()[index];
        ThemeStore::shared().select(theme);
        QCoreApplication::processEvents();
        QCOMPARE(AppearanceManager::shared().themeLook(), ThemeWiring::lookOf(theme));
        if (theme.fixedAppearance())
            QCOMPARE(AppearanceManager::shared().isDark(), theme.appearance == QLatin1String("dark"));

        ContentView* content = m_window->content();
        auto* list = qobject_cast<FileListView*>(content->tabContent()->paneView(0)->fileList());
        QVERIFY(list);
        FileBrowserModel* pane = m_window->workspace()->currentTab()->pane(0);
        pane->setSelection({ QUrl::fromLocalFile(m_root + QStringLiteral("/Fattura.pdf")) });
        QCoreApplication::processEvents();
        const QImage shot = m_window->grab().toImage();
        TestEnvironment::saveScreenshot(shot, QStringLiteral("theme-%1.png").arg(theme.id));

        // The accent is the selection's colour and the window's highlight.
        QCOMPARE(QApplication::palette().color(QPalette::Active, QPalette::Highlight).rgb(),
            expected(theme.accent, QPalette::Highlight));
        // Bars: the tab strip past its last tab, the dock past its chip, the transfer panel.
        const QRgb bars = theme.bars ? theme.bars->color().rgb() : 0;
        TabBar* tabBar = content->tabBar();
        const QRgb strip = pixel(shot, tabBar, QPoint(tabBar->width() - 4, tabBar->height() / 2));
        // The transfer panel shows only while there is a job: its palette says how it draws.
        auto* transfers = content->findChild<TransferPanel*>();
        QVERIFY(transfers);
        const QRgb panel = transfers->palette().color(QPalette::Window).rgb();
        DockBar* dock = content->dockBar();
        QVERIFY(dock);
        const QRgb dockColour = pixel(shot, dock, QPoint(dock->width() - 4, dock->height() / 2));
        for (QRgb seen : { strip, panel, dockColour }) {
            if (theme.bars)
                QVERIFY2(seen == bars, qPrintable(name(seen) + " != " + name(bars)));
            else
                QVERIFY2(near(seen, expected({}, QPalette::Window), 16), qPrintable(name(seen)));
        }
        // The sidebar below its last row, the list below its last row.
        QWidget* sidebar = content->sidebar();
        QVERIFY(sidebar);
        auto* sidebarView = qobject_cast<SidebarView*>(sidebar);
        const QRgb side = pixel(shot, sidebarView->viewport(), QPoint(20, sidebarView->viewport()->height() - 4));
        QCOMPARE(name(side), name(expected(theme.sidebar, QPalette::Base)));
        FileTableView* table = list->tableView();
        QVERIFY(table->isVisible());
        const QRgb listColour
            = pixel(shot, table->viewport(), QPoint(table->viewport()->width() / 2, table->viewport()->height() - 4));
        QCOMPARE(name(listColour), name(expected(theme.content, QPalette::Base)));
        // Text in the theme's colour: the names of the rows that are not selected.
        const QRgb text = expected(theme.text, QPalette::Text);
        QCOMPARE(content->palette().color(QPalette::Active, QPalette::WindowText).rgb(), text);
        QVERIFY2(draws(shot, table->viewport(), text), qPrintable(name(text)));
        // The selected row on the accent.
        QVERIFY2(draws(shot, table->viewport(), expected(theme.accent, QPalette::Highlight)), "no selection drawn");
    }

    // The settings window holds the "Temi" tab after the shortcuts; choosing a theme there
    // recolours the open main window and the settings window alike.
    void settingsWindowTab()
    {
        SettingsWindow::install();
        SettingsWindow settings;
        settings.show();
        QVERIFY(QTest::qWaitForWindowExposed(&settings));
        QTabWidget* tabs = settings.tabs();
        const int at = [tabs] {
            for (int i = 0; i < tabs->count(); ++i) {
                if (tabs->tabText(i) == QStringLiteral("Temi"))
                    return i;
            }
            return -1;
        }();
        QVERIFY(at >= 0);
        QCOMPARE(tabs->tabText(at + 1), QStringLiteral("Trasferimenti"));
        tabs->setCurrentIndex(at);
        auto* view = qobject_cast<ThemeSettingsView*>(tabs->widget(at));
        QVERIFY(view);
        QListWidget* list = view->list();
        QListWidgetItem* ocean = list->findItems(QStringLiteral("Oceano"), Qt::MatchExactly).value(0);
        QVERIFY(ocean);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(ocean).center());
        QCoreApplication::processEvents();
        QCOMPARE(ThemeStore::shared().selectedID(), QStringLiteral("ocean"));
        const QColor oceanText = AppTheme::builtins()[3].text->color();
        // The main window's content takes the theme's text; the settings window keeps the
        // text of the appearance in force, which suits its own background.
        QCOMPARE(m_window->content()->palette().color(QPalette::WindowText), oceanText);
        QCOMPARE(settings.palette().color(QPalette::WindowText), AppearanceManager::darkPalette().color(QPalette::WindowText));
        QCOMPARE(m_window->content()->tabBar()->palette().color(QPalette::Window), AppTheme::builtins()[3].bars->color());
        TestEnvironment::saveScreenshot(settings.grab().toImage(), QStringLiteral("theme-settings-window.png"));
        // The editor of a custom theme fits the fixed frame whole, with a message line.
        QTest::mouseClick(view->duplicateBuiltinButton(), Qt::LeftButton);
        QVERIFY(!view->importFile(TestEnvironment::root() + QStringLiteral("/manca/un-file-dal-nome-lungo.briveltheme.json")));
        QCoreApplication::processEvents();
        QVERIFY(view->editor()->isVisible());
        TestEnvironment::saveScreenshot(settings.grab().toImage(), QStringLiteral("theme-settings-window-editor.png"));
        for (QWidget* part : { static_cast<QWidget*>(view->nameField()), static_cast<QWidget*>(view->deleteButton()),
                 static_cast<QWidget*>(view->colourSwitch(AppTheme::Field::text)) }) {
            const QRect where(part->mapTo(&settings, QPoint(0, 0)), part->size());
            QVERIFY2(
                settings.rect().contains(where) && part->height() >= part->sizeHint().height(), part->metaObject()->className());
        }
        QTest::mouseClick(view->deleteButton(), Qt::LeftButton);
        QVERIFY(ThemeStore::shared().custom().isEmpty());
    }

    // Switching back to the system theme leaves no colour behind.
    void systemThemeRestoresTheStandardLook()
    {
        ThemeStore::shared().select(AppTheme::builtins()[5]);
        ThemeStore::shared().select(AppTheme::systemTheme());
        QCoreApplication::processEvents();
        QCOMPARE(AppearanceManager::shared().themeLook(), ThemeLook());
        QCOMPARE(
            m_window->content()->tabBar()->palette().color(QPalette::Window), QApplication::palette().color(QPalette::Window));
        auto* sidebar = qobject_cast<SidebarView*>(m_window->content()->sidebar());
        QCOMPARE(sidebar->viewport()->palette().color(QPalette::Base), QApplication::palette().color(QPalette::Base));
    }
};

BRIVEL_TEST_PROGRAM_MAIN(ThemeWindowsTest)
#include "tst_themewindows.moc"
