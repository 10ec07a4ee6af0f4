/*
 * Builds the row of buttons once and then keeps the icons, tips and enabled or checked states of
 * most of them in step with the workspace. Clicks run lambdas that look up the current tab or pane
 * at that moment, so no handler holds a pane that has since been replaced. In the other direction,
 * rebind moves the signal connections to the current tab and pane, and refresh recomputes the
 * changeable state from the models instead of tracking single changes. The name given to each
 * button is the key that links the constructor, refresh and control, so it has to match in all of
 * them.
 */
#include "views/shell/MainToolbar.h"

#include "core/files/FavoritesStore.h"
#include "core/files/FileBrowserModel.h"
#include "core/remote/RemoteScheme.h"
#include "core/workspace/ShortcutStore.h"
#include "core/workspace/WorkspaceModel.h"
#include "platform/UserDefaults.h"
#include "views/base/MenuButtons.h"
#include "views/base/ShellIcons.h"
#include "views/compare/CompareWiring.h"
#include "views/folderviews/QuickLookController.h"
#include "views/shell/ContentView.h"
#include "views/shell/MenuCommands.h"
#include "views/shell/ToolbarSearchField.h"
#include "views/shell/WindowRouter.h"

#include <QAction>
#include <QActionGroup>
#include <QDir>
#include <QMenu>
#include <QSlider>
#include <QToolButton>

namespace
{
// Room between the last button and the search field, and around the search field.
constexpr int kSearchGap = 10, kSearchInset = 4;

QWidget* spacer(QWidget* parent, int width)
{
    auto* w = new QWidget(parent);
    w->setFixedWidth(width);
    return w;
}

// A server folder still loading: the pane may be stopped waiting for it.
bool remoteLoading(const FileBrowserModel* pane)
{
    // A local folder that is loading gives false here, so its button goes on reloading.
    return pane->isLoading() && RemoteScheme::isRemote(pane->currentURL());
}
} // namespace

