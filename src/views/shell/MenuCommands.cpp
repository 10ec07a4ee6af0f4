/*
 * Builds one set of QActions and lends it to every menu bar, so a command's text, key and enabled
 * state change in one place. An action looks up its workspace through target() when it runs, not
 * when it is built, and the ones for files go on to the active pane. Customisable commands sit in
 * m_actions with their bare labels in m_labels; refreshKeys() composes the visible text from
 * these, and handleKey() matches the keys. updateEnabled() works out what can be used, and has to
 * run before an enabled state is relied on. Preferences pass through UserDefaults, whose change
 * signal brings the check marks back in step.
 */
#include "views/shell/MenuCommands.h"

#include "core/archives/ArchiveFormat.h"
#include "core/archives/ArchiveTool.h"
#include "core/archives/PaneArchives.h"
#include "core/compare/DiffPair.h"
#include "core/files/FileBrowserModel.h"
#include "core/workspace/ShortcutStore.h"
#include "core/workspace/WorkspaceLayoutStore.h"
#include "core/workspace/WorkspaceModel.h"
#include "platform/AppInfo.h"
#include "platform/UserDefaults.h"
#include "views/archives/ArchiveWiring.h"
#include "views/base/PlainText.h"
#include "views/compare/CompareWiring.h"
#include "views/rename/MultiRenameView.h"
#include "views/shell/AppearanceManager.h"
#include "views/shell/ContentView.h"
#include "views/shell/WindowRouter.h"
#include "views/transfers/QuitGuard.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QVariant>

namespace
{
// Null in, null out: with no workspace to act on, callers test one pointer instead of two.
FileBrowserModel* activePaneOf(WorkspaceModel* w)
{
    return w ? w->activePane() : nullptr;
}
} // namespace

// The one table of hooks, created on first use. Its members are read when a command runs or a
// state is refreshed, so a hook installed after the actions were built still takes effect. An
// empty std::function must be tested before the call, as calling it throws.
MenuCommands::Hooks& MenuCommands::hooks()
{
    static Hooks instance;
    return instance;
}

// The stored id is looked up among the tools installed now. "builtin", which is also the fallback,
// or the id of a tool since removed matches no entry and gives nullopt, which compare() takes as
// its own window.
std::optional<MenuCommands::Choice> MenuCommands::preferredDiffTool()
{
    const QString id = UserDefaults::shared().stringValue(QStringLiteral("diffTool"), QStringLiteral("builtin"));
    for (const Choice& tool : hooks().diffTools ? hooks().diffTools() : QList<Choice>()) {
        if (tool.id == id)
            return tool;
    }
    return std::nullopt;
}

std::optional<MenuCommands::Choice> MenuCommands::preferredTerminal()
{
    const QList<Choice> terminals = hooks().terminals ? hooks().terminals() : QList<Choice>();
    const QString id = UserDefaults::shared().stringValue(QStringLiteral("terminalApp"));
    for (const Choice& terminal : terminals) {
        if (terminal.id == id)
            return terminal;
    }
    if (terminals.isEmpty())
        return std::nullopt;
    return terminals.first();
}

MenuCommands& MenuCommands::shared()
{
    // Created on first use and never deleted, so its actions are not torn down during static
    // destruction, when the QApplication may be gone. The first call has to come after the
    // QApplication exists, since the constructor makes QActions.
    static MenuCommands* instance = new MenuCommands();
    return *instance;
}

WorkspaceModel* MenuCommands::target() const
{
    // Set only while handleKey() runs a command, so that a key acts on the window that received
    // it. It is a QPointer: if the workspace is destroyed meanwhile it reads as null and the
    // router decides.
    if (m_keyTarget)
        return m_keyTarget;
    return WindowRouter::shared().commandTarget();
}

