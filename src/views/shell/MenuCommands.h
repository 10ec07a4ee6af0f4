#pragma once

#include "core/workspace/ShortcutAction.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <optional>
#include <utility>

class QAction;
class QActionGroup;
class QKeyEvent;
class QMenu;
class QMenuBar;
class QWidget;
class WorkspaceModel;

// The application's commands as QActions shared by every main window's menu bar and
// toolbar. Each acts on the workspace of the key main window, or on the last active one
// when no main window has focus, and from there on its current tab's active pane.
// The customisable commands take their keys from the shortcut store; menus show them,
// and the keys are matched here (a shifted punctuation key by its unshifted key), so a
// binding works whatever the keyboard layout.
class MenuCommands final : public QObject
{
    Q_OBJECT
public:
    static MenuCommands& shared();

    // What the layers of external applications, batch renaming, help and updates lend the
    // commands; each installs its part at start-up. Left empty: no external compare tool
    // and no known terminal is installed, and there is no batch rename to undo.
    struct Choice {
        QString id; // stored under "diffTool" or "terminalApp"
        QString name;
    };
    struct Hooks {
        // Installed external compare tools and known terminals, in table order.
        std::function<QList<Choice>()> diffTools;
        std::function<QList<Choice>()> terminals;
        // Starts the external compare tool `id` on two files; the error text when it cannot.
        std::function<std::optional<QString>(const QString& id, const QUrl& left, const QUrl& right)> launchDiffTool;
        // The last batch rename can be undone; undoing it starts the undo off the GUI thread,
        // which shows what it has to say in the active pane of the window it was asked in
        // once it ends. The text returned is for an undo that could not even start.
        std::function<bool()> canUndoRename;
        std::function<std::optional<QString>()> undoRename;
        // The About panel with its credits (else a plain box with the name and version),
        // and a check for updates started by the user (the item is disabled without one).
        std::function<void()> showAbout;
        std::function<void()> checkForUpdates;
    };
    static Hooks& hooks();
    // The installed compare tool chosen in "diffTool" (none: the built-in compare window),
    // and the installed terminal chosen in "terminalApp", else the first installed one.
    static std::optional<Choice> preferredDiffTool();
    static std::optional<Choice> preferredTerminal();

    // The workspace the commands act on right now.
    WorkspaceModel* target() const;

    QAction* action(ShortcutAction a) const { return m_actions.value(a); }
    QAction* newWindowAction() const { return m_newWindow; }
    QAction* undoRenameAction() const { return m_undoRename; }
    QAction* settingsAction() const { return m_settings; }
    QAction* quitAction() const { return m_quit; }
    QAction* copyAction() const { return m_copy; }
    QAction* cutAction() const { return m_cut; }
    QAction* pasteAction() const { return m_paste; }
    QAction* selectAllAction() const { return m_selectAll; }
    QAction* helpAction() const { return m_guide; }
    // The choices of "Aspetto", in order: system, light, dark.
    QList<QAction*> appearanceActions() const;

    // A menu bar for one main window, made of the shared actions.
    void populateMenuBar(QMenuBar* bar);
    // The entries of "Spazi di lavoro" for `workspace` (none: "Nessuna finestra attiva").
    static void populateWorkspaceMenu(QMenu* menu, WorkspaceModel* workspace);

    // A key pressed in a main window whose workspace is `workspace`: runs the bound
    // command and returns true, or returns false when no enabled command has that key.
    bool handleKey(const QKeyEvent& event, WorkspaceModel* workspace);

    // Brings enabled states up to date with the target (menus call it when they open).
    void updateEnabled();

    // "Titolo (Ctrl+T)": a control's help text with the command's current key.
    static QString helpText(const QString& title, ShortcutAction a);

private:
    MenuCommands();
    QAction* make(ShortcutAction a, const QString& label, std::function<void()> run);
    QAction* plain(const QString& label, std::function<void()> run);
    QAction* toggle(const QString& label, const QString& key, bool fallback);
    void refreshKeys();
    // Enables a command or not; one refused beside a server's items shows its second label,
    // and the refusal as its tooltip.
    void offer(
        ShortcutAction command, bool enabled, const std::optional<QString>& refusal, const std::pair<QString, QString>& labels);
    void compare();
    void undoRename();
    void closeTab();
    void fillChoices(QMenu* menu, const QList<Choice>& choices, const std::optional<Choice>& chosen, const QString& key);
    QMenu* viewMenu(QWidget* parent);

    QHash<ShortcutAction, QAction*> m_actions;
    QHash<QAction*, QString> m_labels;
    QPointer<WorkspaceModel> m_keyTarget;
    QAction* m_newWindow = nullptr;
    QAction* m_undoRename = nullptr;
    QAction* m_settings = nullptr;
    QAction* m_quit = nullptr;
    QAction* m_copy = nullptr;
    QAction* m_cut = nullptr;
    QAction* m_paste = nullptr;
    QAction* m_selectAll = nullptr;
    QAction* m_guide = nullptr;
    QAction* m_credits = nullptr;
    QAction* m_about = nullptr;
    QAction* m_updates = nullptr;
    QActionGroup* m_appearance = nullptr;
    QList<QAction*> m_viewToggles;
};
