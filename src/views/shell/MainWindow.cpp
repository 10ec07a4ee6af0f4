#include "views/shell/MainWindow.h"

#include "core/files/FileBrowserModel.h"
#include "core/workspace/WorkspaceModel.h"
#include "views/folderviews/BreadcrumbBar.h"
#include "views/folderviews/FileListView.h"
#include "views/folderviews/PaneHeader.h"
#include "views/folderviews/PaneView.h"
#include "views/folderviews/QuickLookController.h"
#include "views/shell/ContentView.h"
#include "views/shell/MainToolbar.h"
#include "views/shell/MenuCommands.h"
#include "views/shell/TabContent.h"
#include "views/shell/ToolbarSearchField.h"
#include "views/shell/WindowRouter.h"
#include "views/transfers/QuitGuard.h"
#include "views/transfers/TransferPanel.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointer>

MainWindow::MainWindow(QWidget* parent, const QUrl& startFolder)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("mainWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Brivel"));
    setMinimumSize(800, 480);
    resize(1100, 700);
    m_content = new ContentView(this, startFolder);
    setCentralWidget(m_content);
    m_toolbar = new MainToolbar(m_content->workspace(), this);
    addToolBar(m_toolbar);
    MenuCommands::shared().populateMenuBar(menuBar());
    connect(m_toolbar->searchField(), &ToolbarSearchField::keysReleased, m_content, &ContentView::focusActivePane);
    qApp->installEventFilter(this);
}

MainWindow::~MainWindow()
{
    qApp->removeEventFilter(this);
}

WorkspaceModel* MainWindow::workspace() const
{
    return m_content->workspace();
}

void MainWindow::takeOverInbox()
{
    m_content->takeOverInbox();
}

void MainWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        WorkspaceModel::setLastActive(workspace());
    QMainWindow::changeEvent(event);
}

bool MainWindow::takesSwipeNow() const
{
    return !m_lastSwipe.isValid() || m_lastSwipe.elapsed() > 400;
}

bool MainWindow::closingQuits() const
{
    // The program ends with its last window (dialogs and menus belong to one and count not).
    if (!QGuiApplication::quitOnLastWindowClosed())
        return false;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (const QWidget* w : windows) {
        if (w != this && w->isVisible() && !w->parentWidget() && w->testAttribute(Qt::WA_QuitOnClose)
            && (w->windowType() == Qt::Window || w->windowType() == Qt::Dialog))
            return false;
    }
    return true;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Closing the last window quits, which ends the jobs of the queue: ask first.
    if (!m_closing && QuitGuard::jobsThatWouldEnd() > 0 && closingQuits()) {
        event->ignore();
        const QPointer<MainWindow> self(this);
        QuitGuard::confirm(this, [self] {
            if (self)
                self->close();
        });
        return;
    }
    QMainWindow::closeEvent(event);
    if (!event->isAccepted())
        return;
    m_closing = true;
    m_content->releaseInbox();
    // Links opened from now on go to another open main window (a new one opens when
    // none is left and one arrives).
    const QList<MainWindow*> others = WindowRouter::shared().mainWindows();
    if (!others.isEmpty())
        others.last()->takeOverInbox();
}

bool MainWindow::ownsEvent(QObject* watched) const
{
    auto* widget = qobject_cast<QWidget*>(watched);
    return widget && widget->window() == this;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // The edit items' keys are plain shortcuts: bring their enabled states up to date
        // with the selection before the shortcut system looks at them.
        if (static_cast<QKeyEvent*>(event)->modifiers() & Qt::ControlModifier && ownsEvent(watched))
            MenuCommands::shared().updateEnabled();
        break;
    case QEvent::KeyPress:
    case QEvent::MouseButtonRelease:
    case QEvent::NativeGesture:
        if (ownsEvent(watched) && handleNavigation(event))
            return true;
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // Any click in a pane, on an item or on the blank area, with any button, makes
        // it the active pane before the click does anything else.
        if (ownsEvent(watched)) {
            for (auto* w = qobject_cast<QWidget*>(watched); w && !w->isWindow(); w = w->parentWidget()) {
                if (auto* pane = qobject_cast<PaneView*>(w)) {
                    pane->activate();
                    break;
                }
            }
        }
        break;
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

bool MainWindow::handleNavigation(QEvent* event)
{
    FileBrowserModel* pane = workspace()->activePane();
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers mods = key->modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
        FileListView* view = focusedFileView();
        if (key->key() == Qt::Key_Escape && mods == Qt::NoModifier && view && QuickLookController::shared().isVisible()) {
            // The preview opened from the list closes from it, as it opened (it never takes
            // the keys, and would cover the list).
            QuickLookController::shared().panel()->close();
            return true;
        }
        if (key->key() == Qt::Key_Space && mods == Qt::NoModifier) {
            // Space previews the selection from the folder views; elsewhere it is the
            // focused control's own (it types, or presses a button or a check box).
            if (!view)
                return false;
            const QSet<QUrl> selection = pane->selection();
            QuickLookController::shared().toggle(QList<QUrl>(selection.begin(), selection.end()), this);
            return true;
        }
        // The user's shortcuts first, so that a stored one keeps working as it was stored.
        if (MenuCommands::shared().handleKey(*key, workspace()))
            return true;
        if (view && view->handleFixedKey(*key))
            return true;
        return handleWindowKey(*key, view);
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::BackButton) {
            pane->goBack();
            return true;
        }
        if (mouse->button() == Qt::ForwardButton) {
            pane->goForward();
            return true;
        }
        return false;
    }
    if (event->type() == QEvent::NativeGesture) {
        const auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() != Qt::SwipeNativeGesture)
            return false;
        if (!takesSwipeNow())
            return true;
        const qreal dx = gesture->delta().x();
        if (dx > 0) {
            m_lastSwipe.start();
            pane->goBack();
            return true;
        }
        if (dx < 0) {
            m_lastSwipe.start();
            pane->goForward();
            return true;
        }
        return false;
    }
    return false;
}