// For commands outside the customisable set: they are not entered in m_actions, so refreshKeys()
// leaves their text alone and handleKey() can't find them. A key of theirs is a real QAction
// shortcut set by the caller.
QAction* MenuCommands::plain(const QString& label, std::function<void()> run)
{
    auto* a = new QAction(label, this);
    connect(a, &QAction::triggered, this, [run = std::move(run)] { run(); });
    return a;
}

// Adds to plain() what a customisable command needs: an entry by command for handleKey() and
// updateEnabled(), and the bare label that refreshKeys() starts from. The object name is the
// command's raw value, which stays the same when the label changes.
QAction* MenuCommands::make(ShortcutAction sa, const QString& label, std::function<void()> run)
{
    QAction* a = plain(label, std::move(run));
    a->setObjectName(ShortcutActions::rawValue(sa));
    m_actions.insert(sa, a);
    m_labels.insert(a, label);
    return a;
}

// A checkable item tied both ways to a boolean setting. The two connections would chase each other
// without the test before writing and Qt's rule that toggled fires only on a real change.
QAction* MenuCommands::toggle(const QString& label, const QString& key, bool fallback)
{
    auto* a = new QAction(label, this);
    a->setCheckable(true);
    a->setChecked(UserDefaults::shared().boolValue(key, fallback));
    connect(a, &QAction::toggled, this, [key](bool on) {
        // Passing !on as the fallback makes a missing key count as different, so the first click
        // is stored. When the setting was changed to false elsewhere, setChecked(false) brings us
        // here with on = false, the stored value already agrees and nothing is written: the round
        // ends.
        if (UserDefaults::shared().boolValue(key, !on) != on || !UserDefaults::shared().contains(key))
            UserDefaults::shared().setBool(key, on);
    });
    connect(&UserDefaults::shared(), &UserDefaults::changed, a, [a, key, fallback](const QString& changed) {
        if (changed == key)
            a->setChecked(UserDefaults::shared().boolValue(key, fallback));
    });
    m_viewToggles.append(a);
    return a;
}

