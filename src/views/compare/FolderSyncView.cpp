/*
 * Shows the dialog that compares two folders and lets the user choose which differences to
 * synchronise. FolderSyncModel holds all the state: the widgets pass user choices to it, and its
 * changed signal leads back to refresh(), which redraws everything from the model. SyncRowsModel
 * keeps a copy of the visible entries for the table and asks FolderSyncModel for each entry's
 * action and exclusion whenever a cell is read. RowDelegate then paints the indent, tint and
 * fading from the roles that the rows model supplies. The widgets are built and filled before any
 * signal is connected, and the first refresh() comes last.
 */
#include "views/compare/FolderSyncView.h"

#include "core/base/ByteCountFormatter.h"
#include "core/compare/FolderSyncModel.h"
#include "core/files/Formatters.h"
#include "views/base/PlainText.h"
#include "views/base/ShellIcons.h"
#include "views/base/TextStyle.h"
#include "views/base/TextTone.h"
#include "views/compare/CompareWiring.h"
#include "views/folderviews/BreadcrumbPath.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{
// A free function has no class translation context of its own, so the texts made by sideText are
// looked up explicitly under the dialog's context.
QString tr(const char* text)
{
    return QCoreApplication::translate("FolderSyncView", text);
}

const QColor kGreen(52, 199, 89);
const QColor kRed(255, 59, 48);
const QColor kOrange(255, 149, 0);

// The colour is taken by value, so the shared constants above stay opaque and only the returned
// copy is translucent.
QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(float(alpha));
    return c;
}

QFrame* divider()
{
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// The text of one side's cell: the size, with the modification date on a second line when it is
// known. A missing side gives a lone dash; a side without a size reads "cartella" for a directory
// and a dash for anything else.
QString sideText(const std::optional<SyncSide>& side, bool isDirectory)
{
    if (!side)
        return QStringLiteral("—");
    QString text = side->size ? ByteCountFormatter::file(*side->size) : (isDirectory ? tr("cartella") : QStringLiteral("—"));
    if (side->modified)
        text += QLatin1Char('\n') + Formatters::date(*side->modified);
    return text;
}

// The values are the table's section numbers, so their order is the order on screen. columnTotal
// must stay last, because the column count is taken from it.
enum Column { check, name, leftSide, action, rightSide, columnTotal };

// The depth of an entry, and whether its row is drawn faded (left out of the sync).
constexpr int DepthRole = Qt::UserRole;
constexpr int FadedRole = Qt::UserRole + 1;
constexpr double kFadedOpacity = 0.5; // still 3:1 and more, as drawn

// Every cell of a left-out row is drawn faded, its tint, box and symbols too; the name
// is indented by its depth, 16 points per level, under a tint that spans the whole cell.
class RowDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Opacity is set on the painter rather than on the colours, so it covers whatever the base
    // class draws as well, and save/restore keeps it from leaking into the next cell. Only the
    // name cell is shifted: an entry at depth 2 starts 32 pixels further right, while its tint is
    // filled over the unshifted rectangle so that the coloured band has no gap at the left.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->save();
        if (index.data(FadedRole).toBool())
            painter->setOpacity(kFadedOpacity);
        QStyleOptionViewItem shifted = option;
        if (index.column() == name) {
            shifted.rect.adjust(16 * index.data(DepthRole).toInt(), 0, 0, 0);
            // A row without an action has no tint: an empty colour would paint black.
            const QColor tint = index.data(Qt::BackgroundRole).value<QColor>();
            if (tint.isValid())
                painter->fillRect(option.rect, tint);
        }
        QStyledItemDelegate::paint(painter, shifted, index);
        painter->restore();
    }
};
} // namespace

