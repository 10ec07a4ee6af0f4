#include "ProgramApplication.h"
#include "ScreenContrast.h"
#include "TestEnvironment.h"
#include "TestFonts.h"

#include "core/activity/ActivityLog.h"
#include "core/compare/FileDiffModel.h"
#include "core/compare/FolderSyncModel.h"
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
#include "views/compare/FolderSyncView.h"
#include "views/folderviews/ColumnBrowserView.h"
#include "views/folderviews/DockBar.h"
#include "views/folderviews/FileItemModel.h"
#include "views/folderviews/FileListDelegate.h"
#include "views/folderviews/FileListView.h"
#include "views/folderviews/FileTableView.h"
#include "views/folderviews/IconGridView.h"
#include "views/folderviews/PaneView.h"
#include "views/folderviews/TagDots.h"
#include "views/help/HelpView.h"
#include "views/help/TopicView.h"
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
#include "views/sidebar/SidebarView.h"
#include "views/transfers/TransferPanel.h"
#include "views/transfers/TransferSettingsTab.h"

#include "core/base/AppError.h"
#include "core/transfers/JobControl.h"
#include "core/transfers/TransferJob.h"
#include "core/transfers/TransferQueue.h"
#include "core/transfers/TransferSettings.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSemaphore>
#include <QSpinBox>
#include <QStyleOption>
#include <QTabWidget>
#include <QTableView>
#include <QTextBlock>
#include <QTextTable>
#include <QToolButton>
#include <QTreeWidgetItemIterator>

