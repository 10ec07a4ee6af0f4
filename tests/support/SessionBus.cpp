/*
 * Starts dbus-daemon in the foreground, reads the address it prints and exports that address to
 * this process, so child processes started afterwards inherit it.
 */
#include "SessionBus.h"

#include "TestEnvironment.h"

bool SessionBus::start()
{
    m_bus = std::make_unique<QProcess>();
    // Standard output carries the address (--print-address=1 means descriptor 1), so error
    // messages must not be mixed into it.
    m_bus->setProcessChannelMode(QProcess::SeparateChannels);
    m_bus->setStandardInputFile(QProcess::nullDevice());
    m_bus->start(QStringLiteral("dbus-daemon"),
        { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1") });
    QByteArray out;
    if (!m_bus->waitForStarted() || !TestEnvironment::waitForOutput(*m_bus, out, "\n", 10000)) {
        m_error = QStringLiteral("dbus-daemon did not start: ") + QString::fromUtf8(m_bus->readAllStandardError());
        TestEnvironment::stopProcess(m_bus);
        return false;
    }
    m_address = QString::fromUtf8(out.left(out.indexOf('\n')).trimmed());
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    return true;
}

void SessionBus::stop()
{
    TestEnvironment::stopProcess(m_bus);
}