// The visible entries as rows; rebuilt when the model changes.
class SyncRowsModel final : public QAbstractTableModel
{
public:
    explicit SyncRowsModel(FolderSyncModel* model, QObject* parent)
        : QAbstractTableModel(parent)
        , m_model(model)
    {
    }
    // The entries are replaced as a whole between the two reset calls, so the view drops its old
    // indexes and no cell is read against a half-changed list. Indexes from before a reload must
    // not be kept.
    void reload()
    {
        beginResetModel();
        m_entries = m_model->visibleEntries();
        endResetModel();
    }
    const QList<SyncEntry>& entries() const { return m_entries; }
    // The table is flat: a valid parent is one of its own cells, which has no children.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_entries.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : columnCount_; }
    // Only a row that has something to do gets a box that can be clicked. This condition has to
    // match the one for Qt::CheckStateRole in data(), or a box would be drawn that does not react,
    // or the other way round.
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        Qt::ItemFlags f = Qt::ItemIsEnabled;
        if (index.column() == check && m_model->action(m_entries[index.row()]) != SyncAction::none)
            f |= Qt::ItemIsUserCheckable;
        return f;
    }
    // The new value is ignored, since a click on the box can only mean flipping the entry's
    // exclusion in the model. No dataChanged is emitted here: the rows are renewed when
    // FolderSyncModel::changed reaches refresh(), which calls reload().
    bool setData(const QModelIndex& index, const QVariant&, int role) override
    {
        if (role != Qt::CheckStateRole || index.column() != check)
            return false;
        m_model->toggle(m_entries[index.row()]);
        return true;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal)
            return {};
        if (role == Qt::TextAlignmentRole)
            return int((section == leftSide || section == rightSide ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        if (role != Qt::DisplayRole)
            return {};
        switch (section) {
        case name:
            return tr("Nome");
        case leftSide:
            return tr("Sinistra");
        case rightSide:
            return tr("Destra");
        default:
            return QString();
        }
    }
    // Nothing about the action is stored with the row: it is worked out by the model on every
    // call, so a change of mode needs no edit of the entries. Exclusion is looked up by rawId, not
    // by the displayed name. An excluded entry still has to report its action, because the
    // unchecked box and the faded look both depend on it being other than none.
    QVariant data(const QModelIndex& index, int role) const override
    {
        const SyncEntry& e = m_entries[index.row()];
        const SyncAction a = m_model->action(e);
        const bool excluded = m_model->excluded().contains(e.rawId);
        switch (role) {
        case Qt::CheckStateRole:
            if (index.column() == check && a != SyncAction::none)
                return excluded ? Qt::Unchecked : Qt::Checked;
            return {};
        case Qt::DisplayRole:
            switch (index.column()) {
            case name:
                return e.name;
            case leftSide:
                return sideText(e.left, e.isDirectory);
            case rightSide:
                return sideText(e.right, e.isDirectory);
            case action:
                // This test must come before the next one, which an identical entry would also
                // pass and so get the dash instead of the equals sign.
                if (a == SyncAction::none && e.status == SyncStatus::identical)
                    return QStringLiteral("=");
                // The dash marks a difference that the current mode leaves alone. Folder rows and
                // type mismatches get no text, as the first have nothing to report and the second
                // show a warning icon.
                if (a == SyncAction::none && e.status != SyncStatus::folder && e.status != SyncStatus::typeMismatch)
                    return QStringLiteral("–");
                return {};
            default:
                return {};
            }
        case Qt::DecorationRole:
            if (index.column() == name)
                return ShellIcons::named(e.isDirectory ? QStringLiteral("folder") : QStringLiteral("text-x-generic"));
            if (index.column() == action) {
                switch (a) {
                case SyncAction::copyRight:
                    return ShellIcons::named(QStringLiteral("go-next"));
                case SyncAction::copyLeft:
                    return ShellIcons::named(QStringLiteral("go-previous"));
                case SyncAction::deleteRight:
                case SyncAction::deleteLeft:
                    return ShellIcons::named(QStringLiteral("user-trash"));
                // An entry without an action may still need attention, so a type mismatch or a
                // read error gets the warning icon. Other entries leave the switch and have no
                // icon.
                case SyncAction::none:
                    if (e.status == SyncStatus::typeMismatch || !e.error.isEmpty())
                        return ShellIcons::named(QStringLiteral("dialog-warning"));
                }
            }
            return {};
        case Qt::ToolTipRole:
            if (index.column() == action) {
                switch (a) {
                case SyncAction::copyRight:
                    return tr("Copia a destra");
                case SyncAction::copyLeft:
                    return tr("Copia a sinistra");
                case SyncAction::deleteRight:
                    return tr("Toglie a destra (nel Cestino)");
                case SyncAction::deleteLeft:
                    return tr("Toglie a sinistra (nel Cestino)");
                case SyncAction::none:
                    // The most specific reason is given first: a read error, then a type mismatch,
                    // then the general remark that this mode does nothing. Identical entries and
                    // folders without an error have no tooltip.
                    if (!e.error.isEmpty())
                        return PlainText::toolTip((e.status == SyncStatus::folder ? tr("Impossibile leggere la cartella: %1")
                                                                                  : tr("Impossibile leggere il file: %1"))
                                                      .arg(e.error));
                    if (e.status == SyncStatus::typeMismatch)
                        return tr("Da una parte è un file, dall'altra una cartella: va risolto a mano");
                    if (e.status != SyncStatus::folder && e.status != SyncStatus::identical)
                        return tr("Nessuna azione in questa modalità");
                }
            }
            return {};
        case Qt::FontRole:
            if (index.column() == name && e.status == SyncStatus::folder) {
                QFont f = TextStyles::font(TextStyle::Callout);
                f.setWeight(QFont::DemiBold);
                return f;
            }
            return TextStyles::font(
                index.column() == leftSide || index.column() == rightSide ? TextStyle::Caption2 : TextStyle::Callout);
        case Qt::TextAlignmentRole:
            if (index.column() == leftSide || index.column() == rightSide)
                return int(Qt::AlignRight | Qt::AlignVCenter);
            if (index.column() == action)
                return int(Qt::AlignCenter);
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        case Qt::ForegroundRole:
            if (index.column() == action && e.status == SyncStatus::typeMismatch)
                return kOrange;
            return {};
        case Qt::BackgroundRole:
            // The tint tells copies from removals, whichever side they touch. Rows without an
            // action return an empty variant, which the delegate reads as an invalid colour and
            // does not paint.
            if (a == SyncAction::copyRight || a == SyncAction::copyLeft)
                return withAlpha(kGreen, 0.07);
            if (a == SyncAction::deleteRight || a == SyncAction::deleteLeft)
                return withAlpha(kRed, 0.07);
            return {};
        case DepthRole:
            return e.depth;
        case FadedRole:
            // An entry can remain in the excluded set while the current mode gives it no action.
            // It has no box then, so it is not faded either.
            return excluded && a != SyncAction::none;
        default:
            return {};
        }
    }

private:
    static constexpr int columnCount_ = columnTotal;
    FolderSyncModel* m_model;
    QList<SyncEntry> m_entries;
};

