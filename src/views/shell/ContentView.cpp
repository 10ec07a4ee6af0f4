/*
 * Lays out the content of one window and keeps it in step with its WorkspaceModel: a splitter
 * holds the optional sidebar, the detail column with the current tab, and the optional inspector.
 * The side columns and the sheets are made by factories that other code registers in tables shared
 * by all windows. Requests live in the model: its change signal leads to presentRequests(), which
 * opens one sheet at a time, and a finished sheet clears its request so that the next can follow.
 * Connection errors and the dock and inspector settings are shared by the windows, so each window
 * follows their signals.
 */
#include "views/shell/ContentView.h"
#include "views/base/PlainText.h"

#include "core/workspace/ConnectionErrorState.h"
#include "core/workspace/ExternalURLInbox.h"
#include "core/workspace/WorkspaceLayoutStore.h"
#include "core/workspace/WorkspaceModel.h"
#include "platform/UserDefaults.h"
#include "views/base/DialogKeys.h"
#include "views/base/KeyFocus.h"
#include "views/base/NamePrompt.h"
#include "views/base/ThemedListBackground.h"
#include "views/folderviews/DockBar.h"
#include "views/remote/RemotePrompt.h"
#include "views/shell/TabBar.h"
#include "views/shell/TabContent.h"
#include "views/shell/WindowRouter.h"
#include "views/transfers/TransferPanel.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

namespace
{
// A static inside the function is created at its first use, so a registration works however early
// it runs.
QHash<int, ContentView::ColumnFactory>& columnFactories()
{
    static QHash<int, ContentView::ColumnFactory> factories;
    return factories;
}

// Registers `factory` under `key`; an empty one takes the registration back.
template <typename Factory> void registerFactory(QHash<int, Factory>& table, int key, Factory factory)
{
    // insert() replaces an earlier factory under the same key.
    if (factory)
        table.insert(key, std::move(factory));
    else
        table.remove(key);
}
} // namespace

ContentView::ContentView(QWidget* parent, const QUrl& startFolder)
    : QWidget(parent)
    , m_workspace(new WorkspaceModel(this, startFolder))
{
    setObjectName(QStringLiteral("contentView"));
    ThemedListBackground::followText(this);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_split = new QSplitter(Qt::Horizontal, this);
    m_split->setObjectName(QStringLiteral("columns"));
    m_split->setChildrenCollapsible(false);
    outer->addWidget(m_split);
    // With the splitter as its parent, this widget is already one of its columns; addWidget()
    // below then moves it behind the sidebar.
    auto* detail = new QWidget(m_split);
    detail->setObjectName(QStringLiteral("detailColumn"));
    m_column = new QVBoxLayout(detail);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    if (const auto make = columnFactories().value(int(Column::sidebar)))
        m_sidebar = make(m_workspace);
    if (m_sidebar) {
        // 200 to 360 wide, 240 to begin with.
        m_sidebar->setParent(m_split);
        m_sidebar->setMinimumWidth(200);
        m_sidebar->setMaximumWidth(360);
        m_split->addWidget(m_sidebar);
    }
    m_split->addWidget(detail);
    // Only the detail column has a stretch factor, so extra window width goes to it and not to the
    // sidebar.
    m_split->setStretchFactor(m_split->indexOf(detail), 1);
    // The figures act as proportions: the splitter scales them to the width it really has.
    if (m_sidebar)
        m_split->setSizes({ 240, 860 });
    // Reacts to a dragged handle; setSizes() does not emit this signal. A width of 0 means the
    // column is collapsed, and the changed setting then reaches updateInspector() through
    // UserDefaults.
    connect(m_split, &QSplitter::splitterMoved, this, [this] {
        // Dragging the inspector shut is closing it: every window follows the setting.
        if (m_inspector && m_inspector->isVisible() && m_split->sizes().value(m_split->indexOf(m_inspector)) == 0)
            UserDefaults::shared().setBool(QStringLiteral("showInspector"), false);
    });
    m_tabBar = new TabBar(m_workspace, this);
    m_column->addWidget(m_tabBar);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    m_column->addWidget(divider);
    auto* transfers = new TransferPanel(this);
    RemoteViews::followEditing(transfers);
    m_transfers = transfers;
    m_column->addWidget(m_transfers);
    updateDock();
    updateInspector();
    showCurrentTab();

    // Both signals may arrive for one change: showCurrentTab() returns early when the tab is
    // already shown, so the panes are not built twice.
    connect(m_workspace, &WorkspaceModel::selectedIDChanged, this, &ContentView::showCurrentTab);
    connect(m_workspace, &WorkspaceModel::tabsChanged, this, &ContentView::showCurrentTab);
    connect(m_workspace, &WorkspaceModel::requestsChanged, this, &ContentView::presentRequests);
    connect(&ConnectionErrorState::shared(), &ConnectionErrorState::lastErrorChanged, this, &ContentView::followConnectionError);
    connect(m_workspace, &WorkspaceModel::activationRequested, this, [this] {
        window()->raise();
        window()->activateWindow();
    });
    connect(&UserDefaults::shared(), &UserDefaults::changed, this, [this](const QString& key) {
        if (key == QLatin1String("showDock"))
            updateDock();
        else if (key == QLatin1String("showInspector"))
            updateInspector();
    });
}

