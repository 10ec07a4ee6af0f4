#include "views/shell/WindowRouter.h"

#include "views/shell/MainWindow.h"
#include "core/workspace/ExternalURLInbox.h"
#include "core/workspace/WorkspaceModel.h"

#include <QApplication>
#include <QJsonDocument>
#include <QUrl>

namespace
{
QString valueKey(const QVariant& value)
{
    if (!value.isValid())
        return {};
    if (value.canConvert<QUrl>() && value.metaType() == QMetaType::fromType<QUrl>())
        return value.toUrl().toString(QUrl::FullyEncoded);
    if (value.canConvert<QString>())
        return value.toString();
    return QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
}
} // namespace

WindowRouter& WindowRouter::shared()
{
    static WindowRouter* instance = new WindowRouter();
    return *instance;
}

void WindowRouter::registerScene(const QString& id, Scene scene)
{
    m_scenes.insert(id, std::move(scene));
}

QWidget* WindowRouter::open(const QString& id, const QVariant& value)
{
    const auto scene = m_scenes.constFind(id);
    if (scene == m_scenes.constEnd())
        return nullptr;
    const QString key = id + QLatin1Char('\n') + (scene->single ? QString() : valueKey(value));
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

MainWindow* WindowRouter::openMainWindow()
{
    auto* window = new MainWindow();
    m_mainWindows.append(window);
    connect(window, &QObject::destroyed, this, [this, window] { forget(window); });
    window->show();
    emit mainWindowsChanged();
    return window;
}

void WindowRouter::forget(MainWindow* window)
{
    m_mainWindows.removeIf([window](const QPointer<MainWindow>& w) { return !w || w.data() == window; });
    emit mainWindowsChanged();
}

QList<MainWindow*> WindowRouter::mainWindows() const
{
    QList<MainWindow*> out;
    for (const auto& w : m_mainWindows) {
        if (w && !w->isClosing())
            out.append(w.data());
    }
    return out;
}

WorkspaceModel* WindowRouter::focusedWorkspace() const
{
    if (auto* window = qobject_cast<MainWindow*>(QApplication::activeWindow()))
        return window->workspace();
    return nullptr;
}

WorkspaceModel* WindowRouter::commandTarget() const
{
    if (WorkspaceModel* focused = focusedWorkspace())
        return focused;
    return WorkspaceModel::lastActive();
}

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
