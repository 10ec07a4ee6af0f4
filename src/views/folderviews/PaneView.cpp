#include "views/folderviews/PaneView.h"

#include "core/files/FileBrowserModel.h"
#include "core/workspace/WorkspaceModel.h"
#include "views/base/PlainText.h"
#include "views/folderviews/BreadcrumbBar.h"
#include "views/folderviews/FileListView.h"
#include "views/folderviews/PaneHeader.h"

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

PaneView::PaneView(WorkspaceModel* workspace, TabState* tab, int index, QWidget* parent)
    : QWidget(parent)
    , m_workspace(workspace)
    , m_tab(tab)
    , m_index(index)
{
    setObjectName(QStringLiteral("paneView%1").arg(index));
    // Narrow enough that two panes fit beside the sidebar and the inspector in the
    // smallest window (800 wide); the header and the list shorten what they show.
    setMinimumWidth(narrowest);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_header = new PaneHeader(model(), workspace, this);
    m_header->activate = [this] { activate(); };
    column->addWidget(m_header);
    m_list = new FileListView(workspace, tab, index, this);
    column->addWidget(m_list, 1);
    m_header->raise();
    // Leaving the path field from the keyboard hands the keys to this pane's list.
    if (auto* bar = m_header->findChild<BreadcrumbBar*>()) {
        connect(bar, &BreadcrumbBar::keysReleased, this, [this] {
            if (QWidget* view = static_cast<FileListView*>(m_list)->currentPresentation())
                view->setFocus(Qt::OtherFocusReason);
        });
    }
    connect(model(), &FileBrowserModel::confirmationRequested, this, &PaneView::confirm);
    connect(tab, &TabState::activePaneChanged, this, &PaneView::refreshActive);
    connect(tab, &TabState::isDualChanged, this, &PaneView::refreshActive);
    refreshActive();
}

void PaneView::activate()
{
    if (m_tab->activePane() != m_index)
        m_tab->setActivePane(m_index);
}

FileBrowserModel* PaneView::model() const
{
    return m_tab->pane(m_index);
}

void PaneView::refreshActive()
{
    m_header->setActiveState(m_tab->isDual(), m_tab->activePane() == m_index);
}

void PaneView::confirm(const ConfirmationRequest& request)
{
    // The pane's questions (moving to the Trash, deleting on a server) as a warning
    // alert of this window; names in them stay plain text.
    auto* box = new QMessageBox(QMessageBox::Warning, QString(), request.message, QMessageBox::NoButton, window());
    box->setInformativeText(request.informativeText);
    PlainText::messageBox(*box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* yes = box->addButton(request.confirmButton, QMessageBox::AcceptRole);
    QPushButton* no = box->addButton(request.cancelButton, QMessageBox::RejectRole);
    box->setDefaultButton(request.cancelByDefault ? no : yes);
    box->setEscapeButton(no);
    QCheckBox* suppress = nullptr;
    if (!request.suppressionText.isEmpty()) {
        suppress = new QCheckBox(request.suppressionText, box);
        box->setCheckBox(suppress);
    }
    auto reply = request.reply;
    connect(box, &QMessageBox::finished, this, [box, yes, suppress, reply] {
        if (reply)
            reply(box->clickedButton() == yes, suppress && suppress->isChecked());
    });
    box->open();
}
