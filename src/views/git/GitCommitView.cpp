/*
 * Builds the commit sheet and keeps it in step with the pane's Git state. Each gitChanged runs
 * refresh, which rebuilds the staged list, recounts the other changes and re-evaluates the button;
 * edits to the message and the checkbox re-evaluate it too. canCommit is the single rule behind
 * the button, the shortcuts and commit() itself. commit() hands the work to PaneGit and its
 * callback either accepts the dialog or shows the error, with m_working blocking a second run in
 * between.
 */
#include "GitCommitView.h"

#include "GitBadgeView.h"
#include "core/git/PaneGit.h"

#include "core/base/CountText.h"
#include "core/files/FileBrowserModel.h"
#include "views/base/OutsideText.h"
#include "views/base/PlainText.h"
#include "views/base/ShellIcons.h"
#include "views/base/TextStyle.h"
#include "views/base/TextTone.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

namespace
{
// Tests the index letter of a status: a space means nothing staged, "?" untracked and "!" ignored.
// Any other letter counts as staged.
bool isStagedLetter(QChar c)
{
    return c != QLatin1Char(' ') && c != QLatin1Char('?') && c != QLatin1Char('!');
}
} // namespace

// A file both staged and changed again in the working tree is listed here and not counted by
// pending(), since the index letter alone decides. A null state gives an empty list.
QList<GitCommitView::StagedEntry> GitCommitView::staged(const GitState* state)
{
    QList<StagedEntry> entries;
    if (!state)
        return entries;
    for (auto it = state->statuses.cbegin(); it != state->statuses.cend(); ++it) {
        if (isStagedLetter(it->index))
            entries.append({ it.key(), it->badge() });
    }
    // Code-point order, no locale: "B" before "a", "x.txt" before "x/".
    std::stable_sort(entries.begin(), entries.end(), [](const StagedEntry& a, const StagedEntry& b) {
        // Both paths are composed for the comparison only, the entries keep their own spelling.
        // UCS-4 matters beyond the basic plane: U+1F600 sorts after U+FF01 here, while comparing
        // UTF-16 units would put its surrogate first. Paths equal once composed keep the order of
        // the statuses.
        return a.path.normalized(QString::NormalizationForm_C).toUcs4()
            < b.path.normalized(QString::NormalizationForm_C).toUcs4();
    });
    return entries;
}

int GitCommitView::pending(const GitState* state)
{
    if (!state)
        return 0;
    int count = 0;
    // The condition adds 0 or 1. One staged file, one changed only in the working tree, one
    // untracked and one ignored give 2.
    for (const GitFileStatus& s : state->statuses)
        count += s.badge() != GitBadge::ignored && !isStagedLetter(s.index);
    return count;
}