// Every command must be made before the two calls at the end, as updateEnabled() looks actions up
// and uses them without a null test. Nothing here holds on to a workspace or a pane: the lambdas
// ask for them at each run and do nothing when there is none.
MenuCommands::MenuCommands()
{
    // Copied into the actions that work on files. It calls target() at each trigger, so an action
    // shared by several windows reaches the pane that is active at that moment.
    auto pane = [this] { return activePaneOf(target()); };

    m_newWindow = plain(tr("Nuova finestra"), [] { WindowRouter::shared().openMainWindow(); });
    m_newWindow->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));

    make(ShortcutAction::newTab, tr("Nuova scheda"), [this] {
        if (auto* w = target())
            w->newTab();
    });
    make(ShortcutAction::nextTab, tr("Scheda successiva"), [this] {
        if (auto* w = target())
            w->selectNext(1);
    });
    make(ShortcutAction::prevTab, tr("Scheda precedente"), [this] {
        if (auto* w = target())
            w->selectNext(-1);
    });
    make(ShortcutAction::getInfo, tr("Ottieni info"), [pane] {
        if (auto* p = pane())
            p->showInfo(WindowRouter::shared().openAction());
    });
    make(ShortcutAction::openTerminal, tr("Apri nel Terminale"), [pane] {
        if (auto* p = pane())
            p->openInTerminal();
    });
    make(ShortcutAction::compare, tr("Confronta i file selezionati"), [this] { compare(); });
    make(ShortcutAction::quickSelect, tr("Selezione rapida…"), [this] {
        // The fresh id makes each request differ from the one before, even when the same mode is
        // asked for twice in a row.
        if (auto* w = target())
            w->setQuickSelectRequest(QuickSelectRequest { QUuid::createUuid(), QuickSelectMode::replace });
    });
    make(ShortcutAction::quickExclude, tr("Escludi dalla selezione…"), [this] {
        if (auto* w = target())
            w->setQuickSelectRequest(QuickSelectRequest { QUuid::createUuid(), QuickSelectMode::exclude });
    });
    make(ShortcutAction::invertSelection, tr("Inverti selezione"), [pane] {
        if (auto* p = pane())
            p->invertSelection();
    });
    make(ShortcutAction::quickOpen, tr("Apertura rapida…"), [this] {
        if (auto* w = target())
            w->setShowQuickOpen(true);
    });
    make(ShortcutAction::multiRename, tr("Rinomina multipla…"), [this] {
        if (auto* w = target())
            w->requestMultiRename();
    });
    m_undoRename = plain(tr("Annulla ultima rinomina multipla"), [this] { undoRename(); });
    make(ShortcutAction::syncFolders, tr("Sincronizza cartelle…"), [this] {
        if (auto* w = target())
            w->requestSync();
    });
    QAction* inspector = make(ShortcutAction::inspector, tr("Pannello di anteprima"), [] {
        // Only the setting is flipped here, not a view. A missing value counts as hidden, so the
        // first use stores true.
        UserDefaults& d = UserDefaults::shared();
        d.setBool(QStringLiteral("showInspector"), !d.boolValue(QStringLiteral("showInspector"), false));
    });
    Q_UNUSED(inspector)
    make(ShortcutAction::biggerIcons, tr("Ingrandisci le icone"), [pane] {
        if (auto* p = pane())
            p->stepIconSize(1);
    });
    make(ShortcutAction::smallerIcons, tr("Riduci le icone"), [pane] {
        if (auto* p = pane())
            p->stepIconSize(-1);
    });
    make(ShortcutAction::dualPane, tr("Doppio pannello"), [this] {
        if (auto* w = target())
            w->currentTab()->toggleDual();
    });
    make(ShortcutAction::closeTab, tr("Chiudi scheda"), [this] { closeTab(); });
    // Toolbar commands with customisable keys, kept here so one place matches every key.
    make(ShortcutAction::back, tr("Indietro"), [pane] {
        if (auto* p = pane())
            p->goBack();
    });
    make(ShortcutAction::forward, tr("Avanti"), [pane] {
        if (auto* p = pane())
            p->goForward();
    });
    make(ShortcutAction::up, tr("Cartella superiore"), [pane] {
        if (auto* p = pane())
            p->goUp();
    });
    make(ShortcutAction::activityLog, tr("Registro delle attività"),
        [] { WindowRouter::shared().open(QStringLiteral("activity")); });

    m_settings = plain(tr("Impostazioni…"), [] { WindowRouter::shared().open(QStringLiteral("settings")); });
    m_settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    m_settings->setMenuRole(QAction::PreferencesRole);
    m_quit = plain(tr("Esci"), [] {
        // The closing is handed over as a continuation, so it runs only if confirm() calls it.
        // Windows are closed before quit() so that each receives its close event.
        QuitGuard::confirm(QApplication::activeWindow(), [] {
            QApplication::closeAllWindows();
            QApplication::quit();
        });
    });
    m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    m_quit->setMenuRole(QAction::QuitRole);

    // The standard edit items act on the active pane's files.
    m_copy = plain(tr("Copia"), [pane] {
        if (auto* p = pane())
            p->copy(p->selection());
    });
    m_copy->setShortcut(QKeySequence::Copy);
    m_cut = plain(tr("Taglia"), [pane] {
        if (auto* p = pane())
            p->cut(p->selection());
    });
    m_cut->setShortcut(QKeySequence::Cut);
    m_paste = plain(tr("Incolla"), [pane] {
        if (auto* p = pane())
            p->paste();
    });
    m_paste->setShortcut(QKeySequence::Paste);
    m_selectAll = plain(tr("Seleziona tutto"), [pane] {
        if (auto* p = pane())
            p->selectAllShown();
    });
    m_selectAll->setShortcut(QKeySequence::SelectAll);

    m_guide = plain(tr("Guida di Brivel"), [] { WindowRouter::shared().open(QStringLiteral("help")); });
    // Ctrl+?: the question mark is typed with Shift on every layout, on another key each.
    m_guide->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Question));
    // Captures nothing and reads the hook at each click, so one lambda serves both help items and
    // a panel installed later is still used.
    auto about = [] {
        if (hooks().showAbout) {
            hooks().showAbout();
            return;
        }
        auto* box = new QMessageBox(QMessageBox::NoIcon, tr("Informazioni su Brivel"),
            QStringLiteral("%1 %2").arg(QString::fromLatin1(AppInfo::name), AppInfo::version()), QMessageBox::Ok,
            QApplication::activeWindow());
        box->setTextFormat(Qt::PlainText);
        box->setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
        // show() returns at once and nobody keeps the pointer, so the box has to delete itself
        // when it closes.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
    };
    m_credits = plain(tr("Credits e licenze"), about);
    m_about = plain(tr("Informazioni su Brivel"), about);
    m_about->setMenuRole(QAction::AboutRole);
    m_updates = plain(tr("Controlla aggiornamenti…"), [] {
        if (hooks().checkForUpdates)
            hooks().checkForUpdates();
    });

    // An action group is exclusive by default, so one appearance at most is checked. Items built
    // with the group as parent join it by themselves, and they keep the order of this list.
    m_appearance = new QActionGroup(this);
    for (AppAppearance a : { AppAppearance::system, AppAppearance::light, AppAppearance::dark }) {
        auto* item = new QAction(AppearanceManager::title(a), m_appearance);
        item->setCheckable(true);
        item->setData(AppearanceManager::rawValue(a));
        // Connected to triggered and not toggled: syncAppearance() calls setChecked(), which emits
        // toggled but not triggered, so following the setting never writes it back.
        connect(item, &QAction::triggered, this,
            [a] { UserDefaults::shared().setString(QStringLiteral("appearance"), AppearanceManager::rawValue(a)); });
    }
    // Compares each item's stored raw value with the setting. It runs once now and again whenever
    // "appearance" changes, so a choice made elsewhere moves the mark too.
    auto syncAppearance = [this] {
        const QString current = AppearanceManager::rawValue(AppearanceManager::storedAppearance());
        for (QAction* item : m_appearance->actions())
            item->setChecked(item->data().toString() == current);
    };
    syncAppearance();
    connect(&UserDefaults::shared(), &UserDefaults::changed, this, [syncAppearance](const QString& key) {
        if (key == QLatin1String("appearance"))
            syncAppearance();
    });

    // updateEnabled() sets the same state, but it runs at other moments; this connection follows a
    // newly applied theme at once.
    connect(&AppearanceManager::shared(), &AppearanceManager::applied, this,
        [this] { m_appearance->setEnabled(!AppearanceManager::shared().themeFixesAppearance()); });
    connect(&ShortcutStore::shared(), &ShortcutStore::changed, this, &MenuCommands::refreshKeys);
    connect(&WindowRouter::shared(), &WindowRouter::registrationsChanged, this, &MenuCommands::updateEnabled);
    refreshKeys();
    updateEnabled();
}

