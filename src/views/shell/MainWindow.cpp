#include "views/shell/MainWindow.h"

#include "views/shell/ContentView.h"
#include "views/shell/MainToolbar.h"
#include "views/shell/MenuCommands.h"
#include "views/folderviews/QuickLookController.h"
#include "views/shell/WindowRouter.h"
#include "core/files/FileBrowserModel.h"
#include "core/workspace/WorkspaceModel.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPlainTextEdit>
#include <QTextEdit>

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("mainWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Brivel"));
    setMinimumSize(800, 480);
    resize(1100, 700);
    m_content = new ContentView(this);
    setCentralWidget(m_content);
    m_toolbar = new MainToolbar(m_content->workspace(), this);
    addToolBar(m_toolbar);
    MenuCommands::shared().populateMenuBar(menuBar());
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

void MainWindow::closeEvent(QCloseEvent* event)
{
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
        if (key->key() == Qt::Key_Space && mods == Qt::NoModifier) {
            // Space types into a text field being edited; elsewhere it previews the selection.
            QWidget* focus = QApplication::focusWidget();
            const bool editing = qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus)
                || qobject_cast<QPlainTextEdit*>(focus) || qobject_cast<QAbstractSpinBox*>(focus)
                || (qobject_cast<QComboBox*>(focus) && static_cast<QComboBox*>(focus)->isEditable());
            if (editing)
                return false;
            const QSet<QUrl> selection = pane->selection();
            QuickLookController::shared().toggle(QList<QUrl>(selection.begin(), selection.end()));
            return true;
        }
        return MenuCommands::shared().handleKey(*key, workspace());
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
        // At most one swipe navigation every 0.4 s; swipes in between are swallowed.
        if (m_lastSwipe.isValid() && m_lastSwipe.elapsed() <= 400)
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
