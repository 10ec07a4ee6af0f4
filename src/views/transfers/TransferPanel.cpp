/*
 * Turns the queue's jobs and the editing sessions handed in into rows of widgets, and sends clicks
 * back to the queue, the job or the panel's owner. A change of the job list runs rebuild(), which
 * settles which rows exist and in what order; between those, a job's row listens to its job's
 * signals and redraws its own controls, status line and name-clash question. Session rows have no
 * such link and are replaced whole when the list differs. Rows grow and shrink on their own, so a
 * layout request on their container brings the scroll area's height up to date. Much of this can
 * run inside the click of a button about to go, so widgets with controls are hidden first and
 * deleted later.
 */
#include "views/transfers/TransferPanel.h"

#include "views/base/ElidedLabel.h"
#include "views/base/PlainText.h"
#include "views/base/ShellIcons.h"
#include "views/base/TextStyle.h"
#include "views/base/TextTone.h"
#include "views/base/ThemedListBackground.h"

#include "core/remote/ServerNames.h"
#include "core/transfers/TransferQueue.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace
{
// The symbols of the rows, as icons of the desktop's theme with a plain glyph when the
// theme has none. A control's symbol (pause, start, move up or down, remove) is the
// theme's one-colour form painted in the text colour, as the toolbar's are: the themes'
// coloured forms of these are pale greys that hardly show on the panel.
QIcon symbol(const char* name, bool control = false)
{
    // Ties the name used by the rows to an icon-theme name and to the style's picture that stands
    // in when the theme lacks it.
    struct Entry {
        const char* symbol;
        const char* theme;
        QStyle::StandardPixmap fallback;
    };
    // Searched from the top by exact name. A symbol newly used by a row needs an entry here, or
    // its picture stays blank.
    static const Entry entries[] = {
        { "doc.on.doc", "edit-copy", QStyle::SP_FileIcon },
        { "arrow.right.doc.on.clipboard", "edit-cut", QStyle::SP_FileLinkIcon },
        { "archivebox", "package-x-generic", QStyle::SP_DriveHDIcon },
        { "chevron.up", "go-up", QStyle::SP_ArrowUp },
        { "chevron.down", "go-down", QStyle::SP_ArrowDown },
        { "play.fill", "media-playback-start", QStyle::SP_MediaPlay },
        { "pause.fill", "media-playback-pause", QStyle::SP_MediaPause },
        { "xmark", "window-close", QStyle::SP_TitleBarCloseButton },
        { "clock", "appointment-soon", QStyle::SP_BrowserReload },
        { "checkmark.circle.fill", "emblem-ok", QStyle::SP_DialogApplyButton },
        { "xmark.circle", "process-stop", QStyle::SP_DialogCancelButton },
        { "exclamationmark.triangle.fill", "dialog-warning", QStyle::SP_MessageBoxWarning },
        { "pencil.circle", "document-edit", QStyle::SP_FileDialogContentsView },
        { "arrow.triangle.2.circlepath", "view-refresh", QStyle::SP_BrowserReload },
        { "arrow.up.circle", "go-up", QStyle::SP_ArrowUp },
        { "info.circle", "dialog-information", QStyle::SP_MessageBoxInformation },
    };
    for (const Entry& e : entries) {
        if (qstrcmp(e.symbol, name) != 0)
            continue;
        // A control tries three sources in turn. For "pause.fill" they are the one-colour drawing
        // of "media-playback-pause", then the theme's own icon of that name, then SP_MediaPause.
        // Other symbols start at the second.
        if (control) {
            if (const QIcon drawn = ShellIcons::named(QString::fromLatin1(e.theme)); !drawn.isNull())
                return drawn;
        }
        const QIcon themed = QIcon::fromTheme(QString::fromLatin1(e.theme));
        return themed.isNull() ? QApplication::style()->standardIcon(e.fallback) : themed;
    }
    // An unknown name gives a null icon, not an error.
    return {};
}

// Left to itself, QLabel guesses from the content whether a text is rich text, so a file name
// holding tags would be rendered as markup.
QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText); // names and messages are never markup
    label->setText(text);
    return label;
}

