/*
 * Builds the palette's sheet and ties its text field, result list and model together. Typed text
 * goes to the model, whose signals rebuild the rows and move the highlight, so the selection lives
 * in the model and the list widget only mirrors it. The keyboard focus stays in the field, and its
 * key presses are filtered here to move, run or close. Running an entry copies its action, accepts
 * the sheet and leaves the call to a timer.
 */
#include "QuickOpenView.h"

#include "QuickOpenCatalog.h"
#include "QuickOpenRowDelegate.h"

#include "core/compare/DiffPair.h"
#include "core/files/FileBrowserModel.h"
#include "core/files/IsFolder.h"
#include "core/files/TagPalette.h"
#include "core/workspace/TabState.h"
#include "core/workspace/WorkspaceModel.h"
#include "views/base/ShellIcons.h"
#include "views/base/TextStyle.h"
#include "views/shell/MenuCommands.h"
#include "views/shell/WindowRouter.h"

#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace
{
// Holds a row's index in the model's results. It must stay clear of the roles of
// QuickOpenRowDelegate, which start at Qt::UserRole + 10 on the same items.
constexpr int kItemRole = Qt::UserRole + 1;

// The symbols of commands that some icon themes lack (Adwaita among them), with the one
// that stands in: the toolbar's own where the toolbar has the command.
QString standIn(const QString& symbol)
{
    static const QHash<QString, QString> standIns {
        { QStringLiteral("view-list-details"), QStringLiteral("view-list") },
        { QStringLiteral("view-list-tree"), QStringLiteral("view-paged") },
        { QStringLiteral("view-right-pane"), QStringLiteral("sidebar-show-right") },
        { QStringLiteral("view-hidden"), QStringLiteral("view-reveal") },
        { QStringLiteral("document-preview"), QStringLiteral("document-print-preview") },
        { QStringLiteral("edit-rename"), QStringLiteral("document-edit") },
        { QStringLiteral("edit-select-none"), QStringLiteral("edit-clear") },
        { QStringLiteral("edit-select-invert"), QStringLiteral("edit-select-all") },
        { QStringLiteral("vcs-branch"), QStringLiteral("go-jump") },
    };
    return standIns.value(symbol);
}

QIcon iconOf(const QuickOpenItem::Icon& icon)
{
    // There is no default case, so a compiler can warn when a new Kind is not handled; such a
    // value ends at the empty icon below.
    switch (icon.kind) {
    case QuickOpenItem::Icon::Kind::symbol:
        return ShellIcons::named(icon.symbol, standIn(icon.symbol));
    case QuickOpenItem::Icon::Kind::file:
        // As the file lists show it.
        return ShellIcons::file(icon.file, isFolder(icon.file));
    case QuickOpenItem::Icon::Kind::image:
        return icon.image;
    case QuickOpenItem::Icon::Kind::color: {
        // A new pixmap has undefined contents and is cleared first. The circle runs from 0.5 to
        // 13.5, which leaves its smoothed edge half a pixel on each side of the 14.
        QPixmap dot(14, 14);
        dot.fill(Qt::transparent);
        QPainter painter(&dot);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(TagPalette::color(icon.color));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QRectF(0.5, 0.5, 13, 13));
        return QIcon(dot);
    }
    }
    return {};
}

// The active pane of a workspace right now.
FileBrowserModel* activePane(WorkspaceModel* workspace)
{
    // Null when the workspace is gone or has no current tab; the callers test for it.
    TabState* tab = workspace ? workspace->currentTab() : nullptr;
    return tab ? tab->activeModel() : nullptr;
}
} // namespace