MainToolbar::MainToolbar(WorkspaceModel* workspace, QWidget* parent)
    : QToolBar(parent)
    , m_workspace(workspace)
{
    setObjectName(QStringLiteral("mainToolbar"));
    setMovable(false);
    setFloatable(false);
    setIconSize(QSize(18, 18));
    setToolButtonStyle(Qt::ToolButtonIconOnly);

    // Navigation.
    button(QStringLiteral("back"), QStringLiteral("go-previous"), [this] { pane()->goBack(); });
    button(QStringLiteral("forward"), QStringLiteral("go-next"), [this] { pane()->goForward(); });
    button(QStringLiteral("up"), QStringLiteral("go-up"), [this] { pane()->goUp(); });
    addWidget(spacer(this, 12));

    // View mode and icon size.
    m_modes = new QActionGroup(this);
    // Indexed by the enum's integer value, so the order must follow ViewMode and a fourth mode
    // needs its own icon here, or the lookup runs past the end of the array.
    const char* modeIcons[] = { "view-list", "view-grid", "view-paged" };
    for (ViewMode mode : ViewModes::all()) {
        QAction* a = button(
            ViewModes::rawValue(mode), QString::fromLatin1(modeIcons[int(mode)]), [this, mode] { pane()->setViewMode(mode); },
            true);
        a->setToolTip(ViewModes::title(mode));
        // An action group is exclusive by default: checking one mode unchecks the others, which is
        // why refresh only checks the current one.
        m_modes->addAction(a);
    }
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setObjectName(QStringLiteral("iconSize"));
    m_slider->setToolTip(tr("Dimensione icone"));
    // One slider serves two separate sizes, and the view mode at the time of the change decides
    // which one is written. A value the pane already has is not set again.
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        FileBrowserModel* p = pane();
        if (p->viewMode() == ViewMode::icons) {
            if (p->iconSize() != value)
                p->setIconSize(value);
        } else if (p->listIconSize() != value) {
            p->setListIconSize(value);
        }
    });
    addWidget(spacer(this, 10));
    addWidget(m_slider);

    // An empty widget that expands takes up the free width and pushes the buttons added after it
    // to the trailing side.
    auto* stretch = new QWidget(this);
    stretch->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    addWidget(stretch);

    // Layout group.
    button(QStringLiteral("favorite"), QStringLiteral("starred"), [this] { pane()->toggleFavorite(); });
    button(
        QStringLiteral("syncBrowsing"), QStringLiteral("emblem-synchronizing"), [this] { tab()->toggleSyncBrowsing(); }, true);
    button(
        QStringLiteral("dualPane"), QStringLiteral("view-dual"), [this] { tab()->toggleDual(); }, true);
    button(QStringLiteral("syncFolders"), QStringLiteral("mail-send-receive"), [this] { m_workspace->requestSync(); });
    // The click itself has nothing to run, because the menu set below opens instead.
    QAction* workspaces = button(QStringLiteral("workspaces"), QStringLiteral("view-app-grid"), [] {});
    auto* menu = new QMenu(this);
    // Filled at each opening rather than once here, so the entries come from the workspace's state
    // at that moment.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { MenuCommands::populateWorkspaceMenu(menu, m_workspace); });
    workspaces->setMenu(menu);
    workspaces->setToolTip(tr("Spazi di lavoro"));
    if (auto* b = qobject_cast<QToolButton*>(widgetForAction(workspaces))) {
        // InstantPopup opens the menu on the press, without triggering the action.
        b->setPopupMode(QToolButton::InstantPopup);
        MenuButtons::hideIndicator(b);
    }
    QAction* dock = button(
        QStringLiteral("dock"), QStringLiteral("user-bookmarks"), [] {}, true);
    dock->setToolTip(tr("Dock delle destinazioni"));
    // Connected separately because the callbacks given to button take no argument and this one
    // needs the new checked state. It must be triggered and not toggled: refresh calls setChecked,
    // which emits toggled, and the preference would then be written back from its own display.
    connect(dock, &QAction::triggered, this, [](bool on) { UserDefaults::shared().setBool(QStringLiteral("showDock"), on); });
    QAction* inspector = button(
        QStringLiteral("inspector"), QStringLiteral("sidebar-show-right"), [] {}, true);
    connect(inspector, &QAction::triggered, this,
        [](bool on) { UserDefaults::shared().setBool(QStringLiteral("showInspector"), on); });
    addSeparator();

    // File actions: fixed help texts.
    // While a server folder loads, the same button stops waiting for it.
    button(QStringLiteral("reload"), QStringLiteral("view-refresh"), [this] {
        // Decided at the click and not from the icon last drawn, so a load that has just ended
        // leads to a reload.
        if (remoteLoading(pane()))
            pane()->stopLoading();
        else
            pane()->reload();
    })->setToolTip(tr("Aggiorna"));
    button(QStringLiteral("copy"), QStringLiteral("edit-copy"), [this] {
        pane()->copy(pane()->selection());
    })->setToolTip(tr("Copia (%1)").arg(QKeySequence(QKeySequence::Copy).toString(QKeySequence::NativeText)));
    button(QStringLiteral("paste"), QStringLiteral("edit-paste"), [this] {
        pane()->paste();
    })->setToolTip(tr("Incolla (%1)").arg(QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText)));
    button(QStringLiteral("newFolder"), QStringLiteral("folder-new"), [this] {
        pane()->newFolder();
    })->setToolTip(tr("Nuova cartella"));
    button(QStringLiteral("trash"), QStringLiteral("user-trash"), [this] {
        pane()->moveToTrash(pane()->selection());
    })->setToolTip(tr("Sposta nel cestino (Canc)"));
    addSeparator();

    // View tools.
    button(QStringLiteral("quickLook"), QStringLiteral("document-print-preview"), [this] {
        // A QSet has no defined order, so the list handed to the preview has none either.
        const QSet<QUrl> s = pane()->selection();
        QuickLookController::shared().toggle(QList<QUrl>(s.begin(), s.end()), window());
    })->setToolTip(tr("Anteprima rapida (barra spaziatrice)"));
    button(QStringLiteral("info"), QStringLiteral("dialog-information"),
        [this] { pane()->showInfo(WindowRouter::shared().openAction()); });
    QAction* hidden = button(
        QStringLiteral("hidden"), QStringLiteral("view-reveal"), [] {}, true);
    hidden->setToolTip(tr("Mostra file nascosti"));
    // This setting belongs to the active pane, whereas the folder sizes below are a preference
    // shared by the whole program.
    connect(hidden, &QAction::triggered, this, [this](bool on) { pane()->setShowHidden(on); });
    QAction* sizes = button(
        QStringLiteral("folderSizes"), QStringLiteral("drive-harddisk"), [] {}, true);
    sizes->setToolTip(tr("Mostra la dimensione delle cartelle"));
    connect(
        sizes, &QAction::triggered, this, [](bool on) { UserDefaults::shared().setBool(QStringLiteral("showFolderSizes"), on); });
    button(QStringLiteral("copyAcross"), QStringLiteral("document-send"), [this] {
        // The argument chooses the operation: true copies and false moves, as F5 and F6 do in the
        // main window.
        tab()->transferSelection(true);
    })->setToolTip(tr("Copia nell'altro pannello"));
    button(QStringLiteral("moveAcross"), QStringLiteral("go-jump"), [this] {
        tab()->transferSelection(false);
    })->setToolTip(tr("Sposta nell'altro pannello"));

    // The search field is no toolbar item: the toolbar sends its last items to the overflow
    // menu when the window is narrow, and the search field must stay. It sits in a margin
    // the buttons are laid out beside (see resizeEvent).
    m_search = new ToolbarSearchField(workspace, this);
    // With a field 200 wide the margin is 210. The field ends 4 from the edge and so starts at 204
    // from it, which leaves 6 between the button area and the field.
    setContentsMargins(0, 0, m_search->width() + kSearchGap, 0);

    // These connections last as long as the toolbar. Those that depend on which tab and pane are
    // current are made in rebind.
    connect(m_workspace, &WorkspaceModel::selectedIDChanged, this, &MainToolbar::rebind);
    connect(m_workspace, &WorkspaceModel::tabsChanged, this, &MainToolbar::rebind);
    connect(&FavoritesStore::shared(), &FavoritesStore::urlsChanged, this, &MainToolbar::refresh);
    connect(&ShortcutStore::shared(), &ShortcutStore::changed, this, &MainToolbar::refresh);
    connect(&WindowRouter::shared(), &WindowRouter::registrationsChanged, this, &MainToolbar::refresh);
    connect(&UserDefaults::shared(), &UserDefaults::changed, this, [this](const QString& key) {
        // Only the preferences that a button displays matter here; other keys cause no redraw.
        if (key == QLatin1String("showDock") || key == QLatin1String("showInspector") || key == QLatin1String("showFolderSizes"))
            refresh();
    });
    // Must come last: refresh uses the controls by name without a null check, and rebind needs the
    // search field.
    rebind();
}

