#include "ScreenContrast.h"
#include "TestEnvironment.h"

#include "core/activity/ActivityLog.h"
#include "core/compare/FileDiffModel.h"
#include "core/files/DockStore.h"
#include "core/files/FileBrowserModel.h"
#include "core/rename/MultiRenameHistory.h"
#include "core/rename/MultiRenameModel.h"
#include "core/themes/ThemeStore.h"
#include "core/workspace/TabState.h"
#include "core/workspace/WorkspaceModel.h"
#include "platform/UserDefaults.h"
#include "views/activity/ActivityLogView.h"
#include "views/base/ShellIcons.h"
#include "views/base/TextStyle.h"
#include "views/base/TextTone.h"
#include "views/compare/FileDiffView.h"
#include "views/folderviews/DockBar.h"
#include "views/folderviews/FileItemModel.h"
#include "views/folderviews/FileListView.h"
#include "views/folderviews/FileTableView.h"
#include "views/folderviews/PaneView.h"
#include "views/quickopen/QuickOpenRowDelegate.h"
#include "views/quickopen/QuickOpenView.h"
#include "views/rename/MultiRenameView.h"
#include "views/rename/RenamePreviewDelegate.h"
#include "views/rename/RenamePreviewModel.h"
#include "views/rename/RuleCard.h"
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
#include <QCheckBox>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSemaphore>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>

// The main window as the user sees it, in the light and in the dark appearance: the
// toolbar's icons, the search field's placeholder and the dock must stand out from what
// they are drawn on.
class AppearanceContrastTest : public QObject
{
    Q_OBJECT

    QString m_root;
    QString m_texts; // two texts to compare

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

    // Every text shown inside `root`, as drawn in `window`: labels, and the faces of the
    // push buttons that can be pressed (a disabled one is meant to recede); with `icons`,
    // the symbols of the tool buttons too. Each is readable on what it is drawn on. Inside
    // a scrolling `scroll`, each is scrolled into sight first. Returns the ones that
    // aren't, with their ratio.
    static QStringList unreadableTexts(QWidget* window, const QWidget* root, QScrollArea* scroll = nullptr, bool icons = false)
    {
        QList<std::pair<QWidget*, QRect>> shown; // a widget and the part of it to look at
        QStringList names;
        for (QWidget* widget : root->findChildren<QWidget*>()) {
            if (!widget->isVisibleTo(window) || widget->width() < 4)
                continue;
            if (auto* label = qobject_cast<QLabel*>(widget); label && !label->text().isEmpty()) {
                shown.append({ label, label->rect() });
                names << QStringLiteral("«%1»").arg(label->text());
            } else if (auto* button = qobject_cast<QPushButton*>(widget);
                       button && button->isEnabled() && !button->text().isEmpty()) {
                // The face inside the frame the style draws around it.
                shown.append({ button, button->rect().adjusted(6, 5, -6, -5) });
                names << QStringLiteral("button «%1»").arg(button->text());
            } else if (auto* tool = qobject_cast<QToolButton*>(widget);
                       icons && tool && tool->isEnabled() && !tool->icon().isNull()) {
                shown.append({ tool, tool->rect() });
                names << QStringLiteral("symbol «%1»").arg(tool->toolTip());
            }
        }
        QStringList failed;
        QImage shot = window->grab().toImage();
        for (qsizetype i = 0; i < shown.size(); ++i) {
            auto [widget, inner] = shown[i];
            if (scroll && scroll->viewport()->isAncestorOf(widget)) {
                scroll->ensureWidgetVisible(widget, 0, 0);
                QCoreApplication::processEvents();
                shot = window->grab().toImage();
                const QWidget* port = scroll->viewport();
                inner &= QRect(widget->mapFrom(port, QPoint(0, 0)), port->size());
            }
            const double ratio = ScreenContrast::strongest(area(shot, window, widget, inner));
            if (ratio < 4.5)
                failed << QStringLiteral("%1 %2").arg(names[i]).arg(ratio, 0, 'f', 2);
        }
        return failed;
    }