FolderSyncView::FolderSyncView(const QUrl& left, const QUrl& right, QWidget* parent)
    : QDialog(parent)
    , m_model(new FolderSyncModel(left, right, this))
{
    setWindowTitle(tr("Sincronizza cartelle"));
    setMinimumSize(820, 520);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Builds a caption with a path label under it. The path label is handed back through the
    // reference, which is how m_leftLabel and m_rightLabel get their values; refresh() fills in
    // the text later.
    auto folderLabel = [](const QString& title, QLabel*& path) {
        auto* box = new QWidget;
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(2);
        auto* caption = new QLabel(title);
        caption->setFont(TextStyles::font(TextStyle::Caption));
        caption->setForegroundRole(QPalette::PlaceholderText);
        path = new QLabel;
        path->setTextFormat(Qt::PlainText);
        // An explicit minimum takes the place of the one that the label derives from its text, so
        // a long path is cut off instead of forcing the whole dialog wider.
        path->setMinimumWidth(60);
        v->addWidget(caption);
        v->addWidget(path);
        return box;
    };
    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 12, 12, 12);
    header->setSpacing(12);
    header->addWidget(folderLabel(tr("Sinistra"), m_leftLabel), 1);
    auto* swap = new QToolButton;
    swap->setObjectName(QStringLiteral("swapFolders"));
    swap->setIcon(ShellIcons::named(QStringLiteral("object-flip-horizontal"), QStringLiteral("view-refresh")));
    swap->setToolTip(tr("Scambia sinistra e destra"));
    header->addWidget(swap);
    header->addWidget(folderLabel(tr("Destra"), m_rightLabel), 1);
    root->addLayout(header);
    root->addWidget(divider());

    auto* options = new QHBoxLayout;
    options->setContentsMargins(12, 8, 12, 8);
    options->setSpacing(16);
    options->addWidget(new QLabel(tr("Modalità")));
    m_mode = new QComboBox;
    m_mode->setMaximumWidth(360);
    // The position in the combo box is the position in SyncModes::all(), and the handler below
    // relies on that to turn an index back into a mode. Items must therefore not be sorted or
    // filtered here alone.
    for (SyncMode mode : SyncModes::all())
        m_mode->addItem(SyncModes::title(mode));
    options->addWidget(m_mode);
    m_showIdentical = new QCheckBox(tr("Mostra identici"));
    m_content = new QCheckBox(tr("Confronta il contenuto"));
    m_content->setToolTip(tr("Più lento: legge i file di uguale dimensione per vedere se coincidono"));
    m_hidden = new QCheckBox(tr("Includi nascosti"));
    options->addWidget(m_showIdentical);
    options->addWidget(m_content);
    options->addWidget(m_hidden);
    options->addStretch(1);
    m_busy = new QProgressBar;
    // An equal minimum and maximum turn the bar into a moving busy indicator without a percentage.
    m_busy->setRange(0, 0);
    m_busy->setMaximumWidth(60);
    m_busy->setTextVisible(false);
    options->addWidget(m_busy);
    root->addLayout(options);
    root->addWidget(divider());

    m_rows = new SyncRowsModel(m_model, this);
    m_list = new QTableView;
    // The model has to be set before the column widths and the per-column resize mode below, since
    // the header has no sections until then.
    m_list->setModel(m_rows);
    m_list->setShowGrid(false);
    m_list->verticalHeader()->hide();
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setWordWrap(false);
    m_list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Each row is tall enough for two lines, as the side cells put the date under the size. With a
    // font height of 17 a row takes 2 * 17 + 2 = 36 pixels.
    m_list->verticalHeader()->setDefaultSectionSize(2 * QFontMetrics(TextStyles::font(TextStyle::Callout)).height() + 2);
    // A view does not take ownership of its delegate, so the list is also made its parent.
    m_list->setItemDelegate(new RowDelegate(m_list));
    auto* head = m_list->horizontalHeader();
    head->setFont(TextStyles::font(TextStyle::Caption));
    head->setSectionResizeMode(QHeaderView::Fixed);
    // The call without a section number applies to all columns, so the exception for the name
    // column has to follow it. The name then takes the width that the four fixed columns leave.
    head->setSectionResizeMode(name, QHeaderView::Stretch);
    m_list->setColumnWidth(check, 26);
    m_list->setColumnWidth(leftSide, 150);
    m_list->setColumnWidth(action, 34);
    m_list->setColumnWidth(rightSide, 150);
    m_placeholder = new QLabel;
    m_placeholder->setTextFormat(Qt::PlainText); // the model's messages name files and errors
    m_placeholder->setAlignment(Qt::AlignCenter);
    m_placeholder->setForegroundRole(QPalette::PlaceholderText);
    m_placeholder->setContentsMargins(40, 40, 40, 40);
    m_placeholder->setWordWrap(true);
    m_stack = new QStackedWidget;
    m_stack->addWidget(m_list);
    m_stack->addWidget(m_placeholder);
    root->addWidget(m_stack, 1);
    root->addWidget(divider());

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(12, 12, 12, 12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_summary = new QLabel;
    m_summary->setFont(TextStyles::font(TextStyle::Callout));
    m_note = new QLabel;
    m_note->setTextFormat(Qt::PlainText);
    m_note->setFont(TextStyles::font(TextStyle::Caption));
    m_note->setWordWrap(true);
    texts->addWidget(m_summary);
    texts->addWidget(m_note);
    footer->addLayout(texts, 1);
    auto* cancel = new QPushButton(tr("Annulla"));
    m_sync = new QPushButton(tr("Sincronizza"));
    m_sync->setDefault(true);
    // Push buttons in a dialog become the default one while they have the focus. Turning that off
    // here keeps Enter bound to the sync button even when the focus is on "Annulla".
    cancel->setAutoDefault(false);
    footer->addWidget(cancel);
    footer->addWidget(m_sync);
    root->addLayout(footer);

    // The connections come after the combo box is filled, because adding the first item changes
    // the current index and would already call setMode. The model is thus not told of the widgets'
    // first state: its own defaults have to be the first mode and three options switched off.
    connect(swap, &QToolButton::clicked, m_model, &FolderSyncModel::swap);
    connect(m_mode, &QComboBox::currentIndexChanged, this, [this](int i) { m_model->setMode(SyncModes::all().value(i)); });
    connect(m_showIdentical, &QCheckBox::toggled, m_model, &FolderSyncModel::setShowIdentical);
    connect(m_content, &QCheckBox::toggled, m_model, &FolderSyncModel::setCompareContent);
    connect(m_hidden, &QCheckBox::toggled, m_model, &FolderSyncModel::setIncludeHidden);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_sync, &QPushButton::clicked, this, [this] {
        // The callback may run after the dialog is gone, so it holds a guarded pointer rather than
        // this.
        QPointer<FolderSyncView> self(this);
        m_model->execute([self](bool started) {
            // Removals that failed keep the sheet open with their count (the activity log
            // has their names) while the folders are compared again; any other sync
            // closes it, whatever the comparison had to say.
            if (self && started && !self->m_model->syncProblems())
                self->accept();
        });
    });
    connect(m_model, &FolderSyncModel::changed, this, &FolderSyncView::refresh);
    refresh();
}