// A symbol with a caption beside it: the status lines of waiting and ended jobs.
QWidget* statusLabel(const char* icon, const QString& text, TextTone tone, int maxLines, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* image = new QLabel(box);
    // The picture is as tall as one line of caption text, so it lines up with the first line even
    // when the text beside it wraps.
    const int side = QFontMetrics(TextStyles::font(TextStyle::Caption)).height();
    image->setPixmap(symbol(icon).pixmap(side, side));
    image->setAlignment(Qt::AlignTop);
    auto* label = plainLabel(text, box);
    label->setObjectName(QStringLiteral("status"));
    label->setFont(TextStyles::font(TextStyle::Caption));
    TextTones::follow(label, tone);
    // The height is capped at the allowed number of lines plus two pixels: with a line spacing of
    // 15 and three lines, 47. A one-line status neither wraps nor gets a tip.
    if (maxLines > 1) {
        label->setWordWrap(true);
        label->setMaximumHeight(QFontMetrics(label->font()).lineSpacing() * maxLines + 2);
        label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        // What the lines cut off (a long list of names) is read whole in the tip.
        label->setToolTip(PlainText::toolTip(text));
    }
    layout->addWidget(image);
    layout->addWidget(label, 1);
    return box;
}

// One job: header with symbol, title and controls; status line; conflict prompt.
class TransferRow final : public QWidget
{
public:
    // The row shares ownership of the job, while the queue is held by reference and must outlive
    // the row. The layouts and the prompt have to exist before the two calls at the end, which
    // fill them.
    TransferRow(std::shared_ptr<TransferJob> job, TransferQueue& queue, QWidget* parent)
        : QWidget(parent)
        , m_job(std::move(job))
        , m_queue(queue)
    {
        setObjectName(QStringLiteral("job-") + m_job->id().toString(QUuid::WithoutBraces));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 6, 12, 6);
        layout->setSpacing(4);

        auto* header = new QHBoxLayout;
        header->setSpacing(8);
        auto* kindIcon = new QLabel(this);
        // Kinds other than copy and move, the task kind included, get the archive symbol.
        const char* kindSymbol = m_job->kind() == TransferJob::Kind::copy ? "doc.on.doc"
            : m_job->kind() == TransferJob::Kind::move                    ? "arrow.right.doc.on.clipboard"
                                                                          : "archivebox";
        const int side = fontMetrics().height();
        kindIcon->setPixmap(symbol(kindSymbol).pixmap(side, side));
        header->addWidget(kindIcon);
        auto* title = new ElidedLabel(this);
        title->setObjectName(QStringLiteral("title"));
        title->setText(m_job->title());
        header->addWidget(title, 1);
        m_controls = new QHBoxLayout;
        m_controls->setSpacing(2);
        header->addLayout(m_controls);
        layout->addLayout(header);

        // Holds the status line's place between header and prompt, because showState() deletes
        // that widget and makes another.
        m_statusHolder = new QVBoxLayout;
        m_statusHolder->setContentsMargins(0, 0, 0, 0);
        layout->addLayout(m_statusHolder);

        buildPrompt();
        layout->addWidget(m_prompt);

        // With the row as context, the connections end when the row is deleted, even if the job
        // lives on elsewhere. Name and progress share one slot, since the bar and the label below
        // it are refreshed together.
        connect(m_job.get(), &TransferJob::stateChanged, this, [this] { showState(); });
        connect(m_job.get(), &TransferJob::progressChanged, this, [this] { showProgress(); });
        connect(m_job.get(), &TransferJob::currentNameChanged, this, [this] { showProgress(); });
        connect(m_job.get(), &TransferJob::conflictChanged, this, [this] { showConflict(); });
        // The job may already be running, or waiting for an answer, when its row is made, so the
        // present state is drawn without waiting for a signal.
        showState();
        showConflict();
    }

    const std::shared_ptr<TransferJob>& job() const { return m_job; }

