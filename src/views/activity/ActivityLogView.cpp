/*
 * Shows the activity log as a filtered list whose long rows can be opened and cut again. A change
 * in the search field, the check box or the log ends in ActivityLogView::refresh(), which has the
 * model run filter() over the log's entries and then sets the count, the button and the
 * placeholder. The delegate reads rows through the model's roles, and sizeHint(), paint() and
 * toggleRow() all call its layout(), so that they agree on line breaks, height and what is cut.
 * Which rows are open is kept in the model by entry id and outlives a refilter.
 */
#include "views/activity/ActivityLogView.h"

#include "views/base/StatusSymbols.h"
#include "views/base/TextStyle.h"
#include "views/base/TextTone.h"

#include "core/activity/ActivityLog.h"
#include "core/base/QueryFolding.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextLayout>
#include <QVBoxLayout>

#include <limits>

namespace
{
constexpr int kRowInset = 2; // above and below each row
constexpr int kSideMargin = 8; // left and right of each row
constexpr int kSymbolWidth = 18; // the frame of the outcome symbol
constexpr int kSpacing = 10; // between the parts of a row
constexpr int kLineGap = 2; // between title and detail, date and duration
constexpr int kTitleLines = 2;
constexpr int kDetailLines = 3;
// The duration and "Mostra tutto" under the date, as large as the date: a text as short as
// "3 s" is too faint any smaller.
constexpr TextStyle kDurationStyle = TextStyle::Caption;

// The row's own background, the alternate one too.
QColor groundOf(const QStyleOptionViewItem& option)
{
    // The Active group is read whatever the state of the window, as secondary() and the link
    // colour do, so that contrast is worked out between colours of one group.
    return option.palette.color(
        QPalette::Active, option.features & QStyleOptionViewItem::Alternate ? QPalette::AlternateBase : QPalette::Base);
}

// The colour of the captions of a row (detail, date, duration): readable on the row.
QColor secondary(const QStyleOptionViewItem& option)
{
    return TextTones::colour(TextTone::secondary, option.palette.color(QPalette::Active, QPalette::Text), groundOf(option));
}

void drawSymbol(QPainter* p, const QRect& frame, ActivityEntry::Outcome outcome, const QStyleOptionViewItem& option)
{
    using StatusSymbols::Symbol;
    // Whatever is neither ok nor failed gets the cancelled symbol, and so would a value added to
    // the enum until it has a case here.
    const Symbol symbol = outcome == ActivityEntry::Outcome::ok ? Symbol::check
        : outcome == ActivityEntry::Outcome::failed             ? Symbol::warning
                                                                : Symbol::cancelled;
    StatusSymbols::draw(p, frame, symbol, option.palette, groundOf(option));
}
} // namespace

// ---------------------------------------------------------------------------------

ActivityLogListModel::ActivityLogListModel(ActivityLog& log, QObject* parent)
    : QAbstractListModel(parent)
    , m_log(log)
{
    // No reset is announced, since no view can be attached yet. With the empty query and the flag
    // off, every entry passes.
    m_shown = ActivityLogView::filter(m_log.entries(), m_query, m_onlyProblems);
}

int ActivityLogListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_shown.size());
}

QVariant ActivityLogListModel::data(const QModelIndex& index, int role) const
{
    // An index kept from before a refilter may point past the end of a list that has become
    // shorter; it gets an empty value.
    if (!index.isValid() || index.row() >= m_shown.size())
        return {};
    const ActivityEntry& e = m_shown.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return e.title;
    case Qt::AccessibleTextRole:
        // The whole text, also for a row that is painted cut.
        return e.detail ? e.title + QLatin1Char(' ') + *e.detail : e.title;
    case DetailRole:
        // An invalid value means that there is no detail, which differs from an empty one:
        // layout() keeps room for a detail line whenever the value is valid.
        return e.detail ? QVariant(*e.detail) : QVariant();
    case OutcomeRole:
        // Passed as a plain int, which paint() casts back to the enum.
        return int(e.outcome);
    case DateTextRole:
        return ActivityLogView::dateText(e.date);
    case DurationTextRole:
        return ActivityLogView::durationText(e.duration);
    case IdRole:
        return e.id;
    case ExpandedRole:
        return m_expanded.contains(e.id);
    default:
        return {};
    }
}