ContentView::~ContentView()
{
    releaseInbox();
}

// Can be called at any time: it acts only when the setting and the presence of the dock disagree.
// A missing setting counts as shown.
void ContentView::updateDock()
{
    const bool show = UserDefaults::shared().boolValue(QStringLiteral("showDock"), true);
    if (show && !m_dock) {
        m_dock = new DockBar(m_workspace, this);
        // The tab bar is 0 and the divider 1, so 2 puts the dock right under them and pushes a tab
        // content already there down by one.
        m_column->insertWidget(2, m_dock);
    } else if (!show && m_dock) {
        // Deleting the widget also takes it out of the layout.
        delete m_dock;
        m_dock = nullptr;
    }
}

// The sidebar's factory is read only in the constructor, so it has to be registered before the
// window is built; the inspector's is looked up when that column is first needed.
void ContentView::registerColumn(Column column, ColumnFactory factory)
{
    registerFactory(columnFactories(), int(column), std::move(factory));
    WindowRouter::shared().announceRegistrations();
}

bool ContentView::hasColumn(Column column)
{
    return columnFactories().contains(int(column));
}

// The inspector is built the first time the setting asks for it; after that it is only hidden and
// shown, so the widget survives being closed.
void ContentView::updateInspector()
{
    const bool show = UserDefaults::shared().boolValue(QStringLiteral("showInspector"), false);
    if (show && !m_inspector) {
        const auto make = columnFactories().value(int(Column::inspector));
        // With no factory, or one that returns null, the pointer stays null and the next change of
        // the setting tries again.
        if (!make || !(m_inspector = make(m_workspace)))
            return;
        // 260 to 440 wide, 300 to begin with; the only column that may be dragged shut.
        m_inspector->setParent(m_split);
        m_inspector->setMinimumWidth(260);
        m_inspector->setMaximumWidth(440);
        m_split->addWidget(m_inspector);
        const int at = m_split->indexOf(m_inspector);
        // Makes an exception to setChildrenCollapsible(false); without it a drag would stop at the
        // minimum width and the handler in the constructor would never see 0.
        m_split->setCollapsible(at, true);
        QList<int> sizes = m_split->sizes();
        const int detail = m_split->indexOf(m_column->parentWidget());
        // The inspector's width is taken from the detail column: 860 becomes 560 beside an
        // inspector of 300, and the sidebar keeps its figure. The floor of 0 avoids a negative
        // size in a narrow window.
        sizes[detail] = std::max(0, sizes[detail] - 300);
        sizes[at] = 300;
        m_split->setSizes(sizes);
    }
    if (m_inspector)
        m_inspector->setVisible(show);
}

void ContentView::focusActivePane()
{
    if (m_tabContent)
        m_tabContent->focusActivePane(Qt::OtherFocusReason);
}

void ContentView::showCurrentTab()
{
    TabState* tab = m_workspace->currentTab();
    if (m_tabContent && m_tabContent->tab() == tab)
        return;
    // Another tab: its pane area is built afresh; the tab's models keep their state. The
    // keys that were in the old tab's panes go to the new tab's active pane.
    const bool hadKeys = m_tabContent && KeyFocus::within(m_tabContent);
    auto* content = new TabContent(m_workspace, tab, this);
    // Looked up each time because the index depends on the dock: on the first call it is 3 with
    // the dock and 2 without.
    const int at = m_column->indexOf(m_transfers);
    m_column->insertWidget(at, content, 1);
    if (m_tabContent) {
        m_tabContent->hide();
        // Deleted later, not at once, because the change of tab may have started in a handler of
        // the old panes that is still running.
        m_tabContent->deleteLater();
    }
    m_tabContent = content;
    // hadKeys was read before the old content was hidden, since hiding a widget takes the focus
    // from it.
    if (hadKeys) {
        // Once the new panes are shown: a hidden widget takes no keys.
        QTimer::singleShot(0, content, [this, content] {
            // Another tab may have been chosen before the timer fired; its own timer then deals
            // with the keys. If this content is deleted first, the call is dropped, as content is
            // the timer's context.
            if (content == m_tabContent)
                focusActivePane();
        });
    }
}