protected:
    // Qt passes a key that the focused child ignores up to its parent, so this also hears Escape
    // pressed on one of the row's buttons. With no question showing, the key travels on to the
    // panel.
    void keyPressEvent(QKeyEvent* event) override
    {
        // Escape answers the name clash as "Annulla" does.
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && m_prompt->isVisible()) {
            m_job->resolve(ConflictResolution::cancel, false);
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    // Appends one control to the header. The button shows no text, so the tip also serves as the
    // name a screen reader speaks.
    QToolButton* addButton(const char* icon, const QString& tip, std::function<void()> action)
    {
        auto* button = new QToolButton(this);
        button->setIcon(symbol(icon, true));
        button->setToolTip(tip);
        button->setAccessibleName(tip);
        button->setAutoRaise(true);
        connect(button, &QToolButton::clicked, this, [action = std::move(action)] { action(); });
        m_controls->addWidget(button);
        return button;
    }

    // Rebuilds everything that depends on the state, first the controls and then the status line.
    // It runs once from the constructor and again at each stateChanged, which may be raised by a
    // click on one of the buttons replaced here.
    void showState()
    {
        // Controls: rebuilt from the state; none is ever disabled. A keyboard user who
        // pressed one (pause, resume) stays on the control in its place.
        int focused = -1;
        // The position has to be noted before the old buttons are hidden, because hiding a focused
        // widget takes its focus away.
        for (int i = 0; i < m_controls->count(); ++i) {
            if (QWidget* w = m_controls->itemAt(i)->widget(); w && w->hasFocus())
                focused = i;
        }
        // takeAt() hands over the layout item but not the widget in it, so the two are disposed of
        // separately. It returns null once the layout is empty, which ends the loop.
        while (QLayoutItem* item = m_controls->takeAt(0)) {
            if (QWidget* w = item->widget()) {
                w->hide(); // may be the button whose click got us here: deleted later
                w->deleteLater();
            }
            delete item;
        }
        // The button actions hold raw pointers. The row's shared pointer keeps the job alive while
        // its buttons can be clicked.
        TransferJob* job = m_job.get();
        TransferQueue* queue = &m_queue;
        const TransferJob::State state = job->state();
        switch (state.value) {
        case TransferJob::State::waiting:
            addButton("chevron.up", tr("Porta più in alto"), [queue, job] { queue->move(job, -1); });
            addButton("chevron.down", tr("Porta più in basso"), [queue, job] { queue->move(job, 1); });
            addButton("play.fill", tr("Avvia subito"), [queue, job] { queue->start(job); });
            addButton("xmark", tr("Togli dalla coda"), [queue, job] { queue->cancel(job); });
            break;
        case TransferJob::State::running:
        case TransferJob::State::paused:
            // A task job (a server transfer that shows its progress too) never pauses.
            if (job->kind() != TransferJob::Kind::task) {
                if (state.value == TransferJob::State::running)
                    addButton("pause.fill", tr("Pausa"), [job] { job->togglePause(); });
                else
                    addButton("play.fill", tr("Riprendi"), [job] { job->togglePause(); });
            }
            addButton("xmark", tr("Annulla"), [queue, job] { queue->cancel(job); });
            break;
        // Finished, cancelled and failed jobs come here. Nothing is left to stop, so the button
        // dismisses the job instead of cancelling it.
        default:
            addButton("xmark", tr("Chiudi"), [queue, job] { queue->dismiss(job); });
            break;
        }
        // The branches above add at least one button, so the clamped index is valid. Focus on the
        // fourth button of a waiting job (index 3) moves to index 1 when the job runs with two
        // buttons, and to index 0 for a task job with one.
        if (focused >= 0)
            m_controls->itemAt(qMin(focused, m_controls->count() - 1))->widget()->setFocus(Qt::OtherFocusReason);

        // Status line.
        delete m_status; // holds no control, so nothing of it is in use now
        // The bar and the name label were children of the deleted status widget. showProgress()
        // tests both pointers, so they must be null in the states that make no new ones.
        m_bar = nullptr;
        m_name = nullptr;
        m_status = new QWidget(this);
        m_status->setObjectName(QStringLiteral("statusLine"));
        auto* box = new QVBoxLayout(m_status);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(2);
        switch (state.value) {
        case TransferJob::State::waiting:
            box->addWidget(statusLabel("clock", tr("In coda"), TextTone::secondary, 1, m_status));
            break;
        case TransferJob::State::running:
        case TransferJob::State::paused:
            m_bar = new QProgressBar(m_status);
            m_bar->setTextVisible(false);
            m_bar->setMaximumHeight(fontMetrics().height() / 2 + 2);
            box->addWidget(m_bar);
            // A range of 0 to 0 is Qt's busy bar, without a value. Such a job gets no name label
            // either, so showProgress() finds nothing to update.
            if (job->indeterminate()) {
                m_bar->setRange(0, 0);
            } else {
                m_bar->setRange(0, 1000);
                m_name = plainLabel(QString(), m_status);
                m_name->setObjectName(QStringLiteral("status"));
                m_name->setFont(TextStyles::font(TextStyle::Caption));
                TextTones::follow(m_name, TextTone::secondary);
                box->addWidget(m_name);
            }
            break;
        case TransferJob::State::finished:
            box->addWidget(statusLabel("checkmark.circle.fill", tr("Completato"), TextTone::positive, 1, m_status));
            if (!state.message.isEmpty()) // done, with something the user should know
                box->addWidget(statusLabel("info.circle", state.message, TextTone::secondary, 3, m_status));
            break;
        case TransferJob::State::cancelled:
            box->addWidget(statusLabel("xmark.circle", tr("Annullato"), TextTone::secondary, 1, m_status));
            if (!state.message.isEmpty()) // what the stopped work left behind
                box->addWidget(statusLabel("info.circle", state.message, TextTone::secondary, 3, m_status));
            break;
        // The job's message is the whole status here. It may take two lines, and the tip carries
        // the full text.
        case TransferJob::State::failed:
            box->addWidget(statusLabel("exclamationmark.triangle.fill", state.message, TextTone::negative, 2, m_status));
            break;
        }
        m_statusHolder->addWidget(m_status);
        // The new bar and label are still empty; this gives them the job's present figures instead
        // of leaving them blank until the next signal.
        showProgress();
    }

    // May be called in whichever state the job is: without a bar or a label the matching half does
    // nothing.
    void showProgress()
    {
        // The fraction is clamped to 0..1 and spread over the bar's 1000 steps: 0.4567 gives 457,
        // and 1.2 gives 1000. A busy bar has maximum 0 and is left alone.
        if (m_bar && m_bar->maximum() > 0)
            m_bar->setValue(qRound(qBound(0.0, m_job->progress(), 1.0) * 1000));
        if (m_name) {
            // One line: the item in work, or "In pausa" while paused.
            const QString text = m_job->state().value == TransferJob::State::paused ? tr("In pausa") : m_job->currentName();
            // The 24 pixels are the row's left and right margins of 12, so a row 300 wide leaves
            // 276 for the text. The floor of 40 covers a row that is still very narrow. Cutting in
            // the middle keeps both the start of a name and its extension.
            m_name->setText(QFontMetrics(m_name->font()).elidedText(text, Qt::ElideMiddle, qMax(40, width() - 24)));
        }
    }

    // Built once per row and afterwards shown or hidden, so a tick in "Applica a tutti" carries
    // over from one clash of the job to the next.
    void buildPrompt()
    {
        m_prompt = new QWidget(this);
        m_prompt->setObjectName(QStringLiteral("conflict"));
        auto* row = new QHBoxLayout(m_prompt);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        m_question = plainLabel(QString(), m_prompt);
        m_question->setObjectName(QStringLiteral("question"));
        m_question->setFont(TextStyles::font(TextStyle::Callout));
        row->addWidget(m_question, 1);
        m_applyToAll = new QCheckBox(tr("Applica a tutti"), m_prompt);
        m_applyToAll->setFont(TextStyles::font(TextStyle::Caption));
        row->addWidget(m_applyToAll);
        // Adds an answer button at the right end of the row, so the order of the calls below is
        // the order on screen. The box is read at the click, not when the button is made.
        const auto answer = [this, row](const QString& text, ConflictResolution resolution) {
            auto* button = new QPushButton(text, m_prompt);
            button->setFont(TextStyles::font(TextStyle::Caption));
            // Return presses the button that has the keys, as in a dialog.
            button->setAutoDefault(true);
            row->addWidget(button);
            connect(button, &QPushButton::clicked, this, [this, resolution] {
                // The box never applies to cancel.
                m_job->resolve(resolution, resolution != ConflictResolution::cancel && m_applyToAll->isChecked());
            });
            return button;
        };
        answer(tr("Sostituisci"), ConflictResolution::replace);
        // The answer that loses nothing is the one the keys start on.
        m_defaultAnswer = answer(tr("Mantieni entrambi"), ConflictResolution::keepBoth);
        answer(tr("Salta"), ConflictResolution::skip);
        answer(tr("Annulla"), ConflictResolution::cancel);
    }

    // Follows the job's conflict, which may appear, go away, or be replaced by another while the
    // question stands. In the last case the text changes and the focus is left alone.
    void showConflict()
    {
        const auto conflict = m_job->conflict();
        if (conflict)
            m_question->setText(tr("«%1» esiste già.").arg(conflict->name));
        // isHidden() tells of the prompt's own setting. isVisible() is also false when the panel
        // around it is hidden, and would make a question already asked look new.
        const bool shown = !m_prompt->isHidden();
        // Read before the prompt is hidden, since hiding it moves the focus out of it.
        const bool hadKeys = m_prompt->isAncestorOf(QApplication::focusWidget());
        m_prompt->setVisible(conflict.has_value());
        if (conflict && !shown) {
            // The question takes the keys where the user is working, once the row stands
            // in the panel: Escape answers it, Return keeps both.
            // Keys the user moved meanwhile stay where they were put.
            QTimer::singleShot(0, this, [this, before = QPointer<QWidget>(QApplication::focusWidget())] {
                // By the time this runs the clash may be answered, the window may have lost the
                // keys to another one, or the user may have moved on. In those cases the focus is
                // not taken.
                if (m_prompt->isHidden() || !window()->isActiveWindow() || QApplication::focusWidget() != before)
                    return;
                // A widget inside the prompt is not worth remembering: it is hidden along with the
                // question and could not take the keys back.
                if (!m_prompt->isAncestorOf(before))
                    m_keysBefore = before;
                m_defaultAnswer->setFocus(Qt::OtherFocusReason);
            });
        } else if (!conflict && shown && hadKeys) {
            // Answered: the keys go back to where they were (the list, mostly).
            if (m_keysBefore && m_keysBefore->isVisible())
                m_keysBefore->setFocus(Qt::OtherFocusReason);
            // Forgotten even when that widget was no longer visible, so an old place is not used
            // for a later clash.
            m_keysBefore = nullptr;
        }
    }

    // Shared with the queue, so a row waiting for its deferred deletion still has a job to read.
    std::shared_ptr<TransferJob> m_job;
    TransferQueue& m_queue;
    QHBoxLayout* m_controls = nullptr;
    QVBoxLayout* m_statusHolder = nullptr;
    // Replaced by every showState(); it owns the bar and the label below.
    QWidget* m_status = nullptr;
    // Null unless the job is running or paused. The name label further needs a job whose progress
    // can be measured.
    QProgressBar* m_bar = nullptr;
    QLabel* m_name = nullptr;
    QWidget* m_prompt = nullptr;
    QLabel* m_question = nullptr;
    QCheckBox* m_applyToAll = nullptr;
    QPushButton* m_defaultAnswer = nullptr;
    // Where the keys were before the question took them. The guarded pointer turns null if that
    // widget is deleted meanwhile.
    QPointer<QWidget> m_keysBefore;
};

