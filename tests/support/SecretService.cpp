#include "SecretService.h"

#include "TestEnvironment.h"

#include <QDeadlineTimer>
#include <QThread>

SecretService::~SecretService()
{
    stop();
}

bool SecretService::start()
{
    m_bus = std::make_unique<QProcess>();
    m_bus->setProcessChannelMode(QProcess::SeparateChannels);
    m_bus->setStandardErrorFile(QProcess::nullDevice());
    m_bus->start(QStringLiteral("dbus-daemon"),
        { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1") });
    if (!m_bus->waitForStarted()) {
        m_error = QStringLiteral("dbus-daemon did not start");
        return false;
    }
    QByteArray out;
    if (!TestEnvironment::waitForOutput(*m_bus, out, "\n", 10000)) {
        m_error = QStringLiteral("dbus-daemon printed no address");
        return false;
    }
    m_address = QString::fromUtf8(out.left(out.indexOf('\n')).trimmed());
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());

    m_keyring = std::make_unique<QProcess>();
    m_keyring->setProcessChannelMode(QProcess::MergedChannels);
    m_keyring->setStandardOutputFile(QProcess::nullDevice());
    // A non-empty password: with an empty one the daemon wants a display to ask for one.
    m_keyring->start(QStringLiteral("gnome-keyring-daemon"),
        { QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets") });
    if (!m_keyring->waitForStarted()) {
        m_error = QStringLiteral("gnome-keyring-daemon did not start");
        return false;
    }
    m_keyring->write("test");
    m_keyring->waitForBytesWritten(5000); // no event loop runs here to write it later
    m_keyring->closeWriteChannel();
    QDeadlineTimer deadline(15000);
    while (!nameHasOwner(QStringLiteral("org.freedesktop.secrets"))) {
        if (deadline.hasExpired() || m_keyring->state() != QProcess::Running) {
            m_error = QStringLiteral("gnome-keyring did not take the Secret Service name");
            return false;
        }
        QThread::msleep(50);
    }
    return true;
}

bool SecretService::nameHasOwner(const QString& name) const
{
    QProcess ask;
    ask.start(QStringLiteral("dbus-send"),
        { QStringLiteral("--bus=") + m_address, QStringLiteral("--print-reply"), QStringLiteral("--dest=org.freedesktop.DBus"),
            QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
            QStringLiteral("string:") + name });
    if (!ask.waitForFinished(5000))
        return false;
    return ask.readAllStandardOutput().contains("boolean true");
}

void SecretService::stop()
{
    TestEnvironment::stopProcess(m_keyring);
    TestEnvironment::stopProcess(m_bus);
}
