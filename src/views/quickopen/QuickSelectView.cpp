/*
 * Applies a pattern selection to a pane while the sheet is open. The selection found at opening is
 * kept as a base, and each edit or change of mode computes a new result from that base, the
 * visible items, the query and the mode. The result is set on the pane, whose selectionChanged
 * signal in turn refreshes the count shown here. Accepting leaves the pane as it is, while
 * rejecting writes the base back.
 */
#include "QuickSelectView.h"

#include "core/base/CountText.h"
#include "core/quickopen/QuickSelectMatcher.h"
#include "views/base/TextStyle.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

// A null model is accepted: the base is then empty, edits do nothing and the status reports no
// selection.
QuickSelectView::QuickSelectView(FileBrowserModel* model, QuickSelectMode mode, QWidget* parent)
    : QDialog(parent)
    , m_model(model)
    , m_mode(mode)
    , m_base(model ? model->selection() : QSet<QUrl>())
{
    setObjectName(QStringLiteral("quickSelectSheet"));
    setWindowTitle(tr("Selezione rapida"));
    setFixedWidth(520);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(12);

    auto* title = new QLabel(tr("Selezione rapida"), this);
    title->setFont(TextStyles::font(TextStyle::Headline));
    column->addWidget(title);

    // A segmented choice of the three modes.
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    m_modes = new QButtonGroup(this);
    m_modes->setExclusive(true);
    for (QuickSelectMode m : { QuickSelectMode::replace, QuickSelectMode::add, QuickSelectMode::exclude }) {
        auto* button = new QPushButton(quickSelectModeTitle(m), this);
        button->setCheckable(true);
        button->setChecked(m == mode);
        // Push buttons in a dialog are auto-default unless told otherwise; Return on a focused
        // segment would then press it instead of "Fine".
        button->setAutoDefault(false);
        // The mode's integer value is the button's id, so idClicked and setMode() convert between
        // the two with a plain cast.
        m_modes->addButton(button, int(m));
        segments->addWidget(button);
    }
    segments->addStretch(1);
    // idClicked comes from clicks only, so the setChecked() in setMode() does not call back into
    // it.
    connect(m_modes, &QButtonGroup::idClicked, this, [this](int id) { setMode(QuickSelectMode(id)); });
    column->addLayout(segments);

    m_query = new QLineEdit(this);
    m_query->setObjectName(QStringLiteral("quickSelectQuery"));
    m_query->setPlaceholderText(tr("Nome, .estensione, *.jolly, #tag"));
    connect(m_query, &QLineEdit::textChanged, this, &QuickSelectView::apply);
    connect(m_query, &QLineEdit::returnPressed, this, &QDialog::accept);
    column->addWidget(m_query);

    auto* hint = new QLabel(tr("Esempi:  fattura   ·   .jpg   ·   *.pdf   ·   foto_0?   ·   #rosso   ·   jpg, png"), this);
    hint->setTextFormat(Qt::PlainText);
    hint->setFont(TextStyles::font(TextStyle::Caption));
    hint->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(hint);

    auto* row = new QHBoxLayout;
    m_status = new QLabel(this);
    m_status->setFont(TextStyles::font(TextStyle::Callout));
    m_status->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(m_status);
    row->addStretch(1);
    auto* cancel = new QPushButton(tr("Annulla"), this);
    cancel->setAutoDefault(false);
    // Leads to the override below, as Escape and closing the window do, so each of them restores
    // the selection.
    connect(cancel, &QPushButton::clicked, this, &QuickSelectView::reject);
    row->addWidget(cancel);
    auto* done = new QPushButton(tr("Fine"), this);
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(done);
    column->addLayout(row);

    if (model)
        connect(model, &FileBrowserModel::selectionChanged, this, &QuickSelectView::updateStatus);
    updateStatus();
    m_query->setFocus();
}

void QuickSelectView::setMode(QuickSelectMode mode)
{
    m_mode = mode;
    if (QAbstractButton* button = m_modes->button(int(mode)))
        button->setChecked(true);
    apply();
}

void QuickSelectView::apply()
{
    // The pane may have gone with its tab while the sheet was open.
    if (!m_model)
        return;
    // Starting from m_base and not from the pane's present selection keeps the matches of an
    // earlier, shorter query from piling up during typing.
    m_model->setSelection(QuickSelectMatcher::result(m_model->visibleItems(), m_query->text(), m_mode, m_base));
}

void QuickSelectView::updateStatus()
{
    // Counts the pane's whole selection, including what was selected before the sheet opened or
    // changed in the pane since.
    const qsizetype count = m_model ? m_model->selection().size() : 0;
    m_status->setText(
        count == 0 ? tr("Nessun elemento selezionato") : CountText::of(count, tr("%1 selezionato"), tr("%1 selezionati")));
}

void QuickSelectView::reject()
{
    if (m_model)
        m_model->setSelection(m_base);
    QDialog::reject();
}