QList<QAction*> MenuCommands::appearanceActions() const
{
    return m_appearance->actions();
}

// A command without a key gets its title back unchanged, with no empty brackets.
QString MenuCommands::helpText(const QString& title, ShortcutAction a)
{
    if (const auto combo = ShortcutStore::shared().combo(a))
        return title + QStringLiteral(" (") + combo->nativeText() + QLatin1Char(')');
    return title;
}

void MenuCommands::refreshKeys()
{
    // Keys are shown in the menus as text after a tab and matched in handleKey(), not
    // registered as QAction shortcuts, so that no key fires twice.
    for (auto it = m_actions.begin(); it != m_actions.end(); ++it) {
        // Starts from the bare label, not from the current text, which may already carry a key:
        // otherwise each refresh would append another one.
        QString text = m_labels.value(it.value());
        if (const auto combo = ShortcutStore::shared().combo(it.key())) {
            // A combination without a key equivalent is left out of the menu text only;
            // handleKey() doesn't make this test and still matches it.
            if (combo->hasKeyEquivalent())
                text += QLatin1Char('\t') + combo->nativeText();
        }
        it.value()->setText(text);
    }
}

// `enabled` and `refusal` are independent. With nothing selected, multiple rename is disabled but
// has no refusal, so it keeps its first label; the second label and the reason appear only when
// there is a refusal to tell.
void MenuCommands::offer(
    ShortcutAction command, bool enabled, const std::optional<QString>& refusal, const std::pair<QString, QString>& labels)
{
    // operator[] would insert a null pointer for a command that make() never registered, and the
    // next line would use it. A command passed here needs its make() call in the constructor.
    QAction* action = m_actions[command];
    action->setEnabled(enabled);
    action->setToolTip(refusal.value_or(QString()));
    const QString label = refusal ? labels.second : labels.first;
    // Menus call this each time they open, so the texts are rebuilt only when the label really
    // changes. The new label must be stored first, as refreshKeys() reads it from m_labels.
    if (m_labels.value(action) != label) {
        m_labels.insert(action, label);
        refreshKeys();
    }
}

