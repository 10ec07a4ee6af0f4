/*
 * Runs each keyring call as a task on Qt's global thread pool, so the calling thread does not
 * wait; only a read reports back, through an event queued to its context.
 */
#include "core/shares/ShareSecrets.h"

#include "core/remote/RemoteKeychain.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

void ShareSecrets::read(const QUuid& id, QObject* context, std::function<void(std::optional<QString>)> done)
{
    QPointer<QObject> guard(context);
    (void)QtConcurrent::run([id, guard, done = std::move(done)] {
        std::optional<QString> secret = RemoteKeychain::get(id);
        QObject* receiver = guard.data();
        if (!receiver)
            return;
        // Queued delivery makes the callback run in the receiver's event loop rather than on the
        // worker.
        QMetaObject::invokeMethod(
            receiver,
            [guard, done, secret] {
                if (guard)
                    done(secret);
            },
            Qt::QueuedConnection);
    });
}

void ShareSecrets::store(const QUuid& id, const QString& secret, const QString& label)
{
    (void)QtConcurrent::run([id, secret, label] { RemoteKeychain::set(secret, id, label); });
}

void ShareSecrets::remove(const QUuid& id)
{
    (void)QtConcurrent::run([id] { RemoteKeychain::remove(id); });
}
