/*
 * Shows the comparison of two files in one window and switches between a waiting page, a message,
 * two pictures and a table of paired lines. FileDiffModel does the comparing; when it signals new
 * content, showContent picks the page, and for text it goes on to rebuildRows. That method fills
 * m_rows, which the table model reads through a pointer, and m_hunks, the row numbers that step
 * jumps between. Both must therefore be refreshed together whenever the rows change. The external
 * tools are reached from two menus filled by the same method.
 */
#include "views/compare/FileDiffView.h"

#include "core/base/ByteCountFormatter.h"
#include "core/base/CountText.h"
#include "core/compare/ExternalDiffTool.h"
#include "views/base/PlainText.h"
#include "views/base/ShellIcons.h"
#include "views/base/TextStyle.h"
#include "views/base/TextTone.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{
QColor tint(const QColor& colour, double alpha)
{
    QColor c = colour;
    c.setAlphaF(float(alpha));
    return c;
}

const QColor kGreen(52, 199, 89);
const QColor kRed(255, 59, 48);
const QColor kOrange(255, 149, 0);
const QColor kGray(142, 142, 147);

// The tint a row of `kind` takes on its `left` or right side; none for a row alike on both.
std::optional<QColor> rowTint(DiffRowKind kind, bool left)
{
    // A removed line exists on the left only, so the left half turns red and the empty right half
    // a faint gray; an added line is the mirror image. Gap rows also fall to the default, as data
    // colours them itself.
    switch (kind) {
    case DiffRowKind::changed:
        return tint(kOrange, 0.2);
    case DiffRowKind::removed:
        return left ? tint(kRed, 0.2) : tint(kGray, 0.1);
    case DiffRowKind::added:
        return left ? tint(kGray, 0.1) : tint(kGreen, 0.2);
    default:
        return std::nullopt;
    }
}

// The colour a row is drawn on: its tint over the list's base.
QColor rowGround(const std::optional<QColor>& tinted)
{
    const QColor base = QPalette().color(QPalette::Active, QPalette::Base);
    if (!tinted)
        return base;
    // The alpha is passed to the blend as the weight, so the colour itself has to be opaque first.
    // The result stands for what the eye sees behind the text, which is what the contrast is
    // measured against.
    QColor opaque = *tinted;
    opaque.setAlpha(255);
    return TextStyles::blend(base, opaque, tinted->alphaF());
}

QFrame* divider(Qt::Orientation orientation)
{
    auto* line = new QFrame;
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// A path that loses its beginning, not the file's name, when the label is narrow.
class HeadElidedLabel final : public QLabel
{
public:
    // Keeps the whole path apart from the shown text and offers it as a tooltip. The label has no
    // text until its first resize, when the width to fit is known.
    explicit HeadElidedLabel(const QString& text)
        : m_full(text)
    {
        setToolTip(PlainText::toolTip(text));
        setMinimumWidth(40);
        setTextFormat(Qt::PlainText);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        // Cuts from m_full and not from the current text; otherwise a label once narrowed could
        // never show the lost part again when it widens.
        setText(fontMetrics().elidedText(m_full, Qt::ElideLeft, event->size().width()));
    }
    // A QLabel's own minimum grows with its text, which would stop the layout from shrinking the
    // label and so from eliding further. The fixed 40 pixels break that circle; only the height
    // comes from the base class.
    QSize minimumSizeHint() const override { return { 40, QLabel::minimumSizeHint().height() }; }

private:
    QString m_full;
};

// Stacks the side's title, the file name and its folder. File name and folder are set as plain
// text, so a name containing markup is shown literally. The box has no parent yet: the layout it
// is added to gives it one.
QWidget* fileLabel(const QUrl& url, const QString& title)
{
    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(10, 0, 10, 0);
    v->setSpacing(1);
    auto* caption = new QLabel(title);
    caption->setFont(TextStyles::font(TextStyle::Caption));
    caption->setForegroundRole(QPalette::PlaceholderText);
    auto* name = new QLabel(url.fileName());
    name->setTextFormat(Qt::PlainText);
    QFont semibold = name->font();
    semibold.setWeight(QFont::DemiBold);
    name->setFont(semibold);
    auto* folder = new HeadElidedLabel(QFileInfo(url.toLocalFile()).path());
    folder->setFont(TextStyles::font(TextStyle::Caption2));
    folder->setForegroundRole(QPalette::PlaceholderText);
    v->addWidget(caption);
    v->addWidget(name);
    v->addWidget(folder);
    return box;
}
} // namespace

