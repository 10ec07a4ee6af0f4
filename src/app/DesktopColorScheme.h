#pragma once

#include <QDBusMessage>
#include <QFuture>
#include <QObject>

// Reads the desktop's light or dark preference from the freedesktop portal
// (org.freedesktop.appearance color-scheme) and follows its changes, handing it to the
// appearance manager. Without a portal nothing is stated and the desktop palette stays.
class DesktopColorScheme final : public QObject
{
    Q_OBJECT
public:
    explicit DesktopColorScheme(QObject* parent = nullptr);
    ~DesktopColorScheme() override;
    // Returns at once: the bus is reached off the GUI thread, the answer applied later.
    void start();

private:
    // On the GUI thread once the session bus is reached: listens and asks.
    void follow();
    // Asks the portal for the preference now.
    void read();

    QFuture<void> m_reach;

private slots:
    void settingChanged(const QDBusMessage& message);
};
