#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QUrl>

class ContentView;
class FileListView;
class QKeyEvent;
class MainToolbar;
class WorkspaceModel;

// A main window: its content, toolbar and menu bar. While it is open it watches the
// application's events for its own window: the command keys, the mouse's back and
// forward buttons, horizontal swipes and the space bar (Quick Look of the selection).
class MainWindow final : public QMainWindow
{
    Q_OBJECT
public:
    // A window on `startFolder`, or on the start folder when it is empty.
    explicit MainWindow(QWidget* parent = nullptr, const QUrl& startFolder = {});
    ~MainWindow() override;

    ContentView* content() const { return m_content; }
    WorkspaceModel* workspace() const;
    MainToolbar* toolbar() const { return m_toolbar; }
    bool isClosing() const { return m_closing; }
    // A swipe now would navigate: at most one swipe navigation every 0.4 s, the swipes in
    // between are swallowed.
    bool takesSwipeNow() const;

    void takeOverInbox();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool ownsEvent(QObject* watched) const;
    bool closingQuits() const;
    bool handleNavigation(QEvent* event);
    // The keys of the window that no shortcut may take: Ctrl+L, Ctrl+H, Ctrl+F, Ctrl+R, F1,
    // Tab and Maiusc+Tab, F5 and F6 (copy and move to the other pane) and F7.
    bool handleWindowKey(const QKeyEvent& key, FileListView* view);
    // Tab and Maiusc+Tab: the sidebar, the active pane's list, the transfer panel's controls
    // and the search field, in a ring. False where Tab is the focused control's own.
    bool moveFocus(bool forward);
    // The folder view holding the keyboard focus in this window, if any.
    FileListView* focusedFileView() const;

    ContentView* m_content;
    MainToolbar* m_toolbar;
    QElapsedTimer m_lastSwipe;
    bool m_closing = false;
};