// The rows of the text diff for the table: left number, left text, right number, right
// text; a gap row spans all four.
class DiffRowsModel final : public QAbstractTableModel
{
public:
    using QAbstractTableModel::QAbstractTableModel;
    // Only the pointer is kept, so the rows must outlive their use here. The reset makes the view
    // drop what it knew of the old rows, and it is needed even when the same address is passed
    // again with other contents.
    void setRows(const DiffRows* rows)
    {
        beginResetModel();
        m_rows = rows;
        endResetModel();
    }
    // Before the first setRows there are no rows, so the view has no cell to ask data about while
    // m_rows is null. A valid parent gives zero because a table has no children.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() || !m_rows ? 0 : int(m_rows->size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 4; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // The slot, not the row: a row's texts are decoded only for the two cells that show them.
        const DiffRows::Slot& row = m_rows->slot(index.row());
        const int column = index.column();
        const bool leftSide = column < 2;
        // Handled before the ordinary roles because a gap stands for a count of skipped lines, not
        // for a line. Its text sits in column 0 alone, the cell that rebuildRows stretches over
        // the whole row.
        if (row.kind == DiffRowKind::gap) {
            if (role == Qt::DisplayRole && column == 0)
                return CountText::of(row.gapCount, QCoreApplication::translate("FileDiffView", "··· %1 riga invariata ···"),
                    QCoreApplication::translate("FileDiffView", "··· %1 righe invariate ···"));
            if (role == Qt::TextAlignmentRole)
                return int(Qt::AlignCenter);
            if (role == Qt::BackgroundRole)
                return QPalette().color(QPalette::Button);
            if (role == Qt::FontRole)
                return TextStyles::font(TextStyle::Caption);
            if (role == Qt::ForegroundRole)
                return QPalette().color(QPalette::PlaceholderText);
            return {};
        }
        switch (role) {
        case Qt::DisplayRole:
            // Line numbers are stored from 0 and shown from 1, so a stored 0 reads "1". A negative
            // number means this side has no line in the row, and the cell stays empty.
            if (column == 0)
                return row.left >= 0 ? QString::number(row.left + 1) : QString();
            if (column == 2)
                return row.right >= 0 ? QString::number(row.right + 1) : QString();
            return m_rows->text(index.row(), leftSide).value_or(QStringLiteral(" "));
        case Qt::TextAlignmentRole:
            // Columns 0 and 2 hold numbers and lean right, towards their text; 1 and 3 hold the
            // text and lean left.
            return int((column % 2 == 0 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        case Qt::FontRole:
            // The numbers as large as the lines: smaller, their short texts drawn in the
            // secondary tone are too faint in some monospace fonts.
            return TextStyles::monospaced(TextStyle::Callout);
        case Qt::ForegroundRole: {
            // Made readable on the row as it is drawn, its tint included: the numbers in the
            // secondary tone, the text in the palette's, deepened where a tint needs it.
            const QColor ground = rowGround(rowTint(row.kind, leftSide));
            const QColor text = QPalette().color(QPalette::Active, QPalette::Text);
            if (column % 2 == 0)
                return TextTones::colour(TextTone::secondary, text, ground);
            return TextTones::readable(text, ground, TextTones::captionContrast);
        }
        case Qt::BackgroundRole:
            // A row alike on both sides returns no background, so the view paints its own base,
            // the same colour rowGround assumes when it is given no tint.
            if (const std::optional<QColor> tinted = rowTint(row.kind, leftSide))
                return *tinted;
            return {};
        default:
            return {};
        }
    }

private:
    const DiffRows* m_rows = nullptr;
};

// Two pictures side by side with the verdict of their bytes.
class ImageCompare final : public QWidget
{
public:
    ImageCompare()
    {
        auto* v = new QVBoxLayout(this);
        v->setContentsMargins(0, 8, 0, 0);
        v->setSpacing(8);
        m_verdict = new QLabel;
        m_verdict->setAlignment(Qt::AlignCenter);
        v->addWidget(m_verdict);
        auto* h = new QHBoxLayout;
        h->setSpacing(0);
        // Panel is defined further down, which is fine here: member function bodies are compiled
        // as if the class were already complete.
        m_left = new Panel;
        m_right = new Panel;
        h->addWidget(m_left, 1);
        h->addWidget(divider(Qt::Vertical));
        h->addWidget(m_right, 1);
        v->addLayout(h, 1);
    }
    void set(const QImage& left, const QImage& right, bool identical)
    {
        m_verdict->setText(identical ? tr("Le due immagini sono identiche (stessi byte).") : tr("Le due immagini sono diverse."));
        // A later call replaces the tone, so the verdict can go from one colour to the other when
        // the content changes.
        TextTones::follow(m_verdict, identical ? TextTone::positive : TextTone::warning);
        m_left->set(left);
        m_right->set(right);
    }

private:
    class Panel final : public QWidget
    {
    public:
        Panel()
        {
            // A plain child widget does not paint its background role unless this is on. It also
            // means that a panel without a picture still shows the base colour.
            setAutoFillBackground(true);
            setBackgroundRole(QPalette::Base);
            auto* v = new QVBoxLayout(this);
            v->setContentsMargins(0, 0, 0, 8);
            // The stretch pushes the size caption to the bottom edge and leaves the room above it
            // to paintEvent.
            v->addStretch(1);
            m_size = new QLabel;
            m_size->setAlignment(Qt::AlignCenter);
            m_size->setFont(TextStyles::font(TextStyle::Caption));
            m_size->setForegroundRole(QPalette::PlaceholderText);
            v->addWidget(m_size);
        }
        void set(const QImage& image)
        {
            m_image = image;
            m_size->setText(QCoreApplication::translate("FileDiffView", "%1 × %2 pixel").arg(image.width()).arg(image.height()));
            update();
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            if (m_image.isNull())
                return;
            // Leaves 12 pixels around the picture, and at the bottom also the caption's height and
            // its 8 pixel margin: with a caption 16 high the lower inset is 36.
            const QRect area = rect().adjusted(12, 12, -12, -12 - m_size->height() - 8);
            // Fits the picture whole, enlarging small ones too: in an area of 300 × 300, both 600
            // × 300 and 100 × 50 become 300 × 150. The next line centres the result.
            const QSize fitted = m_image.size().scaled(area.size(), Qt::KeepAspectRatio);
            const QRect target(area.center() - QPoint(fitted.width() / 2, fitted.height() / 2), fitted);
            QPainter painter(this);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(target, m_image);
        }

