/*
 * Shows the batch rename sheet around a MultiRenameModel: rule cards on the left, the preview of
 * names on the right, presets, progress and buttons below. The widgets pass the user's changes to
 * the model and are refreshed by its signals: rulesChanged leads to rebuildCards(), while results,
 * preview and batch changes lead to updateState(). A started batch ends through the model too, as
 * `applied`, `stopped` or an error message. install() makes the sheet reachable from the workspace
 * and sets up the undo of a rename.
 */
#include "views/rename/MultiRenameView.h"

#include "core/base/CountText.h"
#include "core/quickopen/QuickOpenSources.h"
#include "core/rename/RenamePresetStore.h"

#include "core/files/FileBrowserModel.h"
#include "core/remote/RemoteScheme.h"
#include "core/remote/ServerNames.h"
#include "core/rename/MultiRenameError.h"
#include "core/rename/MultiRenameHistory.h"
#include "core/rename/MultiRenameModel.h"
#include "core/workspace/WorkspaceModel.h"
#include "platform/FileOps.h"
#include "views/base/NamePrompt.h"
#include "views/base/PlainText.h"
#include "views/base/TextStyle.h"
#include "views/base/TextTone.h"
#include "views/rename/RenamePreviewDelegate.h"
#include "views/rename/RenamePreviewModel.h"
#include "views/rename/RuleCard.h"
#include "views/shell/ContentView.h"
#include "views/shell/MenuCommands.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{
QFrame* divider(Qt::Orientation orientation, QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    // A Plain frame is drawn in the colour of its foreground role, so this gives a soft line
    // instead of one in the text colour.
    line->setForegroundRole(QPalette::Mid);
    return line;
}

QLabel* headline(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(TextStyles::font(TextStyle::Headline));
    return label;
}

// A panel's column starting with its header row (the title in the headline font and
// flexible space; the caller adds its controls after it) and a divider.
QHBoxLayout* startPanel(QWidget* panel, QVBoxLayout** column, const QString& title)
{
    *column = new QVBoxLayout(panel);
    (*column)->setContentsMargins(0, 0, 0, 0);
    (*column)->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 12, 12, 12);
    header->addWidget(headline(title, panel));
    header->addStretch(1);
    (*column)->addLayout(header);
    (*column)->addWidget(divider(Qt::Horizontal, panel));
    return header;
}

} // namespace

MultiRenameView::MultiRenameView(
    const QList<QUrl>& urls, const std::optional<QString>& presetName, FinishAction onFinish, QWidget* parent)
    : MultiRenameView(new MultiRenameModel(urls, presetName), std::move(onFinish), parent)
{
}