void ActivityLogListModel::setExpanded(const QModelIndex& index, bool expanded)
{
    if (!index.isValid() || index.row() >= m_shown.size())
        return;
    // The id and not the row number is remembered, because a refilter moves rows. An entry that
    // the filter hides stays in the set and comes back as it was left.
    const QUuid id = m_shown.at(index.row()).id;
    // Asking for the state the row already has sends no signal.
    if (expanded == m_expanded.contains(id))
        return;
    if (expanded)
        m_expanded.insert(id);
    else
        m_expanded.remove(id);
    emit dataChanged(index, index, { ExpandedRole });
}

void ActivityLogListModel::setFilter(const QString& query, bool onlyProblems)
{
    m_query = query;
    m_onlyProblems = onlyProblems;
    refresh();
}

void ActivityLogListModel::refresh()
{
    // The list is replaced as a whole between the two reset calls, so the view drops its current
    // index and reads every row again. Callers must not keep an index across this.
    beginResetModel();
    m_shown = ActivityLogView::filter(m_log.entries(), m_query, m_onlyProblems);
    endResetModel();
}

// ---------------------------------------------------------------------------------

ActivityLogDelegate::ActivityLogDelegate(QListView* view)
    : QStyledItemDelegate(view)
    , m_view(view)
{
}

// Lays out the whole text first and only then takes the first lines, because it has to know
// whether more follow. With five lines and a limit of three, lines one and two are kept as broken,
// and the third is rebuilt from its start to the end of the text and elided.
QStringList ActivityLogDelegate::lines(const QString& text, const QFont& font, int width, int maxLines, bool* cut)
{
    QStringList out;
    if (cut)
        *cut = false;
    if (text.isEmpty() || maxLines <= 0)
        return out;
    width = qMax(width, 1);
    QString flowing = text;
    // QTextLayout breaks a line at the Unicode separator and not at a newline. One character
    // replaces one, so positions stay the same.
    flowing.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(flowing, font);
    QTextOption option;
    // A long path or name without blanks is broken inside the word instead of running past the
    // width.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<QPair<int, int>> spans;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width must be set before the line is asked for its start and length, since this is
        // what decides how much text it takes.
        line.setLineWidth(width);
        spans.append({ line.textStart(), line.textLength() });
    }
    layout.endLayout();
    const QFontMetrics metrics(font);
    for (int i = 0; i < spans.size() && i < maxLines; ++i) {
        QString piece = flowing.mid(spans[i].first, spans[i].second);
        // Only the last permitted line is elided, and only if more lines follow. A row shown whole
        // passes the largest int as its limit and never gets here.
        if (i == maxLines - 1 && spans.size() > maxLines) {
            if (cut)
                *cut = true;
            // Cut here: the rest of the text runs into an ellipsis on the last line.
            piece = flowing.mid(spans[i].first);
            // The rest of the text may hold hard breaks, which would split what has to be a single
            // line.
            piece.replace(QChar::LineSeparator, QLatin1Char(' '));
            piece = metrics.elidedText(piece, Qt::ElideRight, width);
        }
        // A span includes the blanks and the separator at its end. An empty line between two
        // others becomes an empty string and still counts: "a", newline, newline, "b" gives three
        // lines.
        while (piece.endsWith(QChar::LineSeparator) || piece.endsWith(QLatin1Char(' ')))
            piece.chop(1);
        out.append(piece);
    }
    return out;
}