FileListView* MainWindow::focusedFileView() const
{
    QWidget* focus = QApplication::focusWidget();
    if (!focus || focus->window() != this)
        return nullptr;
    for (QWidget* w = focus; w && !w->isWindow(); w = w->parentWidget()) {
        if (auto* view = qobject_cast<FileListView*>(w))
            return view;
    }
    return nullptr;
}

bool MainWindow::handleWindowKey(const QKeyEvent& key, FileListView* view)
{
    const Qt::KeyboardModifiers mods = key.modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
    TabState* tab = workspace()->currentTab();
    FileBrowserModel* pane = workspace()->activePane();
    PaneView* paneView = m_content->tabContent() ? m_content->tabContent()->paneView(tab->activePane()) : nullptr;
    if ((key.key() == Qt::Key_Backtab || key.key() == Qt::Key_Tab) && mods == Qt::ShiftModifier)
        return moveFocus(false);
    if (mods == Qt::ControlModifier) {
        switch (key.key()) {
        case Qt::Key_R:
            pane->reload();
            return true;
        case Qt::Key_L:
            if (auto* bar = paneView ? paneView->header()->findChild<BreadcrumbBar*>() : nullptr)
                bar->startEditing();
            return true;
        case Qt::Key_H:
            pane->setShowHidden(!pane->showHidden());
            return true;
        case Qt::Key_F:
            m_toolbar->searchField()->textField()->setFocus(Qt::ShortcutFocusReason);
            m_toolbar->searchField()->textField()->selectAll();
            return true;
        default:
            return false;
        }
    }
    if (mods != Qt::NoModifier)
        return false;
    switch (key.key()) {
    case Qt::Key_Tab:
        // From a folder view in dual mode, Tab goes to the other pane.
        if (!view || !tab->isDual())
            return moveFocus(true);
        tab->setActivePane(1 - tab->activePane());
        m_content->tabContent()->focusActivePane(Qt::TabFocusReason);
        return true;
    case Qt::Key_F1:
        // As Ctrl+? does; without a help window the key does nothing else either.
        MenuCommands::shared().updateEnabled();
        if (QAction* help = MenuCommands::shared().helpAction(); help->isEnabled())
            help->trigger();
        return true;
    case Qt::Key_F5:
    case Qt::Key_F6: {
        // Copy and move go to the other pane: with one pane shown the key says why it
        // does nothing. Without a selection it does nothing, as Canc does.
        const bool copy = key.key() == Qt::Key_F5;
        if (!tab->isDual() && !pane->selection().isEmpty())
            pane->setErrorMessage(copy ? tr("F5 copia gli elementi selezionati nell'altro pannello: apri il doppio pannello.")
                                       : tr("F6 sposta gli elementi selezionati nell'altro pannello: apri il doppio pannello."));
        else
            tab->transferSelection(copy);
        return true;
    }
    case Qt::Key_F7:
        // A new folder goes into the active pane, with one pane shown or two.
        pane->setSelection({});
        pane->newFolder();
        return true;
    default:
        return false;
    }
}

bool MainWindow::moveFocus(bool forward)
{
    QWidget* focus = QApplication::focusWidget();
    // The path field completes with Tab.
    if (qobject_cast<BreadcrumbField*>(focus))
        return false;
    TabContent* panes = m_content->tabContent();
    FileListView* activeList
        = panes ? static_cast<FileListView*>(panes->paneView(workspace()->currentTab()->activePane())->fileList()) : nullptr;
    QWidget* list = activeList ? activeList->currentPresentation() : nullptr;
    QList<QWidget*> ring;
    if (QWidget* sidebar = m_content->sidebar(); sidebar && sidebar->isVisible())
        ring.append(sidebar);
    if (list)
        ring.append(list);
    if (auto* transfers = m_content->transferPanel())
        ring.append(transfers->keyboardControls());
    ring.append(m_toolbar->searchField()->textField());
    // Where the focus is now: a list of either pane stands for the active one.
    qsizetype at = -1;
    for (qsizetype i = 0; i < ring.size() && focus; ++i) {
        if (ring.at(i) == focus || ring.at(i)->isAncestorOf(focus))
            at = i;
    }
    if (at < 0 && focusedFileView())
        at = ring.indexOf(list);
    QWidget* next = nullptr;
    if (at < 0)
        next = forward && list ? list : ring.first(); // from a crumb, a tab or a toolbar button
    else
        next = ring.at((at + (forward ? 1 : -1) + ring.size()) % ring.size());
    next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}
