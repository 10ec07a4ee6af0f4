/*
 * Drives the settings window from outside: opened through the menu command and the router, or
 * built on the stack, then switched from tab to tab, sent keys and closed. The set-up registers
 * one extra tab, on which the order and clean-up tests rely, so it has to run before them.
 * Settings and shortcuts are the process-wide shared ones here, so a test that needs defaults
 * removes stored values first, and one that may change a shortcut resets the store afterwards.
 */
#include "TestEnvironment.h"

#include "core/transfers/TransferSettings.h"
#include "core/updates/AppUpdater.h"
#include "core/workspace/ShortcutStore.h"
#include "platform/UserDefaults.h"
#include "views/settings/SettingsWindow.h"
#include "views/shell/MenuCommands.h"
#include "views/shell/WindowRouter.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

namespace
{
// Counts how often its tab was hidden: what a tab's clean-up hangs on.
class ProbeTab final : public QWidget
{
public:
    // Static because the tab is built by a factory: the count adds up over every instance, so a
    // test sets it to 0 just before the steps it counts.
    static inline int hidden = 0;
    using QWidget::QWidget;

protected:
    // Qt sends this both when the tab widget shows another page and when the window around the
    // page is hidden, which is why one counter covers both cases.
    void hideEvent(QHideEvent* event) override
    {
        ++hidden;
        QWidget::hideEvent(event);
    }
};

QStringList titles(QTabWidget* tabs)
{
    QStringList out;
    for (int i = 0; i < tabs->count(); ++i)
        out << tabs->tabText(i);
    return out;
}
} // namespace

class SettingsWindowTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once, before the first test function, so the registered tab is there for
    // each window the tests open.
    void initTestCase()
    {
        // The window's update tab never checks on its own here.
        UserDefaults::shared().setBool(AppUpdater::automaticChecksKey(), false);
        SettingsWindow::install();
        // A tab registered by another subsystem lands in its place in the order.
        SettingsWindow::registerTab(2, QStringLiteral("Prova"), QStringLiteral("applications-graphics"), [] {
            auto* probe = new ProbeTab();
            // The class has no Q_OBJECT, so findChild() sees it as a plain QWidget. The name is
            // what singles it out in hiddenTabCleansUp().
            probe->setObjectName(QStringLiteral("probe"));
            return probe;
        });
    }

    void opensOnceFromTheMenu()
    {
        QAction* settings = MenuCommands::shared().settingsAction();
        MenuCommands::shared().updateEnabled();
        QVERIFY(settings->isEnabled());
        settings->trigger();
        // Serves as a lookup as well: after the second trigger the same id has to give the same
        // pointer, not a second window.
        auto* first = qobject_cast<SettingsWindow*>(WindowRouter::shared().open(QStringLiteral("settings")));
        QVERIFY(first);
        settings->trigger();
        QCOMPARE(WindowRouter::shared().open(QStringLiteral("settings")), first);
        QCOMPARE(first->windowTitle(), QStringLiteral("Impostazioni"));
        first->close();
        QTRY_VERIFY(!first->isVisible());
    }

    void tabsInOrderWithFixedFrame()
    {
        // Stored values would hide the defaults checked below.
        UserDefaults::shared().remove(TransferSettings::maxConcurrentKey);
        UserDefaults::shared().remove(TransferSettings::maxKBpsKey);
        UserDefaults::shared().remove(TransferSettings::conflictRuleKey);
        SettingsWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTabWidget* tabs = window.tabs();
        const QStringList all = titles(tabs);
        QVERIFY2(all.indexOf("Prova") == all.indexOf("Trasferimenti") - 1, qPrintable(all.join(',')));
        QCOMPARE(all.first(), QStringLiteral("Scorciatoie"));
        QCOMPARE(all.last(), QStringLiteral("Aggiornamenti"));

        // The transfer tab with nothing stored shows the defaults.
        tabs->setCurrentIndex(all.indexOf("Trasferimenti"));
        QCOMPARE(tabs->currentWidget()->findChild<QComboBox*>("maxConcurrent")->currentText(), QStringLiteral("2"));
        QCOMPARE(tabs->currentWidget()->findChild<QComboBox*>("maxKBps")->currentText(), QStringLiteral("Nessun limite"));
        QCOMPARE(
            tabs->currentWidget()->findChild<QComboBox*>("conflictRule")->currentText(), QStringLiteral("Chiedi ogni volta"));

        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            // Checked straight after the switch: a tab with larger contents must not stretch the
            // window.
            QCOMPARE(window.size(), SettingsWindow::frameSize());
            QApplication::processEvents();
            TestEnvironment::saveScreenshot(window.grab().toImage(), QStringLiteral("settings-%1.png").arg(i + 1));
        }
    }

    // Escape and Ctrl+W close the window; while the shortcut tab records a combination,
    // both are the recording's own keys.
    void keysClose_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("mods");
        QTest::addColumn<bool>("recording");
        QTest::addColumn<bool>("closes");
        QTest::newRow("Escape") << int(Qt::Key_Escape) << int(Qt::NoModifier) << false << true;
        QTest::newRow("Ctrl+W") << int(Qt::Key_W) << int(Qt::ControlModifier) << false << true;
        QTest::newRow("Escape while recording") << int(Qt::Key_Escape) << int(Qt::NoModifier) << true << false;
        QTest::newRow("Ctrl+W while recording") << int(Qt::Key_W) << int(Qt::ControlModifier) << true << false;
    }
    void keysClose()
    {
        QFETCH(int, key);
        QFETCH(int, mods);
        QFETCH(bool, recording);
        QFETCH(bool, closes);
        auto* window = qobject_cast<SettingsWindow*>(WindowRouter::shared().open(QStringLiteral("settings")));
        QVERIFY(window);
        // Turns null if closing deletes the window, so the check after the key can accept either a
        // deleted or a hidden one.
        const QPointer<SettingsWindow> alive(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        // Tab 0 is "Scorciatoie", which holds the recording buttons.
        window->tabs()->setCurrentIndex(0);
        auto* record = window->tabs()->currentWidget()->findChild<QPushButton*>(QStringLiteral("record-newTab"));
        QVERIFY(record);
        if (recording)
            record->click();
        else
            record->setFocus();
        // The key goes to whatever widget has the focus, so sending it earlier could reach another
        // one.
        QTRY_VERIFY(record->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::KeyboardModifiers(mods));
        if (closes) {
            QTRY_VERIFY(!alive || !alive->isVisible());
            return;
        }
        QVERIFY(window->isVisible());
        // Escape ends the recording; Ctrl+W is tried as the new key (and refused: closing
        // a tab has it), so the recording goes on.
        QCOMPARE(record->text() == QStringLiteral("Premi i tasti…"), key != Qt::Key_Escape);
        // The store is shared by the whole process: nothing recorded here may reach the next row.
        ShortcutStore::shared().resetAll();
        window->close();
    }

    void hiddenTabCleansUp()
    {
        SettingsWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTabWidget* tabs = window.tabs();
        auto* probe = tabs->findChild<ProbeTab*>("probe");
        QVERIFY(probe);
        tabs->setCurrentWidget(probe);
        // Zeroed only after the probe is the shown tab, since building the window and choosing the
        // tab may hide it too. From here the switch makes the count 1 and the close makes it 2.
        ProbeTab::hidden = 0;
        // There is a tab after the probe: it sits just before "Trasferimenti".
        tabs->setCurrentIndex(tabs->indexOf(probe) + 1); // another tab
        QCOMPARE(ProbeTab::hidden, 1);
        tabs->setCurrentWidget(probe);
        window.close(); // closing the window hides the shown tab too
        QCOMPARE(ProbeTab::hidden, 2);
    }
};

BRIVEL_TEST_WIDGETS_MAIN(SettingsWindowTest)
#include "tst_settingswindow.moc"