// Redraws the whole dialog from the model after every change, with no memory of what was shown
// before. Each widget touched here must therefore be set in both branches of a condition, or it
// would keep the text or tone of an earlier state.
void FolderSyncView::refresh()
{
    const FolderSyncModel& m = *m_model;
    // A server folder shows where it is (the path field's text, never a password), not a
    // blank: the refusal below names that side.
    const QString left = BreadcrumbPath::fieldText(m.left());
    const QString right = BreadcrumbPath::fieldText(m.right());
    m_leftLabel->setText(left);
    m_rightLabel->setText(right);
    m_leftLabel->setToolTip(PlainText::toolTip(left));
    m_rightLabel->setToolTip(PlainText::toolTip(right));
    m_busy->setVisible(m.isAnalyzing());
    // The rows have to be reloaded first, as the choice between list and placeholder depends on
    // the new entries.
    m_rows->reload();
    const bool empty = m_rows->entries().isEmpty();
    // While the analysis runs, an empty result means only that nothing is known yet. The empty
    // list stays on screen with the busy bar, and the placeholder waits until the comparison has
    // ended.
    if (empty && !m.isAnalyzing()) {
        const auto refusal = CompareWiring::syncRefusal(m.left(), m.right());
        // A refused pair of folders goes before the model's own message, and "Le cartelle sono
        // identiche." is left for the case where neither has anything to say.
        m_placeholder->setText(refusal ? *refusal : m.message().value_or(tr("Le cartelle sono identiche.")));
        // What went wrong reads as a problem (in a red readable on the sheet), never as the
        // calm of identical folders.
        const bool problem = !refusal && m.message();
        TextTones::follow(m_placeholder, problem ? std::optional(TextTone::negative) : std::nullopt);
        m_placeholder->setForegroundRole(problem ? QPalette::WindowText : QPalette::PlaceholderText);
        m_stack->setCurrentWidget(m_placeholder);
    } else {
        m_stack->setCurrentWidget(m_list);
    }
    int copies = 0;
    int removals = 0;
    // The counts come from the plan, not from the visible rows. Whatever is not a copy counts as a
    // removal, so plan() must hold no entry without an action. Two copies to the right, one to the
    // left and one deletion read as 3 to copy and 1 to remove.
    const auto plan = m.plan();
    for (const auto& item : plan) {
        if (item.action == SyncAction::copyRight || item.action == SyncAction::copyLeft)
            ++copies;
        else
            ++removals;
    }
    m_summary->setText(tr("%1 da copiare, %2 da togliere").arg(copies).arg(removals));
    // With rows on screen the placeholder is hidden, so the model's message goes under the summary
    // instead. It takes the place of the remark about the Trash.
    if (m.message() && !empty) {
        m_note->setText(*m.message());
        TextTones::follow(m_note, TextTone::negative);
    } else {
        m_note->setText(removals > 0 ? tr("I file tolti vanno nel Cestino. I file sostituiti vanno nel Cestino.")
                : copies > 0         ? tr("I file sostituiti vanno nel Cestino.")
                                     : QString());
        TextTones::follow(m_note, TextTone::secondary);
    }
    // An empty note is hidden so that it leaves no blank line under the summary.
    m_note->setVisible(!m_note->text().isEmpty());
    if (m.isApplying())
        m_sync->setText(tr("Sincronizzo…"));
    else
        m_sync->setText(tr("Sincronizza"));
    // Starting needs a plan with at least one item and a model at rest: the plan could still
    // change during an analysis, and a second click during a sync would start another one.
    m_sync->setEnabled(!plan.isEmpty() && !m.isAnalyzing() && !m.isApplying());
}