// Runs at each showing, so the last window shown becomes the active one and takes the inbox; only
// the focus step is limited to the first time.
void ContentView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    WorkspaceModel::setLastActive(m_workspace);
    takeOverInbox();
    // Picks up an error reported while the window was hidden, which followConnectionError() had
    // left unshown.
    followConnectionError();
    // A new window starts with the keys in its pane, not in the sidebar that comes first
    // in the focus chain: typing jumps to an item at once.
    if (!m_shownOnce) {
        m_shownOnce = true;
        focusActivePane();
    }
}

void ContentView::takeOverInbox()
{
    // Guarded, so an address that arrives after the model is gone is dropped.
    QPointer<WorkspaceModel> workspace(m_workspace);
    ExternalURLInbox::shared().takeOver(this, [workspace](const QUrl& url) {
        if (workspace)
            workspace->handleExternal(url);
    });
}

void ContentView::releaseInbox()
{
    ExternalURLInbox::shared().release(this);
}

namespace
{
QHash<int, ContentView::SheetFactory>& sheetFactories()
{
    static QHash<int, ContentView::SheetFactory> factories;
    return factories;
}

// The request each sheet answers, as "kind:id" while it is set; empty when it is not.
QString requestKey(WorkspaceModel* w, ContentView::Sheet sheet)
{
    auto key = [sheet](const QUuid& id) { return QString::number(int(sheet)) + QLatin1Char(':') + id.toString(); };
    switch (sheet) {
    case ContentView::Sheet::sync:
        return w->syncRequest() ? key(w->syncRequest()->id) : QString();
    case ContentView::Sheet::gitCommit:
        return w->gitCommitRequest() ? key(w->gitCommitRequest()->id) : QString();
    case ContentView::Sheet::smartFolder:
        return w->smartFolderRequest() ? key(w->smartFolderRequest()->id) : QString();
    case ContentView::Sheet::networkShare:
        return w->shareRequest() ? key(w->shareRequest()->id) : QString();
    case ContentView::Sheet::quickSelect:
        return w->quickSelectRequest() ? key(w->quickSelectRequest()->id) : QString();
    case ContentView::Sheet::quickOpen:
        // Quick open is a mere flag with no id, so its key is the same whenever it is set.
        return w->showQuickOpen() ? key(QUuid()) : QString();
    case ContentView::Sheet::rename:
        return w->renameRequest() ? key(w->renameRequest()->id) : QString();
    }
    return {};
}

// After this, requestKey() is empty for that sheet. The next waiting request is then picked up
// when requestsChanged reaches presentRequests().
void clearRequest(WorkspaceModel* w, ContentView::Sheet sheet)
{
    switch (sheet) {
    case ContentView::Sheet::sync:
        w->setSyncRequest(std::nullopt);
        break;
    case ContentView::Sheet::gitCommit:
        w->setGitCommitRequest(std::nullopt);
        break;
    case ContentView::Sheet::smartFolder:
        w->setSmartFolderRequest(std::nullopt);
        break;
    case ContentView::Sheet::networkShare:
        w->setShareRequest(std::nullopt);
        break;
    case ContentView::Sheet::quickSelect:
        w->setQuickSelectRequest(std::nullopt);
        break;
    case ContentView::Sheet::quickOpen:
        w->setShowQuickOpen(false);
        break;
    case ContentView::Sheet::rename:
        w->setRenameRequest(std::nullopt);
        break;
    }
}

// The order is the priority when several requests wait: sync opens before rename.
const ContentView::Sheet kSheets[] = { ContentView::Sheet::sync, ContentView::Sheet::gitCommit, ContentView::Sheet::smartFolder,
    ContentView::Sheet::networkShare, ContentView::Sheet::quickSelect, ContentView::Sheet::quickOpen,
    ContentView::Sheet::rename };
} // namespace

void ContentView::registerSheet(Sheet sheet, SheetFactory factory)
{
    registerFactory(sheetFactories(), int(sheet), std::move(factory));
    WindowRouter::shared().announceRegistrations();
}

bool ContentView::hasSheet(Sheet sheet)
{
    return sheetFactories().contains(int(sheet));
}

