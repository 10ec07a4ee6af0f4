#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>

// The one hand-over point of URLs opened from outside (brivel:// links). A main window
// takes the inbox over when it is shown; URLs that arrive while no window holds it wait,
// in arrival order. A handler belongs to an owner object: when the owner is gone the
// inbox no longer calls it and keeps the URLs until another window takes over, so a URL
// is never dropped because the window that took the last one has closed.
class ExternalURLInbox final : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(const QUrl&)>;

    static ExternalURLInbox& shared();
    ExternalURLInbox() = default;

    void deliver(const QUrl& url);
    // Installs `handler` for `owner` and hands it the waiting URLs, oldest first.
    void takeOver(QObject* owner, Handler handler);
    // Gives the inbox up if `owner` holds it (its window is closing).
    void release(QObject* owner);

    bool hasHandler() const { return m_owner && m_handler; }
    QList<QUrl> pending() const { return m_pending; }

signals:
    // A URL arrived while no window held the inbox (a new main window should open).
    void waitingForHandler();

private:
    QPointer<QObject> m_owner;
    Handler m_handler;
    QList<QUrl> m_pending;
};