#include <thread>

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
        // A widget may go while another takes the change (a page written again drops its
        // old parts): each is handed the change only while it is still there.
        const QWidgetList widgets = QApplication::allWidgets();
        const QList<QPointer<QWidget>> alive(widgets.cbegin(), widgets.cend());
        for (const QPointer<QWidget>& widget : alive) {
            QEvent change(QEvent::ApplicationPaletteChange);
            if (widget)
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
    // the symbols of the tool buttons too. Each is readable on what it is drawn on (at
    // `minimum`:1; 3 for a faded state). Inside a scrolling `scroll`, each is scrolled into
    // sight first. Returns the ones that aren't, with their ratio.
    static QStringList unreadableTexts(
        QWidget* window, const QWidget* root, QScrollArea* scroll = nullptr, bool icons = false, double minimum = 4.5)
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
            if (ratio < minimum)
                failed << QStringLiteral("%1 %2").arg(names[i]).arg(ratio, 0, 'f', 2);
        }
        return failed;
    }

    // The outline of every control inside `root` that can be used now (fields, boxes to
    // tick, buttons, lists to open), as drawn in `window`: its edge stands out at 3:1 from
    // what the control stands on and from its own face, unless the face itself does.
    // Returns the ones that don't, with their ratio.
    static QStringList faintOutlines(QWidget* window, const QWidget* root)
    {
        const QImage shot = window->grab().toImage();
        const auto pixel = [&shot](const QPoint& at) { return shot.pixel(at) | 0xff000000; };
        QStringList failed;
        for (QWidget* widget : root->findChildren<QWidget*>()) {
            if (!widget->isVisibleTo(window) || !widget->isEnabled() || widget->hasFocus() || widget->width() < 8)
                continue;
            QRect frame; // in the widget
            QString name;
            if (auto* field = qobject_cast<QLineEdit*>(widget); field && field->hasFrame()) {
                if (qobject_cast<QAbstractSpinBox*>(field->parentWidget()) || qobject_cast<QComboBox*>(field->parentWidget()))
                    continue; // drawn by its box
                frame = field->rect();
                name = QStringLiteral("field «%1»").arg(field->objectName());
            } else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
                QStyleOptionButton option;
                option.initFrom(box);
                frame = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
                name = QStringLiteral("box «%1»").arg(box->text());
            } else if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
                QStyleOptionButton option;
                option.initFrom(radio);
                frame = radio->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, radio);
                name = QStringLiteral("choice «%1»").arg(radio->text());
            } else if (auto* button = qobject_cast<QPushButton*>(widget); button && !button->isFlat()) {
                frame = button->rect();
                name = QStringLiteral("button «%1»").arg(button->text());
            } else if (qobject_cast<QComboBox*>(widget) || qobject_cast<QAbstractSpinBox*>(widget)) {
                frame = widget->rect();
                name
                    = QStringLiteral("%1 «%2»").arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName());
            } else {
                continue;
            }
            // Only what is in sight (a row scrolled away is not).
            if (!widget->visibleRegion().boundingRect().contains(frame))
                continue;
            const QRect inWindow(widget->mapTo(window, frame.topLeft()), frame.size());
            if (inWindow.left() < 4 || !window->rect().contains(inWindow))
                continue;
            const int middle = inWindow.center().y();
            const QRgb face = ScreenContrast::background(shot.copy(inWindow.adjusted(3, 3, -3, -3)));
            // What it stands on: the commonest colour of a ring around it (a text may come
            // close on one side).
            QHash<QRgb, int> around;
            const QRect ring = inWindow.adjusted(-3, -3, 3, 3) & window->rect();
            for (int y = ring.top(); y <= ring.bottom(); ++y)
                for (int x = ring.left(); x <= ring.right(); ++x)
                    if (!inWindow.contains(x, y))
                        ++around[pixel({ x, y })];
            QRgb ground = face;
            int most = 0;
            for (auto it = around.cbegin(); it != around.cend(); ++it)
                if (it.value() > most)
                    std::tie(most, ground) = std::pair(it.value(), it.key());
            if (ScreenContrast::ratio(face, ground) >= 3.0)
                continue;
            double edge = 1.0;
            for (int x = inWindow.left(); x <= inWindow.left() + 1; ++x)
                for (int y = middle - 2; y <= middle + 2; ++y)
                    edge = std::max(edge,
                        std::min(ScreenContrast::ratio(pixel({ x, y }), face), ScreenContrast::ratio(pixel({ x, y }), ground)));
            if (edge < 3.0)
                failed << QStringLiteral("%1 %2").arg(name).arg(edge, 0, 'f', 2);
        }
        return failed;
    }

    // The parts of `view`'s content at `rects` (in its viewport), as drawn in `window`: those
    // that don't read at `minimum`:1 (4.5 for text; 3 for a faded state or a graphic),
    // named by `name`.
    static QStringList unreadableParts(
        QWidget* window, const QAbstractScrollArea* view, const QList<std::pair<QString, QRect>>& rects, double minimum = 4.5)
    {
        QStringList failed;
        const QImage shot = window->grab().toImage();
        for (const auto& [name, rect] : rects) {
            const QRect inside = rect & view->viewport()->rect();
            if (inside.width() < 2 || inside.height() < 2)
                continue;
            const double ratio = ScreenContrast::strongest(area(shot, window, view->viewport(), inside));
            if (ratio < minimum)
                failed << QStringLiteral("%1 %2").arg(name).arg(ratio, 0, 'f', 2);
        }
        return failed;
    }

    // A status mark of a row: its name, the frame it is drawn in and the row's rectangle
    // (both in the view's viewport).
    struct Mark {
        QString name;
        QRect frame, row;
    };

    // The filled marks (a disc or a triangle with a sign inside) at `marks`, as drawn in
    // `window`: the shape stands out from its row at 3:1 at least, as a graphic must, and the
    // sign inside reads on the shape at 4.5:1. Returns the ones that don't.
    static QStringList unreadableMarks(QWidget* window, const QAbstractItemView* view, const QList<Mark>& marks)
    {
        QStringList failed;
        const QImage shot = window->grab().toImage();
        for (const Mark& mark : marks) {
            const QRect row = mark.row & view->viewport()->rect();
            if (row.height() < 4 || !row.contains(mark.frame.center()))
                continue;
            const QRgb ground = ScreenContrast::background(area(shot, window, view->viewport(), row));
            const int side = std::min({ 14, mark.frame.width(), mark.frame.height() });
            const QRect square(mark.frame.center().x() - side / 2, mark.frame.center().y() - side / 2, side, side);
            // The shape's fill: the commonest colour of the mark that is not the row's.
            const QImage whole = area(shot, window, view->viewport(), square);
            QHash<QRgb, int> counts;
            for (int y = 0; y < whole.height(); ++y)
                for (int x = 0; x < whole.width(); ++x)
                    if (const QRgb pixel = whole.pixel(x, y) | 0xff000000; pixel != ground)
                        ++counts[pixel];
            QRgb fill = ground;
            int most = 0;
            for (auto it = counts.cbegin(); it != counts.cend(); ++it)
                if (it.value() > most)
                    std::tie(most, fill) = std::pair(it.value(), it.key());
            const double shape = ScreenContrast::ratio(fill, ground);
            if (shape < 3.0)
                failed << QStringLiteral("%1: shape %2").arg(mark.name).arg(shape, 0, 'f', 2);
            // The sign: the strongest contrast with the fill in the middle of the shape, away
            // from its edges.
            const QImage middle = area(shot, window, view->viewport(),
                QRect(square.topLeft() + QPoint(side / 3, side * 45 / 100), QSize(side / 3 + 1, side * 35 / 100)));
            double sign = 1.0;
            for (int y = 0; y < middle.height(); ++y)
                for (int x = 0; x < middle.width(); ++x)
                    sign = std::max(sign, ScreenContrast::ratio(middle.pixel(x, y) | 0xff000000, fill));
            if (sign < 4.5)
                failed << QStringLiteral("%1: sign %2").arg(mark.name).arg(sign, 0, 'f', 2);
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
        // Text measured as drawn in the fonts chosen for this run, and no other.
        const QStringList missing = TestFonts::missing();
        QVERIFY2(missing.isEmpty(),
            qPrintable(QStringLiteral("missing fonts (scripts/test.sh installs them): ") + missing.join(QStringLiteral(", "))));
        QCOMPARE(QFontInfo(QApplication::font()).family(), TestFonts::families().sans);
        QCOMPARE(QFontInfo(TextStyles::monospaced()).family(), TestFonts::families().monospace);
        // The windows as the program wires them: its sidebar, its settings pages, its look.
        AppStartup::install();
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
        QStringList unreadable = unreadableTexts(&window, &window);
        unreadable << faintOutlines(&window, &window);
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

    // The folder views and what frames them, made under the look or before it was chosen:
    // the kind, size and date of every row and the folder under a search result's name
    // (text, 4.5:1); the faded name of a cut item and the frame of the active pane (a state,
    // 3:1); the columns' chevrons and the preview beside them; the sidebar's section headers
    // and "Nuova …" rows; a dock folder that no longer exists; every caption of the window.
    void folderViewsInEveryTheme_data() { everyThemeAndSwitch_data(); }
    void folderViewsInEveryTheme()
    {
        QFETCH(int, index);
        QFETCH(QString, appearance);
        QFETCH(bool, madeBefore);
        lookToMakeUnder(index, appearance, madeBefore);
        const QString folder = TestEnvironment::makeTempDir(QStringLiteral("views"));
        for (const char* name : { "Cartella", "Sparita" })
            QDir(folder).mkpath(QString::fromLatin1(name));
        for (const char* name : { "appunti.txt", "bilancio.csv", "tagliato.txt" })
            TestEnvironment::writeFile(folder + QLatin1Char('/') + QLatin1String(name), "contenuto");
        // A dock folder that was there, and is gone (a disk unplugged).
        const QUrl gone = QUrl::fromLocalFile(folder + QStringLiteral("/Sparita"));
        QCOMPARE(DockStore::shared().add({ gone }), 1);
        QVERIFY(QDir(folder).rmdir(QStringLiteral("Sparita")));
        MainWindow window;
        window.resize(1400, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        TabState* tab = window.workspace()->currentTab();
        tab->toggleDual();
        QTRY_VERIFY(tab->isDual());
        FileBrowserModel* pane = tab->pane(0);
        pane->navigate(QUrl::fromLocalFile(folder), true);
        QTRY_COMPARE(pane->items().size(), 4);
        const QUrl cut = QUrl::fromLocalFile(folder + QStringLiteral("/tagliato.txt"));
        pane->cut({ cut });
        DockBar* dock = window.content()->dockBar();
        DockChip* missing = nullptr;
        QTRY_VERIFY((missing = [&]() -> DockChip* {
            for (DockChip* chip : dock->chips())
                if (chip->url() == gone && !chip->exists() && chip->isVisible())
                    return chip;
            return nullptr;
        }()));
        auto* sidebar = window.findChild<SidebarView*>();
        QVERIFY(sidebar);
        QTRY_VERIFY(sidebar->isVisible());
        if (madeBefore)
            switchLook(index, appearance);
        auto* list = qobject_cast<FileListView*>(window.content()->tabContent()->paneView(0)->fileList());
        QVERIFY(list);
        FileTableView* table = list->tableView();
        QTRY_COMPARE(table->model()->rowCount(), 4);
        QStringList failed;

        // The table: kind, size and date of every row; the cut item's name right of its icon.
        QList<std::pair<QString, QRect>> cells, faded;
        for (int row = 0; row < table->model()->rowCount(); ++row) {
            const QModelIndex name = table->model()->index(row, FileItemModel::NameColumn);
            for (int column :
                { int(FileItemModel::ModifiedColumn), int(FileItemModel::KindColumn), int(FileItemModel::SizeColumn) }) {
                const QModelIndex cell = table->model()->index(row, column);
                if (!cell.data().toString().trimmed().isEmpty())
                    cells.append({ QStringLiteral("«%1» column %2").arg(name.data().toString()).arg(column),
                        table->visualRect(cell).adjusted(4, 1, -4, -1) });
            }
            if (name.data(FileItemModel::UrlRole).toUrl() == cut) {
                const QRect r = table->visualRect(name);
                const int left = r.left() + 4 + table->delegate()->iconSize() + 6;
                faded.append({ QStringLiteral("cut «tagliato.txt»"), QRect(left, r.top() + 1, 60, r.height() - 2) });
            }
        }
        QCOMPARE(faded.size(), 1);
        TestEnvironment::saveScreenshot(window.grab().toImage(),
            QStringLiteral("views-%1-%2%3.png")
                .arg(AppTheme::builtins()[index].id, appearance, madeBefore ? QStringLiteral("-switched") : QString()));
        failed << unreadableParts(&window, table, cells);
        failed << unreadableParts(&window, table, faded, 3.0);

        // The frame of the active pane against the list it surrounds.
        const QImage shot = window.grab().toImage();
        const QRect middle(0, list->height() / 3, 1, list->height() / 3);
        const QRgb frame = ScreenContrast::background(area(shot, &window, list, middle));
        const QRgb ground = ScreenContrast::background(area(shot, &window, list, middle.translated(3, 0)));
        const double frameRatio = ScreenContrast::ratio(frame, ground);
        if (frameRatio < 3.0)
            failed << QStringLiteral("active pane's frame %1").arg(frameRatio, 0, 'f', 2);

        // The dock's missing folder: its name reads, whatever shows that it is gone.
        const double missingRatio
            = ScreenContrast::strongest(area(shot, &window, missing, missing->rect().adjusted(8 + 16 + 5, 4, -8, -4)));
        if (missingRatio < 4.5)
            failed << QStringLiteral("dock's missing folder %1").arg(missingRatio, 0, 'f', 2);

        // The sidebar's section headers and its "Nuova …" rows, right of their symbol.
        QList<std::pair<QString, QRect>> rows;
        for (QTreeWidgetItemIterator it(sidebar); *it; ++it) {
            const auto kind = SidebarView::Row((*it)->data(0, SidebarView::RowRole).toInt());
            if (kind != SidebarView::Row::section && kind != SidebarView::Row::newSmartFolder
                && kind != SidebarView::Row::newConnection)
                continue;
            QRect r = sidebar->visualItemRect(*it);
            r.setWidth(std::min(r.width(), sidebar->columnWidth(0)));
            if (kind != SidebarView::Row::section)
                r.setLeft(r.left() + sidebar->iconSize().width() + 8);
            rows.append({ QStringLiteral("sidebar «%1»").arg((*it)->text(0)), r.adjusted(0, 1, 0, -1) });
        }
        QVERIFY(rows.size() >= 5);
        failed << unreadableParts(&window, sidebar, rows);
        failed << unreadableTexts(&window, &window);

        // A search's results: each name with its folder under it.
        pane->setSearchScope(SearchScope::folder);
        pane->setFilter(QStringLiteral("appunti"));
        pane->setSearchResults({ FileItem(QUrl::fromLocalFile(folder + QStringLiteral("/appunti.txt"))) });
        QTRY_COMPARE(table->model()->rowCount(), 1);
        QTRY_VERIFY(!table->model()->index(0, 0).data(FileItemModel::ParentPathRole).toString().isEmpty());
        {
            const QRect r = table->visualRect(table->model()->index(0, FileItemModel::NameColumn));
            const QFontMetrics name(table->font()), under(TextStyles::font(TextStyle::Caption2));
            const int top = r.top() + (r.height() - name.height() - under.height()) / 2 + name.height();
            const int left = r.left() + 4 + table->delegate()->iconSize() + 6;
            failed << unreadableParts(
                &window, table, { { QStringLiteral("search result's folder"), QRect(left, top, 80, under.height()) } });
        }
        pane->setFilter(QString());
        QTRY_COMPARE(table->model()->rowCount(), 4);

        // The columns: a folder's chevron, the cut item's name, and the preview of a file.
        pane->setViewMode(ViewMode::columns);
        ColumnBrowserView* browser = nullptr;
        QTRY_VERIFY((browser = list->columnBrowser()) && browser->column(0) && browser->column(0)->isVisible());
        FolderColumn* column = browser->column(0);
        QTRY_COMPARE(column->model()->rowCount(), 4);
        QList<std::pair<QString, QRect>> chevrons, fadedNames;
        for (int row = 0; row < column->model()->rowCount(); ++row) {
            const FileItem& item = column->columnModel()->items().at(row);
            const QRect r = column->visualRect(column->model()->index(row, 0)).adjusted(6, 0, -6, 0);
            if (item.isDirectory)
                chevrons.append(
                    { QStringLiteral("chevron of «%1»").arg(item.name), QRect(r.right() - 10, r.top() + 1, 11, r.height() - 2) });
            if (item.url == cut) {
                const int left = r.left() + std::max(16, int(pane->listIconSize())) + 6;
                fadedNames.append(
                    { QStringLiteral("cut «%1» in columns").arg(item.name), QRect(left, r.top() + 1, 60, r.height() - 2) });
            }
        }
        QCOMPARE(chevrons.size(), 1);
        QCOMPARE(fadedNames.size(), 1);
        browser->pick(0, { QUrl::fromLocalFile(folder + QStringLiteral("/appunti.txt")) });
        QTRY_VERIFY(browser->previewColumn() && browser->previewColumn()->isVisible());
        TestEnvironment::saveScreenshot(window.grab().toImage(),
            QStringLiteral("columns-%1-%2%3.png")
                .arg(AppTheme::builtins()[index].id, appearance, madeBefore ? QStringLiteral("-switched") : QString()));
        failed << unreadableParts(&window, column, chevrons, 3.0);
        failed << unreadableParts(&window, column, fadedNames, 3.0);
        failed << unreadableTexts(&window, browser->previewColumn());

        // The icons: the cut item's name under its icon.
        pane->setViewMode(ViewMode::icons);
        IconGridView* grid = list->iconGrid();
        QTRY_VERIFY(grid->isVisible());
        QList<std::pair<QString, QRect>> iconNames;
        for (int row = 0; row < grid->model()->rowCount(); ++row) {
            const QModelIndex item = grid->model()->index(row, 0);
            if (item.data(FileItemModel::UrlRole).toUrl() != cut)
                continue;
            const QRect cell = grid->visualRect(item);
            iconNames.append({ QStringLiteral("cut «tagliato.txt» in icons"),
                cell.adjusted(8, 6 + grid->iconSide() + 4 + TagDots::dotSize + 4, -8, 0) });
        }
        QCOMPARE(iconNames.size(), 1);
        failed << unreadableParts(&window, grid, iconNames, 3.0);

        pane->setViewMode(ViewMode::list);
        DockStore::shared().remove(gone);
        switchLook(0, QStringLiteral("light"));
        QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QStringLiteral(", "))));
    }

    // A help page, opened under the look or before it was chosen: its summary under the
    // title and the keys of the shortcut table, both in the secondary colour.
    void helpPageInEveryTheme_data() { everyThemeAndSwitch_data(); }
    void helpPageInEveryTheme()
    {
        QFETCH(int, index);
        QFETCH(QString, appearance);
        QFETCH(bool, madeBefore);
        lookToMakeUnder(index, appearance, madeBefore);
        HelpView view;
        view.resize(900, 500);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.select(QStringLiteral("settings"));
        QTRY_VERIFY(view.findChild<TopicView*>() && view.findChild<TopicView*>()->isVisible());
        if (madeBefore)
            switchLook(index, appearance);
        TopicView* page = nullptr;
        QTRY_VERIFY((page = view.findChild<TopicView*>()) && page->isVisible());
        // Where the line of text starting at `cursor` is drawn in `font`, in the page's
        // viewport (scrolled into sight first).
        const auto drawn = [page](QTextCursor cursor, const QFont& font) {
            const QString text = cursor.block().text();
            page->setTextCursor(cursor);
            page->ensureCursorVisible();
            QCoreApplication::processEvents();
            const QRect at = page->cursorRect(cursor);
            return QRect(at.left() + 1, at.top(), std::min(QFontMetrics(font).horizontalAdvance(text), 200), at.height());
        };
        QList<std::pair<QString, QRect>> parts;
        QTextCursor summary(page->document()->findBlockByNumber(1));
        QVERIFY(!summary.block().text().isEmpty());
        parts.append({ QStringLiteral("summary"), drawn(summary, TextStyles::font(TextStyle::Title3)) });
        QTextTable* table = nullptr;
        for (QTextFrame* frame : page->document()->rootFrame()->childFrames())
            table = table ? table : qobject_cast<QTextTable*>(frame);
        QVERIFY(table);
        QStringList failed = unreadableParts(&view, page, parts);
        for (int row : { 0, table->rows() - 1 }) {
            const QTextCursor key = table->cellAt(row, 1).firstCursorPosition();
            const QRect r = drawn(key, TextStyles::monospaced(TextStyle::Body));
            failed << unreadableParts(&view, page, { { QStringLiteral("key of row %1").arg(row), r } });
        }
        TestEnvironment::saveScreenshot(view.grab().toImage(),
            QStringLiteral("help-%1-%2%3.png")
                .arg(AppTheme::builtins()[index].id, appearance, madeBefore ? QStringLiteral("-switched") : QString()));
        switchLook(0, QStringLiteral("light"));
        QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QStringLiteral(", "))));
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
        // And a copy that asks what to do with a name that is taken: its answers, the one
        // the keys start on among them (a style draws it in the accent).
        const auto asking = TransferJob::make(TransferJob::Kind::copy,
            QList<TransferJob::Pair> { { QUrl::fromLocalFile(QStringLiteral("/nowhere/relazione.odt")),
                QUrl::fromLocalFile(QStringLiteral("/Documenti")) } });
        queue.enqueue(asking);
        asking->setState(TransferJob::State::running);
        std::thread worker([asking] { asking->askConflict(QStringLiteral("relazione.odt"), false); });
        auto release = qScopeGuard([&] {
            asking->resolve(ConflictResolution::cancel, false);
            worker.join();
            asking->setState(TransferJob::State::cancelled);
        });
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
        QPushButton* keepBoth = nullptr;
        QTRY_VERIFY((keepBoth = [panel]() -> QPushButton* {
            for (QPushButton* button : panel->findChildren<QPushButton*>())
                if (button->text() == QLatin1String("Mantieni entrambi") && button->isVisible())
                    return button;
            return nullptr;
        }()));
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        keepBoth->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(keepBoth->hasFocus());
        panel->findChild<QScrollArea*>()->ensureWidgetVisible(keepBoth);
        QStringList failed = unreadableTexts(&window, panel, panel->findChild<QScrollArea*>(), true);
        failed << faintOutlines(&window, panel);
        release.dismiss();
        asking->resolve(ConflictResolution::cancel, false);
        worker.join();
        // It never ran: no worker ends it.
        asking->setState(TransferJob::State::cancelled);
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
            for (const QString& faint : faintOutlines(&window, other))
                failed << window.tabs()->tabText(tab) + QStringLiteral(": ") + faint;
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
        failed << faintOutlines(&view, &view);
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
        QList<Mark> marks;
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
            // The green check of a renamed row, the red warning of a clashing one.
            if (status != RenameStatus::Kind::unchanged)
                marks.append({ name + QStringLiteral(": mark"), p.mark, list->visualRect(item) });
        }
        QCOMPARE(kinds,
            QSet<int>({ int(RenameStatus::Kind::conflict), int(RenameStatus::Kind::ok), int(RenameStatus::Kind::unchanged) }));
        TestEnvironment::saveScreenshot(view.grab().toImage(),
            QStringLiteral("rename-%1-%2%3.png")
                .arg(AppTheme::builtins()[index].id, appearance, madeBefore ? QStringLiteral("-switched") : QString()));
        QStringList failed = unreadableParts(&view, list, parts);
        failed << unreadableMarks(&view, list, marks);
        // The card's fields and boxes, the sheet's buttons.
        failed << faintOutlines(&view, &view);
        // The rule switched off: its fields are faded, a state, yet stand out at 3:1.
        card->findChild<QCheckBox*>(QStringLiteral("enabled"))->click();
        QTRY_VERIFY(!card->rule().enabled);
        auto* fields = card->findChild<QWidget*>(QStringLiteral("fields"));
        QVERIFY(fields && !fields->isEnabled());
        for (const QString& faded : unreadableTexts(&view, fields, nullptr, false, 3.0))
            failed << QStringLiteral("switched-off rule: ") + faded;
        auto* find = card->findChild<QLineEdit*>(QStringLiteral("find"));
        const double findRatio
            = ScreenContrast::strongest(area(view.grab().toImage(), &view, find, find->rect().adjusted(4, 3, -4, -3)));
        if (findRatio < 3.0)
            failed << QStringLiteral("switched-off rule's text %1").arg(findRatio, 0, 'f', 2);
        switchLook(0, QStringLiteral("light"));
        QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QStringLiteral(", "))));
    }

    // A folder sync with a row left out: the row is faded, every cell of it, yet its name
    // stands out at 3:1 as a state must; the row kept reads as text.
    void leftOutSyncRowInEveryTheme_data() { everyThemeAndSwitch_data(); }
    void leftOutSyncRowInEveryTheme()
    {
        QFETCH(int, index);
        QFETCH(QString, appearance);
        QFETCH(bool, madeBefore);
        lookToMakeUnder(index, appearance, madeBefore);
        const QString left = TestEnvironment::makeTempDir(QStringLiteral("syncLeft"));
        const QString right = TestEnvironment::makeTempDir(QStringLiteral("syncRight"));
        TestEnvironment::writeFile(left + QStringLiteral("/nuovo.txt"), "n");
        TestEnvironment::writeFile(left + QStringLiteral("/altro.txt"), "a");
        FolderSyncView view(QUrl::fromLocalFile(left), QUrl::fromLocalFile(right));
        view.resize(900, 500);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTRY_VERIFY(!view.model()->isAnalyzing());
        QAbstractItemModel* rows = view.list()->model();
        QCOMPARE(rows->rowCount(), 2);
        QVERIFY(rows->setData(rows->index(0, 0), Qt::Unchecked, Qt::CheckStateRole));
        if (madeBefore)
            switchLook(index, appearance);
        const QList<std::pair<QString, QRect>> kept
            = { { QStringLiteral("kept row's name"), view.list()->visualRect(rows->index(1, 1)).adjusted(4, 1, -4, -1) } };
        const QList<std::pair<QString, QRect>> leftOut
            = { { QStringLiteral("left-out row's name"), view.list()->visualRect(rows->index(0, 1)).adjusted(4, 1, -4, -1) } };
        QStringList failed = unreadableParts(&view, view.list(), kept);
        failed << unreadableParts(&view, view.list(), leftOut, 3.0);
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
        QList<std::pair<QString, QRect>> parts, outlines;
        QList<Mark> marks;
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
            // The outcome's mark: a green check, a red warning, or the outline of a cross in
            // the secondary colour (a graphic, at 3:1).
            const auto outcome = ActivityEntry::Outcome(item.data(ActivityLogListModel::OutcomeRole).toInt());
            const QString mark = item.data().toString() + QStringLiteral(": mark");
            if (outcome == ActivityEntry::Outcome::cancelled)
                outlines.append({ mark, l.symbol.translated(rect.topLeft()) });
            else
                marks.append({ mark, l.symbol.translated(rect.topLeft()), rect });
        }
        TestEnvironment::saveScreenshot(view.grab().toImage(),
            QStringLiteral("activity-%1-%2%3.png")
                .arg(AppTheme::builtins()[index].id, appearance, madeBefore ? QStringLiteral("-switched") : QString()));
        QStringList failed = unreadableParts(&view, list, parts);
        failed << unreadableMarks(&view, list, marks);
        failed << unreadableParts(&view, list, outlines, 3.0);
        failed << unreadableTexts(&view, &view);
        failed << faintOutlines(&view, &view);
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

BRIVEL_TEST_PROGRAM_MAIN(AppearanceContrastTest)
#include "tst_appearancecontrast.moc"
