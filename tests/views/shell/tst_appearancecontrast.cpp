#include "ScreenContrast.h"
#include "TestEnvironment.h"

#include "core/files/DockStore.h"
#include "platform/UserDefaults.h"
#include "views/base/ShellIcons.h"
#include "views/folderviews/DockBar.h"
#include "views/shell/AppearanceManager.h"
#include "views/shell/ContentView.h"
#include "views/shell/MainToolbar.h"
#include "views/shell/MainWindow.h"
#include "views/shell/ToolbarSearchField.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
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

private slots:
    void initTestCase()
    {
        ShellIcons::useDesktopTheme();
        QApplication::setStyle(QStringLiteral("Fusion"));
        AppearanceManager::shared().start();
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
        if (!qEnvironmentVariableIsEmpty("BRIVEL_SCREENSHOTS"))
            shot.save(TestEnvironment::buildDir() + QStringLiteral("/appearance-%1-%2.png").arg(opened, appearance));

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
    }
};

BRIVEL_TEST_WIDGETS_MAIN(AppearanceContrastTest)
#include "tst_appearancecontrast.moc"
