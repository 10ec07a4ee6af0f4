/*
 * Opens the application's windows and keeps track of them. Secondary windows are made by
 * registered scenes and remembered under a key of id and value, so opening the same thing again
 * raises the window that is there. Main windows are kept in a separate list in the order they were
 * opened, and each leaves it on destruction. That list and the active window together decide which
 * main window a command belongs to, which one a new secondary window is placed over, and who
 * receives incoming URLs.
 */
#include "views/shell/WindowRouter.h"

#include "core/compare/DiffPair.h"
#include "core/workspace/ExternalURLInbox.h"
#include "core/workspace/WorkspaceModel.h"
#include "views/shell/MainWindow.h"

#include <QApplication>
#include <QScreen>
#include <QWindow>

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QUrl>
#include <algorithm>

Q_LOGGING_CATEGORY(lcWindows, "brivel.windows")

namespace
{
QString valueKey(const QVariant& value)
{
    if (!value.isValid())
        return {};
    if (value.canConvert<QUrl>() && value.metaType() == QMetaType::fromType<QUrl>())
        return value.toUrl().toString(QUrl::FullyEncoded);
    // One compare window per pair: the pair's own JSON tells pairs apart.
    if (value.metaType() == QMetaType::fromType<DiffPair>())
        return QString::fromUtf8(QJsonDocument(value.value<DiffPair>().toJson()).toJson(QJsonDocument::Compact));
    if (value.canConvert<QString>())
        return value.toString();
    return QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
}
} // namespace

WindowRouter& WindowRouter::shared()
{
    // Never deleted, so the functions handed out by openAction(), which capture this object, stay
    // valid until the process ends.
    static WindowRouter* instance = new WindowRouter();
    return *instance;
}

// Registering an id again replaces its scene for later calls; windows already open stay as they
// are.
void WindowRouter::registerScene(const QString& id, Scene scene)
{
    m_scenes.insert(id, std::move(scene));
    emit registrationsChanged();
}

void WindowRouter::placeOver(QWidget* window, QWidget* owner)
{
    if (!window || !owner)
        return;
    owner = owner->window();
    // Transient for the owner: the window manager keeps it above and places it there.
    window->winId();
    if (QWindow* handle = window->windowHandle())
        handle->setTransientParent(owner->windowHandle());
    // The window's frame is not known before it is shown: the owner's serves as its measure.
    const QRect frame = owner->frameGeometry();
    const QRect inner = owner->geometry();
    const QMargins decoration(
        inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(), frame.bottom() - inner.bottom());
    // For an owner with a frame of 800 by 630 at (100, 100) and contents starting at (100, 130),
    // the extra is 0 by 30. A window of 400 by 300 is then centred as 400 by 330, with its frame
    // at (300, 250).
    const QSize extra(decoration.left() + decoration.right(), decoration.top() + decoration.bottom());
    QSize size = window->size();
    const QRect area = owner->screen() ? owner->screen()->availableGeometry() : QRect();
    // Besides keeping the window on the screen, this limit keeps the lower bound of the clamps
    // below from passing the upper one, which std::clamp does not allow.
    if (area.isValid())
        size = size.boundedTo(area.size() - extra);
    QRect target(QPoint(0, 0), size + extra);
    target.moveCenter(frame.center());
    if (area.isValid()) {
        // right() is the last pixel inside the rectangle, hence the 1: on an area from 0 to 1919,
        // a frame 400 wide may start at 1520 at most.
        target.moveLeft(std::clamp(target.left(), area.left(), area.right() - target.width() + 1));
        target.moveTop(std::clamp(target.top(), area.top(), area.bottom() - target.height() + 1));
    }
    window->resize(size);
    window->move(target.topLeft()); // the position of the frame
}

QWidget* WindowRouter::open(const QString& id, const QVariant& value)
{
    const auto scene = m_scenes.constFind(id);
    if (scene == m_scenes.constEnd())
        return nullptr;
    // Single scenes leave the value out, so "help" has the one key "help\n" whatever it is opened
    // with.
    const QString key = id + QLatin1Char('\n') + (scene->single ? QString() : valueKey(value));
    // The stored pointer turns null when its window is destroyed, so a closed window is built anew
    // and its entry overwritten.
    if (QWidget* existing = m_open.value(key)) {
        existing->show();
        existing->raise();
        existing->activateWindow();
        return existing;
    }
    QWidget* content = scene->make(scene->single ? QVariant() : value);
    if (!content)
        return nullptr;
    content->setParent(nullptr, Qt::Window);
    content->setAttribute(Qt::WA_DeleteOnClose);
    if (content->windowTitle().isEmpty())
        content->setWindowTitle(scene->title);
    if (scene->size.isValid())
        content->resize(scene->size);
    // Follows the resize because it measures the window, and precedes show() because the new
    // window would then be the active one. With no main window it does nothing.
    placeOver(content, commandWindow());
    m_open.insert(key, content);
    content->show();
    content->raise();
    content->activateWindow();
    return content;
}

std::function<void(const QString&, const QVariant&)> WindowRouter::openAction()
{
    return [this](const QString& id, const QVariant& value) { open(id, value); };
}

MainWindow* WindowRouter::openMainWindow(const QUrl& folder)
{
    auto* window = new MainWindow(nullptr, folder);
    if (!folder.isEmpty())
        qCDebug(lcWindows).noquote() << "window on" << folder.toString();
    m_mainWindows.append(window);
    connect(window, &QObject::destroyed, this, [this, window] { forget(window); });
    window->show();
    emit mainWindowsChanged();
    return window;
}

// Runs during destruction, so the pointer is only compared and never followed.
void WindowRouter::forget(MainWindow* window)
{
    m_mainWindows.removeIf([window](const MainWindow* w) { return w == window; });
    emit mainWindowsChanged();
}

// A window that is closing stays in the list until it is destroyed; it is left out here so that no
// command or URL is sent to it.
QList<MainWindow*> WindowRouter::mainWindows() const
{
    QList<MainWindow*> out;
    for (MainWindow* w : m_mainWindows) {
        if (!w->isClosing())
            out.append(w);
    }
    return out;
}

WorkspaceModel* WindowRouter::focusedWorkspace() const
{
    if (auto* window = qobject_cast<MainWindow*>(QApplication::activeWindow()))
        return window->workspace();
    return nullptr;
}

MainWindow* WindowRouter::commandWindow() const
{
    if (auto* window = qobject_cast<MainWindow*>(QApplication::activeWindow()))
        return window;
    const QList<MainWindow*> windows = mainWindows();
    for (MainWindow* window : windows) {
        if (window->workspace() == WorkspaceModel::lastActive())
            return window;
    }
    // The list is in opening order, so the last entry is the newest window.
    return windows.isEmpty() ? nullptr : windows.last();
}

WorkspaceModel* WindowRouter::commandTarget() const
{
    if (WorkspaceModel* focused = focusedWorkspace())
        return focused;
    return WorkspaceModel::lastActive();
}

// Meant to be called once, as each call adds another connection. The queued connection runs the
// handler from the event loop, after the inbox has finished emitting, so no window is opened in
// the middle of that.
void WindowRouter::watchInbox()
{
    // A URL that arrives while no window holds the inbox goes to the main window shown
    // last that is still open, else to a new one.
    connect(
        &ExternalURLInbox::shared(), &ExternalURLInbox::waitingForHandler, this,
        [this] {
            const QList<MainWindow*> windows = mainWindows();
            if (!windows.isEmpty())
                windows.last()->takeOverInbox();
            else
                openMainWindow();
        },
        Qt::QueuedConnection);
}
