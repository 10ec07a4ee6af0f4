#pragma once

#include <QProcess>
#include <QString>

#include <memory>

// A private D-Bus session bus of the test's own, as a desktop session has one: for the
// keyring, GVfs and the program itself, so that nothing reaches a bus of the machine's and no
// bus is started behind the test's back (X11's autolaunch) to outlive it. start() points
// this process's DBUS_SESSION_BUS_ADDRESS at it; stop() ends the daemon by its own pid.
class SessionBus final
{
public:
    SessionBus() = default;
    ~SessionBus() { stop(); }
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    bool start();
    void stop();
    bool isRunning() const { return m_bus != nullptr; }
    QString address() const { return m_address; }
    QString error() const { return m_error; }

private:
    std::unique_ptr<QProcess> m_bus;
    QString m_address;
    QString m_error;
};
