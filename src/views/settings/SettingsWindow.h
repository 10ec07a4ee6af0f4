#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QTabWidget;

// The settings window (the scene "settings", one window at a time): the program's groups
// of settings as tabs of a fixed 640 × 520 frame. Each subsystem registers its tab from
// its install function; the window builds the registered tabs anew each time it opens,
// in the order of their numbers. A tab cleans up after itself when it is hidden (another
// tab chosen or the window closed), the way the shortcut tab ends a running recording.
class SettingsWindow final : public QWidget
{
    Q_OBJECT
public:
    struct Tab {
        int order = 0;
        QString title;
        QString iconName;
        std::function<QWidget*()> factory;
    };

    // A tab registered again under the same order replaces the earlier one.
    static void registerTab(int order, const QString& title, const QString& iconName, std::function<QWidget*()> factory);

    // Registers the scene "settings" and the tabs of the shortcuts, the transfers and the
    // updates, installs the update and About items of the menus and starts the automatic
    // update checks. Once, at start-up, on the GUI thread.
    static void install();

    static QSize frameSize() { return { 640, 520 }; }

    explicit SettingsWindow(QWidget* parent = nullptr);

    QTabWidget* tabs() const { return m_tabs; }

private:
    QTabWidget* m_tabs = nullptr;
};