MultiRenameView::MultiRenameView(MultiRenameModel* model, FinishAction onFinish, QWidget* parent)
    : QDialog(parent)
    , m_model(model)
    , m_onFinish(std::move(onFinish))
{
    // The sheet takes ownership of the model, also of one handed in by the caller: it must be on
    // the heap and is deleted with the sheet.
    m_model->setParent(this);
    QList<QUrl> urls;
    for (const RenameSource& source : m_model->sources())
        urls.append(source.url);
    // Decided once, from the sources the sheet opens with, and before the first updateState(),
    // which reads it for the summary and the rename button.
    m_refusal = refusal(urls);
    setObjectName(QStringLiteral("multiRenameSheet"));
    setWindowTitle(tr("Rinomina multipla"));
    setMinimumSize(940, 560);
    // Comes before the connections and the first refresh, since the slots use the widgets made
    // here without checking them for null.
    build();
    connect(m_model, &MultiRenameModel::rulesChanged, this, &MultiRenameView::rebuildCards);
    connect(m_model, &MultiRenameModel::resultsChanged, this, &MultiRenameView::updateState);
    // A preview that takes long says so; a quick one never flickers the summary.
    m_slowPreview = new QTimer(this);
    m_slowPreview->setSingleShot(true);
    // A preview of 200 ms stops the timer before it fires, and its notice is never seen; one of
    // two seconds shows "Calcolo l'anteprima…" from 300 ms on. A running timer thus means "still
    // quick", and that is how summary() and updateState() read it.
    m_slowPreview->setInterval(300);
    connect(m_slowPreview, &QTimer::timeout, this, &MultiRenameView::updateState);
    // The model existed before this sheet and may already be at work, in which case its
    // previewingChanged came too early to be heard.
    if (m_model->isPreviewing())
        m_slowPreview->start();
    connect(m_model, &MultiRenameModel::previewingChanged, this, [this] {
        if (m_model->isPreviewing())
            m_slowPreview->start();
        else
            m_slowPreview->stop();
        updateState();
    });
    connect(m_model, &MultiRenameModel::presetsChanged, this, &MultiRenameView::rebuildPresetMenu);
    connect(m_model, &MultiRenameModel::errorMessageChanged, this, &MultiRenameView::showError);
    // The order can change from the model's side as well, so the box follows it. Setting the index
    // in code doesn't emit `activated`, so nothing is sent back to the model.
    connect(m_model, &MultiRenameModel::orderChanged, this,
        [this] { m_order->setCurrentIndex(m_order->findData(int(m_model->order()))); });
    connect(m_model, &MultiRenameModel::applyingChanged, this, &MultiRenameView::updateState);
    // The fraction is scaled to the bar's range of 0 to 1000: 0.25 becomes 250.
    connect(m_model, &MultiRenameModel::applyProgressChanged, this,
        [this] { m_progress->setValue(int(m_model->applyProgress() * 1000)); });
    // The callback gets the final URLs before the sheet closes, and may be empty when the caller
    // needs no news.
    connect(m_model, &MultiRenameModel::applied, this, [this](const QList<QUrl>& finals) {
        if (m_onFinish)
            m_onFinish(finals);
        accept();
    });
    // The base version is named on purpose: while the model still counts as applying, the override
    // would only ask it to stop again and leave the sheet open.
    connect(m_model, &MultiRenameModel::stopped, this, [this] { QDialog::reject(); });
    // The model's present state was announced before anyone listened, so the first fill is done by
    // hand. The cards come before updateState(), which marks the invalid ones.
    rebuildCards();
    rebuildPresetMenu();
    updateState();
}

// An empty selection is turned down here, because refusal() finds nothing wrong with an empty
// list.
bool MultiRenameView::offeredFor(const QSet<QUrl>& urls)
{
    return !urls.isEmpty() && !refusal(QList<QUrl>(urls.cbegin(), urls.cend()));
}

// Returns the reason why the files can't be renamed, or nullopt when they can. One unfit URL is
// enough to refuse the whole batch.
std::optional<QString> MultiRenameView::refusal(const QList<QUrl>& urls)
{
    for (const QUrl& url : urls) {
        // Being a file URL isn't enough, it must not count as remote either. The message quotes
        // the first unfit item; the root of a server has no file name, so the server's name stands
        // in for it.
        if (!url.isLocalFile() || RemoteScheme::isRemote(url))
            return tr("La rinomina multipla funziona solo con i file di questo computer: «%1» è su un server.")
                .arg(url.fileName().isEmpty() ? ServerNames::of(url) : FileOps::displayPath(url.fileName(QUrl::FullyDecoded)));
    }
    return std::nullopt;
}

// None of these contains a slash, which can't be part of a file name. Those that start with the
// year also sort by date when the names are sorted as text.
QStringList MultiRenameView::dateFormats()
{
    return { QStringLiteral("yyyy-MM-dd"), QStringLiteral("dd-MM-yyyy"), QStringLiteral("yyyyMMdd"),
        QStringLiteral("yyyy-MM-dd HH.mm"), QStringLiteral("dd MMM yyyy"), QStringLiteral("yyyy") };
}

void MultiRenameView::build()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* panels = new QHBoxLayout;
    panels->setSpacing(0);
    panels->addWidget(rulesPanel());
    panels->addWidget(divider(Qt::Vertical, this));
    // The rules panel has a fixed width, so all the room gained by widening the sheet goes to the
    // preview.
    panels->addWidget(previewPanel(), 1);
    column->addLayout(panels, 1);
    column->addWidget(divider(Qt::Horizontal, this));
    column->addWidget(footer());
}