// Works out the trailing column first, then wraps the text in what remains, then takes the taller
// of the two as the height. From the option it reads only the font, so toggleRow() can call it
// with an option made by hand.
ActivityLogDelegate::Layout ActivityLogDelegate::layout(
    const QStyleOptionViewItem& option, const QModelIndex& index, int width) const
{
    Layout l;
    const QFont body = option.font;
    const QFont caption = TextStyles::font(TextStyle::Caption);
    const QFont durationFont = TextStyles::font(kDurationStyle);
    const QFontMetrics bodyMetrics(body), captionMetrics(caption), durationMetrics(durationFont);

    l.date = index.data(ActivityLogListModel::DateTextRole).toString();
    l.duration = index.data(ActivityLogListModel::DurationTextRole).toString();
    const QString showAll = ActivityLogView::tr("Mostra tutto");
    const QString showLess = ActivityLogView::tr("Mostra meno");
    // The same width whether or not the row is cut, so that whether it is cut does not
    // depend on itself.
    l.trailingWidth = qMax(captionMetrics.horizontalAdvance(l.date),
        qMax(durationMetrics.horizontalAdvance(showAll), durationMetrics.horizontalAdvance(showLess)));
    if (!l.duration.isEmpty())
        l.trailingWidth = qMax(l.trailingWidth, durationMetrics.horizontalAdvance(l.duration));

    l.textLeft = kSideMargin + kSymbolWidth + kSpacing;
    // For a row of 640 pixels and a trailing column of 120, the text starts at 8 + 18 + 10 = 36
    // and is 640 - 36 - 10 - 120 - 8 = 466 wide. A very narrow row still gets 40, even where that
    // does not fit beside the date.
    l.textWidth = qMax(40, width - l.textLeft - kSpacing - l.trailingWidth - kSideMargin);
    // A row shown whole has as many lines as its text takes.
    const bool expanded = index.data(ActivityLogListModel::ExpandedRole).toBool();
    const int titleLines = expanded ? std::numeric_limits<int>::max() : kTitleLines;
    const int detailLines = expanded ? std::numeric_limits<int>::max() : kDetailLines;
    bool titleCut = false;
    bool detailCut = false;
    l.title = lines(index.data(Qt::DisplayRole).toString(), body, l.textWidth, titleLines, &titleCut);
    const QVariant detail = index.data(ActivityLogListModel::DetailRole);
    if (detail.isValid())
        l.detail = lines(detail.toString(), caption, l.textWidth, detailLines, &detailCut);
    // An open row offers to be cut even if a wider window now fits all its text; otherwise there
    // would be no way back to the cut state.
    if (expanded)
        l.toggle = showLess;
    else if (titleCut || detailCut)
        l.toggle = showAll;

    // An empty title or detail still takes the height of one line.
    int textHeight = int(qMax<qsizetype>(1, l.title.size())) * bodyMetrics.lineSpacing();
    if (detail.isValid())
        textHeight += kLineGap + int(qMax<qsizetype>(1, l.detail.size())) * captionMetrics.lineSpacing();
    int trailingHeight = captionMetrics.lineSpacing();
    if (!l.duration.isEmpty())
        trailingHeight += kLineGap + durationMetrics.lineSpacing();
    if (!l.toggle.isEmpty())
        trailingHeight += kLineGap + durationMetrics.lineSpacing();
    // With line heights of 18 for the title and 15 for the captions, two title and three detail
    // lines take 36 + 2 + 45 = 83, and date, duration and toggle 15 + 2 + 15 + 2 + 15 = 49. The
    // row is then 2 + 83 + 2 = 87 high.
    l.height = kRowInset + qMax(textHeight, trailingHeight) + kRowInset;
    const int right = width - kSideMargin;
    l.dateRect = QRect(right - l.trailingWidth, kRowInset, l.trailingWidth, captionMetrics.lineSpacing());
    // QRect::bottom() is the last row of pixels inside the rectangle, hence the 1: a date at 2
    // with height 15 has its bottom at 16, and the next line starts at 19. Without a duration the
    // toggle takes that place.
    int below = l.dateRect.bottom() + 1 + kLineGap;
    if (!l.duration.isEmpty()) {
        l.durationRect = QRect(right - l.trailingWidth, below, l.trailingWidth, durationMetrics.lineSpacing());
        below = l.durationRect.bottom() + 1 + kLineGap;
    }
    if (!l.toggle.isEmpty())
        l.toggleRect = QRect(right - l.trailingWidth, below, l.trailingWidth, durationMetrics.lineSpacing());
    // As high as one title line, so that the symbol sits level with the first line.
    l.symbol = QRect(kSideMargin, kRowInset, kSymbolWidth, bodyMetrics.lineSpacing());
    return l;
}

