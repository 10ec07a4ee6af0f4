/*
 * Shows the Git state of one pane in a row and offers its commands. gitChanged leads to refresh,
 * which fills the labels or hides the whole line when there is no state; gitBusyChanged leads to
 * refreshBusy, which handles the running operation. The two menus are filled each time they open,
 * from the state of that moment. Their entries call PaneGit on the pane's model, except Commit,
 * which leaves a request with the workspace.
 */
#include "GitStatusLine.h"

#include "core/files/FileBrowserModel.h"
#include "core/git/GitState.h"
#include "core/git/PaneGit.h"
#include "core/workspace/WorkspaceModel.h"
#include "views/base/MenuButtons.h"
#include "views/base/PlainText.h"
#include "views/base/ShellIcons.h"
#include "views/base/TextStyle.h"
#include "views/base/TextTone.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QToolButton>
#include <QUuid>

namespace
{
// The labels are plain text, so names and messages from outside are not read as markup. Without a
// tone the caller picks the colour role itself, as the summary and the busy text do.
QLabel* captionLabel(QWidget* parent, std::optional<TextTone> tone = {})
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(TextStyles::font(TextStyle::Caption));
    TextTones::follow(label, tone);
    return label;
}
} // namespace

GitStatusLine::GitStatusLine(FileBrowserModel* model, WorkspaceModel* workspace, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_workspace(workspace)
{
    setObjectName(QStringLiteral("gitStatusLine"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    m_branch = new QToolButton(this);
    m_branch->setObjectName(QStringLiteral("gitBranch"));
    m_branch->setAutoRaise(true);
    m_branch->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // A click anywhere on the button opens the menu, with no separate default action.
    m_branch->setPopupMode(QToolButton::InstantPopup);
    m_branch->setIcon(ShellIcons::named(QStringLiteral("vcs-branch")));
    QFont branchFont = TextStyles::font(TextStyle::Caption);
    branchFont.setWeight(QFont::DemiBold);
    m_branch->setFont(branchFont);
    m_branch->setToolTip(tr("Cambia ramo"));
    // The menu starts empty and is filled on aboutToShow, so a change of state needs no update
    // while it is closed.
    m_branch->setMenu(new QMenu(m_branch));
    connect(m_branch->menu(), &QMenu::aboutToShow, this, &GitStatusLine::fillBranchMenu);
    row->addWidget(m_branch);

    m_ahead = captionLabel(this, TextTone::positive);
    m_ahead->setToolTip(tr("Commit da spingere (push)"));
    m_behind = captionLabel(this, TextTone::warning);
    m_behind->setToolTip(tr("Commit da scaricare (pull)"));
    m_conflicts = captionLabel(this, TextTone::negative);
    m_summary = captionLabel(this);
    m_summary->setForegroundRole(QPalette::PlaceholderText);
    m_summary->setMinimumWidth(0);
    // Ignored width with a minimum of 0 lets the summary give way in a narrow pane instead of
    // forcing the line wider; refresh() repeats the text in the tooltip for when it is cut.
    m_summary->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_ahead);
    row->addWidget(m_behind);
    row->addWidget(m_conflicts);
    row->addWidget(m_summary, 1);

    m_spinner = new QProgressBar(this);
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setFixedSize(32, 8);
    m_busyText = captionLabel(this);
    m_busyText->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(m_spinner);
    row->addWidget(m_busyText);

    m_actions = new QToolButton(this);
    m_actions->setObjectName(QStringLiteral("gitActions"));
    m_actions->setAutoRaise(true);
    m_actions->setPopupMode(QToolButton::InstantPopup);
    m_actions->setIcon(ShellIcons::named(QStringLiteral("view-more-horizontal-symbolic")));
    MenuButtons::hideIndicator(m_actions);
    m_actions->setMenu(new QMenu(m_actions));
    connect(m_actions->menu(), &QMenu::aboutToShow, this, &GitStatusLine::fillActionsMenu);
    row->addWidget(m_actions);

    connect(model, &FileBrowserModel::gitChanged, this, &GitStatusLine::refresh);
    connect(model, &FileBrowserModel::gitBusyChanged, this, &GitStatusLine::refreshBusy);
    refresh();
}

// Puts the counts into words with Italian endings. Three changes with one staged read "3 modifiche
// · 1 pronta per il commit", and with two staged "2 pronte". Without staged files the second part
// is left out.
QString GitStatusLine::summary(const GitState& state)
{
    const int changed = state.changedCount();
    // With no changes, a repository that has no commit yet is told apart from one with nothing to
    // commit.
    if (changed == 0)
        return state.hasCommits ? tr("nessuna modifica") : tr("nessun commit");
    QString text = QString::number(changed) + (changed == 1 ? QStringLiteral(" modifica") : QStringLiteral(" modifiche"));
    const int staged = state.stagedCount();
    if (staged >= 1)
        text += tr(" · %1 pront%2 per il commit").arg(staged).arg(staged == 1 ? QStringLiteral("a") : QStringLiteral("e"));
    return text;
}

void GitStatusLine::refresh()
{
    const GitState* state = m_model ? m_model->git().get() : nullptr;
    // Outside a repository the whole line disappears, so the labels can keep their old texts until
    // a state is there again.
    setVisible(state != nullptr);
    if (!state) {
        // The busy part is brought up to date even while the line is hidden, so it is right when
        // the line returns.
        refreshBusy();
        return;
    }
    // A branch name may hold "&": shown as it is, never as a mnemonic.
    m_branch->setText(PlainText::menuTitle(state->branch));
    m_ahead->setText(tr("↑%1").arg(state->ahead));
    // The counters appear from 1 upwards; a zero takes no room in the row.
    m_ahead->setVisible(state->ahead >= 1);
    m_behind->setText(tr("↓%1").arg(state->behind));
    m_behind->setVisible(state->behind >= 1);
    m_conflicts->setText(tr("%1 in conflitto").arg(state->conflictCount()));
    m_conflicts->setVisible(state->conflictCount() >= 1);
    const QString text = summary(*state);
    m_summary->setText(text);
    m_summary->setToolTip(text);
    refreshBusy();
}

// An empty string from the model means that no operation is running. A missing model is treated
// the same way.
void GitStatusLine::refreshBusy()
{
    const QString busy = m_model ? m_model->gitBusy() : QString();
    m_spinner->setVisible(!busy.isEmpty());
    m_busyText->setVisible(!busy.isEmpty());
    m_busyText->setText(busy);
    // While an operation runs, its menu cannot be opened, so no fetch, pull, push or commit is
    // started from here on top of it.
    m_actions->setEnabled(busy.isEmpty());
}

void GitStatusLine::fillBranchMenu()
{
    QMenu* menu = m_branch->menu();
    // Clearing deletes the entries the menu owns, and their connections with them; otherwise each
    // opening would add another set.
    menu->clear();
    const GitState* state = m_model ? m_model->git().get() : nullptr;
    if (!state)
        return;
    // A disabled entry explains the empty list, where the menu would otherwise have nothing to
    // show.
    if (state->branches.isEmpty())
        menu->addAction(tr("Nessun ramo"))->setEnabled(false);
    for (const QString& name : state->branches) {
        // On a detached HEAD no entry is marked as current, so every branch can be chosen.
        // Otherwise the current one gets the tick and is disabled, since switching to it would
        // change nothing.
        const bool current = name == state->branch && !state->isDetached;
        QAction* action = menu->addAction(
            ShellIcons::named(current ? QStringLiteral("object-select-symbolic") : QStringLiteral("vcs-branch")),
            PlainText::menuTitle(name));
        action->setEnabled(!current);
        // The entry keeps its own copy of the name and a guarded pointer to the model: the state
        // it was built from may be replaced, or the pane closed, before it is triggered.
        QPointer<FileBrowserModel> model = m_model;
        connect(action, &QAction::triggered, this, [model, name] {
            if (model)
                PaneGit::switchTo(*model, name);
        });
    }
}

// Rebuilt at each opening so that Pull and Push are enabled according to the present state.
// Without a state the menu stays empty.
void GitStatusLine::fillActionsMenu()
{
    QMenu* menu = m_actions->menu();
    menu->clear();
    const GitState* state = m_model ? m_model->git().get() : nullptr;
    if (!state)
        return;
    // Copied into the lambdas below, which check them when triggered, as either object may be gone
    // by then.
    QPointer<FileBrowserModel> model = m_model;
    QPointer<WorkspaceModel> workspace = m_workspace;
    connect(menu->addAction(tr("Commit…")), &QAction::triggered, this, [model, workspace] {
        if (!model || !workspace)
            return;
        // Nothing is committed here: the request tells the workspace which pane's model the commit
        // is for.
        GitCommitRequest request;
        request.model = model;
        workspace->setGitCommitRequest(request);
    });
    menu->addSeparator();
    connect(menu->addAction(tr("Fetch")), &QAction::triggered, this, [model] {
        if (model)
            PaneGit::fetch(*model);
    });
    QAction* pull = menu->addAction(tr("Pull"));
    // Pull needs an upstream branch to take commits from.
    pull->setEnabled(state->upstream.has_value());
    connect(pull, &QAction::triggered, this, [model] {
        if (model)
            PaneGit::pull(*model);
    });
    // A detached HEAD has no branch to push.
    QAction* push = menu->addAction(tr("Push"));
    push->setEnabled(!state->isDetached);
    connect(push, &QAction::triggered, this, [model] {
        if (model)
            PaneGit::push(*model);
    });
    menu->addSeparator();
    // Asks for the state to be read again; the new one reaches this line through gitChanged, like
    // any other change.
    connect(menu->addAction(tr("Aggiorna lo stato")), &QAction::triggered, this, [model] {
        if (model)
            PaneGit::refresh(*model);
    });
}