    private:
        QImage m_image;
        QLabel* m_size;
    };

    QLabel* m_verdict;
    Panel* m_left;
    Panel* m_right;
};

// Builds the four pages once and keeps them in the stack; later changes only fill them and switch.
// Widgets created without a parent are adopted when their layout or the stack takes them in.
FileDiffView::FileDiffView(const QUrl& left, const QUrl& right, QWidget* parent)
    : QWidget(parent)
    , m_model(new FileDiffModel(left, right, this))
{
    setWindowTitle(tr("Confronto: %1 – %2").arg(left.fileName(), right.fileName()));
    setMinimumSize(860, 520);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* header = new QWidget;
    auto* hv = new QVBoxLayout(header);
    hv->setContentsMargins(12, 12, 12, 12);
    hv->setSpacing(8);
    auto* files = new QHBoxLayout;
    files->setSpacing(0);
    files->addWidget(fileLabel(left, tr("Sinistra")), 1);
    auto* mid = divider(Qt::Vertical);
    mid->setFixedHeight(30);
    files->addWidget(mid);
    files->addWidget(fileLabel(right, tr("Destra")), 1);
    hv->addLayout(files);

    m_textBar = new QWidget;
    auto* bar = new QHBoxLayout(m_textBar);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(14);
    // Each count in its signal colour, made readable on the window as its look changes.
    m_counts = new QWidget;
    auto* counts = new QHBoxLayout(m_counts);
    counts->setContentsMargins(0, 0, 0, 0);
    counts->setSpacing(10);
    // Makes one label of the counts row, in the order of the calls below. The "identical" label
    // shares the row with the three counts, and showContent shows either the one or the others.
    const auto count = [this, counts](TextTone tone) {
        auto* label = new QLabel(m_counts);
        label->setFont(TextStyles::font(TextStyle::Callout));
        label->setTextFormat(Qt::PlainText);
        TextTones::follow(label, tone);
        counts->addWidget(label);
        return label;
    };
    m_identical = count(TextTone::positive);
    m_added = count(TextTone::positive);
    m_removed = count(TextTone::negative);
    m_changed = count(TextTone::warning);
    bar->addWidget(m_counts);
    bar->addStretch(1);
    m_ignore = new QCheckBox(tr("Ignora gli spazi"));
    m_only = new QCheckBox(tr("Solo differenze"));
    bar->addWidget(m_ignore);
    bar->addWidget(m_only);
    auto* up = new QToolButton;
    up->setIcon(ShellIcons::named(QStringLiteral("go-up")));
    up->setToolTip(tr("Differenza precedente"));
    up->setObjectName(QStringLiteral("previousDifference"));
    auto* down = new QToolButton;
    down->setIcon(ShellIcons::named(QStringLiteral("go-down")));
    down->setToolTip(tr("Differenza successiva"));
    down->setObjectName(QStringLiteral("nextDifference"));
    bar->addWidget(up);
    bar->addWidget(down);
    auto* tools = new QToolButton;
    tools->setText(tr("Strumento esterno"));
    tools->setPopupMode(QToolButton::InstantPopup);
    tools->setObjectName(QStringLiteral("externalTools"));
    auto* toolMenu = new QMenu(tools);
    // Filled at each opening and not once here, so the entries come from a new call for the
    // installed tools.
    connect(toolMenu, &QMenu::aboutToShow, this, [this, toolMenu] { fillToolMenu(toolMenu); });
    tools->setMenu(toolMenu);
    bar->addWidget(tools);
    hv->addWidget(m_textBar);
    m_notice = new QLabel;
    m_notice->setWordWrap(true);
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setFont(TextStyles::font(TextStyle::Caption));
    // Hidden until there is something to say: a tool that failed to start or an approximate
    // pairing, which share this one label.
    m_notice->hide();
    hv->addWidget(m_notice);
    root->addWidget(header);
    root->addWidget(divider(Qt::Horizontal));

    m_stack = new QStackedWidget;
    m_loading = new QWidget;
    {
        auto* v = new QVBoxLayout(m_loading);
        v->addStretch(1);
        auto* busy = new QProgressBar;
        // An empty range makes the bar show endless activity, since no progress is known.
        busy->setRange(0, 0);
        busy->setMaximumWidth(200);
        v->addWidget(busy, 0, Qt::AlignHCenter);
        v->addWidget(new QLabel(tr("Confronto in corso…")), 0, Qt::AlignHCenter);
        v->addStretch(1);
    }
    m_message = new QWidget;
    {
        auto* v = new QVBoxLayout(m_message);
        v->setContentsMargins(40, 40, 40, 40);
        v->setSpacing(8);
        v->addStretch(1);
        m_messageTitle = new QLabel;
        m_messageTitle->setFont(TextStyles::font(TextStyle::Title3));
        m_messageTitle->setAlignment(Qt::AlignCenter);
        m_messageDetail = new QLabel;
        m_messageDetail->setTextFormat(Qt::PlainText);
        m_messageDetail->setWordWrap(true);
        m_messageDetail->setAlignment(Qt::AlignCenter);
        m_messageDetail->setForegroundRole(QPalette::PlaceholderText);
        // The message page needs its own tool button because the text bar, which holds the other
        // one, is hidden for anything but text.
        auto* open = new QToolButton;
        open->setText(tr("Apri con uno strumento esterno"));
        open->setPopupMode(QToolButton::InstantPopup);
        open->setObjectName(QStringLiteral("openWithTool"));
        auto* openMenu = new QMenu(open);
        connect(openMenu, &QMenu::aboutToShow, this, [this, openMenu] { fillToolMenu(openMenu); });
        open->setMenu(openMenu);
        v->addWidget(m_messageTitle);
        v->addWidget(m_messageDetail);
        v->addWidget(open, 0, Qt::AlignHCenter);
        v->addStretch(1);
    }
    m_images = new ImageCompare;
    m_table = new QTableView;
    m_rowsModel = new DiffRowsModel(m_table);
    m_table->setModel(m_rowsModel);
    m_table->setShowGrid(false);
    m_table->horizontalHeader()->hide();
    m_table->verticalHeader()->hide();
    // One line per row at a fixed height keeps files of many thousand lines instant.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Measured with the same font that the model returns for the lines; change one without the
    // other and lines are clipped or spaced too far. A font 17 pixels high gives rows of 19.
    m_table->verticalHeader()->setDefaultSectionSize(QFontMetrics(TextStyles::monospaced(TextStyle::Callout)).height() + 2);
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    m_table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Fixed);
    // The two text columns share what the number columns leave, so both sides stay equally wide.
    // The 44 set below is only a starting width, which rebuildRows replaces.
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    m_table->setColumnWidth(0, 44);
    m_table->setColumnWidth(2, 44);
    m_table->setWordWrap(false);
    m_table->setTextElideMode(Qt::ElideRight);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_stack->addWidget(m_loading);
    m_stack->addWidget(m_message);
    m_stack->addWidget(m_images);
    m_stack->addWidget(m_table);
    root->addWidget(m_stack, 1);