    // The parts of `view`'s rows at `rects` (in its viewport), as drawn in `window`: those
    // that don't read at 4.5:1, named by `name`.
    static QStringList unreadableParts(
        QWidget* window, const QAbstractItemView* view, const QList<std::pair<QString, QRect>>& rects)
    {
        QStringList failed;
        const QImage shot = window->grab().toImage();
        for (const auto& [name, rect] : rects) {
            const QRect inside = rect & view->viewport()->rect();
            if (inside.width() < 2 || inside.height() < 2)
                continue;
            const double ratio = ScreenContrast::strongest(area(shot, window, view->viewport(), inside));
            if (ratio < 4.5)
                failed << QStringLiteral("%1 %2").arg(name).arg(ratio, 0, 'f', 2);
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
        // Two texts to compare: one line changed, one removed, one added.
        m_texts = TestEnvironment::makeTempDir(QStringLiteral("compare"));
        TestEnvironment::writeFile(m_texts + QStringLiteral("/prima.txt"), "uno\ndue\ntre\nquattro\ncinque\nsei\nsette\n");
        TestEnvironment::writeFile(m_texts + QStringLiteral("/dopo.txt"), "uno\nDUE\ntre\ncinque\nsei\nsei e mezzo\nsette\n");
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
        const QStringList unreadable = unreadableTexts(&window, &window);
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
        const QStringList unreadable = unreadableTexts(&window, &window);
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
        // The statuses, and the symbols of the controls (move up and down, start, remove).
        QTRY_VERIFY(!panel->findChildren<QToolButton*>().isEmpty());
        const QStringList failed = unreadableTexts(&window, panel, panel->findChild<QScrollArea*>(), true);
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
        QStringList failed = unreadableTexts(&window, themes);
        // The other pages, shown after the look changed under them.
        for (int tab = 0; tab < window.tabs()->count(); ++tab) {
            if (window.tabs()->widget(tab) == page)
                continue;
            window.tabs()->setCurrentIndex(tab);
            QWidget* other = window.tabs()->currentWidget();
            QTRY_VERIFY(other->isVisible());
            for (const QString& unreadable : unreadableTexts(&window, other, other->findChild<QScrollArea*>()))
                failed << window.tabs()->tabText(tab) + QStringLiteral(": ") + unreadable;
        }
        window.tabs()->setCurrentWidget(page);
        // The list's selected row, its name right of the frame's edge.
        QListWidget* list = themes->list();
        const QRect selected = list->visualItemRect(list->currentItem()).adjusted(4, 1, -4, -1);
        const double listRatio = ScreenContrast::strongest(area(shot, &window, list->viewport(), selected));
        if (listRatio < 4.5)
            failed << QStringLiteral("selected theme %1").arg(listRatio, 0, 'f', 2);
        // Drawn smoothed and framed by the focus, the text loses some of the contrast of its
        // colours: those keep the margin of every caption.
        for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive }) {
            const double colours = ScreenContrast::ratio(list->palette().color(group, QPalette::HighlightedText).rgb(),
                list->palette().color(group, QPalette::Highlight).rgb());
            if (colours < TextTones::captionContrast)
                failed << QStringLiteral("selected theme's colours %1").arg(colours, 0, 'f', 2);
        }
        // The same with the keys in the list, as after a click on a theme.
        list->setFocus();
        QTRY_VERIFY(list->hasFocus());
        const double focusedRatio = ScreenContrast::strongest(area(window.grab().toImage(), &window, list->viewport(), selected));
        if (focusedRatio < 4.5)
            failed << QStringLiteral("selected theme, focused %1").arg(focusedRatio, 0, 'f', 2);
        list->clearFocus();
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

