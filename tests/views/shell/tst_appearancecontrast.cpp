#include "ScreenContrast.h"
#include "TestEnvironment.h"

#include "core/files/DockStore.h"
#include "core/files/FileBrowserModel.h"
#include "core/themes/ThemeStore.h"
#include "core/workspace/TabState.h"
#include "core/workspace/WorkspaceModel.h"
#include "platform/UserDefaults.h"
#include "views/base/ShellIcons.h"
#include "views/base/TextStyle.h"
#include "views/folderviews/DockBar.h"
#include "views/folderviews/FileItemModel.h"
#include "views/folderviews/FileListView.h"
#include "views/folderviews/FileTableView.h"
#include "views/folderviews/PaneView.h"
#include "views/settings/SettingsWindow.h"
#include "views/settings/ShortcutSettingsView.h"
#include "views/settings/ThemePreview.h"
#include "views/settings/ThemeSettingsView.h"
#include "views/settings/ThemeWiring.h"
#include "views/shell/AppearanceManager.h"
#include "views/shell/ContentView.h"
#include "views/shell/MainToolbar.h"
#include "views/shell/MainWindow.h"
#include "views/shell/TabContent.h"
#include "views/shell/ToolbarSearchField.h"
#include "views/transfers/TransferPanel.h"
#include "views/transfers/TransferSettingsTab.h"

#include "core/base/AppError.h"
#include "core/transfers/JobControl.h"
#include "core/transfers/TransferQueue.h"
#include "core/transfers/TransferSettings.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QScrollArea>
#include <QSemaphore>
#include <QTabWidget>
#include <QToolButton>

// The main window as the user sees it, in the light and in the dark appearance: the
// toolbar's icons, the search field's placeholder and the dock must stand out from what
// they are drawn on.
class AppearanceContrastTest : public QObject
{
    Q_OBJECT

    QString m_root;

    static QImage area(const QImage& shot, const QWidget* window, const QWidget* widget, const QRect& inner = {})
    {
        const QRect r = inner.isValid() ? inner : widget->rect();
        return shot.copy(QRect(widget->mapTo(window, r.topLeft()), r.size()));
    }

    // Chooses a theme and an appearance while windows are open, and hands the new palette
    // to every widget as a running application does.
    static void switchLook(int theme, const QString& appearance)
    {
        UserDefaults::shared().setString(QStringLiteral("appearance"), appearance);
        ThemeStore::shared().select(AppTheme::builtins()[theme]);
        for (QWidget* widget : QApplication::allWidgets()) {
            QEvent change(QEvent::ApplicationPaletteChange);
            QApplication::sendEvent(widget, &change);
        }
        QCoreApplication::processEvents(); // what follows the look after the palette
    }

    // The look the other way from the theme and appearance given: light for a dark one,
    // dark for a light one (rows made under it, then switched).
    static void switchToTheOpposite(int theme, const QString& appearance)
    {
        const std::optional<QString>& fixed = AppTheme::builtins()[theme].appearance;
        const bool dark = fixed ? *fixed == QLatin1String("dark") : appearance == QLatin1String("dark");
        if (dark)
            switchLook(0, QStringLiteral("light"));
        else
            switchLook(1, QStringLiteral("dark")); // Grafite
    }

    // The look the rows of a case are made under: the case's own, or the opposite one when
    // they are to be switched to the case's look afterwards.
    static void lookToMakeUnder(int theme, const QString& appearance, bool madeBefore)
    {
        if (madeBefore)
            switchToTheOpposite(theme, appearance);
        else
            switchLook(theme, appearance);
    }

    // Every text label shown inside `root`, as drawn in `window`: readable on what it is
    // drawn on. Inside a scrolling `scroll`, each is scrolled into sight first. Returns the
    // ones that aren't, with their ratio.
    static QStringList unreadableLabels(QWidget* window, const QWidget* root, QScrollArea* scroll = nullptr)
    {
        QStringList failed;
        QImage shot = window->grab().toImage();
        for (QLabel* label : root->findChildren<QLabel*>()) {
            if (!label->isVisibleTo(window) || label->text().isEmpty() || label->width() < 4)
                continue;
            QRect inner = label->rect();
            if (scroll && scroll->viewport()->isAncestorOf(label)) {
                scroll->ensureWidgetVisible(label, 0, 0);
                QCoreApplication::processEvents();
                shot = window->grab().toImage();
                const QWidget* port = scroll->viewport();
                inner &= QRect(label->mapFrom(port, QPoint(0, 0)), port->size());
            }
            const double ratio = ScreenContrast::strongest(area(shot, window, label, inner));
            if (ratio < 4.5)
                failed << QStringLiteral("«%1» %2").arg(label->text()).arg(ratio, 0, 'f', 2);
        }
        return failed;
    }