void ContentView::presentRequests()
{
    // This dialog is tracked apart from m_sheet, so it does not wait for an open sheet to close.
    if (m_workspace->showSaveLayout() && !m_saveLayout)
        presentSaveLayout();

    // The sheet shown closes when its request is cleared or replaced by a newer one.
    if (m_sheet) {
        // The number before the colon is turned back into the kind of sheet: "3:{id}" gives
        // Sheet(3).
        const Sheet shown = Sheet(m_sheetKey.section(QLatin1Char(':'), 0, 0).toInt());
        if (requestKey(m_workspace, shown) == m_sheetKey)
            return; // one sheet at a time: other requests wait until it closes
        QDialog* old = m_sheet;
        m_sheet = nullptr;
        // Cut off before closing, or the finished handler would run for the old sheet and call
        // presentRequests() again in the middle of this one.
        old->disconnect(this);
        old->close();
        old->deleteLater();
    }
    for (Sheet sheet : kSheets) {
        const QString key = requestKey(m_workspace, sheet);
        // A request with no registered factory is passed over and stays set, so it does not hold
        // up the kinds after it.
        const auto factory = sheetFactories().constFind(int(sheet));
        if (key.isEmpty() || factory == sheetFactories().constEnd())
            continue;
        QDialog* dialog = (*factory)(window(), m_workspace);
        // A factory may decline by returning null; the request stays set here too and the next
        // kind is tried.
        if (!dialog)
            continue;
        m_sheet = dialog;
        m_sheetKey = key;
        dialog->setWindowModality(Qt::WindowModal);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // A sheet opened by a click keeps the keys when the click's window is activated again.
        DialogKeys::hold(dialog);
        QPointer<WorkspaceModel> workspace(m_workspace);
        // The key is captured by value and compared with the current one. If they match, the
        // request is cleared; if a newer request has taken its place, it is left alone and
        // presented at once.
        connect(dialog, &QDialog::finished, this, [this, workspace, sheet, key] {
            m_sheet = nullptr;
            // Closing the sheet in any way clears its request (unless a newer one took its place).
            if (workspace && requestKey(workspace, sheet) == key)
                clearRequest(workspace, sheet);
            else
                presentRequests();
        });
        // open() returns without waiting for an answer, so the function has to leave here to keep
        // to one sheet.
        dialog->open();
        return;
    }
}

void ContentView::presentSaveLayout()
{
    const auto [dialog, name] = NamePrompt::make(window(), QStringLiteral("saveLayoutDialog"), tr("Salva spazio di lavoro"),
        tr("Salva le schede aperte con le loro cartelle, il doppio pannello e il tipo di vista. "
           "Con lo stesso nome sostituisce quello esistente."),
        QStringLiteral("layoutName"), tr("Nome"));
    QPointer<WorkspaceModel> workspace(m_workspace);
    // The name is read only on acceptance, and the layout is captured at that moment, not when the
    // dialog was opened.
    connect(dialog, &QDialog::accepted, this, [workspace, name] {
        // Spaces and tabs around the name go; line breaks stay.
        QString text = name->text();
        // "  Casa \t" becomes "Casa", and a name of blanks alone becomes empty: the dialog closes
        // and nothing is saved.
        auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
        while (!text.isEmpty() && isBlank(text.front()))
            text.remove(0, 1);
        while (!text.isEmpty() && isBlank(text.back()))
            text.chop(1);
        if (workspace && !text.isEmpty())
            WorkspaceLayoutStore::shared().save(workspace->captureLayout(text));
    });
    // finished comes after both acceptance and cancelling, so the flag is lowered either way.
    connect(dialog, &QDialog::finished, this, [workspace] {
        if (workspace)
            workspace->setShowSaveLayout(false);
    });
    // presentRequests() tests this pointer, which stops a second dialog while the flag is still
    // set.
    m_saveLayout = dialog;
    dialog->open();
}

void ContentView::followConnectionError()
{
    const std::optional<QString>& text = ConnectionErrorState::shared().lastError();
    if (!text) {
        // Closed in another window (or never shown): this window's alert goes too.
        if (QMessageBox* box = m_connectionAlert) {
            // Forgotten and disconnected before it is closed, so the finished handler below does
            // not clear the shared error a second time.
            m_connectionAlert = nullptr;
            box->disconnect(this);
            box->done(QDialog::Accepted);
            box->deleteLater();
        }
        return;
    }
    // A new error while the alert is open replaces its text, so a window has one alert at most.
    if (m_connectionAlert) {
        m_connectionAlert->setText(*text);
        PlainText::messageBox(*m_connectionAlert);
        return;
    }
    if (!isVisible())
        return; // shown when the window appears
    // The text comes from servers and links: shown verbatim, never as markup.
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Connessione di rete"), *text, QMessageBox::NoButton, window());
    box->setObjectName(QStringLiteral("connectionAlert"));
    PlainText::messageBox(*box);
    // The box was made with NoButton, so this is its only button and therefore also the one Esc
    // stands for.
    box->addButton(tr("OK"), QMessageBox::AcceptRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Blocks this window alone; the others stay usable.
    box->setWindowModality(Qt::WindowModal);
    // However it is closed, the text is cleared, which closes it in every window.
    connect(box, &QMessageBox::finished, this, [this] {
        // Reset before the error is cleared: that change calls followConnectionError() again, and
        // this window must then find no alert left to close.
        m_connectionAlert = nullptr;
        ConnectionErrorState::shared().setLastError(std::nullopt);
    });
    m_connectionAlert = box;
    box->open();
}
