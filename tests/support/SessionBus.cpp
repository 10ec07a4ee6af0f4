#include "SessionBus.h"

#include "TestEnvironment.h"

SessionBus::~SessionBus()
{
    TestEnvironment::stopProcess(m_bus);
}

bool SessionBus::start()
{
    m_bus = std::make_unique<QProcess>();
    m_bus->setStandardInputFile(QProcess::nullDevice());
    m_bus->start(QStringLiteral("dbus-daemon"),
        { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1") });
    QByteArray out;
    if (!m_bus->waitForStarted() || !TestEnvironment::waitForOutput(*m_bus, out, "\n", 10000)) {
        m_error = QStringLiteral("dbus-daemon did not start: ") + QString::fromUtf8(m_bus->readAllStandardError());
        return false;
    }
    m_address = QString::fromUtf8(out.left(out.indexOf('\n')).trimmed());
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    return true;
}