    connect(m_ignore, &QCheckBox::toggled, m_model, &FileDiffModel::setIgnoreWhitespace);
    connect(m_only, &QCheckBox::toggled, m_model, &FileDiffModel::setOnlyDifferences);
    // The same differences now sit at other row numbers, so the position is forgotten: from -1 a
    // step down lands on the first one. The result itself is not compared again, only its rows are
    // rebuilt.
    connect(m_model, &FileDiffModel::onlyDifferencesChanged, this, [this] {
        m_currentHunk = -1;
        rebuildRows();
    });
    connect(up, &QToolButton::clicked, this, [this] { step(-1); });
    connect(down, &QToolButton::clicked, this, [this] { step(+1); });
    connect(m_model, &FileDiffModel::contentChanged, this, &FileDiffView::showContent);
    // Called once by hand to show the state the model is already in; the connection just above
    // takes care of later changes.
    showContent();
}

void FileDiffView::fillToolMenu(QMenu* menu)
{
    // Deletes the entries this menu owns from the last opening, and their connections with them;
    // without it the list would grow each time.
    menu->clear();
    const QList<ExternalDiffTool> tools = ExternalDiffTool::installed();
    if (tools.isEmpty()) {
        menu->addAction(tr("Nessuno strumento trovato"))->setEnabled(false);
        return;
    }
    for (const ExternalDiffTool& tool : tools) {
        // The tool is captured by value because the list it comes from ends with this method, long
        // before the entry is clicked. The files are read from the model at the click.
        connect(menu->addAction(PlainText::menuTitle(tool.name)), &QAction::triggered, this, [this, tool] {
            // A tool that cannot start says so here, as everywhere else a compare starts.
            if (const auto error = tool.launch(m_model->left(), m_model->right())) {
                m_notice->setText(tr("Impossibile aprire %1: %2").arg(tool.name, *error));
                TextTones::follow(m_notice, TextTone::negative);
                m_notice->show();
                // Marks the notice as a tool's error, so that showContent does not hide it when a
                // result that is not approximate arrives.
                m_noticeIsApproximate = false;
            }
        });
    }
}