// Recomputes the states from the current target; the actions are shared, so the result shows in
// every window's menus at once. handleKey() calls it while m_keyTarget is set, and the states then
// describe that window until the next call.
void MenuCommands::updateEnabled()
{
    WorkspaceModel* w = target();
    FileBrowserModel* p = activePaneOf(w);
    bool hasPair = false;
    if (w)
        hasPair = w->currentTab()->comparePair(p->selection(), w->currentTab()->activePane()).has_value();
    m_actions[ShortcutAction::compare]->setEnabled(hasPair);
    // Neither works on a server's folders: not offered there rather than failing at the end,
    // and the item says why (its tooltip, shown in the menu, says it whole).
    const QList<QUrl> selected = p ? QList<QUrl>(p->selection().cbegin(), p->selection().cend()) : QList<QUrl>();
    // The refusal is asked for only when something is selected; an empty selection just disables
    // the item.
    offer(ShortcutAction::multiRename, p && MultiRenameView::offeredFor(p->selection()),
        selected.isEmpty() ? std::nullopt : MultiRenameView::refusal(selected),
        { tr("Rinomina multipla…"), tr("Rinomina multipla… (solo file di questo computer)") });
    const TabState* tab = w ? w->currentTab() : nullptr;
    // A refusal needs the folders of both panes, so it is asked for only in a dual tab. With a
    // single pane the item keeps its plain label, and canSync() alone decides whether it is
    // enabled.
    offer(ShortcutAction::syncFolders, w && CompareWiring::canSync(tab),
        tab && tab->isDual() ? CompareWiring::syncRefusal(tab->pane(0)->currentURL(), tab->pane(1)->currentURL()) : std::nullopt,
        { tr("Sincronizza cartelle…"), tr("Sincronizza cartelle… (solo cartelle di questo computer)") });
    // Without the hook there is nothing to ask, and the item stays disabled.
    m_undoRename->setEnabled(hooks().canUndoRename && hooks().canUndoRename());
    m_actions[ShortcutAction::activityLog]->setEnabled(WindowRouter::shared().hasScene(QStringLiteral("activity")));
    // Commands whose window, sheet or column comes with a later subsystem wait for it.
    m_actions[ShortcutAction::getInfo]->setEnabled(WindowRouter::shared().hasScene(QStringLiteral("info")));
    // Quick select and quick exclude are two modes of the same request, so both wait for the same
    // sheet.
    m_actions[ShortcutAction::quickSelect]->setEnabled(ContentView::hasSheet(ContentView::Sheet::quickSelect));
    m_actions[ShortcutAction::quickExclude]->setEnabled(ContentView::hasSheet(ContentView::Sheet::quickSelect));
    m_actions[ShortcutAction::quickOpen]->setEnabled(ContentView::hasSheet(ContentView::Sheet::quickOpen));
    m_actions[ShortcutAction::inspector]->setEnabled(ContentView::hasColumn(ContentView::Column::inspector));
    m_settings->setEnabled(WindowRouter::shared().hasScene(QStringLiteral("settings")));
    m_guide->setEnabled(WindowRouter::shared().hasScene(QStringLiteral("help")));
    m_updates->setEnabled(bool(hooks().checkForUpdates));
    for (QAction* a : { m_copy, m_cut })
        a->setEnabled(p && !p->selection().isEmpty());
    // A theme with an appearance of its own decides.
    m_appearance->setEnabled(!AppearanceManager::shared().themeFixesAppearance());
}

