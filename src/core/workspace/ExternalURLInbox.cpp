/*
 * Passes each URL straight to the current handler, or queues it and signals until takeOver drains
 * the queue.
 */
#include "ExternalURLInbox.h"

ExternalURLInbox& ExternalURLInbox::shared()
{
    static ExternalURLInbox* instance = new ExternalURLInbox();
    return *instance;
}

void ExternalURLInbox::deliver(const QUrl& url)
{
    if (hasHandler()) {
        m_handler(url);
        return;
    }
    m_handler = nullptr;
    m_pending.append(url);
    emit waitingForHandler();
}

void ExternalURLInbox::takeOver(QObject* owner, Handler handler)
{
    m_owner = owner;
    m_handler = std::move(handler);
    const QList<QUrl> taken = std::exchange(m_pending, {});
    for (const QUrl& url : taken)
        m_handler(url);
}

void ExternalURLInbox::release(QObject* owner)
{
    // A closing window must not evict a newer owner that has already taken over.
    if (m_owner == owner) {
        m_owner = nullptr;
        m_handler = nullptr;
    }
}
