#include "DesktopColorScheme.h"

#include <QCoreApplication>

#include "views/shell/AppearanceManager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace
{
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");

// 0 no preference, 1 dark, 2 light; the value may come wrapped in variants.
std::optional<bool> toDark(QVariant v)
{
    while (v.metaType() == QMetaType::fromType<QDBusVariant>())
        v = v.value<QDBusVariant>().variant();
    bool ok = false;
    const uint scheme = v.toUInt(&ok);
    if (!ok || scheme == 0 || scheme > 2)
        return std::nullopt;
    return scheme == 1;
}
} // namespace

DesktopColorScheme::DesktopColorScheme(QObject* parent)
    : QObject(parent)
{
}

DesktopColorScheme::~DesktopColorScheme()
{
    // The worker hands its answer to the application object: it must not outlive it.
    m_reach.waitForFinished();
}

void DesktopColorScheme::start()
{
    // Reaching the session bus is a blocking connect and handshake: done on a worker
    // thread, so that neither a slow bus nor a missing one holds up the first window.
    QPointer<DesktopColorScheme> self(this);
    m_reach = QtConcurrent::run([self] {
        const bool connected = QDBusConnection::sessionBus().isConnected();
        QMetaObject::invokeMethod(
            qApp,
            [self, connected] {
                if (self && connected)
                    self->follow();
            },
            Qt::QueuedConnection);
    });
}

void DesktopColorScheme::follow()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // From whoever sends it on the portal's path: a connection bound to the portal's name
    // drops what is sent under another name (the portal started again), and the session bus
    // is the user's own. The slot takes the whole message: one that names the type of the
    // value is refused until that type was first used in the process, and the portal's
    // announcements then never reach the window.
    if (!bus.connect(QString(), kPath, kInterface, QStringLiteral("SettingChanged"), this, SLOT(settingChanged(QDBusMessage))))
        qWarning("The desktop's switches between light and dark are not followed: %s", qPrintable(bus.lastError().message()));
    // A portal that starts later (late in the session, or again after it ended) is asked
    // then: the desktop may have switched meanwhile.
    auto* watcher = new QDBusServiceWatcher(kService, bus, QDBusServiceWatcher::WatchForRegistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &DesktopColorScheme::read);
    read();
}

void DesktopColorScheme::read()
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
    // Not waited for: a portal that is slow to answer must not hold up the window.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<QVariant> reply = *w;
        if (!reply.isError())
            AppearanceManager::shared().setDesktopPrefersDark(toDark(reply.value()));
        w->deleteLater();
    });
}

void DesktopColorScheme::settingChanged(const QDBusMessage& message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() == 3 && arguments.at(0).toString() == QLatin1String("org.freedesktop.appearance")
        && arguments.at(1).toString() == QLatin1String("color-scheme"))
        AppearanceManager::shared().setDesktopPrefersDark(toDark(arguments.at(2)));
}