// Works the pair out again instead of relying on the enabled state, which may date from an earlier
// selection. No pair means no action.
void MenuCommands::compare()
{
    WorkspaceModel* w = target();
    if (!w)
        return;
    TabState* tab = w->currentTab();
    const auto pair = tab->comparePair(tab->activeModel()->selection(), tab->activePane());
    if (!pair)
        return;
    if (const auto tool = preferredDiffTool()) {
        // The launcher returns an error text, or nullopt when the tool was started. A missing
        // launcher is turned into such a text, so both failures are reported through the same
        // message.
        const auto error = hooks().launchDiffTool ? hooks().launchDiffTool(tool->id, pair->first, pair->second)
                                                  : std::optional<QString>(tr("strumento non disponibile"));
        if (error)
            tab->activeModel()->setErrorMessage(tr("Impossibile aprire %1: %2").arg(tool->name, *error));
        // Reached after a failed start as well: the error is shown in the pane, and the built-in
        // window isn't opened in the tool's place.
        return;
    }
    WindowRouter::shared().open(QStringLiteral("diff"), QVariant::fromValue(DiffPair { pair->first, pair->second }));
}

void MenuCommands::undoRename()
{
    if (!hooks().undoRename)
        return;
    if (const auto error = hooks().undoRename()) {
        // Shown in the active pane of the window the command acts on, if any.
        if (WorkspaceModel* w = target())
            w->activePane()->setErrorMessage(tr("Impossibile annullare: %1").arg(*error));
    }
}

// The items form no exclusive group. The single mark comes from comparing ids while filling, and a
// click only stores the id; the caller clears and refills the menu at its next opening, which puts
// the mark right.
void MenuCommands::fillChoices(QMenu* menu, const QList<Choice>& choices, const std::optional<Choice>& chosen, const QString& key)
{
    for (const Choice& choice : choices) {
        QAction* item = menu->addAction(PlainText::menuTitle(choice.name));
        item->setCheckable(true);
        item->setChecked(chosen && chosen->id == choice.id);
        const QString id = choice.id;
        connect(item, &QAction::triggered, this, [key, id] { UserDefaults::shared().setString(key, id); });
    }
}

void MenuCommands::closeTab()
{
    WorkspaceModel* w = target();
    if (!w)
        return;
    // A true result means the active window is to close as well; on false nothing more is done
    // here.
    if (w->close(w->selectedID())) {
        if (QWidget* key = QApplication::activeWindow())
            key->close();
    }
}

// Goes from event to combination, to bound command, to action, and gives up with false at the
// first step that finds nothing. A disabled command also gives false, so the caller can tell that
// the key was not used.
bool MenuCommands::handleKey(const QKeyEvent& event, WorkspaceModel* workspace)
{
    const auto combo = KeyCombo::fromKeyEvent(event);
    if (!combo)
        return false;
    const auto bound = ShortcutStore::shared().action(*combo);
    if (!bound)
        return false;
    // value() gives null for a command that has no action here, where operator[] would add an
    // empty entry to the table.
    QAction* a = m_actions.value(*bound);
    if (!a)
        return false;
    m_keyTarget = workspace;
    // The states may still describe another window or an older selection, so they are recomputed
    // for this workspace before the test. The result is kept in a variable because the command
    // itself may change the state.
    updateEnabled();
    const bool enabled = a->isEnabled();
    if (enabled)
        a->trigger();
    // trigger() runs the command before it returns, so the override is no longer needed. Left set,
    // it would tie later menu clicks to this window.
    m_keyTarget = nullptr;
    return enabled;
}

