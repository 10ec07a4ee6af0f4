#include "ProgramApplication.h"
#include "ScreenContrast.h"
#include "TestEnvironment.h"

#include "core/files/FavoritesStore.h"
#include "core/files/FileBrowserModel.h"
#include "core/themes/AppTheme.h"
#include "core/workspace/WorkspaceModel.h"
#include "platform/UserDefaults.h"
#include "views/base/ShellIcons.h"
#include "views/folderviews/FileListView.h"
#include "views/folderviews/PaneView.h"
#include "views/settings/ThemeWiring.h"
#include "views/shell/AppearanceManager.h"
#include "views/shell/ContentView.h"
#include "views/shell/MainToolbar.h"
#include "views/shell/MainWindow.h"
#include "views/shell/TabContent.h"
#include "views/shell/WindowRouter.h"
#include "views/sidebar/SidebarView.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTest>
#include <QThreadPool>

// The sidebar inside a real main window, offscreen: readable in every theme, and a click
// on a row leaves the keys with the pane.
class SidebarWindowTest : public QObject
{
    Q_OBJECT

    QString m_root;

    static SidebarView* sidebarOf(MainWindow* window) { return qobject_cast<SidebarView*>(window->content()->sidebar()); }

    // A running application hands a new palette to every widget; the test's event loop
    // is not "running" in Qt's sense, so that is done here as Qt would.
    static void spreadPalette()
    {
        for (QWidget* widget : QApplication::allWidgets()) {
            QEvent change(QEvent::ApplicationPaletteChange);
            QApplication::sendEvent(widget, &change);
        }
    }

    static void applyLook(const AppTheme& theme, const QString& appearance)
    {
        UserDefaults::shared().setString(QStringLiteral("appearance"), appearance);
        AppearanceManager::shared().setThemeLook(ThemeWiring::lookOf(theme));
    }

private slots:
    void initTestCase()
    {
        // The windows as the program wires them.
        AppStartup::install();
        m_root = TestEnvironment::makeTempDir(QStringLiteral("sidebar-window"));
        qputenv("BRIVEL_START_FOLDER", QFile::encodeName(m_root));
    }