// Reads the model's present content and shows the page for its kind. Every kind but text returns
// inside the switch; what follows it deals with line results only.
void FileDiffView::showContent()
{
    const FileDiffModel::Content& c = m_model->content();
    m_textBar->setVisible(c.kind == FileDiffModel::Content::text);
    switch (c.kind) {
    case FileDiffModel::Content::loading:
        m_stack->setCurrentWidget(m_loading);
        return;
    case FileDiffModel::Content::failed:
        m_messageTitle->setText(tr("Impossibile confrontare"));
        m_messageDetail->setText(c.message);
        m_stack->setCurrentWidget(m_message);
        return;
    case FileDiffModel::Content::binary:
        m_messageTitle->setText(c.identical ? tr("I due file sono identici.") : tr("I due file sono diversi."));
        m_messageDetail->setText(tr("File non di testo: %1 contro %2. Per vedere le differenze usa uno strumento esterno.")
                                     .arg(ByteCountFormatter::file(c.leftSize), ByteCountFormatter::file(c.rightSize)));
        m_stack->setCurrentWidget(m_message);
        return;
    case FileDiffModel::Content::image:
        m_images->set(c.leftImage, c.rightImage, c.identical);
        m_stack->setCurrentWidget(m_images);
        return;
    case FileDiffModel::Content::text:
        break;
    }
    const FileDiffResult& r = c.result;
    // Derived from the line counts and not from the content's own identical flag, so it speaks of
    // the lines as they were compared, not of the bytes.
    const bool identical = r.added == 0 && r.removed == 0 && r.changed == 0;
    m_identical->setText(QStringLiteral("✔ ") + tr("Il contenuto è identico"));
    m_added->setText(tr("+%1").arg(r.added));
    m_removed->setText(tr("−%1").arg(r.removed));
    m_changed->setText(tr("~%1").arg(r.changed));
    m_identical->setVisible(identical);
    for (QLabel* label : { m_added, m_removed, m_changed })
        label->setVisible(!identical);
    m_counts->setToolTip(identical ? QString() : tr("Righe aggiunte, righe tolte, righe modificate"));
    if (r.approximate) {
        m_notice->setText(
            tr("I file sono molto diversi: le righe sono appaiate in modo approssimato, non con il minimo di modifiche."));
        // Takes off the red a tool's error may have left on the shared label, so this text follows
        // the palette.
        TextTones::follow(m_notice, std::nullopt);
        m_notice->show();
        m_noticeIsApproximate = true;
    } else if (m_noticeIsApproximate) {
        m_notice->hide();
        m_noticeIsApproximate = false;
    }
    m_stack->setCurrentWidget(m_table);
    rebuildRows();
}