// Each call makes a new menu with its own two submenus, while the other items are the shared
// actions.
QMenu* MenuCommands::viewMenu(QWidget* parent)
{
    auto* menu = new QMenu(tr("Vista"), parent);
    menu->addAction(m_actions[ShortcutAction::activityLog]);
    menu->addSeparator();
    auto* appearance = menu->addSection(tr("Aspetto"));
    Q_UNUSED(appearance)
    menu->addActions(m_appearance->actions());
    menu->addSeparator();
    // The toggles are made by the first call and reused afterwards. Without this test a second
    // window would add four more, and both menus would list each setting twice.
    if (m_viewToggles.isEmpty()) {
        toggle(tr("Mostra il dock delle destinazioni"), QStringLiteral("showDock"), true);
        toggle(tr("Mostra lo stato Git"), QStringLiteral("showGit"), true);
        toggle(tr("Mostra la dimensione delle cartelle"), QStringLiteral("showFolderSizes"), false);
        toggle(tr("Chiedi conferma prima di spostare nel Cestino"), QStringLiteral("confirmTrash"), true);
    }
    menu->addActions(m_viewToggles);
    // The two choices list what is installed when they open.
    auto* diff = menu->addMenu(tr("Strumento di confronto"));
    diff->setObjectName(QStringLiteral("diffToolMenu"));
    connect(diff, &QMenu::aboutToShow, this, [this, diff] {
        diff->clear();
        // The built-in entry comes first, so choices.first() is always there to be checked when
        // preferredDiffTool() finds nothing, as with "builtin" or a tool since removed.
        QList<Choice> choices { { QStringLiteral("builtin"), tr("Integrato") } };
        if (hooks().diffTools)
            choices += hooks().diffTools();
        fillChoices(diff, choices, preferredDiffTool().value_or(choices.first()), QStringLiteral("diffTool"));
    });
    auto* terminal = menu->addMenu(tr("Terminale"));
    terminal->setObjectName(QStringLiteral("terminalMenu"));
    connect(terminal, &QMenu::aboutToShow, this, [this, terminal] {
        terminal->clear();
        const QList<Choice> installed = hooks().terminals ? hooks().terminals() : QList<Choice>();
        // An empty submenu would say nothing: it says why there is no choice.
        if (installed.isEmpty())
            terminal->addAction(tr("Nessun terminale trovato sul computer."))->setEnabled(false);
        // With no stored choice, the first installed terminal is shown as checked, the same one
        // preferredTerminal() gives its other callers.
        fillChoices(terminal, installed, preferredTerminal(), QStringLiteral("terminalApp"));
    });
    return menu;
}

