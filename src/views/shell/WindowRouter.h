#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>

class MainWindow;
class WorkspaceModel;

// Opens the application's windows. Main windows are any number; "activity" and "help"
// exist at most once and come forward when opened again; "info" (a file URL) and "diff"
// (a pair of files) keep one window per value. A subsystem registers the content of its
// window once; an id nobody registered opens nothing.
class WindowRouter final : public QObject
{
    Q_OBJECT
public:
    static WindowRouter& shared();

    struct Scene {
        QString title;
        QSize size;
        // Builds the window's content for a value (invalid for single windows).
        std::function<QWidget*(const QVariant& value)> make;
        // Single windows: true. Value windows: false (one per distinct value).
        bool single = true;
    };
    void registerScene(const QString& id, Scene scene);
    bool hasScene(const QString& id) const { return m_scenes.contains(id); }
    // Tells the controls that wait for a subsystem (a scene, a sheet, a column) that one
    // has come or gone, so they enable or disable themselves.
    void announceRegistrations() { emit registrationsChanged(); }

    // Places `window` over `owner` (a main window): transient for it, centred on it, and
    // wholly on the owner's screen.
    static void placeOver(QWidget* window, QWidget* owner);

    // Opens (or brings forward) the window `id` for `value`; the window, or null.
    QWidget* open(const QString& id, const QVariant& value = {});
    // The same, in the form panes and commands are handed.
    std::function<void(const QString&, const QVariant&)> openAction();

    // Main windows.
    // A new main window on `folder`, or on the start folder when it is empty.
    MainWindow* openMainWindow(const QUrl& folder = {});
    QList<MainWindow*> mainWindows() const;
    // The key window's workspace when the key window is a main window, else none.
    WorkspaceModel* focusedWorkspace() const;
    // The main window a command comes from: the focused one, else the one active last.
    MainWindow* commandWindow() const;
    // The target of commands: the focused workspace, else the last active one.
    WorkspaceModel* commandTarget() const;

    // Keeps the external-URL inbox held by a main window while any is open, and opens
    // one when URLs arrive with none.
    void watchInbox();

signals:
    void mainWindowsChanged();
    void registrationsChanged();

private:
    void forget(MainWindow* window);

    QHash<QString, Scene> m_scenes;
    QHash<QString, QPointer<QWidget>> m_open; // id + "\n" + value key
    // Each leaves the list when it is destroyed. Not QPointers: QWidget announces its
    // destruction when the object is no longer a MainWindow, and a QPointer<MainWindow>
    // read then casts to what the object no longer is.
    QList<MainWindow*> m_mainWindows;
};
