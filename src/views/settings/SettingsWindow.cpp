#include "views/settings/SettingsWindow.h"

#include "views/base/ShellIcons.h"
#include "views/settings/ShortcutSettingsView.h"
#include "views/settings/UpdateSettingsView.h"
#include "views/shell/WindowRouter.h"
#include "views/transfers/TransferSettingsTab.h"

#include <QCoreApplication>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace
{
QList<SettingsWindow::Tab>& registry()
{
    static QList<SettingsWindow::Tab> tabs;
    return tabs;
}
} // namespace

void SettingsWindow::registerTab(int order, const QString& title, const QString& iconName, std::function<QWidget*()> factory)
{
    QList<Tab>& tabs = registry();
    tabs.removeIf([order](const Tab& t) { return t.order == order; });
    const auto at = std::find_if(tabs.begin(), tabs.end(), [order](const Tab& t) { return t.order > order; });
    tabs.insert(at, Tab { order, title, iconName, std::move(factory) });
}

void SettingsWindow::install()
{
    registerTab(1, QCoreApplication::translate("SettingsWindow", "Scorciatoie"), QStringLiteral("input-keyboard"),
        [] { return new ShortcutSettingsView(); });
    registerTab(3, QCoreApplication::translate("SettingsWindow", "Trasferimenti"), QStringLiteral("network-transmit-receive"),
        [] { return new TransferSettingsView(WindowRouter::shared().openAction()); });
    registerTab(4, QCoreApplication::translate("SettingsWindow", "Aggiornamenti"), QStringLiteral("view-refresh"),
        [] { return new UpdateSettingsView(); });
    WindowRouter::shared().registerScene(QStringLiteral("settings"),
        { QCoreApplication::translate("SettingsWindow", "Impostazioni"), frameSize(),
            [](const QVariant&) -> QWidget* { return new SettingsWindow(); }, true });
    // The update and About items of the menus, and the automatic update checks.
    UpdateSettingsView::install();
}

SettingsWindow::SettingsWindow(QWidget* parent)
    : QWidget(parent)
{
    setWindowTitle(tr("Impostazioni"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("settingsTabs"));
    m_tabs->setDocumentMode(false);
    // The user switches with the tab bar; which tab was shown last is not kept.
    for (const Tab& tab : registry()) {
        QWidget* page = tab.factory ? tab.factory() : nullptr;
        if (!page)
            continue;
        m_tabs->addTab(page, ShellIcons::named(tab.iconName), tab.title);
    }
    layout->addWidget(m_tabs);
    // The same frame whichever tab is shown.
    setFixedSize(frameSize());
    // Escape and Ctrl+W close it. While the shortcut tab records, it takes every key
    // itself, these two included.
    for (const QKeySequence& keys : { QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W) })
        connect(new QShortcut(keys, this), &QShortcut::activated, this, &QWidget::close);
}
