#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>

class QComboBox;
class UserDefaults;

// The "Trasferimenti" page of the settings window: how many jobs run at once, the
// program-wide speed limit and the answer to a name conflict, each written to the user
// defaults as soon as it is chosen, plus a button that opens the activity log. The page
// keeps no state: it shows what the settings hold, and follows changes made elsewhere.
class TransferSettingsView final : public QWidget
{
    Q_OBJECT
public:
    // Opens a window by its id ("activity"), as the window router does.
    using OpenWindow = std::function<void(const QString& id, const QVariant& value)>;

    struct Speed {
        QString title;
        int kbps; // KiB per second, 0 = no limit
    };
    static const QList<Speed>& speeds();

    explicit TransferSettingsView(OpenWindow openWindow = {}, QWidget* parent = nullptr);
    TransferSettingsView(UserDefaults& defaults, OpenWindow openWindow, QWidget* parent = nullptr);

    // The page's current values as the settings hold them (with their defaults).
    qint64 maxConcurrent() const;
    qint64 maxKBps() const;
    QString conflictRule() const;

private:
    void refresh();

    UserDefaults& m_defaults;
    OpenWindow m_openWindow;
    QComboBox* m_concurrent = nullptr;
    QComboBox* m_speed = nullptr;
    QComboBox* m_rule = nullptr;
};

// The name the settings window uses for this tab.
using TransferSettingsTab = TransferSettingsView;