// refresh() comes last because it writes to the labels, the box, the checkbox and the Commit
// button, which must all exist by then.
GitCommitView::GitCommitView(FileBrowserModel* model, QWidget* parent)
    : QDialog(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("gitCommitSheet"));
    setWindowTitle(tr("Commit"));
    setFixedWidth(520);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(tr("Commit"), this);
    title->setFont(TextStyles::font(TextStyle::Headline));
    header->addWidget(title);
    m_branch = new QLabel(this);
    // A branch name that looks like markup is shown literally.
    m_branch->setTextFormat(Qt::PlainText);
    m_branch->setForegroundRole(QPalette::PlaceholderText);
    header->addWidget(m_branch);
    header->addStretch(1);
    column->addLayout(header);

    m_box = new QGroupBox(this);
    m_boxLayout = new QVBoxLayout(m_box);
    m_boxLayout->setContentsMargins(6, 6, 6, 6);
    column->addWidget(m_box);

    m_stageAll = new QCheckBox(this);
    m_stageAll->setObjectName(QStringLiteral("stageAll"));
    connect(m_stageAll, &QCheckBox::toggled, this, &GitCommitView::updateButton);
    column->addWidget(m_stageAll);

    auto* messageTitle = new QLabel(tr("Messaggio"), this);
    messageTitle->setFont(TextStyles::font(TextStyle::Subheadline));
    column->addWidget(messageTitle);
    m_message = new QPlainTextEdit(this);
    m_message->setObjectName(QStringLiteral("commitMessage"));
    m_message->setFixedHeight(90);
    // Tab moves on to the next control instead of typing a tab into the message.
    m_message->setTabChangesFocus(true);
    connect(m_message, &QPlainTextEdit::textChanged, this, &GitCommitView::updateButton);
    column->addWidget(m_message);

    // A failure says so in Italian, then shows what git (or a hook of the repository) wrote,
    // which may run to many lines: it scrolls, and the buttons below stay in reach.
    m_errorLead = new QLabel(tr("Il commit non è stato creato. Git ha risposto:"), this);
    m_errorLead->setObjectName(QStringLiteral("commitErrorLead"));
    m_errorLead->setWordWrap(true);
    m_errorLead->setFont(TextStyles::font(TextStyle::Callout));
    TextTones::follow(m_errorLead, TextTone::negative);
    m_errorLead->hide();
    column->addWidget(m_errorLead);
    m_error = new OutsideText(this);
    m_error->setObjectName(QStringLiteral("commitError"));
    m_error->setFont(TextStyles::font(TextStyle::Callout));
    m_error->hide();
    column->addWidget(m_error);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_spinner = new QProgressBar(this);
    // An empty range turns the bar into a busy indicator, as the commit reports no progress.
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setFixedSize(32, 8);
    m_spinner->hide();
    buttons->addWidget(m_spinner);
    auto* cancel = new QPushButton(tr("Annulla"), this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    m_commit = new QPushButton(tr("Commit"), this);
    m_commit->setObjectName(QStringLiteral("commitButton"));
    m_commit->setToolTip(tr("Ctrl+Invio"));
    connect(m_commit, &QPushButton::clicked, this, &GitCommitView::commit);
    buttons->addWidget(m_commit);
    column->addLayout(buttons);
    // Ctrl+Return commits from the message editor too, only while Commit is enabled.
    for (const QKeySequence& keys : { QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter) }) {
        // Return is the main key and Enter the one on the keypad; Qt treats them as different
        // keys, so each needs its own shortcut.
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (canCommit())
                commit();
        });
    }

    if (model)
        connect(model, &FileBrowserModel::gitChanged, this, &GitCommitView::refresh);
    refresh();
}

void GitCommitView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The default is chosen at the first show alone, so showing the sheet again keeps the user's
    // choice. With nothing staged and three other changes the box starts checked, and a message is
    // then all that is missing; with one file staged it starts unchecked.
    if (!m_defaultSet) {
        m_defaultSet = true;
        const GitState* state = m_model ? m_model->git().get() : nullptr;
        m_stageAll->setChecked(staged(state).isEmpty() && pending(state) > 0);
    }
    m_message->setFocus();
}

