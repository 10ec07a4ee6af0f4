#pragma once

#include <QDBusVariant>
#include <QObject>

// Reads the desktop's light or dark preference from the freedesktop portal
// (org.freedesktop.appearance color-scheme) and follows its changes, handing it to the
// appearance manager. Without a portal nothing is stated and the desktop palette stays.
class DesktopColorScheme final : public QObject
{
    Q_OBJECT
public:
    explicit DesktopColorScheme(QObject* parent = nullptr);
    void start();

private slots:
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);
};
