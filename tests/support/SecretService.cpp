/*
 * Brings up a private session bus and then a gnome-keyring daemon on it, in that order because the
 * daemon finds the bus through the environment it inherits. start() succeeds only once
 * org.freedesktop.secrets has an owner on that bus, which it checks by polling with dbus-send.
 */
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
    if (!m_bus.start()) {
        m_error = m_bus.error();
        return false;
    }
    m_address = m_bus.address();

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
    // The daemon reads the password up to the end of its input, so the channel must be closed for
    // the unlocking to go on.
    m_keyring->closeWriteChannel();
    QDeadlineTimer deadline(15000);
    // A started process is not yet a usable service: calls can reach it only after it has claimed
    // its name on the bus.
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
    // A query that fails or times out counts as "no owner", so the loop in start() simply asks
    // again until its own deadline.
    if (!ask.waitForFinished(5000))
        return false;
    return ask.readAllStandardOutput().contains("boolean true");
}

void SecretService::stop()
{
    // The keyring goes first because it is a client of the bus.
    TestEnvironment::stopProcess(m_keyring);
    m_bus.stop();
}