void MainToolbar::resizeEvent(QResizeEvent* event)
{
    QToolBar::resizeEvent(event);
    // The field keeps its preferred height unless the toolbar is too low. With a hint of 28, a
    // toolbar 40 high gives 28 at y = 6, and one 30 high gives 22 at y = 4.
    const int height = qMin(this->height() - 2 * kSearchInset, m_search->sizeHint().height());
    m_search->setGeometry(
        this->width() - m_search->width() - kSearchInset, (this->height() - height) / 2, m_search->width(), height);
}

QAction* MainToolbar::button(const QString& name, const QString& icon, std::function<void()> run, bool checkable)
{
    QAction* a = addAction(ShellIcons::named(icon), name);
    a->setObjectName(name);
    a->setCheckable(checkable);
    // The wrapper drops the checked flag that triggered carries, so checkable buttons such as
    // dualPane toggle the model and refresh then shows the result.
    connect(a, &QAction::triggered, this, [run = std::move(run)] { run(); });
    m_controls.insert(name, a);
    return a;
}

QAction* MainToolbar::control(const QString& name) const
{
    // An unknown name gives null.
    return m_controls.value(name);
}

TabState* MainToolbar::tab() const
{
    return m_workspace->currentTab();
}

FileBrowserModel* MainToolbar::pane() const
{
    return m_workspace->activePane();
}

void MainToolbar::rebind()
{
    // Without this, a pane left behind would go on causing redraws and each tab change would add
    // another set of connections. If a sender has already been destroyed, its connection is gone
    // and disconnect just returns false.
    for (const auto& c : std::as_const(m_bound))
        disconnect(c);
    m_bound.clear();
    TabState* t = tab();
    // Goes to rebind and not to refresh, since the pane signals below have to move to the other
    // pane as well.
    m_bound << connect(t, &TabState::activePaneChanged, this, &MainToolbar::rebind);
    m_bound << connect(t, &TabState::isDualChanged, this, &MainToolbar::refresh);
    m_bound << connect(t, &TabState::syncBrowsingChanged, this, &MainToolbar::refresh);
    FileBrowserModel* p = pane();
    // The braced list compiles only while these signals all have the same parameter list, because
    // the loop variable has a single type. A signal with other arguments needs its own connect.
    for (auto signal : { &FileBrowserModel::currentURLChanged, &FileBrowserModel::historyChanged,
             &FileBrowserModel::selectionChanged, &FileBrowserModel::viewModeChanged, &FileBrowserModel::iconSizeChanged,
             &FileBrowserModel::listIconSizeChanged, &FileBrowserModel::showHiddenChanged, &FileBrowserModel::isLoadingChanged })
        m_bound << connect(p, signal, this, &MainToolbar::refresh);
    m_search->setPane(p);
    refresh();
}