    static QStringList statusTexts(const QWidget* panel)
    {
        QStringList texts;
        for (const QLabel* label : panel->findChildren<QLabel*>(QStringLiteral("status")))
            texts << label->text();
        return texts;
    }

    static void everyThemeAndSwitch_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("appearance");
        QTest::addColumn<bool>("madeBefore"); // made under the opposite look, then switched
        for (int i = 0; i < AppTheme::builtins().size(); ++i) {
            for (const char* appearance : { "system", "light", "dark" }) {
                for (bool before : { false, true })
                    QTest::newRow(qPrintable(AppTheme::builtins()[i].id + QLatin1Char(' ') + QLatin1String(appearance)
                        + (before ? QStringLiteral(", switched") : QString())))
                        << i << QString::fromLatin1(appearance) << before;
            }
        }
    }

private slots:
    void initTestCase()
    {
        ShellIcons::useDesktopTheme();
        QApplication::setStyle(QStringLiteral("Fusion"));
        AppearanceManager::shared().start();
        ThemeWiring::install();
        // The settings window's other pages, as the application registers them.
        SettingsWindow::registerTab(1, QStringLiteral("Scorciatoie"), QString(), [] { return new ShortcutSettingsView(); });
        SettingsWindow::registerTab(3, QStringLiteral("Trasferimenti"), QString(), [] { return new TransferSettingsView(); });
        m_root = TestEnvironment::makeTempDir(QStringLiteral("contrast"));
        QDir(m_root).mkpath(QStringLiteral("Documenti"));
        TestEnvironment::writeFile(m_root + QStringLiteral("/nota.txt"), "x");
        qputenv("BRIVEL_START_FOLDER", QFile::encodeName(m_root));
        DockStore::shared().add({ QUrl::fromLocalFile(m_root + QStringLiteral("/Documenti")) });
    }

    void mainWindow_data()
    {
        // The appearance when the window opens, and the one chosen while it is open.
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QString>("appearance");
        QTest::newRow("light") << "light"
                               << "light";
        QTest::newRow("dark") << "dark"
                              << "dark";
        QTest::newRow("light, then dark") << "light"
                                          << "dark";
        QTest::newRow("dark, then light") << "dark"
                                          << "light";
    }
    void mainWindow()
    {
        QFETCH(QString, opened);
        QFETCH(QString, appearance);
        UserDefaults::shared().setString(QStringLiteral("appearance"), opened);
        MainWindow window;
        window.resize(1400, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        UserDefaults::shared().setString(QStringLiteral("appearance"), appearance);
        QCOMPARE(AppearanceManager::shared().isDark(), appearance == QLatin1String("dark"));
        if (opened != appearance) {
            // A running application hands a new palette to every widget; the test's event
            // loop is not "running" in Qt's sense, so that is done here as Qt would.
            for (QWidget* widget : QApplication::allWidgets()) {
                QEvent change(QEvent::ApplicationPaletteChange);
                QApplication::sendEvent(widget, &change);
            }
        }
        QCOMPARE(window.palette().color(QPalette::Window), QApplication::palette().color(QPalette::Window));
        DockBar* dock = window.content()->dockBar();
        QVERIFY(dock);
        QTRY_COMPARE(dock->chips().size(), 1);
        QTRY_VERIFY(dock->chips().first()->isVisible());
        const QImage shot = window.grab().toImage();
        TestEnvironment::saveScreenshot(shot, QStringLiteral("appearance-%1-%2.png").arg(opened, appearance));

        // Every enabled toolbar icon, and above all those drawn only in the one-colour form
        // (view modes, dual pane, preview panel, hidden files).
        const QPalette palette = QApplication::palette();
        int checked = 0;
        for (QAction* action : window.toolbar()->actions()) {
            auto* button = qobject_cast<QToolButton*>(window.toolbar()->widgetForAction(action));
            if (!button || !button->isVisible() || !action->isEnabled() || action->objectName().isEmpty())
                continue;
            QVERIFY2(!action->icon().isNull(), qPrintable(action->objectName()));
            const double ratio = ScreenContrast::strongest(area(shot, &window, button));
            QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1: %2").arg(action->objectName()).arg(ratio)));
            ++checked;
        }
        QVERIFY2(checked >= 12, qPrintable(QString::number(checked)));
        for (const char* name : { "list", "icons", "columns", "dualPane", "inspector", "hidden" })
            QVERIFY2(window.toolbar()->control(QString::fromLatin1(name)), name);

        // The placeholder of the empty search field, in the palette's placeholder colour.
        QLineEdit* text = window.toolbar()->searchField()->textField();
        QVERIFY(text->text().isEmpty());
        QCOMPARE(text->placeholderText(), QStringLiteral("Filtra"));
        QCOMPARE(text->palette().color(QPalette::PlaceholderText), palette.color(QPalette::PlaceholderText));
        const double placeholder = ScreenContrast::strongest(area(shot, &window, text));
        QVERIFY2(placeholder >= 3.0, qPrintable(QString::number(placeholder)));

        // The dock: a bar of the window's own colour (not a light strip on a dark window),
        // its symbol and its chip's label readable on it.
        const QImage bar = area(shot, &window, dock);
        const QRgb barColour = ScreenContrast::background(bar);
        QVERIFY2(ScreenContrast::ratio(barColour, palette.color(QPalette::Window).rgb()) < 1.2,
            qPrintable(QColor(barColour).name() + QLatin1Char(' ') + palette.color(QPalette::Window).name()));
        auto* symbol = dock->findChild<QLabel*>();
        QVERIFY(symbol && symbol->pixmap().width() > 0);
        const double symbolRatio = ScreenContrast::strongest(area(shot, &window, symbol));
        QVERIFY2(symbolRatio >= 4.5, qPrintable(QString::number(symbolRatio)));
        DockChip* chip = dock->chips().first();
        // The label's part of the chip, inside its border.
        const QImage label = area(shot, &window, chip, chip->rect().adjusted(8 + 16 + 5, 4, -8, -4));
        const double chipRatio = ScreenContrast::strongest(label);
        QVERIFY2(chipRatio >= 4.5, qPrintable(QString::number(chipRatio)));
        // Every caption of the window: the pane's status, the crumbs, the dock's labels.
        const QStringList unreadable = unreadableLabels(&window, &window);
        QVERIFY2(unreadable.isEmpty(), qPrintable(unreadable.join(QStringLiteral(", "))));
    }

    // The selected row's name in every built-in theme and both appearances: its text on the
    // accent at 4.5:1 at least, in the palette and as drawn.
    void selectedRowInEveryTheme_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("appearance");
        for (int i = 0; i < AppTheme::builtins().size(); ++i) {
            for (const char* appearance : { "light", "dark" })
                QTest::newRow(qPrintable(AppTheme::builtins()[i].id + QLatin1Char(' ') + QLatin1String(appearance)))
                    << i << QString::fromLatin1(appearance);
        }
    }
    void selectedRowInEveryTheme()
    {
        QFETCH(int, index);
        QFETCH(QString, appearance);
        UserDefaults::shared().setString(QStringLiteral("appearance"), appearance);
        ThemeStore::shared().select(AppTheme::builtins()[index]);
        const QPalette palette = QApplication::palette();
        for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive }) {
            const double ratio = ScreenContrast::ratio(
                palette.color(group, QPalette::HighlightedText).rgb(), palette.color(group, QPalette::Highlight).rgb());
            QVERIFY2(ratio >= 4.5, qPrintable(QString::number(ratio)));
        }
        MainWindow window;
        window.resize(1100, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        FileBrowserModel* pane = window.workspace()->currentTab()->pane(0);
        QTRY_COMPARE(pane->items().size(), 2);
        pane->setSelection({ QUrl::fromLocalFile(m_root + QStringLiteral("/nota.txt")) });
        auto* list = qobject_cast<FileListView*>(window.content()->tabContent()->paneView(0)->fileList());
        QVERIFY(list);
        FileTableView* table = list->tableView();
        QTRY_VERIFY(!table->selectionModel()->selectedRows().isEmpty());
        const QModelIndex selected = table->selectionModel()->selectedRows().first();
        const QImage shot = window.grab().toImage();
        // The name's part of the cell, right of its icon.
        const QRect cell = table->visualRect(selected);
        const QRect name(
            cell.left() + cell.height() + 4, cell.top() + 1, std::min(cell.width() - cell.height() - 4, 60), cell.height() - 2);
        const QImage text = area(shot, &window, table->viewport(), name);
        const double ratio = ScreenContrast::strongest(text);
        QVERIFY2(ratio >= 4.5,
            qPrintable(QStringLiteral("%1 on %2: %3").arg(QColor(ScreenContrast::background(text)).name()).arg(ratio)));
        const QStringList unreadable = unreadableLabels(&window, &window);
        QVERIFY2(unreadable.isEmpty(), qPrintable(unreadable.join(QStringLiteral(", "))));
        ThemeStore::shared().select(AppTheme::systemTheme());
    }

    // The transfer panel's rows in every state, in every built-in theme and appearance,
    // made under that look or before it was chosen: every status line reads at 4.5:1.
    void transferPanelInEveryTheme_data() { everyThemeAndSwitch_data(); }
    void transferPanelInEveryTheme()
    {
        QFETCH(int, index);
        QFETCH(QString, appearance);
        QFETCH(bool, madeBefore);
        lookToMakeUnder(index, appearance, madeBefore);
        UserDefaults::shared().setInt(TransferSettings::maxConcurrentKey, 2);
        MainWindow window;
        window.resize(900, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        TransferQueue& queue = TransferQueue::shared();
        // Ended first: one failed, one done with a note.
        queue.enqueueTask(QStringLiteral("Comprimi «rotto»"),
            [](JobControl&) { throw AppError(QStringLiteral("Impossibile leggere «rotto».")); });
        queue.enqueueTask(QStringLiteral("Comprimi «Foto»"),
            [](JobControl& control) { control.addNotice(QStringLiteral("1 elemento saltato.")); });
        QVERIFY(queue.waitForIdle());
        // Then two at work (one on a named file), one waiting and one cancelled.
        QSemaphore reported, open;
        const auto hold = [&](JobControl& control) {
            control.reportProgress(0.3, QStringLiteral("relazione finale.odt"));
            reported.release();
            while (!open.tryAcquire(1, 5))
                if (control.cancelled())
                    throw CancelledError();
        };
        queue.enqueueTask(QStringLiteral("Scarico «relazione finale.odt»"), hold, {}, true);
        queue.enqueueTask(QStringLiteral("Scarico «bilancio.ods»"), hold, {}, true);
        QVERIFY(reported.tryAcquire(2, 10000));
        queue.enqueueTask(QStringLiteral("In attesa"), hold);
        queue.enqueueTask(QStringLiteral("Annullata"), hold);
        queue.cancel(queue.jobs().last());
        TransferPanel* panel = window.content()->transferPanel();
        QTRY_VERIFY(panel->isVisible());
        if (madeBefore)
            switchLook(index, appearance);
        QTRY_VERIFY2(statusTexts(panel).contains(QStringLiteral("relazione finale.odt")),
            qPrintable(statusTexts(panel).join(QLatin1Char('|'))));
        const QStringList texts = statusTexts(panel);
        for (const char* expected :
            { "In coda", "Annullato", "Completato", "1 elemento saltato.", "Impossibile leggere «rotto»." })
            QVERIFY2(texts.contains(QString::fromUtf8(expected)), expected);
        // Every row laid out at its full height before it is looked at.
        QTRY_VERIFY(std::ranges::all_of(panel->findChildren<QLabel*>(QStringLiteral("status")),
            [](const QLabel* label) { return label->height() >= label->fontMetrics().height(); }));
        TestEnvironment::saveScreenshot(window.grab().toImage(),
            QStringLiteral("transfers-%1-%2%3.png")
                .arg(AppTheme::builtins()[index].id, appearance, madeBefore ? QStringLiteral("-switched") : QString()));
        const QStringList failed = unreadableLabels(&window, panel, panel->findChild<QScrollArea*>());
        open.release(4);
        for (const auto& job : queue.jobs())
            queue.cancel(job);
        QVERIFY(queue.waitForIdle());
        for (const auto& job : QList(queue.jobs()))
            queue.dismiss(job);
        switchLook(0, QStringLiteral("light"));
        QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QStringLiteral(", "))));
    }

    // The settings window's themes page: the preview's selected row (text on the accent),
    // the list's selected row and every caption read at 4.5:1, whichever look the window
    // was opened under.
    void settingsInEveryTheme_data() { everyThemeAndSwitch_data(); }
    void settingsInEveryTheme()
    {
        QFETCH(int, index);
        QFETCH(QString, appearance);
        QFETCH(bool, madeBefore);
        lookToMakeUnder(index, appearance, madeBefore);
        SettingsWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* themes = window.findChild<ThemeSettingsView*>();
        QVERIFY(themes);
        QWidget* page = themes;
        while (page && window.tabs()->indexOf(page) < 0)
            page = page->parentWidget();
        QVERIFY(page);
        window.tabs()->setCurrentWidget(page);
        QTRY_VERIFY(themes->isVisible());
        if (madeBefore)
            switchLook(index, appearance);
        QTRY_COMPARE(themes->list()->currentItem()->text(), AppTheme::builtins()[index].name);
        themes->list()->clearFocus();
        const QImage shot = window.grab().toImage();
        TestEnvironment::saveScreenshot(shot,
            QStringLiteral("settings-%1-%2%3.png")
                .arg(AppTheme::builtins()[index].id, appearance, madeBefore ? QStringLiteral("-switched") : QString()));
        QStringList failed = unreadableLabels(&window, themes);
        // The other pages, shown after the look changed under them.
        for (int tab = 0; tab < window.tabs()->count(); ++tab) {
            if (window.tabs()->widget(tab) == page)
                continue;
            window.tabs()->setCurrentIndex(tab);
            QWidget* other = window.tabs()->currentWidget();
            QTRY_VERIFY(other->isVisible());
            for (const QString& unreadable : unreadableLabels(&window, other, other->findChild<QScrollArea*>()))
                failed << window.tabs()->tabText(tab) + QStringLiteral(": ") + unreadable;
        }
        window.tabs()->setCurrentWidget(page);
        // The list's selected row, its name right of the frame's edge.
        QListWidget* list = themes->list();
        const QRect selected = list->visualItemRect(list->currentItem()).adjusted(4, 1, -4, -1);
        const double listRatio = ScreenContrast::strongest(area(shot, &window, list->viewport(), selected));
        if (listRatio < 4.5)
            failed << QStringLiteral("selected theme %1").arg(listRatio, 0, 'f', 2);
        // The preview's selected row: the second row of the file list, right of the sidebar.
        ThemePreview* preview = themes->preview();
        const int rowHeight = QFontMetrics(TextStyles::font(TextStyle::Caption)).height() + 8;
        const QRect row(121 + 8, rowHeight + 3, 60, rowHeight - 6);
        const double previewRatio = ScreenContrast::strongest(area(shot, &window, preview, row));
        if (previewRatio < 4.5)
            failed << QStringLiteral("preview's selected row %1").arg(previewRatio, 0, 'f', 2);
        switchLook(0, QStringLiteral("light"));
        QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QStringLiteral(", "))));
    }

    // A theme file from elsewhere with an appearance this version doesn't know and light
    // text, on a light desktop: menus, the toolbar and other windows keep text that reads on
    // their background, and the window's content takes the theme's text on a matching palette.
    void importedThemeWithLightTextStaysReadable()
    {
        UserDefaults::shared().setString(QStringLiteral("appearance"), QStringLiteral("system"));
        AppearanceManager::shared().setDesktopPrefersDark(false);
        const QJsonObject file { { "id", "x" }, { "name", "Da altrove" }, { "builtin", false }, { "appearance", "sepia-2" },
            { "text", QJsonObject { { "r", 0.96 }, { "g", 0.96 }, { "b", 0.96 }, { "a", 1 } } } };
        const AppTheme theme = ThemeStore::shared().importTheme(QJsonDocument(file).toJson());
        QCOMPARE(ThemeStore::shared().current().id, theme.id);
        MainWindow window;
        window.resize(1100, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        for (QWidget* w : { static_cast<QWidget*>(window.menuBar()), static_cast<QWidget*>(window.toolbar()) }) {
            const QPalette p = w->palette();
            const double ratio = ScreenContrast::ratio(p.color(QPalette::WindowText).rgb(), p.color(QPalette::Window).rgb());
            QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1: %2").arg(w->metaObject()->className()).arg(ratio)));
        }
        const QPalette content = window.content()->palette();
        QCOMPARE(content.color(QPalette::Text), QColor::fromRgbF(0.96f, 0.96f, 0.96f));
        const double listRatio = ScreenContrast::ratio(content.color(QPalette::Text).rgb(), content.color(QPalette::Base).rgb());
        QVERIFY2(listRatio >= 4.5, qPrintable(QString::number(listRatio)));
        // The toolbar's icons as drawn.
        const QImage shot = window.grab().toImage();
        for (QAction* action : window.toolbar()->actions()) {
            auto* button = qobject_cast<QToolButton*>(window.toolbar()->widgetForAction(action));
            if (!button || !button->isVisible() || !action->isEnabled() || action->objectName().isEmpty())
                continue;
            const double ratio = ScreenContrast::strongest(area(shot, &window, button));
            QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1: %2").arg(action->objectName()).arg(ratio)));
        }
        ThemeStore::shared().deleteTheme(theme);
        ThemeStore::shared().select(AppTheme::systemTheme());
        AppearanceManager::shared().setDesktopPrefersDark(std::nullopt);
    }
};

BRIVEL_TEST_WIDGETS_MAIN(AppearanceContrastTest)
#include "tst_appearancecontrast.moc"
