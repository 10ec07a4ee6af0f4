#pragma once

#include "SessionBus.h"

#include <QProcess>
#include <QString>

#include <memory>

// A Secret Service of the test's own: a private D-Bus session bus (dbus-daemon) with
// gnome-keyring's secrets component on it, its login keyring unlocked with a fixed
// password and kept under the test's private HOME. start() points this process's
// DBUS_SESSION_BUS_ADDRESS at that bus, so it must come before the first keyring call.
// Both processes are stopped by their own pids when the object goes away.
class SecretService final
{
public:
    SecretService() = default;
    ~SecretService();
    SecretService(const SecretService&) = delete;
    SecretService& operator=(const SecretService&) = delete;

    bool start();
    void stop();
    QString error() const { return m_error; }
    QString busAddress() const { return m_address; }

private:
    bool nameHasOwner(const QString& name) const;

    SessionBus m_bus;
    std::unique_ptr<QProcess> m_keyring;
    QString m_address;
    QString m_error;
};
