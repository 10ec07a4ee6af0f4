#pragma once

#include <QProcess>
#include <QString>

#include <memory>

// A private D-Bus session bus (dbus-daemon) of the test's own, for the tests of what the
// program does with its desktop's peers on that bus. start() points this process's
// DBUS_SESSION_BUS_ADDRESS at it, so it must come before the first use of the session bus;
// the daemon is stopped by its own pid when the object goes.
class SessionBus final
{
public:
    SessionBus() = default;
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    bool start();
    QString error() const { return m_error; }
    QString address() const { return m_address; }

private:
    std::unique_ptr<QProcess> m_bus;
    QString m_address;
    QString m_error;
};
