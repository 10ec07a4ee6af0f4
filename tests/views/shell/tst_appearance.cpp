#include "TestEnvironment.h"

#include "platform/UserDefaults.h"
#include "views/AppearanceManager.h"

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
};

BRIVEL_TEST_WIDGETS_MAIN(AppearanceTest)
#include "tst_appearance.moc"
