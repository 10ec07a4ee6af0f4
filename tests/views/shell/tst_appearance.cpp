#include "ProgramApplication.h"
#include "TestEnvironment.h"

#include "core/workspace/WorkspaceModel.h"
#include "platform/UserDefaults.h"
#include "views/shell/AppearanceManager.h"
#include "views/shell/ContentView.h"
#include "views/shell/MenuCommands.h"
#include "views/shell/TabBar.h"
#include "views/shell/ToolbarSearchField.h"

#include <QAction>
#include <QApplication>
#include <QStyle>

// The light or dark choice, the desktop's preference, and the palette in force.
class AppearanceTest : public QObject
{
    Q_OBJECT

    QColor window() const { return QApplication::palette().color(QPalette::Window); }

private slots:
    void initTestCase() { AppearanceManager::shared().start(); }

    void rawValues_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<int>("expected");
        QTest::newRow("system") << "system" << int(AppAppearance::system);
        QTest::newRow("light") << "light" << int(AppAppearance::light);
        QTest::newRow("dark") << "dark" << int(AppAppearance::dark);
        QTest::newRow("unknown reads as system") << "Dark" << int(AppAppearance::system);
        QTest::newRow("empty") << "" << int(AppAppearance::system);
    }
    void rawValues()
    {
        QFETCH(QString, raw);
        QFETCH(int, expected);
        QCOMPARE(int(AppearanceManager::fromRawValue(raw)), expected);
        QCOMPARE(AppearanceManager::title(AppAppearance::system), QStringLiteral("Automatico (come il sistema)"));
    }

    void settingAndDesktopDecide()
    {
        const QColor desktop = window();
        UserDefaults::shared().setString(QStringLiteral("appearance"), QStringLiteral("dark"));
        QVERIFY(AppearanceManager::shared().isDark());
        QCOMPARE(window(), AppearanceManager::darkPalette().color(QPalette::Window));
        UserDefaults::shared().setString(QStringLiteral("appearance"), QStringLiteral("light"));
        QVERIFY(!AppearanceManager::shared().isDark());
        QCOMPARE(window(), AppearanceManager::lightPalette().color(QPalette::Window));

        // "system": the desktop's stated preference, else the desktop's own palette.
        UserDefaults::shared().setString(QStringLiteral("appearance"), QStringLiteral("system"));
        QCOMPARE(window(), desktop);
        AppearanceManager::shared().setDesktopPrefersDark(true);
        QVERIFY(AppearanceManager::shared().isDark());
        AppearanceManager::shared().setDesktopPrefersDark(false);
        QCOMPARE(window(), AppearanceManager::lightPalette().color(QPalette::Window));
        AppearanceManager::shared().setDesktopPrefersDark(std::nullopt);
        QCOMPARE(window(), desktop);
        // A text that is none of the three counts as "system".
        UserDefaults::shared().setString(QStringLiteral("appearance"), QStringLiteral("sepia"));
        QCOMPARE(window(), desktop);
    }

    // An appearance text this version doesn't know reads as the nearest one it knows, judged
    // by the theme's backgrounds, else by its text; with no colour the setting decides.
    void unknownAppearanceReadsAsNearest_data()
    {
        QTest::addColumn<QColor>("content");
        QTest::addColumn<QColor>("text");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("dark");
        // clang-format off
        QTest::newRow("light text alone: dark") << QColor() << QColor(245, 245, 245) << "light" << true;
        QTest::newRow("dark text alone: light") << QColor() << QColor(20, 20, 20) << "dark" << false;
        QTest::newRow("dark list: dark") << QColor(25, 25, 30) << QColor(240, 240, 240) << "light" << true;
        QTest::newRow("light list: light") << QColor(250, 250, 245) << QColor(30, 30, 30) << "dark" << false;
        QTest::newRow("no colour, setting light") << QColor() << QColor() << "light" << false;
        QTest::newRow("no colour, setting dark") << QColor() << QColor() << "dark" << true;
        // clang-format on
    }
    void unknownAppearanceReadsAsNearest()
    {
        QFETCH(QColor, content);
        QFETCH(QColor, text);
        QFETCH(QString, setting);
        QFETCH(bool, dark);
        UserDefaults::shared().setString(QStringLiteral("appearance"), setting);
        ThemeLook look;
        look.appearance = QStringLiteral("sepia-2");
        if (content.isValid())
            look.content = content;
        if (text.isValid())
            look.text = text;
        AppearanceManager::shared().setThemeLook(look);
        QCOMPARE(AppearanceManager::shared().isDark(), dark);
        // Still a value of its own: the "Aspetto" choice stays disabled.
        QVERIFY(!MenuCommands::shared().appearanceActions().at(1)->isEnabled());
        AppearanceManager::shared().setThemeLook({});
        UserDefaults::shared().setString(QStringLiteral("appearance"), QStringLiteral("system"));
    }

    void themeLookWins()
    {
        AppearanceManager& look = AppearanceManager::shared();
        QAction* light = MenuCommands::shared().appearanceActions().at(1);
        UserDefaults::shared().setString(QStringLiteral("appearance"), QStringLiteral("light"));
        ThemeLook dark;
        dark.appearance = QStringLiteral("dark");
        look.setThemeLook(dark);
        QVERIFY(look.isDark());
        QVERIFY(!light->isEnabled());
        // Any other appearance text disables the choice, and the setting still decides.
        ThemeLook sepia;
        sepia.appearance = QStringLiteral("sepia");
        look.setThemeLook(sepia);
        QVERIFY(!look.isDark());
        QVERIFY(!light->isEnabled());
        UserDefaults::shared().setString(QStringLiteral("appearance"), QStringLiteral("dark"));
        QVERIFY(look.isDark());

        // Colours of the theme: accent, text and the tab strip; the choice is free again.
        ThemeLook colours;
        colours.accent = QColor(200, 30, 30);
        colours.text = QColor(1, 2, 3);
        colours.bars = QColor(10, 20, 30, 128);
        WorkspaceModel workspace;
        TabBar bar(&workspace);
        ToolbarSearchField field(&workspace);
        look.setThemeLook(colours);
        QVERIFY(light->isEnabled());
        QCOMPARE(QApplication::palette().color(QPalette::Highlight), *colours.accent);
        // The theme's text reaches the main window's content, never the application's
        // palette (menus, toolbar, other windows keep text that suits their background).
        QVERIFY(QApplication::palette().color(QPalette::Text) != *colours.text);
        ContentView content;
        QCOMPARE(content.palette().color(QPalette::Text), *colours.text);
        QCOMPARE(content.palette().color(QPalette::WindowText), *colours.text);
        QCOMPARE(bar.palette().color(QPalette::Window), *colours.bars);
        QColor chip = *colours.accent;
        chip.setAlphaF(0.2);
        QCOMPARE(field.tagChip()->palette().color(QPalette::Window), chip);
        // Without a bar colour the strip takes the window's own background.
        look.setThemeLook({});
        QCOMPARE(bar.palette().color(QPalette::Window), QApplication::palette().color(QPalette::Window));
        UserDefaults::shared().setString(QStringLiteral("appearance"), QStringLiteral("system"));
    }
};

BRIVEL_TEST_PROGRAM_MAIN(AppearanceTest)
#include "tst_appearance.moc"