// Menus only refer to the shared actions, which belong to this object, so they outlive a window's
// menu bar. The menus themselves and the compress entries are made anew for each bar.
void MenuCommands::populateMenuBar(QMenuBar* bar)
{
    auto* file = bar->addMenu(tr("File"));
    file->setToolTipsVisible(true); // a command not offered says why
    file->addAction(m_newWindow);
    file->addSeparator();
    for (ShortcutAction a : { ShortcutAction::newTab, ShortcutAction::nextTab, ShortcutAction::prevTab, ShortcutAction::getInfo,
             ShortcutAction::openTerminal, ShortcutAction::compare, ShortcutAction::quickSelect, ShortcutAction::quickExclude,
             ShortcutAction::invertSelection, ShortcutAction::quickOpen, ShortcutAction::multiRename })
        file->addAction(m_actions[a]);
    file->addAction(m_undoRename);
    // The active pane's selection into an archive; absent on a server pane, whose files
    // can't be handed to the archive tools.
    QMenu* compressMenu = file->addMenu(tr("Comprimi"));
    for (ArchiveFormat format : ArchiveFormats::allCases()) {
        connect(compressMenu->addAction(ArchiveFormats::title(format)), &QAction::triggered, this, [this, format] {
            if (FileBrowserModel* p = activePaneOf(target()))
                PaneArchives::compress(*p, p->selection(), format);
        });
    }
    // A local folder with nothing selected shows the submenu greyed out; a folder that isn't
    // local, or no pane at all, hides it. The selection is tested on its own as well, item by
    // item, beyond the folder it is shown in.
    connect(file, &QMenu::aboutToShow, compressMenu, [this, compressMenu] {
        FileBrowserModel* p = activePaneOf(target());
        compressMenu->menuAction()->setVisible(p && ArchiveTool::isLocal(p->currentURL()));
        compressMenu->menuAction()->setEnabled(p && !p->selection().isEmpty() && ArchiveWiring::allLocal(p->selection()));
    });
    for (ShortcutAction a : { ShortcutAction::syncFolders, ShortcutAction::inspector, ShortcutAction::biggerIcons,
             ShortcutAction::smallerIcons, ShortcutAction::dualPane })
        file->addAction(m_actions[a]);
    file->addSeparator();
    file->addAction(m_actions[ShortcutAction::closeTab]);
    file->addSeparator();
    file->addAction(m_settings);
    file->addAction(m_quit);

    auto* edit = bar->addMenu(tr("Modifica"));
    edit->addActions({ m_cut, m_copy, m_paste });
    edit->addSeparator();
    edit->addAction(m_selectAll);

    QMenu* view = viewMenu(bar);
    bar->addMenu(view);

    auto* workspaces = bar->addMenu(tr("Spazi di lavoro"));
    // Filled again at each opening, because both the target and the saved layouts may have
    // changed; the call below gives the menu its entries before it is first opened.
    connect(workspaces, &QMenu::aboutToShow, this, [this, workspaces] { populateWorkspaceMenu(workspaces, target()); });
    populateWorkspaceMenu(workspaces, target());

    auto* help = bar->addMenu(tr("Aiuto"));
    help->addAction(m_guide);
    help->addAction(m_credits);
    help->addSeparator();
    help->addAction(m_about);
    help->addAction(m_updates);

    // The workspaces menu is left out: it holds none of the shared actions and refills itself when
    // it opens.
    for (QMenu* m : { file, edit, view, help })
        connect(m, &QMenu::aboutToShow, this, &MenuCommands::updateEnabled);
}

void MenuCommands::populateWorkspaceMenu(QMenu* menu, WorkspaceModel* workspace)
{
    menu->clear();
    if (!workspace) {
        menu->addAction(tr("Nessuna finestra attiva"))->setEnabled(false);
        return;
    }
    // The entries stay in the menu after this call and may outlast the workspace. The QPointer
    // then reads as null and a click does nothing.
    QPointer<WorkspaceModel> w(workspace);
    menu->addAction(tr("Salva la disposizione attuale…"), menu, [w] {
        if (w)
            w->setShowSaveLayout(true);
    });
    const QList<WorkspaceLayout> layouts = WorkspaceLayoutStore::shared().layouts();
    // With no saved layout the menu ends at the save entry, without a stray separator or an empty
    // submenu for deleting.
    if (layouts.isEmpty())
        return;
    menu->addSeparator();
    for (const WorkspaceLayout& layout : layouts) {
        // The layout is captured by value, since the list is local to this call: a click applies
        // the layout as it was when the menu was filled.
        menu->addAction(PlainText::menuTitle(layout.menuTitle()), menu, [w, layout] {
            if (w)
                w->apply(layout);
        });
    }
    menu->addSeparator();
    QMenu* remove = menu->addMenu(tr("Elimina"));
    for (const WorkspaceLayout& layout : layouts)
        remove->addAction(PlainText::menuTitle(layout.name), remove, [layout] { WorkspaceLayoutStore::shared().remove(layout); });
}