    // The section headers and the "Nuova …" rows are drawn in a secondary colour taken
    // from the palette in force: after any change of theme or appearance they still
    // stand out from the sidebar as body text does.
    void headersReadableInEveryTheme_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QString>("appearance");
        for (const AppTheme& theme : AppTheme::builtins()) {
            const QByteArray id = theme.id.toUtf8();
            for (const char* opened : { "dark", "light" }) {
                for (const char* appearance : { "light", "dark" }) {
                    // A theme that fixes its look is tried once per opening look.
                    if (theme.fixedAppearance() && QLatin1String(appearance) != QLatin1String("light"))
                        continue;
                    QTest::addRow("%s, opened %s, then %s", id.constData(), opened, appearance)
                        << theme.id << QString::fromLatin1(opened) << QString::fromLatin1(appearance);
                }
            }
        }
    }
    void headersReadableInEveryTheme()
    {
        QFETCH(QString, theme);
        QFETCH(QString, opened);
        QFETCH(QString, appearance);
        const AppTheme* chosen = nullptr;
        for (const AppTheme& t : AppTheme::builtins())
            if (t.id == theme)
                chosen = &t;
        QVERIFY(chosen);
        applyLook(AppTheme::systemTheme(), opened);
        spreadPalette();
        MainWindow window;
        window.resize(1100, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        applyLook(*chosen, appearance);
        spreadPalette();
        SidebarView* sidebar = sidebarOf(&window);
        QVERIFY(sidebar);
        const QImage shot = sidebar->viewport()->grab().toImage();
        TestEnvironment::saveScreenshot(shot, QStringLiteral("sidebar-%1-%2-%3.png").arg(theme, opened, appearance));
        QList<QTreeWidgetItem*> rows;
        for (int i = 0; i < sidebar->topLevelItemCount(); ++i) {
            QTreeWidgetItem* section = sidebar->topLevelItem(i);
            rows.append(section);
            for (int c = 0; c < section->childCount(); ++c) {
                const auto kind = SidebarView::Row(section->child(c)->data(0, SidebarView::RowRole).toInt());
                if (kind == SidebarView::Row::newSmartFolder || kind == SidebarView::Row::newConnection)
                    rows.append(section->child(c));
            }
        }
        QCOMPARE(rows.size(), 7);
        const qreal ratio = shot.devicePixelRatio();
        int checked = 0;
        for (QTreeWidgetItem* row : std::as_const(rows)) {
            const QRect at = sidebar->visualItemRect(row);
            if (at.isEmpty() || at.bottom() > sidebar->viewport()->height())
                continue; // scrolled out of sight
            // The text's part of the row, right of the icon.
            const QRect text(at.left() + 22, at.top() + 2, at.width() - 30, at.height() - 4);
            const QImage area = shot.copy(QRectF(text.topLeft() * ratio, text.size() * ratio).toRect());
            const double contrast = ScreenContrast::strongest(area);
            QVERIFY2(contrast >= 4.5, qPrintable(QStringLiteral("«%1»: %2").arg(row->text(0)).arg(contrast)));
            ++checked;
        }
        QVERIFY(checked >= 4);
        applyLook(AppTheme::systemTheme(), QStringLiteral("light"));
    }

    // A tag chosen in the sidebar hides what it does not tag: the selection drops what
    // is hidden, so the toolbar's trash has nothing unseen to act on; and the keys go
    // back to the list, where type-to-jump and Return work.
    void tagClickHidesAndGivesTheKeysBack()
    {
        UserDefaults::shared().setBool(QStringLiteral("confirmTrash"), false);
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("tagged"));
        TestEnvironment::writeFile(dir + QStringLiteral("/solo_b.txt"), "x");
        MainWindow* window = WindowRouter::shared().openMainWindow();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        FileBrowserModel* pane = window->workspace()->activePane();
        pane->navigate(QUrl::fromLocalFile(dir));
        QTRY_COMPARE(pane->visibleItems().size(), 1);
        pane->setSelection({ QUrl::fromLocalFile(dir + QStringLiteral("/solo_b.txt")) });

        SidebarView* sidebar = sidebarOf(window);
        QTreeWidgetItem* tags = sidebar->sectionItem(SidebarView::Section::tags);
        QTreeWidgetItem* red = nullptr;
        for (int i = 0; i < tags->childCount(); ++i)
            if (tags->child(i)->text(0) == QStringLiteral("Rosso"))
                red = tags->child(i);
        QVERIFY(red);
        sidebar->scrollToItem(red);
        QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {}, sidebar->visualItemRect(red).center());
        QVERIFY(pane->activeTag());
        QVERIFY(pane->selection().isEmpty());
        auto* list = static_cast<FileListView*>(window->content()->tabContent()->paneView(0)->fileList());
        QTRY_COMPARE(QApplication::focusWidget(), list->currentPresentation());

        window->toolbar()->control(QStringLiteral("trash"))->trigger();
        QVERIFY(QThreadPool::globalInstance()->waitForDone());
        QVERIFY(QFileInfo::exists(dir + QStringLiteral("/solo_b.txt")));
        QVERIFY(!window->findChild<QMessageBox*>());

        // A favourite too hands the keys back after it opens its folder.
        sidebar->setFocus();
        QTreeWidgetItem* favorites = sidebar->sectionItem(SidebarView::Section::favorites);
        QVERIFY(favorites->childCount() > 0);
        QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {}, sidebar->visualItemRect(favorites->child(0)).center());
        QCOMPARE(pane->currentURL(), favorites->child(0)->data(0, SidebarView::ValueRole).toUrl());
        QTRY_COMPARE(QApplication::focusWidget(), list->currentPresentation());
        UserDefaults::shared().setBool(QStringLiteral("confirmTrash"), true);
        delete window;
    }
};

BRIVEL_TEST_PROGRAM_MAIN(SidebarWindowTest)
#include "tst_sidebarwindow.moc"
