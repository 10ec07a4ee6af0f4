/*
 * Addresses one item of the system keyring by a service and an account string and passes each
 * request on to the platform's Keychain. The plain calls block the calling thread; post and read
 * move the work to one serial queue, and read brings its answer back through the event loop of the
 * context's thread.
 */
#include "RemoteKeychain.h"

#include "platform/AppInfo.h"
#include "platform/SerialQueue.h"

#include <QCoreApplication>
#include <QPointer>

namespace RemoteKeychain
{
QString service()
{
    return QString::fromLatin1(AppInfo::id) + QStringLiteral(".sftp");
}

QString account(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QString> get(const QUuid& id, QString* error)
{
    Keychain::Result result;
    std::optional<QString> secret = Keychain::find(service(), account(id), &result);
    // Written on success too, so no message of an earlier call stays in the caller's string.
    if (error)
        *error = result.ok ? QString() : result.error;
    return secret;
}

Keychain::Result set(const QString& secret, const QUuid& id, const QString& label)
{
    const QString shown = label.isEmpty()
        ? QCoreApplication::translate("RemoteKeychain", "Brivel: connessione %1").arg(account(id))
        : QCoreApplication::translate("RemoteKeychain", "Brivel: %1").arg(label);
    return Keychain::store(service(), account(id), shown, secret);
}

Keychain::Result remove(const QUuid& id)
{
    return Keychain::remove(service(), account(id));
}

void post(std::function<void()> work)
{
    // Created by the first call and shared by all later ones: a queue per call would lose the
    // order between a store and a removal.
    static SerialQueue queue(QStringLiteral("keyring"));
    queue.async(std::move(work));
}

void read(const QUuid& id, QObject* context, std::function<void(std::optional<QString>)> done)
{
    QPointer<QObject> guard(context);
    post([id, guard, done = std::move(done)] {
        std::optional<QString> secret = get(id);
        if (QObject* receiver = guard.data()) {
            QMetaObject::invokeMethod(
                receiver,
                [guard, done, secret] {
                    // The context may go after this call was queued.
                    if (guard)
                        done(secret);
                },
                Qt::QueuedConnection);
        }
    });
}
} // namespace RemoteKeychain