// Derives from the result everything the table shows: the rows, the starts of the differences, the
// number width and the spans. Other kinds of content have no rows, so a toggle that arrives then
// changes nothing here.
void FileDiffView::rebuildRows()
{
    const FileDiffModel::Content& c = m_model->content();
    if (c.kind != FileDiffModel::Content::text)
        return;
    m_rows = m_model->onlyDifferences() ? FileDiffEngine::collapse(c.result.rows, 3) : c.result.rows;
    // Taken from m_rows after any collapsing, not from the full result: step uses these numbers
    // directly as table rows.
    m_hunks = FileDiffEngine::hunkStarts(m_rows);
    m_rowsModel->setRows(&m_rows);
    // The number columns as wide as the largest number: each side's numbers rise along the
    // rows, so the last row that has one holds that side's largest.
    int largest = 1, left = -1, right = -1;
    // Walks up until both sides have a number. If the last row has only right 1249 and the one
    // above has left 1179, two steps suffice and the largest shown number is 1250. A side with no
    // lines stays at -1 and adds 0 to the maximum.
    for (qsizetype i = m_rows.size() - 1; i >= 0 && (left < 0 || right < 0); --i) {
        left = left < 0 ? m_rows.slot(i).left : left;
        right = right < 0 ? m_rows.slot(i).right : right;
    }
    largest = std::max({ largest, left + 1, right + 1 });
    const QFontMetrics digits(TextStyles::monospaced(TextStyle::Callout));
    // With digits 7 pixels wide, "1250" needs 28 + 16 = 44, the minimum, and "123456" needs 58.
    // Both columns take the same width, so the two halves stay symmetrical.
    const int numberWidth = std::max(44, digits.horizontalAdvance(QString::number(largest)) + 16);
    m_table->setColumnWidth(0, numberWidth);
    m_table->setColumnWidth(2, numberWidth);
    // Spans belong to the view and are tied to row numbers, so those of the previous rows must go
    // before the new gaps get theirs.
    m_table->clearSpans();
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows.kind(i) == DiffRowKind::gap)
            m_table->setSpan(i, 0, 1, 4);
}

// Moves to the previous or next difference and centres it. The check for an empty list is also
// what keeps the clamp valid, since its upper bound would otherwise be -1, below the lower one.
void FileDiffView::step(int delta)
{
    if (m_model->content().kind != FileDiffModel::Content::text || m_hunks.isEmpty())
        return;
    // Stops at the ends without wrapping: with five differences, a step down from 4 stays at 4 and
    // returns below. From the initial -1 either direction gives 0, the first difference.
    const int next = std::clamp(m_currentHunk + delta, 0, int(m_hunks.size()) - 1);
    if (next == m_currentHunk)
        return;
    m_currentHunk = next;
    m_table->scrollTo(m_rowsModel->index(m_hunks[next], 1), QAbstractItemView::PositionAtCenter);
}