    // A custom theme (a copy of each built-in one) in the settings: the editor's texts and
    // buttons, the red of "Elimina" too, read at 4.5:1 in the light and the dark look.
    void customThemeEditorInEveryTheme_data() { selectedRowInEveryTheme_data(); }
    void customThemeEditorInEveryTheme()
    {
        QFETCH(int, index);
        QFETCH(QString, appearance);
        UserDefaults::shared().setString(QStringLiteral("appearance"), appearance);
        const AppTheme copy = ThemeStore::shared().duplicate(AppTheme::builtins()[index]);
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
        QTRY_VERIFY(themes->deleteButton()->isVisible());
        const QStringList failed = unreadableTexts(&window, themes);
        ThemeStore::shared().deleteTheme(copy);
        ThemeStore::shared().select(AppTheme::systemTheme());
        switchLook(0, QStringLiteral("light"));
        QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QStringLiteral(", "))));
    }

    // The compare window of two texts: the counts of added, removed and changed lines (each
    // in its signal colour), the captions of the header, and the rows of each kind with
    // their numbers on their tinted backgrounds.
    void compareWindowInEveryTheme_data() { everyThemeAndSwitch_data(); }
    void compareWindowInEveryTheme()
    {
        QFETCH(int, index);
        QFETCH(QString, appearance);
        QFETCH(bool, madeBefore);
        lookToMakeUnder(index, appearance, madeBefore);
        FileDiffView view(QUrl::fromLocalFile(m_texts + QStringLiteral("/prima.txt")),
            QUrl::fromLocalFile(m_texts + QStringLiteral("/dopo.txt")));
        view.resize(900, 560);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTRY_COMPARE(int(view.model()->content().kind), int(FileDiffModel::Content::text));
        if (madeBefore)
            switchLook(index, appearance);
        QStringList counts;
        for (const QLabel* label : view.counts()->findChildren<QLabel*>()) {
            if (label->isVisibleTo(&view))
                counts << label->text();
        }
        QCOMPARE(counts, QStringList({ QStringLiteral("+1"), QStringLiteral("−1"), QStringLiteral("~1") }));
        TestEnvironment::saveScreenshot(view.grab().toImage(),
            QStringLiteral("compare-%1-%2%3.png")
                .arg(AppTheme::builtins()[index].id, appearance, madeBefore ? QStringLiteral("-switched") : QString()));
        QStringList failed = unreadableTexts(&view, &view);
        QTableView* table = view.table();
        QList<std::pair<QString, QRect>> cells;
        for (int row = 0; row < table->model()->rowCount(); ++row) {
            for (int column = 0; column < table->model()->columnCount(); ++column) {
                const QModelIndex cell = table->model()->index(row, column);
                if (!cell.data().toString().trimmed().isEmpty())
                    cells.append({ QStringLiteral("row %1 column %2").arg(row).arg(column),
                        table->visualRect(cell).adjusted(2, 0, -2, 0) });
            }
        }
        failed << unreadableParts(&view, table, cells);
        switchLook(0, QStringLiteral("light"));
        QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QStringLiteral(", "))));
    }

    // The batch rename preview with a row of each kind (renamed, unchanged, clashing): the
    // names, the arrow, the new name in its status colour and the reason under it.
    void renamePreviewInEveryTheme_data() { everyThemeAndSwitch_data(); }
    void renamePreviewInEveryTheme()
    {
        QFETCH(int, index);
        QFETCH(QString, appearance);
        QFETCH(bool, madeBefore);
        lookToMakeUnder(index, appearance, madeBefore);
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("rename"));
        QList<QUrl> urls;
        for (const char* name : { "a1", "a2", "b1", "c" }) {
            TestEnvironment::writeFile(dir + QLatin1Char('/') + QLatin1String(name), "x");
            urls << QUrl::fromLocalFile(dir + QLatin1Char('/') + QLatin1String(name));
        }
        UserDefaults defaults(TestEnvironment::makeTempDir(QStringLiteral("renameDefaults")) + QStringLiteral("/defaults.json"));
        MultiRenameHistory history;
        auto* model = new MultiRenameModel(urls, std::nullopt, defaults, history);
        MultiRenameView view(model, [](const QList<QUrl>&) {});
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Digits away: "a1" and "a2" clash as "a", "b1" becomes "b", "c" stays.
        RuleCard* card = view.cards().first();
        card->findChild<QCheckBox*>(QStringLiteral("useRegex"))->click();
        QTest::keyClicks(card->findChild<QLineEdit*>(QStringLiteral("find")), QStringLiteral("\\d"));
        QTRY_VERIFY_WITH_TIMEOUT(!view.model()->isPreviewing(), 15000);
        if (madeBefore)
            switchLook(index, appearance);
        auto* list = view.findChild<QListView*>(QStringLiteral("preview"));
        auto* delegate = qobject_cast<RenamePreviewDelegate*>(list->itemDelegate());
        QVERIFY(list && delegate);
        QCOMPARE(list->model()->rowCount(), 4);
        QList<std::pair<QString, QRect>> parts;
        QSet<int> kinds;
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            const QModelIndex item = list->model()->index(row, 0);
            const auto status = RenameStatus::Kind(item.data(RenamePreviewModel::StatusRole).toInt());
            kinds << int(status);
            const RenamePreviewDelegate::Parts p = delegate->parts(list->visualRect(item));
            const QString name = item.data().toString();
            parts.append({ name + QStringLiteral(": name"), p.name });
            parts.append({ name + QStringLiteral(": arrow"), p.arrow });
            parts.append({ name + QStringLiteral(": new name"), p.newName });
            if (status == RenameStatus::Kind::conflict)
                parts.append({ name + QStringLiteral(": reason"), p.message });
        }
        QCOMPARE(kinds,
            QSet<int>({ int(RenameStatus::Kind::conflict), int(RenameStatus::Kind::ok), int(RenameStatus::Kind::unchanged) }));
        TestEnvironment::saveScreenshot(view.grab().toImage(),
            QStringLiteral("rename-%1-%2%3.png")
                .arg(AppTheme::builtins()[index].id, appearance, madeBefore ? QStringLiteral("-switched") : QString()));
        const QStringList failed = unreadableParts(&view, list, parts);
        switchLook(0, QStringLiteral("light"));
        QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QStringLiteral(", "))));
    }

    // The activity window: each row's detail, date and duration, on plain and alternate
    // rows, and the captions above the list.
    void activityLogInEveryTheme_data() { everyThemeAndSwitch_data(); }
    void activityLogInEveryTheme()
    {
        QFETCH(int, index);
        QFETCH(QString, appearance);
        QFETCH(bool, madeBefore);
        lookToMakeUnder(index, appearance, madeBefore);
        ActivityLog log(TestEnvironment::makeTempDir(QStringLiteral("activity")));
        log.add(ActivityEntry(
            QStringLiteral("Copia 3 elementi"), ActivityEntry::Outcome::ok, QStringLiteral("Da «Documenti» a «Archivio»"), 12.0));
        log.add(ActivityEntry(
            QStringLiteral("Sposta 2 elementi"), ActivityEntry::Outcome::failed, QStringLiteral("Disco pieno"), 3.0));
        log.add(ActivityEntry(QStringLiteral("Comprimi «Foto»"), ActivityEntry::Outcome::cancelled, std::nullopt, 41.0));
        ActivityLogView view(log);
        view.resize(700, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        if (madeBefore)
            switchLook(index, appearance);
        auto* list = view.findChild<QListView*>(QStringLiteral("list"));
        auto* delegate = qobject_cast<ActivityLogDelegate*>(list->itemDelegate());
        QVERIFY(list && delegate);
        QTRY_COMPARE(list->model()->rowCount(), 3);
        QList<std::pair<QString, QRect>> parts;
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            const QModelIndex item = list->model()->index(row, 0);
            const QRect rect = list->visualRect(item);
            QStyleOptionViewItem option;
            option.initFrom(list->viewport());
            option.font = list->font();
            const ActivityLogDelegate::Layout l = delegate->layout(option, item, rect.width());
            QVERIFY(!l.duration.isEmpty());
            parts.append({ item.data().toString() + QStringLiteral(": date"), l.dateRect.translated(rect.topLeft()) });
            parts.append({ item.data().toString() + QStringLiteral(": duration"), l.durationRect.translated(rect.topLeft()) });
        }
        TestEnvironment::saveScreenshot(view.grab().toImage(),
            QStringLiteral("activity-%1-%2%3.png")
                .arg(AppTheme::builtins()[index].id, appearance, madeBefore ? QStringLiteral("-switched") : QString()));
        QStringList failed = unreadableParts(&view, list, parts);
        failed << unreadableTexts(&view, &view);
        switchLook(0, QStringLiteral("light"));
        QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QStringLiteral(", "))));
    }

    // The command palette: each row's path and kind, on the selected row (the accent) and
    // on the others.
    void commandPaletteInEveryTheme_data() { selectedRowInEveryTheme_data(); }
    void commandPaletteInEveryTheme()
    {
        QFETCH(int, index);
        QFETCH(QString, appearance);
        UserDefaults::shared().setString(QStringLiteral("appearance"), appearance);
        ThemeStore::shared().select(AppTheme::builtins()[index]);
        WorkspaceModel workspace;
        QTRY_COMPARE(workspace.currentTab()->activeModel()->items().size(), 2);
        QuickOpenView sheet(&workspace);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        QTest::keyClicks(sheet.searchField(), QStringLiteral("documenti"));
        QListWidget* list = sheet.resultList();
        QTRY_VERIFY(list->count() >= 1);
        list->setCurrentRow(0);
        const QFontMetrics title(list->font()), caption(TextStyles::font(TextStyle::Caption));
        QList<std::pair<QString, QRect>> parts;
        for (int row = 0; row < list->count(); ++row) {
            const QModelIndex item = list->model()->index(row, 0);
            const QString name = QStringLiteral("%1 «%2»")
                                     .arg(row == 0 ? QStringLiteral("selected") : QStringLiteral("row"))
                                     .arg(item.data().toString());
            // Where the row's delegate draws its subtitle and its kind.
            const QRect content = list->visualRect(item).adjusted(14, 6, -14, -6);
            const QString category = item.data(QuickOpenRowDelegate::CategoryRole).toString();
            const int categoryWidth = category.isEmpty() ? 0 : caption.horizontalAdvance(category);
            const bool subtitled = !item.data(QuickOpenRowDelegate::SubtitleRole).toString().isEmpty();
            const int top = content.top() + (content.height() - title.height() - (subtitled ? caption.height() : 0)) / 2;
            const int textLeft = content.left() + 22 + 10;
            const int textRight = content.right() + 1 - (categoryWidth > 0 ? categoryWidth + 10 : 0);
            if (subtitled)
                parts.append({ name + QStringLiteral(": path"),
                    QRect(textLeft, top + title.height(), textRight - textLeft, caption.height()) });
            if (categoryWidth > 0)
                parts.append({ name + QStringLiteral(": kind"),
                    QRect(content.right() + 1 - categoryWidth, content.top(), categoryWidth, content.height()) });
        }
        QVERIFY(!parts.isEmpty());
        const QStringList failed = unreadableParts(&sheet, list, parts);
        ThemeStore::shared().select(AppTheme::systemTheme());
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