void MainToolbar::refresh()
{
    FileBrowserModel* p = pane();
    TabState* t = tab();
    const bool hasSelection = !p->selection().isEmpty();
    auto c = [this](const char* name) { return m_controls.value(QString::fromLatin1(name)); };

    c("back")->setEnabled(!p->backStack().isEmpty());
    c("back")->setToolTip(MenuCommands::helpText(tr("Indietro"), ShortcutAction::back));
    c("forward")->setEnabled(!p->forwardStack().isEmpty());
    c("forward")->setToolTip(MenuCommands::helpText(tr("Avanti"), ShortcutAction::forward));
    c("up")->setEnabled(p->currentURL().path() != QLatin1String("/"));
    c("up")->setToolTip(MenuCommands::helpText(tr("Cartella superiore"), ShortcutAction::up));
    const bool stoppable = remoteLoading(p);
    c("reload")->setIcon(ShellIcons::named(
        stoppable ? QStringLiteral("process-stop") : QStringLiteral("view-refresh"), QStringLiteral("view-refresh")));
    c("reload")->setToolTip(stoppable ? tr("Interrompi il caricamento") : tr("Aggiorna"));

    // setChecked does not emit triggered, so showing the mode does not set it on the pane again.
    m_controls.value(ViewModes::rawValue(p->viewMode()))->setChecked(true);
    // Needed before setRange, which clamps the old value and reports the change. Going from icons
    // at 128 to a list, the range 16 to 64 would clamp to 64, and the slider's handler would store
    // 64 as the pane's list size before the real one was read. The block lasts until the function
    // returns.
    const QSignalBlocker block(m_slider);
    if (p->viewMode() == ViewMode::icons) {
        m_slider->setRange(48, 192);
        m_slider->setFixedWidth(100);
        m_slider->setValue(int(p->iconSize()));
    } else {
        m_slider->setRange(16, 64);
        m_slider->setFixedWidth(70);
        m_slider->setValue(int(p->listIconSize()));
    }

    const bool favorite = FavoritesStore::shared().contains(p->currentURL());
    c("favorite")
        ->setIcon(ShellIcons::named(
            favorite ? QStringLiteral("starred") : QStringLiteral("non-starred"), QStringLiteral("bookmark-new")));
    c("favorite")->setToolTip(favorite ? tr("Togli dai preferiti") : tr("Aggiungi ai preferiti"));
    c("syncBrowsing")->setChecked(t->syncBrowsing());
    // The check mark is set apart from this, so the button can be checked and disabled at once
    // when only one pane is shown.
    c("syncBrowsing")->setEnabled(t->isDual());
    c("syncBrowsing")->setToolTip(tr("Navigazione sincronizzata (solo con il doppio pannello)"));
    c("dualPane")->setChecked(t->isDual());
    c("dualPane")->setToolTip(MenuCommands::helpText(tr("Doppio pannello"), ShortcutAction::dualPane));
    c("syncFolders")->setEnabled(CompareWiring::canSync(t));
    // Disabled beside a server folder: the tip says why.
    const auto syncRefusal
        = t->isDual() ? CompareWiring::syncRefusal(t->pane(0)->currentURL(), t->pane(1)->currentURL()) : std::nullopt;
    // A refusal replaces the usual help text. With a single pane there is no second folder to
    // compare, so the refusal stays empty and the usual text appears.
    c("syncFolders")
        ->setToolTip(syncRefusal
                ? *syncRefusal
                : MenuCommands::helpText(tr("Sincronizza cartelle (solo con il doppio pannello)"), ShortcutAction::syncFolders));
    c("dock")->setChecked(UserDefaults::shared().boolValue(QStringLiteral("showDock"), true));
    c("inspector")->setChecked(UserDefaults::shared().boolValue(QStringLiteral("showInspector"), false));
    c("inspector")->setEnabled(ContentView::hasColumn(ContentView::Column::inspector));
    c("inspector")->setToolTip(MenuCommands::helpText(tr("Pannello di anteprima"), ShortcutAction::inspector));

    // Paste and newFolder do not depend on the selection, and refresh leaves them as they are.
    c("copy")->setEnabled(hasSelection);
    c("trash")->setEnabled(hasSelection);
    // A server has no Trash: its deletion is final, and the button says so.
    c("trash")->setToolTip(
        RemoteScheme::isRemote(p->currentURL()) ? tr("Elimina dal server (Canc)") : tr("Sposta nel cestino (Canc)"));
    c("info")->setToolTip(MenuCommands::helpText(tr("Ottieni info"), ShortcutAction::getInfo));
    c("info")->setEnabled(WindowRouter::shared().hasScene(QStringLiteral("info")));
    c("hidden")->setChecked(p->showHidden());
    c("folderSizes")->setChecked(UserDefaults::shared().boolValue(QStringLiteral("showFolderSizes"), false));
    for (const char* name : { "copyAcross", "moveAcross" }) {
        // With one pane there is nowhere to transfer to, so the buttons disappear; with two they
        // stay in place and an empty selection only disables them.
        c(name)->setVisible(t->isDual());
        c(name)->setEnabled(hasSelection);
    }
}
