/*
 * Lays out the one or two panes of a tab in a horizontal splitter and follows the tab in and out
 * of dual mode. The first pane is there from the start. The second is built the first time the tab
 * becomes dual, then only hidden and shown, so it comes back as it was left.
 */
#include "views/shell/TabContent.h"

#include "core/workspace/TabState.h"
#include "views/base/KeyFocus.h"
#include "views/folderviews/FileListView.h"
#include "views/folderviews/PaneView.h"

#include <QSplitter>
#include <QVBoxLayout>

TabContent::TabContent(WorkspaceModel* workspace, TabState* tab, QWidget* parent)
    : QWidget(parent)
    , m_workspace(workspace)
    , m_tab(tab)
{
    setObjectName(QStringLiteral("tabContent"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_split = new QSplitter(Qt::Horizontal, this);
    m_split->setChildrenCollapsible(false);
    layout->addWidget(m_split);
    m_panes[0] = new PaneView(workspace, tab, 0, m_split);
    m_split->addWidget(m_panes[0]);
    connect(tab, &TabState::isDualChanged, this, &TabContent::refresh);
    refresh();
}

// Any index but 1 gives the first pane. Index 1 gives null until the tab has been dual once, so
// callers have to check.
PaneView* TabContent::paneView(int index) const
{
    return m_panes[index == 1 ? 1 : 0];
}

void TabContent::focusActivePane(Qt::FocusReason reason)
{
    PaneView* pane = paneView(m_tab->activePane());
    auto* list = pane ? static_cast<FileListView*>(pane->fileList()) : nullptr;
    if (QWidget* presentation = list ? list->currentPresentation() : nullptr)
        presentation->setFocus(reason);
}

void TabContent::refresh()
{
    if (m_tab->isDual() && !m_panes[1]) {
        m_panes[1] = new PaneView(m_workspace, m_tab, 1, m_split);
        m_split->addWidget(m_panes[1]);
        // The splitter shares its width in proportion to these numbers, so equal values give equal
        // halves. This happens only at creation: a divider the user has dragged is not reset
        // later.
        m_split->setSizes({ 1, 1 });
    }
    if (!m_panes[1])
        return;
    // The second pane that goes with the keys hands them to the first one.
    const bool hadKeys = !m_tab->isDual() && KeyFocus::within(m_panes[1]);
    // Hiding a pane moves the focus out of it, which is why hadKeys is read before this line.
    m_panes[1]->setVisible(m_tab->isDual());
    if (hadKeys)
        focusActivePane(Qt::OtherFocusReason);
}