// One file edited through a local copy: its name, how its uploads stand, and a button
// that stops following it.
class RemoteEditRow final : public QWidget
{
public:
    using Session = TransferPanel::EditingSession;

    // Draws the session as it stands now and listens to nothing afterwards: a new status arrives
    // as a new row through setEditingSessions(). The `stop` function is kept by the button's
    // connection and runs at the click.
    RemoteEditRow(const Session& session, std::function<void()> stop, QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("edit-") + session.id.toString(QUuid::WithoutBraces));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 6, 12, 6);
        row->setSpacing(8);
        auto* icon = new QLabel(this);
        const int side = fontMetrics().height();
        icon->setPixmap(symbol("pencil.circle").pixmap(side, side));
        row->addWidget(icon);

        auto* lines = new QVBoxLayout;
        lines->setSpacing(2);
        auto* title = new ElidedLabel(this);
        title->setObjectName(QStringLiteral("title"));
        // Files of one name on two servers: each row names its server (the saved
        // connection's name, else user, host and port; never a password).
        const QString server = ServerNames::of(session.remote);
        // Passing both values to one arg() call fills the two markers in a single pass. With
        // chained calls, a file named "a%2.txt" would have its own "%2" replaced by the server.
        title->setText(TransferPanel::tr("Modifica remota: %1 su %2").arg(session.remote.fileName(), server));
        lines->addWidget(title);
        switch (session.status) {
        // An invalid lastSync leaves the time out of the sentence. Otherwise it is turned into
        // local time first: an upload at 14:05 UTC reads 16:05 in a zone two hours ahead.
        case Session::Status::watching:
            lines->addWidget(statusLabel("arrow.triangle.2.circlepath",
                session.lastSync.isValid()
                    ? TransferPanel::tr("Le modifiche salvate vengono inviate al server (ultimo invio: %1)")
                          .arg(QLocale().toString(session.lastSync.toLocalTime().time(), QLocale::ShortFormat))
                    : TransferPanel::tr("Le modifiche salvate vengono inviate al server"),
                TextTone::secondary, 1, this));
            break;
        case Session::Status::uploading:
            lines->addWidget(statusLabel("arrow.up.circle", TransferPanel::tr("Invio in corso…"), TextTone::secondary, 1, this));
            break;
        case Session::Status::skipped:
            lines->addWidget(statusLabel("exclamationmark.triangle.fill",
                TransferPanel::tr("Modifiche non inviate: il file sul server era cambiato"), TextTone::warning, 1, this));
            break;
        case Session::Status::failed:
            lines->addWidget(statusLabel("exclamationmark.triangle.fill", session.message, TextTone::negative, 1, this));
            break;
        }
        row->addLayout(lines, 1);

        auto* button = new QToolButton(this);
        const QString tip = TransferPanel::tr("Smetti di seguire questo file");
        button->setIcon(symbol("xmark", true));
        button->setToolTip(tip);
        button->setAccessibleName(tip);
        button->setAutoRaise(true);
        connect(button, &QToolButton::clicked, this, [stop = std::move(stop)] { stop(); });
        row->addWidget(button);
    }
};

