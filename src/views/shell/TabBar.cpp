/*
 * Draws one button per workspace tab, followed by a new-tab button, and turns clicks into calls on
 * the WorkspaceModel. A click does not change the strip itself: it asks the workspace, and the
 * workspace's signals bring the result back. A change in the set of tabs replaces the whole row of
 * buttons, while a change of selection only refreshes the ones already there. Between the two, a
 * button follows the model of its tab's active pane, so moving to another folder retitles that
 * button without a rebuild.
 */
#include "views/shell/TabBar.h"

#include "views/base/PlainText.h"
#include "views/base/ShellIcons.h"
#include "views/base/ThemedListBackground.h"
#include "views/folderviews/BreadcrumbPath.h"

#include "core/files/FileBrowserModel.h"
#include "core/remote/RemoteScheme.h"
#include "core/workspace/ShortcutStore.h"
#include "core/workspace/WorkspaceModel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>
#include <QToolButton>

namespace
{
// One tab: the folder symbol and the active pane's name, and a close button while the
// window has several tabs. The selected tab is drawn on a raised, outlined background.
class TabButton final : public QWidget
{
public:
    TabButton(WorkspaceModel* workspace, TabState* tab, QWidget* parent)
        : QWidget(parent)
        , m_workspace(workspace)
        , m_tab(tab)
    {
        setObjectName(QStringLiteral("tabButton"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        m_select = new QToolButton(this);
        m_select->setObjectName(QStringLiteral("tabTitle"));
        m_select->setAutoRaise(true);
        m_select->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        m_select->setIcon(ShellIcons::named(QStringLiteral("folder")));
        m_select->setIconSize(QSize(16, 16));
        // A click on a tab must not take the keyboard from the folder view, so neither of its
        // buttons accepts focus.
        m_select->setFocusPolicy(Qt::NoFocus);
        row->addWidget(m_select);
        m_close = new QToolButton(this);
        m_close->setObjectName(QStringLiteral("tabClose"));
        m_close->setAutoRaise(true);
        m_close->setIcon(ShellIcons::named(QStringLiteral("window-close")));
        m_close->setIconSize(QSize(10, 10));
        m_close->setFocusPolicy(Qt::NoFocus);
        row->addWidget(m_close);

        // The id is asked of the tab at the moment of the click, so nothing here has to be kept in
        // step with it.
        connect(m_select, &QToolButton::clicked, this, [this] { m_workspace->setSelectedID(m_tab->id()); });
        connect(m_close, &QToolButton::clicked, this, [this] { m_workspace->close(m_tab->id()); });
        connect(m_tab, &TabState::activePaneChanged, this, &TabButton::watchActivePane);
        watchActivePane();
        refresh();
    }

    QString title() const { return m_select->text(); }

    // Reads everything again from the workspace and the tab, so it can run after any change, in
    // any order and more than once.
    void refresh()
    {
        const bool canClose = m_workspace->tabs().size() > 1;
        m_close->setVisible(canClose);
        m_select->setContentsMargins(0, 0, canClose ? 0 : 6, 0);
        FileBrowserModel* model = m_tab->activeModel();
        // A server's root is named after its connection, as its first crumb is: two
        // servers' tabs never both read "/".
        const QUrl here = model->currentURL();
        // A path with a single component is the root. On a server, a folder further down has more
        // than one and goes by its display name, as local folders do.
        const bool serverRoot = RemoteScheme::isRemote(here) && BreadcrumbPath::components(here).size() == 1;
        const QString title = serverRoot ? BreadcrumbPath::title(here) : model->displayName();
        // A folder named "R&D" must not lose its "&" to a mnemonic.
        const QString name = m_select->fontMetrics().elidedText(title, Qt::ElideRight, 160);
        // The title is cut to 160 pixels before this conversion, so the width is measured on the
        // name itself. title() returns the cut and converted text, not the full folder name.
        m_select->setText(PlainText::menuTitle(name));
        // Kept for paintEvent(), which draws the background only for the selected tab.
        m_selected = m_workspace->currentTab() == m_tab;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!m_selected)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // Half a pixel inwards on each side centres the one-pixel outline on whole pixels and
        // keeps it inside the widget: at a width of 100 it runs from 0.5 to 99.5.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        p.fillPath(path, palette().base());
        p.setPen(QPen(palette().mid().color(), 1));
        p.drawPath(path);
    }

private:
    // Moves the URL subscription to the pane that is active now. The old connection goes first, or
    // the pane left behind would go on triggering refreshes. On the first call the handle is empty
    // and disconnecting it does nothing.
    void watchActivePane()
    {
        disconnect(m_modelConnection);
        m_modelConnection = connect(m_tab->activeModel(), &FileBrowserModel::currentURLChanged, this, &TabButton::refresh);
        refresh();
    }

    WorkspaceModel* m_workspace;
    TabState* m_tab;
    QToolButton* m_select;
    QToolButton* m_close;
    QMetaObject::Connection m_modelConnection;
    bool m_selected = false;
};
} // namespace

TabBar::TabBar(WorkspaceModel* workspace, QWidget* parent)
    : QWidget(parent)
    , m_workspace(workspace)
{
    setObjectName(QStringLiteral("tabBar"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(6, 4, 6, 4);
    m_row->setSpacing(2);
    m_newTab = new QToolButton(this);
    m_newTab->setObjectName(QStringLiteral("newTabButton"));
    m_newTab->setAutoRaise(true);
    m_newTab->setIcon(ShellIcons::named(QStringLiteral("list-add")));
    m_newTab->setFocusPolicy(Qt::NoFocus);
    connect(m_newTab, &QToolButton::clicked, this, [this] { m_workspace->newTab(); });
    connect(m_workspace, &WorkspaceModel::tabsChanged, this, &TabBar::rebuild);
    connect(m_workspace, &WorkspaceModel::selectedIDChanged, this, [this] {
        // The cast is unchecked: it holds because rebuild() puts nothing but TabButton objects in
        // the list.
        for (QWidget* b : std::as_const(m_buttons))
            static_cast<TabButton*>(b)->refresh();
    });
    connect(&ShortcutStore::shared(), &ShortcutStore::changed, this, &TabBar::refreshTooltip);
    // The theme's bar colour, with its opacity, or the window's own background.
    ThemedListBackground::follow(this, ThemedListBackground::Kind::bars, QPalette::Window);
    refreshTooltip();
    rebuild();
}

QList<QWidget*> TabBar::tabButtons() const
{
    return m_buttons;
}

// The shortcut is added only when one is assigned: a combo reading Ctrl+T would give "Nuova scheda
// (Ctrl+T)".
void TabBar::refreshTooltip()
{
    QString tip = tr("Nuova scheda");
    if (const auto combo = ShortcutStore::shared().combo(ShortcutAction::newTab))
        tip += QStringLiteral(" (") + combo->nativeText() + QLatin1Char(')');
    m_newTab->setToolTip(tip);
}

void TabBar::rebuild()
{
    // A tab's own close button may be the one emitting right now: delete later.
    for (QWidget* b : std::as_const(m_buttons)) {
        // Deletion waits for the event loop, so the old buttons are hidden now, or they would show
        // together with the new ones.
        b->hide();
        b->disconnect(this);
        b->deleteLater();
    }
    m_buttons.clear();
    // Deleting a layout item leaves its widget alone, so the new-tab button survives and is added
    // again after the tabs, followed by a fresh stretch.
    while (QLayoutItem* item = m_row->takeAt(0))
        delete item;
    for (TabState* tab : m_workspace->tabs()) {
        auto* button = new TabButton(m_workspace, tab, this);
        m_buttons.append(button);
        m_row->addWidget(button);
    }
    m_row->addWidget(m_newTab);
    m_row->addStretch(1);
}
