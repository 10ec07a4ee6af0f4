#include "TestEnvironment.h"

#include "core/workspace/WorkspaceModel.h"
#include "platform/UserDefaults.h"
#include "views/shell/AppearanceManager.h"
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
    void initTestCase()
    {
        QApplication::setStyle(QStringLiteral("Fusion"));
        AppearanceManager::shared().start();
    }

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
        QCOMPARE(QApplication::palette().color(QPalette::Text), *colours.text);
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

BRIVEL_TEST_WIDGETS_MAIN(AppearanceTest)
#include "tst_appearance.moc"