QFrame* separator(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}
} // namespace

TransferPanel::TransferPanel(QWidget* parent)
    : TransferPanel(TransferQueue::shared(), parent)
{
}

// The queue is held by reference and must outlive the panel.
TransferPanel::TransferPanel(TransferQueue& queue, QWidget* parent)
    : QWidget(parent)
    , m_queue(queue)
{
    setObjectName(QStringLiteral("TransferPanel"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    ThemedListBackground::follow(this, ThemedListBackground::Kind::bars, QPalette::Window);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(separator(this));
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The container follows the width of the viewport, which the rows need to shorten their texts
    // instead of scrolling sideways.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rows = new QWidget(m_scroll);
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    // This stretch stays the last item: rebuild() inserts rows by index in front of it, and it
    // takes up spare height below them.
    m_rowsLayout->addStretch(1);
    m_scroll->setWidget(m_rows);
    // Lets eventFilter() see the layout requests raised when a row changes its size, such as when
    // a question appears.
    m_rows->installEventFilter(this);
    layout->addWidget(m_scroll);
    // A control reached with the keyboard is scrolled into sight.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // focusChanged reports focus moves in the whole application, so those outside the rows are
        // ignored.
        if (now && m_rows->isAncestorOf(now))
            m_scroll->ensureWidgetVisible(now);
    });
    connect(&m_queue, &TransferQueue::jobsChanged, this, &TransferPanel::rebuild);
    // The queue may already hold jobs. With none, this first pass hides the panel.
    rebuild();
}