void GitCommitView::refresh()
{
    const GitState* state = m_model ? m_model->git().get() : nullptr;
    m_branch->setText(state ? QStringLiteral("⎇ ") + state->branch : QString());
    m_branch->setVisible(state != nullptr);
    const QList<StagedEntry> entries = staged(state);
    m_box->setTitle(tr("Pronti per il commit (%1)").arg(entries.size()));
    // Deleting the widget also takes it out of the box's layout. The first call deletes a null
    // pointer, which does nothing, and both branches below assign a new widget, so m_list does not
    // stay dangling.
    delete m_list;
    if (entries.isEmpty()) {
        auto* empty
            = new QLabel(tr("Nessun file preparato. Usa «Aggiungi» dal tasto destro, oppure spunta l'opzione qui sotto."));
        empty->setWordWrap(true);
        empty->setFont(TextStyles::font(TextStyle::Callout));
        empty->setForegroundRole(QPalette::PlaceholderText);
        m_list = empty;
    } else {
        auto* scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        auto* rows = new QWidget;
        auto* rowsLayout = new QVBoxLayout(rows);
        rowsLayout->setContentsMargins(0, 0, 0, 0);
        rowsLayout->setSpacing(3);
        const QFont mono = TextStyles::monospaced(TextStyle::Callout);
        for (const StagedEntry& entry : entries) {
            auto* row = new QHBoxLayout;
            row->setSpacing(6);
            row->addWidget(new GitBadgeWidget(entry.badge));
            auto* path = new QLabel;
            path->setTextFormat(Qt::PlainText);
            path->setFont(mono);
            // The sheet's 520, less 36 for its margins, 12 for the box's, 14 for the badge and 6
            // of spacing, leaves 452 before any frame or scroll bar. Cutting in the middle keeps
            // the start of the path and the file name; the tooltip has it whole.
            path->setText(QFontMetrics(mono).elidedText(entry.path, Qt::ElideMiddle, 440));
            path->setToolTip(PlainText::toolTip(entry.path));
            row->addWidget(path, 1);
            rowsLayout->addLayout(row);
        }
        // Keeps a short list at the top instead of spreading its rows over the height.
        rowsLayout->addStretch(1);
        scroll->setWidget(rows);
        // A long list scrolls from here on rather than pushing the message and the buttons down.
        scroll->setMaximumHeight(130);
        m_list = scroll;
    }
    // The layout gives the parentless widget to m_box, which owns it from now on.
    m_boxLayout->addWidget(m_list);
    const int count = pending(state);
    m_stageAll->setText(CountText::of(
        count, tr("Includi prima l'altra modifica (git add -A)"), tr("Includi prima le altre %1 modifiche (git add -A)")));
    // Hiding the box does not uncheck it, so canCommit() also asks for at least one pending change
    // before the check counts.
    m_stageAll->setVisible(count >= 1);
    updateButton();
    fitHeight();
}

void GitCommitView::fitHeight()
{
    // The sheet's width is fixed and its wrapped texts (the failure, the empty list's
    // hint) take the height they need at it. Qt gives a window with such texts no minimum
    // height of their sum: left to it, the texts would be squeezed under the message box,
    // whose height is fixed, and drawn over it.
    QLayout* column = layout();
    // Recomputes the layout now, so that texts just set, shown or hidden are part of the height
    // asked for next.
    column->activate();
    const int needed = column->totalHeightForWidth(width());
    setMinimumHeight(needed);
    // The sheet grows when it must and is not shrunk here, so extra height the user gave it stays.
    if (height() < needed)
        resize(width(), needed);
}

bool GitCommitView::canCommit() const
{
    // A message of nothing but spaces or line breaks counts as empty.
    if (m_working || m_message->toPlainText().trimmed().isEmpty())
        return false;
    const GitState* state = m_model ? m_model->git().get() : nullptr;
    // Something must be there to commit: files already staged, or pending ones that the checked
    // box will stage first. A missing model or state gives neither, hence false.
    return !staged(state).isEmpty() || (m_stageAll->isChecked() && pending(state) >= 1);
}

void GitCommitView::updateButton()
{
    m_commit->setEnabled(canCommit());
}

// Public and reached from the button and the shortcuts, so it checks the conditions itself. The
// result arrives in the callback, where an empty optional means success.
void GitCommitView::commit()
{
    if (!canCommit() || !m_model)
        return;
    // Set before updateButton(), which disables Commit through canCommit(); the shortcuts are
    // blocked by the same flag.
    m_working = true;
    m_errorLead->hide();
    m_error->hide();
    m_error->clear();
    m_spinner->show();
    updateButton();
    const QString message = m_message->toPlainText().trimmed();
    // The callback may outlive both the sheet and the pane's model; these pointers become null
    // when their object is destroyed.
    QPointer<GitCommitView> self(this);
    QPointer<FileBrowserModel> model = m_model;
    PaneGit::commit(*m_model, message, m_stageAll->isChecked(), [self, model](std::optional<QString> error) {
        if (!self) {
            // The sheet was closed while the commit ran: its failure is not lost.
            if (error && model)
                model->setErrorMessage(*error);
            return;
        }
        self->m_working = false;
        self->m_spinner->hide();
        if (!error) {
            self->accept();
            return;
        }
        // The text is set and both widgets shown before fitHeight(), because a layout gives hidden
        // widgets no room. The message stays in the editor and the button comes back, so the user
        // can correct and retry.
        self->m_error->setText(*error);
        self->m_errorLead->show();
        self->m_error->show();
        self->fitHeight();
        self->updateButton();
    });
}