QSize ActivityLogDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The height depends on where the text wraps, so this width has to match the one paint() gets
    // in option.rect. Wrapping wider here would give too few lines, and the clip in paint() would
    // cut off the rest.
    const int width = m_view ? m_view->viewport()->width() : option.rect.width();
    return { width, layout(option, index, width).height };
}

void ActivityLogDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const Layout l = layout(option, index, option.rect.width());
    const QPalette& palette = option.palette;
    painter->save();
    // Layout is relative to the row's corner, so the painter moves there; save() and restore()
    // keep the shift and the clip from reaching the next row.
    painter->translate(option.rect.topLeft());
    painter->setClipRect(QRect(QPoint(0, 0), option.rect.size()));

    drawSymbol(painter, l.symbol, ActivityEntry::Outcome(index.data(ActivityLogListModel::OutcomeRole).toInt()), option);

    const QFont body = option.font;
    const QFont caption = TextStyles::font(TextStyle::Caption);
    const QFont durationFont = TextStyles::font(kDurationStyle);
    const QFontMetrics bodyMetrics(body), captionMetrics(caption);
    const QColor captions = secondary(option);
    // Walks down in the same steps that layout() adds up for the text height: inset, title lines,
    // gap, detail lines. A change to one has to be made in the other.
    int y = kRowInset;
    painter->setFont(body);
    painter->setPen(palette.color(QPalette::Text));
    for (const QString& line : l.title) {
        painter->drawText(QRect(l.textLeft, y, l.textWidth, bodyMetrics.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += bodyMetrics.lineSpacing();
    }
    if (!l.detail.isEmpty()) {
        y += kLineGap;
        painter->setFont(caption);
        painter->setPen(captions);
        for (const QString& line : l.detail) {
            painter->drawText(
                QRect(l.textLeft, y, l.textWidth, captionMetrics.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, line);
            y += captionMetrics.lineSpacing();
        }
    }

    painter->setFont(caption);
    painter->setPen(captions);
    painter->drawText(l.dateRect, Qt::AlignRight | Qt::AlignVCenter, l.date);
    if (!l.duration.isEmpty()) {
        painter->setFont(durationFont);
        painter->drawText(l.durationRect, Qt::AlignRight | Qt::AlignVCenter, l.duration);
    }
    if (!l.toggle.isEmpty()) {
        // In the link colour, as deep as a small caption needs on the row.
        painter->setFont(durationFont);
        painter->setPen(
            TextTones::readable(palette.color(QPalette::Active, QPalette::Link), groundOf(option), TextTones::captionContrast));
        painter->drawText(l.toggleRect, Qt::AlignRight | Qt::AlignVCenter, l.toggle);
    }
    painter->restore();
}

// ---------------------------------------------------------------------------------

ActivityLogView::ActivityLogView(ActivityLog& log, QWidget* parent)
    : QWidget(parent)
    , m_log(log)
{
    setMinimumSize(640, 360);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(10, 10, 10, 10);
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("search"));
    m_search->setPlaceholderText(tr("Cerca"));
    m_search->setClearButtonEnabled(true);
    m_search->setMaximumWidth(260);
    header->addWidget(m_search, 1);
    m_onlyProblems = new QCheckBox(tr("Solo errori e annullati"), this);
    m_onlyProblems->setObjectName(QStringLiteral("onlyProblems"));
    header->addWidget(m_onlyProblems);
    header->addStretch(1);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("count"));
    m_count->setTextFormat(Qt::PlainText);
    m_count->setFont(TextStyles::font(TextStyle::Callout));
    TextTones::follow(m_count, TextTone::secondary);
    header->addWidget(m_count);
    m_clear = new QPushButton(tr("Svuota"), this);
    m_clear->setObjectName(QStringLiteral("clear"));
    // In a dialog an auto-default button can be pressed by Return typed in another field, which
    // here would empty the log during a search.
    m_clear->setAutoDefault(false);
    // Destructive: drawn in red while it can be pressed.
    TextTones::follow(m_clear, TextTone::negative);
    header->addWidget(m_clear);
    column->addLayout(header);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    m_body = new QStackedWidget(this);
    m_model = new ActivityLogListModel(m_log, this);
    m_list = new QListView(m_body);
    m_list->setObjectName(QStringLiteral("list"));
    m_list->setModel(m_model);
    // A view does not own its delegate; the list owns this one because the constructor makes it
    // the delegate's parent.
    m_list->setItemDelegate(new ActivityLogDelegate(m_list));
    // Nothing is selected, but the arrow keys still move the current row, the one that Return and
    // Space act on.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    // A new width wraps the text differently, so rows must be laid out again when the list is
    // resized.
    m_list->setResizeMode(QListView::Adjust);
    // An open row can be taller than the viewport; scrolling by whole items would skip over its
    // lower part.
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setAlternatingRowColors(true);
    m_body->addWidget(m_list);

    auto* placeholder = new QWidget(m_body);
    auto* placeholderColumn = new QVBoxLayout(placeholder);
    placeholderColumn->addStretch(1);
    auto* icon = new QLabel(placeholder);
    icon->setAlignment(Qt::AlignCenter);
    // Falls back to a second theme icon; if the theme has neither, the label stays empty.
    const QIcon listIcon
        = QIcon::fromTheme(QStringLiteral("view-list-bullet-symbolic"), QIcon::fromTheme(QStringLiteral("view-list-symbolic")));
    if (!listIcon.isNull())
        icon->setPixmap(listIcon.pixmap(40, 40));
    placeholderColumn->addWidget(icon);
    m_placeholderTitle = new QLabel(placeholder);
    m_placeholderTitle->setObjectName(QStringLiteral("placeholderTitle"));
    m_placeholderTitle->setTextFormat(Qt::PlainText);
    m_placeholderTitle->setAlignment(Qt::AlignCenter);
    m_placeholderTitle->setFont(TextStyles::font(TextStyle::Title2));
    placeholderColumn->addWidget(m_placeholderTitle);
    placeholderColumn->addStretch(1);
    // Added second, so it is page 1, the number that refresh() uses.
    m_body->addWidget(placeholder);
    column->addWidget(m_body, 1);

    // A click, or Return or Space on the current row, shows a cut row whole (and cuts it again).
    connect(m_list, &QListView::clicked, this, &ActivityLogView::toggleRow);
    m_list->installEventFilter(this);
    connect(m_search, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(m_onlyProblems, &QCheckBox::toggled, this, [this] { refresh(); });
    // Only the log is emptied here; the list follows through entriesChanged, as for any other
    // change of the log.
    connect(m_clear, &QPushButton::clicked, this, [this] { m_log.clear(); });
    connect(&m_log, &ActivityLog::entriesChanged, this, [this] { refresh(); });
    // Comes last because it touches the model, the count, the button and both pages, which must
    // all exist.
    refresh();
}

QString ActivityLogView::query() const
{
    return m_search->text();
}

void ActivityLogView::setQuery(const QString& query)
{
    // Goes through the field, whose textChanged signal refilters; setting the text it already has
    // does nothing.
    m_search->setText(query);
}

bool ActivityLogView::onlyProblems() const
{
    return m_onlyProblems->isChecked();
}

void ActivityLogView::setOnlyProblems(bool on)
{
    m_onlyProblems->setChecked(on);
}

void ActivityLogView::toggleRow(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    // The cast relies on the delegate set in the constructor; another type of delegate on this
    // list would break it.
    auto* delegate = static_cast<ActivityLogDelegate*>(m_list->itemDelegate());
    QStyleOptionViewItem option;
    option.initFrom(m_list->viewport());
    // The font and the viewport's width must be those the rows are drawn with, or the verdict on
    // what is cut could differ from what the user sees.
    option.font = m_list->font();
    const bool expanded = index.data(ActivityLogListModel::ExpandedRole).toBool();
    if (!expanded && delegate->layout(option, index, m_list->viewport()->width()).toggle.isEmpty())
        return; // nothing of it is cut
    // The state changes before the size hint is announced, because the new height is worked out
    // from ExpandedRole.
    m_model->setExpanded(index, !expanded);
    // The row takes its new height now.
    emit delegate->sizeHintChanged(index);
    // Comes after the new height is announced, so that a row that has grown or shrunk is brought
    // into view.
    m_list->scrollTo(index);
}

bool ActivityLogView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
            toggleRow(m_list->currentIndex());
            // The key is consumed even without a current row, so the list never handles it itself.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ActivityLogView::refresh()
{
    m_model->setFilter(m_search->text(), m_onlyProblems->isChecked());
    const qsizetype total = m_log.entries().size();
    // Read after setFilter(), which replaces the list. Three matches among 120 entries read "3 di
    // 120".
    const qsizetype shown = m_model->shown().size();
    m_count->setText(tr("%1 di %2").arg(shown).arg(total));
    m_clear->setEnabled(total > 0);
    if (shown > 0) {
        m_body->setCurrentWidget(m_list);
    } else {
        // An empty log and a filter that lets nothing through are told apart by the total.
        m_placeholderTitle->setText(total == 0 ? tr("Nessuna attività registrata") : tr("Nessun risultato"));
        m_body->setCurrentIndex(1);
    }
}

QList<ActivityEntry> ActivityLogView::filter(const QList<ActivityEntry>& entries, const QString& query, bool onlyProblems)
{
    // Both sides are folded alike, or they would not match. A query of blanks alone leaves an
    // empty needle and lets everything through.
    const QString needle = QueryFolding::folded(QueryFolding::trimBlanks(query));
    QList<ActivityEntry> out;
    for (const ActivityEntry& e : entries) {
        if (onlyProblems && e.outcome == ActivityEntry::Outcome::ok)
            continue;
        if (!needle.isEmpty()) {
            // Title and detail are searched as one text, so "copia foto" finds an entry titled
            // "Copia" with the detail "foto.jpg". The order of the entries is kept.
            const QString haystack = QueryFolding::folded(e.title + QLatin1Char(' ') + e.detail.value_or(QString()));
            if (!haystack.contains(needle))
                continue;
        }
        out.append(e);
    }
    return out;
}

QString ActivityLogView::dateText(const QDateTime& date, const QLocale& locale)
{
    const QDateTime local = date.toLocalTime();
    // Only the pattern is examined, for its AM/PM marker; the clock is written with a pattern of
    // its own because it adds the seconds. Five past two in the afternoon gives 14:05:00 or
    // 2:05:00 PM.
    const QString time = locale.timeFormat(QLocale::ShortFormat);
    // Locales that count hours in two halves of the day keep their marker.
    const bool twelveHours = time.contains(QLatin1String("ap"), Qt::CaseInsensitive);
    const QString clock = locale.toString(local.time(), twelveHours ? QStringLiteral("h:mm:ss AP") : QStringLiteral("HH:mm:ss"));
    // Month and clock go in with a single call, so that neither text is searched for place
    // markers.
    return QStringLiteral("%1 %2, %3")
        .arg(local.date().day())
        .arg(locale.monthName(local.date().month(), QLocale::ShortFormat), clock);
}

QString ActivityLogView::durationText(const std::optional<double>& seconds)
{
    // Written as a negated comparison so that a value that is not a number is turned away as well.
    if (!seconds || !(*seconds >= 1.0))
        return {};
    // Rounded to whole seconds and never turned into minutes: 59.6 gives "60 s" and 3600 gives
    // "3600 s".
    return QString::asprintf("%.0f s", *seconds);
}