// A list equal in every field returns at once, so repeated calls with the same data neither
// flicker nor take the focus from a stop button. A single changed field remakes all the session
// rows.
void TransferPanel::setEditingSessions(const QList<EditingSession>& sessions)
{
    if (sessions == m_sessions)
        return;
    m_sessions = sessions;
    for (QWidget* gone : std::as_const(m_sessionRows)) {
        gone->hide(); // may hold the button whose click got us here: deleted later
        gone->deleteLater();
    }
    // The outgoing holders must leave the list before rebuild() runs, or it would put them back
    // into the layout.
    m_sessionRows.clear();
    for (const EditingSession& session : m_sessions) {
        auto* holder = new QWidget(m_rows);
        auto* v = new QVBoxLayout(holder);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(0);
        // Copied, because the click comes later, when the session referred to may have been
        // replaced in m_sessions.
        const QUuid id = session.id;
        v->addWidget(new RemoteEditRow(
            session, [this, id] { emit stopEditingRequested(id); }, holder));
        v->addWidget(separator(holder));
        m_sessionRows.append(holder);
    }
    // The new holders have a parent but no place in the layout yet; rebuild() gives them one and
    // decides whether the panel shows.
    rebuild();
}

// Runs whenever the queue's list changes and after the sessions did. Only the set and order of
// rows are settled here; what a job's row shows is its own business.
void TransferPanel::rebuild()
{
    // Editing sessions stand above the jobs.
    // Rows are kept for jobs still listed (with their "Applica a tutti" box), made for new
    // jobs, dropped for removed ones, and put in the queue's order.
    QHash<QUuid, QWidget*> keep;
    for (const auto& job : m_queue.jobs()) {
        // take() removes the entry, so what remains in m_rowOf after the loop are rows of jobs no
        // longer listed. With rows A, B, C and jobs C, A, D, the rows C and A are reused, D is
        // made and B is left over.
        QWidget* holder = m_rowOf.take(job->id());
        if (!holder) {
            holder = new QWidget(m_rows);
            auto* v = new QVBoxLayout(holder);
            v->setContentsMargins(0, 0, 0, 0);
            v->setSpacing(0);
            v->addWidget(new TransferRow(job, m_queue, holder));
            v->addWidget(separator(holder));
        }
        keep.insert(job->id(), holder);
    }
    for (QWidget* gone : std::as_const(m_rowOf)) {
        gone->hide();
        gone->deleteLater();
    }
    m_rowOf = keep;
    int index = 0;
    for (QWidget* holder : std::as_const(m_sessionRows)) {
        // Taking a holder out and inserting it at the next index puts the rows in order from the
        // top, whatever order they had. removeWidget() does nothing for a holder not yet in the
        // layout, and leaves the widget and its parent as they are.
        m_rowsLayout->removeWidget(holder);
        m_rowsLayout->insertWidget(index++, holder);
    }
    for (const auto& job : m_queue.jobs()) {
        // Finds a holder for each job, because the first loop has just filled the map from the
        // same list.
        QWidget* holder = m_rowOf.value(job->id());
        m_rowsLayout->removeWidget(holder);
        m_rowsLayout->insertWidget(index++, holder);
    }
    setVisible(!m_queue.jobs().isEmpty() || !m_sessions.isEmpty());
    updateHeight();
}