QWidget* MultiRenameView::rulesPanel()
{
    auto* panel = new QWidget(this);
    // Kept so that updateState() can lock the header button and all the cards in one go while a
    // batch runs.
    m_rulesPanel = panel;
    panel->setFixedWidth(380);
    QVBoxLayout* column = nullptr;
    QHBoxLayout* header = startPanel(panel, &column, tr("Regole"));
    auto* add = new QToolButton(panel);
    add->setObjectName(QStringLiteral("addRule"));
    add->setText(tr("Aggiungi regola"));
    add->setPopupMode(QToolButton::InstantPopup);
    auto* kinds = new QMenu(add);
    // Choosing a kind only changes the model; the card for the new rule is made in rebuildCards().
    for (RenameRule::Kind kind : RenameRule::allKinds())
        kinds->addAction(RenameRule::title(kind), this, [this, kind] { m_model->addRule(kind); });
    add->setMenu(kinds);
    header->addWidget(add);

    auto* scroll = new QScrollArea(panel);
    scroll->setObjectName(QStringLiteral("rulesScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    m_cardColumn = new QVBoxLayout(content);
    m_cardColumn->setContentsMargins(12, 12, 12, 12);
    m_cardColumn->setSpacing(10);
    m_noRules = new QLabel(tr("Nessuna regola: aggiungine una."), content);
    m_noRules->setObjectName(QStringLiteral("noRules"));
    m_noRules->setContentsMargins(30, 30, 30, 30);
    m_noRules->setAlignment(Qt::AlignCenter);
    TextTones::follow(m_noRules, TextTone::secondary);
    // This label and the stretch after it stay at the end of the column: rebuildCards() inserts
    // the cards from index 0, ahead of both, and the stretch pushes them to the top.
    m_cardColumn->addWidget(m_noRules);
    m_cardColumn->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
    return panel;
}

QWidget* MultiRenameView::previewPanel()
{
    auto* panel = new QWidget(this);
    QVBoxLayout* column = nullptr;
    QHBoxLayout* header = startPanel(panel, &column, tr("Anteprima"));
    auto* orderLabel = new QLabel(tr("Ordine"), panel);
    header->addWidget(orderLabel);
    m_order = new QComboBox(panel);
    m_order->setObjectName(QStringLiteral("order"));
    m_order->setToolTip(tr("L'ordine conta per il contatore"));
    // Each entry carries its order as data, so entries are found by value and their position in
    // the box doesn't matter.
    for (MultiRenameModel::Order order : MultiRenameModel::allOrders())
        m_order->addItem(MultiRenameModel::title(order), int(order));
    m_order->setCurrentIndex(m_order->findData(int(m_model->order())));
    orderLabel->setBuddy(m_order);
    // `activated` reports only choices made by the user, unlike currentIndexChanged, which would
    // also answer the updates coming from the model.
    connect(m_order, &QComboBox::activated, this,
        [this](int index) { m_model->setOrder(MultiRenameModel::Order(m_order->itemData(index).toInt())); });
    header->addWidget(m_order);

    auto* rows = new RenamePreviewModel(m_model, this);
    m_preview = new QListView(panel);
    m_preview->setObjectName(QStringLiteral("preview"));
    m_preview->setModel(rows);
    m_preview->setItemDelegate(new RenamePreviewDelegate(rows, m_preview));
    // Same-height rows: the list never measures thousands of them one by one.
    m_preview->setUniformItemSizes(true);
    m_preview->setSelectionMode(QAbstractItemView::NoSelection);
    m_preview->setFocusPolicy(Qt::NoFocus);
    m_preview->setFrameShape(QFrame::NoFrame);
    m_preview->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    column->addWidget(m_preview, 1);
    return panel;
}

QWidget* MultiRenameView::footer()
{
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 12, 12, 12);
    auto* presets = new QToolButton(bar);
    presets->setObjectName(QStringLiteral("presets"));
    presets->setText(tr("Preset"));
    presets->setPopupMode(QToolButton::InstantPopup);
    m_presetMenu = new QMenu(presets);
    presets->setMenu(m_presetMenu);
    row->addWidget(presets);
    m_presetsButton = presets;
    row->addStretch(1);
    m_progress = new QProgressBar(bar);
    m_progress->setObjectName(QStringLiteral("renameProgress"));
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->setMaximumWidth(160);
    m_progress->setVisible(false);
    row->addWidget(m_progress);
    m_summary = new QLabel(bar);
    m_summary->setObjectName(QStringLiteral("summary"));
    m_summary->setFont(TextStyles::font(TextStyle::Callout));
    row->addWidget(m_summary);
    auto* cancel = new QPushButton(tr("Annulla"), bar);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    // In a dialog a focused push button normally becomes the default one; without this, Return
    // would cancel while the focus is on this button.
    cancel->setAutoDefault(false);
    // reject() is virtual, so the click reaches the override below, which stops a running batch
    // instead of closing.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(cancel);
    m_renameButton = new QPushButton(bar);
    m_renameButton->setObjectName(QStringLiteral("renameButton"));
    m_renameButton->setDefault(true);
    connect(m_renameButton, &QPushButton::clicked, this, &MultiRenameView::rename);
    row->addWidget(m_renameButton);
    return bar;
}

// Brings the cards in line with the model's rules by the shortest way: if ids and order are
// unchanged, the cards only get new values; otherwise the column is laid out again, reusing the
// card of every rule that is still there.
void MultiRenameView::rebuildCards()
{
    const QList<RenameRule>& rules = m_model->rules();
    bool sameCards = m_cards.size() == rules.size();
    for (qsizetype i = 0; sameCards && i < rules.size(); ++i)
        sameCards = m_cards.at(i)->rule().id == rules.at(i).id;
    // The usual case while the user edits a rule: the edit goes to the model and comes back here.
    // Keeping the same widgets preserves the focus and the cursor in the field being typed in.
    if (sameCards) {
        for (qsizetype i = 0; i < rules.size(); ++i)
            m_cards.at(i)->setRule(rules.at(i));
        return;
    }
    // Rules added, removed, moved or loaded: the cards follow the list, each keeping its rule.
    QHash<QUuid, RuleCard*> kept;
    // The cards leave the layout but remain children of the content widget, so they stay alive
    // while `kept` holds them by rule id.
    for (RuleCard* card : std::as_const(m_cards)) {
        m_cardColumn->removeWidget(card);
        kept.insert(card->rule().id, card);
    }
    m_cards.clear();
    int at = 0;
    for (const RenameRule& rule : rules) {
        // take() also removes the entry, so what is left at the end belongs to rules that are
        // gone. Going from A, B, C to A, C reuses two cards at positions 0 and 1 and leaves B's
        // card for deletion.
        RuleCard* card = kept.take(rule.id);
        if (card) {
            card->setRule(rule);
        } else {
            card = new RuleCard(rule, dateFormats(), m_cardColumn->parentWidget());
            // The handlers hold the id and not the position, which would be wrong after the first
            // move or removal.
            const QUuid id = rule.id;
            connect(card, &RuleCard::edited, this, [this](const RenameRule& r) { m_model->setRule(r); });
            connect(card, &RuleCard::moveUp, this, [this, id] { m_model->move(id, -1); });
            connect(card, &RuleCard::moveDown, this, [this, id] { m_model->move(id, 1); });
            // Queued: the card goes away, so it must not be inside its own click any more.
            connect(
                card, &RuleCard::remove, this, [this, id] { m_model->remove(id); }, Qt::QueuedConnection);
        }
        card->setInvalid(m_model->invalidRules().contains(rule.id));
        m_cardColumn->insertWidget(at++, card);
        m_cards.append(card);
    }
    for (RuleCard* gone : std::as_const(kept))
        gone->deleteLater();
    m_noRules->setVisible(rules.isEmpty());
}

// Built anew whenever the presets change. Saving is offered even with no presets; the separator
// and the delete submenu need at least one.
void MultiRenameView::rebuildPresetMenu()
{
    m_presetMenu->clear();
    const QList<RenamePreset>& presets = m_model->presets();
    // Each action keeps its own copy of the preset, so it doesn't depend on the model's list
    // staying as it is.
    for (const RenamePreset& preset : presets)
        m_presetMenu->addAction(PlainText::menuTitle(preset.name), this, [this, preset] { m_model->load(preset); });
    if (!presets.isEmpty())
        m_presetMenu->addSeparator();
    m_presetMenu->addAction(tr("Salva le regole come preset…"), this, &MultiRenameView::askPresetName)
        ->setObjectName(QStringLiteral("savePresetItem"));
    if (!presets.isEmpty()) {
        QMenu* remove = m_presetMenu->addMenu(tr("Elimina preset"));
        remove->setObjectName(QStringLiteral("deletePresetMenu"));
        for (const RenamePreset& preset : presets)
            remove->addAction(PlainText::menuTitle(preset.name), this, [this, preset] { m_model->deletePreset(preset); });
    }
}

// The first condition that holds gives the text, so their order is the priority: a refusal hides
// all the rest, a running batch hides the preview, and an invalid rule is named before the
// problems of single files.
QString MultiRenameView::summary() const
{
    if (m_refusal)
        return *m_refusal;
    if (m_model->isApplying())
        return CountText::of(m_model->changedCount(), tr("Rinomino %1 elemento…"), tr("Rinomino %1 elementi…"));
    // During the first 300 ms the timer is active and this is skipped, so the line goes on showing
    // what the model's counts say.
    if (m_model->isPreviewing() && !m_slowPreview->isActive())
        return tr("Calcolo l'anteprima…");
    if (!m_model->invalidRules().isEmpty())
        return tr("Una regola non è valida");
    if (m_model->problemCount() > 0)
        return tr("%1 con problemi: sistemali per continuare").arg(m_model->problemCount());
    if (m_model->changedCount() == 0)
        return tr("Nessun nome cambia");
    // arg() fills the lowest marker still in the text, so the count must already be in place of %1
    // when the total is added: 3 changes among 10 files read "3 di 10 cambiano".
    return CountText::of(m_model->changedCount(), tr("%1 di %2 cambia"), tr("%1 di %2 cambiano")).arg(m_model->results().size());
}

// Derives everything it shows from the model, the refusal and the timer, so it can be called at
// any moment and any number of times.
void MultiRenameView::updateState()
{
    for (RuleCard* card : std::as_const(m_cards))
        card->setInvalid(m_model->invalidRules().contains(card->rule().id));
    m_summary->setText(summary());
    const bool slow = m_model->isPreviewing() && !m_slowPreview->isActive();
    const bool refused = m_refusal.has_value();
    // Follows the priorities of summary(): while the slow preview notice is up, old problems must
    // not paint it as an error, but a refusal still does.
    const bool trouble = refused || (!slow && (m_model->problemCount() > 0 || !m_model->invalidRules().isEmpty()));
    TextTones::follow(m_summary, trouble ? TextTone::negative : TextTone::secondary);
    m_renameButton->setText(CountText::of(m_model->changedCount(), tr("Rinomina %1 elemento"), tr("Rinomina %1 elementi")));
    // The model knows nothing of the refusal, which is the sheet's own, so both have to agree.
    m_renameButton->setEnabled(m_model->canApply() && !refused);
    // While the batch runs its rules stay as they are, and its progress shows.
    const bool applying = m_model->isApplying();
    m_rulesPanel->setEnabled(!applying);
    m_order->setEnabled(!applying);
    m_presetsButton->setEnabled(!applying);
    // Set just before the bar appears, since it may still hold the value of an earlier batch that
    // ended in an error and left the sheet open.
    if (applying && !m_progress->isVisible())
        m_progress->setValue(int(m_model->applyProgress() * 1000));
    m_progress->setVisible(applying);
}

void MultiRenameView::rename()
{
    if (!m_model->canApply() || m_refusal)
        return;
    // The end comes as `applied` (the sheet closes), an error alert (the sheet stays) or,
    // after "Annulla", `stopped`.
    m_model->apply();
}

// "Annulla", Escape and the window's close button all end here. While a batch runs this only asks
// it to stop; the sheet stays open until the model reports the end, and a second press just
// repeats the request.
void MultiRenameView::reject()
{
    if (m_model->isApplying()) {
        m_model->stopApplying();
        return;
    }
    QDialog::reject();
}

void MultiRenameView::askPresetName()
{
    // One prompt at a time: asking again while it is open does nothing.
    if (m_savePreset)
        return;
    const auto [dialog, name] = NamePrompt::make(this, QStringLiteral("savePresetDialog"), tr("Salva come preset"), QString(),
        QStringLiteral("presetName"), tr("Nome del preset"));
    // The name is read at the moment of acceptance; a cancelled prompt leaves the presets alone.
    connect(dialog, &QDialog::accepted, this, [this, name] { m_model->savePreset(name->text()); });
    m_savePreset = dialog;
    dialog->open();
}

void MultiRenameView::showError()
{
    // The signal also stands for a message being cleared, as the alert does when it closes; there
    // is nothing to show then.
    const std::optional<QString>& message = m_model->errorMessage();
    if (!message || m_errorAlert)
        return;
    auto* alert = new QMessageBox(QMessageBox::Warning, tr("Errore"), *message, QMessageBox::NoButton, this);
    alert->setObjectName(QStringLiteral("errorAlert"));
    PlainText::messageBox(*alert); // names of files and of their failures
    alert->addButton(tr("OK"), QMessageBox::RejectRole);
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    connect(alert, &QMessageBox::finished, this, [this] { m_model->setErrorMessage(std::nullopt); });
    m_errorAlert = alert;
    alert->open();
}

void MultiRenameView::install()
{
    // The palette offers every saved preset for the selection.
    QuickOpenSources::shared().renamePresets = [] {
        // Read from the store at every call, so presets saved or deleted in the meantime are taken
        // into account.
        QStringList names;
        for (const RenamePreset& preset : RenamePresetStore::load())
            names.append(preset.name);
        return names;
    };
    ContentView::registerSheet(ContentView::Sheet::rename, [](QWidget* window, WorkspaceModel* workspace) -> QDialog* {
        // The sheet takes its files and preset from the workspace's request; without one there is
        // nothing to rename and no dialog is made.
        const auto& request = workspace->renameRequest();
        if (!request)
            return nullptr;
        // Guarded, because the callback runs when the batch ends and the workspace may have been
        // closed by then.
        QPointer<WorkspaceModel> target(workspace);
        return new MultiRenameView(
            request->urls, request->presetName,
            [target](const QList<QUrl>& urls) {
                if (target)
                    target->activePane()->setSelection(QSet<QUrl>(urls.cbegin(), urls.cend()));
            },
            window);
    });
    MenuCommands::Hooks& hooks = MenuCommands::hooks();
    hooks.canUndoRename = [] { return MultiRenameHistory::shared().canUndo(); };
    // The undo renames as many items as the batch did: it runs off the GUI thread, and what
    // it has to say reaches the active pane of the window it was asked in once it ends.
    hooks.undoRename = []() -> std::optional<QString> {
        QPointer<WorkspaceModel> target(MenuCommands::shared().target());
        MultiRenameHistory::shared().undoInBackground([target](const MultiRenameHistory::Outcome& outcome) {
            // Stays empty when the undo succeeded, and then nothing is shown. An error goes before
            // the items left over, and names what couldn't be put back if there is any. The
            // two-argument arg() fills both markers in one pass, so a "%2" inside a file name is
            // left as it is.
            std::optional<QString> said;
            if (outcome.error)
                said = outcome.error->leftBehind().isEmpty()
                    ? outcome.error->message()
                    : tr("%1 Non è stato possibile rimettere a posto: %2")
                          .arg(outcome.error->message(), outcome.error->leftBehindText());
            else if (!outcome.left.isEmpty())
                said = MultiRenameHistory::leftText(outcome.left);
            if (said && target)
                target->activePane()->setErrorMessage(tr("Impossibile annullare: %1").arg(*said));
        });
        // The undo has only just been started, so there is no error to return yet; a later one
        // goes to the pane through the callback above.
        return std::nullopt;
    };
    // The undo command depends on canUndo(), so the menu is checked again each time the last batch
    // changes.
    QObject::connect(
        &MultiRenameHistory::shared(), &MultiRenameHistory::lastChanged, &MenuCommands::shared(), &MenuCommands::updateEnabled);
}