QuickOpenView::QuickOpenView(WorkspaceModel* workspace, QWidget* parent)
    : QDialog(parent)
    , m_workspace(workspace)
    , m_model(new QuickOpenModel(this))
{
    setObjectName(QStringLiteral("quickOpenSheet"));
    setWindowTitle(tr("Apertura rapida"));
    resize(580, 440);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(14, 14, 14, 14);
    bar->setSpacing(8);
    auto* glass = new QLabel(this);
    glass->setPixmap(ShellIcons::named(QStringLiteral("system-search")).pixmap(18, 18));
    bar->addWidget(glass);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("quickOpenQuery"));
    m_field->setFrame(false);
    m_field->setFont(TextStyles::font(TextStyle::Title3));
    m_field->setPlaceholderText(tr("Cerca cartelle, preferiti, comandi, app…"));
    // The sheet sees the field's keys before the field does, which is how the arrows reach the
    // model while the user goes on typing.
    m_field->installEventFilter(this);
    bar->addWidget(m_field, 1);
    column->addLayout(bar);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("quickOpenResults"));
    m_list->setFrameShape(QFrame::NoFrame);
    // A click on a row must not take the focus from the field: later keys would then go to the
    // list and miss the event filter.
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setIconSize(QSize(22, 22));
    // Rows of one or two lines: a row with a subtitle is higher.
    m_list->setItemDelegate(new QuickOpenRowDelegate(m_list));
    // The list and the empty label have the same stretch; showResults() shows one of them at a
    // time, and that one fills the space.
    column->addWidget(m_list, 1);
    m_empty = new QLabel(this);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setForegroundRole(QPalette::PlaceholderText);
    m_empty->setContentsMargins(30, 30, 30, 30);
    column->addWidget(m_empty, 1);

    auto* hints = new QHBoxLayout;
    hints->setContentsMargins(14, 6, 14, 6);
    hints->setSpacing(14);
    for (const QString& text : { tr("↑↓ scegli"), tr("↩ esegui"), tr("esc chiudi") }) {
        auto* label = new QLabel(text, this);
        label->setFont(TextStyles::font(TextStyle::Caption));
        label->setForegroundRole(QPalette::PlaceholderText);
        hints->addWidget(label);
    }
    hints->addStretch(1);
    column->addLayout(hints);

    connect(m_field, &QLineEdit::textChanged, m_model, &QuickOpenModel::setQuery);
    connect(m_model, &QuickOpenModel::resultsChanged, this, &QuickOpenView::showResults);
    connect(m_model, &QuickOpenModel::selectedChanged, this, &QuickOpenView::showSelection);
    // The index was stored when the row was made, so it is checked against the results as they are
    // now before at() is called.
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* row) {
        const int index = row->data(kItemRole).toInt();
        if (index >= 0 && index < m_model->results().size())
            run(m_model->results().at(index));
    });

    // Both hooks act on the window when the entry runs, never on this sheet.
    QPointer<WorkspaceModel> space(workspace);
    // An empty set is handed on as nullopt, not as a set without elements.
    const QuickOpenCatalog::ShowInfo showInfo = [space](const QSet<QUrl>& urls) {
        FileBrowserModel* pane = activePane(space);
        if (!pane)
            return;
        const OpenWindowAction open = [](const QString& id, const QVariant& value) { WindowRouter::shared().open(id, value); };
        pane->showInfo(open, urls.isEmpty() ? std::nullopt : std::optional<QSet<QUrl>>(urls));
    };
    // A preferred tool is used first, provided that a launch hook is set. If its launch fails, the
    // error goes to the active pane and the diff window is not tried instead. Without a tool or
    // hook the "diff" scene opens, and if that is not registered nothing happens. tr() is static,
    // so the lambda needs no pointer to the sheet.
    const QuickOpenCatalog::Compare compare = [space](const QUrl& left, const QUrl& right) {
        if (const auto tool = MenuCommands::preferredDiffTool(); tool && MenuCommands::hooks().launchDiffTool) {
            if (const auto error = MenuCommands::hooks().launchDiffTool(tool->id, left, right)) {
                if (FileBrowserModel* pane = activePane(space))
                    pane->setErrorMessage(tr("Impossibile aprire %1: %2").arg(tool->name, *error));
            }
            return;
        }
        if (WindowRouter::shared().hasScene(QStringLiteral("diff")))
            WindowRouter::shared().open(QStringLiteral("diff"), QVariant::fromValue(DiffPair { left, right }));
    };
    // Loaded after the signals are connected, so that changes reported while loading already reach
    // the list.
    m_model->load(QuickOpenCatalog::build(workspace, showInfo, compare));
    m_field->setFocus();
}

void QuickOpenView::showResults()
{
    // The rows are rebuilt in the order of the results, so row i is result i. showSelection()
    // relies on this when it uses the model's selected index as a row number.
    m_list->clear();
    const QList<QuickOpenItem>& results = m_model->results();
    for (int i = 0; i < results.size(); ++i) {
        const QuickOpenItem& item = results.at(i);
        // Title, the subtitle under it (its end kept when cut), the kind at the side.
        auto* row = new QListWidgetItem(iconOf(item.icon), item.title, m_list);
        const QString category = quickOpenCategoryTitle(item.category);
        // Without a subtitle the role stays unset; the delegate reads that as an empty string and
        // makes the row one line high.
        if (item.subtitle)
            row->setData(QuickOpenRowDelegate::SubtitleRole, *item.subtitle);
        row->setData(QuickOpenRowDelegate::CategoryRole, category);
        row->setData(kItemRole, i);
        // The delegate paints the subtitle and category from roles of its own; this standard role
        // makes them available to screen readers.
        row->setData(Qt::AccessibleDescriptionRole, item.subtitle ? *item.subtitle + QStringLiteral(" · ") + category : category);
    }
    const bool empty = results.isEmpty();
    m_list->setVisible(!empty);
    m_empty->setVisible(empty);
    // A query of blanks alone counts as nothing typed.
    m_empty->setText(m_model->query().trimmed().isEmpty() ? tr("Scrivi per cercare.") : tr("Nessun risultato."));
    // Clearing the list dropped its current row, so the highlight is set again.
    showSelection();
}

void QuickOpenView::showSelection()
{
    // item() returns null for an index out of range, so with no valid selection the list is left
    // as it is.
    if (QListWidgetItem* row = m_list->item(m_model->selected())) {
        m_list->setCurrentItem(row);
        m_list->scrollToItem(row);
    }
}

bool QuickOpenView::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true ends the key's handling here. Return is swallowed even when there is no
    // current entry, so neither the field nor the dialog acts on it; other keys go on to the field
    // as usual.
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (const auto current = m_model->current())
                run(*current);
            return true;
        case Qt::Key_Escape:
            reject();
            return true;
        case Qt::Key_Down:
            m_model->move(+1);
            return true;
        case Qt::Key_Up:
            m_model->move(-1);
            return true;
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void QuickOpenView::run(const QuickOpenItem& item)
{
    // Copied before accept(): the item may be a reference into the model's results, and the sheet
    // may be gone by the time the timer fires.
    const auto action = item.run;
    accept();
    // The entry holds weak references to what it acts on; the timer outlives the sheet.
    QTimer::singleShot(300, qApp, [action] {
        if (action)
            action();
    });
}