// Fits the scroll area to its rows up to the limit. Pending layout changes are applied first,
// since the size hint could otherwise still describe the rows as they were.
void TransferPanel::updateHeight()
{
    m_rowsLayout->activate();
    const int content = m_rows->sizeHint().height();
    // Rows 120 high give an area of 120 without a scroll bar; rows 400 high give 170 with one.
    m_scroll->setFixedHeight(qMin(content, maxRowsHeight));
    m_scroll->setVerticalScrollBarPolicy(content > maxRowsHeight ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

namespace
{
// The buttons shown in `layout`, in the order it lays them out: rows top to bottom, each
// left to right.
void collectControls(const QLayout* layout, QList<QWidget*>& controls)
{
    // Goes down through nested layouts and through plain widgets that have a layout of their own,
    // which is how it gets from a holder to a row, its header and its buttons. Stretches have
    // neither widget nor layout and are passed over, as is a hidden prompt with all it contains.
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (const QLayout* inner = item->layout()) {
            collectControls(inner, controls);
            continue;
        }
        QWidget* widget = item->widget();
        if (!widget || !widget->isVisible())
            continue;
        // Tool buttons, push buttons and the check box are all QAbstractButton. A disabled one, or
        // one that Tab cannot reach, is left out and not searched further.
        if (qobject_cast<QAbstractButton*>(widget)) {
            if (widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus))
                controls.append(widget);
        } else if (widget->layout()) {
            collectControls(widget->layout(), controls);
        }
    }
}
} // namespace

// The pointers are a snapshot: a state change replaces a row's buttons, so the list should be
// fetched anew for each use. While the panel is not visible it is empty.
QList<QWidget*> TransferPanel::keyboardControls() const
{
    QList<QWidget*> controls;
    collectControls(m_rowsLayout, controls);
    return controls;
}

// The filter runs before the container has handled the request itself, so the resize is queued
// until afterwards. The event is passed on, not swallowed, and a queued call is dropped if the
// panel is destroyed first.
bool TransferPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_rows && event->type() == QEvent::LayoutRequest)
        QMetaObject::invokeMethod(this, &TransferPanel::updateHeight, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}
