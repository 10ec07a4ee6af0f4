/*
 * Shows the shortcut store as rows of buttons and records new keys into it. build() makes the
 * widgets once; refresh() then redraws them from the store, m_recording and m_message, and runs
 * after each change of one of these. During a recording an event filter on the application hands
 * key presses to recordKey(), which cancels, refuses with a message or writes to the store.
 * startRecording() and stopRecording() must stay paired, since they install and remove both the
 * filter and the focus watch.
 */
#include "views/settings/ShortcutSettingsView.h"

#include "core/base/AppError.h"
#include "core/workspace/ShortcutStore.h"
#include "platform/FileOps.h"
#include "views/base/ShellIcons.h"
#include "views/base/StatusSymbols.h"
#include "views/base/TextStyle.h"
#include "views/base/TextTone.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QStandardPaths>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>

namespace
{
// Keys that only modify others: pressed on their own they neither end nor disturb a
// recording, the user is still on the way to the combination.
bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_Mode_switch:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
        return true;
    default:
        return false;
    }
}
} // namespace

ShortcutSettingsView::ShortcutSettingsView(QWidget* parent)
    : ShortcutSettingsView(ShortcutStore::shared(), parent)
{
}

ShortcutSettingsView::ShortcutSettingsView(ShortcutStore& store, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
{
    // The rows and the status labels must exist before refresh() runs, whether called directly or
    // through the store's signal.
    build();
    connect(&m_store, &ShortcutStore::changed, this, &ShortcutSettingsView::refresh);
    refresh();
}

ShortcutSettingsView::~ShortcutSettingsView()
{
    // Safe to call here although it redraws: the child widgets are deleted later, by the QWidget
    // destructor. It does nothing when no recording is running.
    stopRecording();
}

void ShortcutSettingsView::build()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(10);

    // Made without a parent; the scroll area takes ownership in setWidget() below.
    auto* list = new QWidget;
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(8, 4, 8, 4);
    rows->setSpacing(2);
    QString group;
    for (ShortcutAction action : ShortcutActions::allCases()) {
        // A header is added whenever the group differs from that of the previous action, so
        // actions of one group must stand next to each other in allCases() or their header would
        // appear twice.
        if (ShortcutActions::group(action) != group) {
            group = ShortcutActions::group(action);
            auto* header = new QLabel(group, list);
            header->setTextFormat(Qt::PlainText);
            header->setFont(TextStyles::font(TextStyle::Headline));
            // The first header finds the layout empty and gets no space above; later ones get 10
            // pixels to part them from the rows before.
            header->setContentsMargins(0, rows->count() ? 10 : 0, 0, 2);
            rows->addWidget(header);
        }
        auto* line = new QHBoxLayout;
        auto* title = new QLabel(ShortcutActions::title(action), list);
        title->setTextFormat(Qt::PlainText);
        // A long title wraps rather than push the key buttons out of the frame.
        title->setWordWrap(true);
        line->addWidget(title, 1);

        Row row;
        const QString raw = ShortcutActions::rawValue(action);
        row.recorder = new QPushButton(list);
        row.recorder->setObjectName(QStringLiteral("record-") + raw);
        // Wide enough for the recording prompt, so neither is it cut nor does the row
        // jump when recording starts.
        row.recorder->setText(tr("Premi i tasti…"));
        // The size hint is taken while the button holds the prompt; the first refresh() puts the
        // real label in. A hint of 130 gives a minimum of 130, one of 70 gives 90.
        row.recorder->setMinimumWidth(std::max(90, row.recorder->sizeHint().width()));
        row.recorder->setToolTip(tr("Clicca e premi la combinazione"));
        // The same button starts and cancels: a click while its own action is recorded stops, a
        // click on another row moves the recording there.
        connect(row.recorder, &QPushButton::clicked, this, [this, action] {
            if (m_recording == action)
                stopRecording();
            else
                startRecording(action);
        });
        line->addWidget(row.recorder);

        row.remove = new QToolButton(list);
        row.remove->setObjectName(QStringLiteral("remove-") + raw);
        row.remove->setAutoRaise(true);
        row.remove->setIcon(ShellIcons::named(QStringLiteral("edit-clear"), QStringLiteral("window-close")));
        // Without a matching theme icon the button would be blank, so a text glyph stands in.
        if (row.remove->icon().isNull())
            row.remove->setText(QStringLiteral("✕"));
        row.remove->setToolTip(tr("Togli la scorciatoia"));
        // The recording ends first, so that the next key press is not taken for a row being
        // recorded. Storing no combination leaves the action without a key, which differs from
        // reset(), which brings the default back.
        connect(row.remove, &QToolButton::clicked, this, [this, action] {
            stopRecording();
            setMessage({});
            m_store.set(std::nullopt, action);
        });
        line->addWidget(row.remove);

        row.reset = new QToolButton(list);
        row.reset->setObjectName(QStringLiteral("reset-") + raw);
        row.reset->setAutoRaise(true);
        row.reset->setIcon(ShellIcons::named(QStringLiteral("edit-undo")));
        if (row.reset->icon().isNull())
            row.reset->setText(QStringLiteral("↺"));
        row.reset->setToolTip(
            tr("Ripristina il valore predefinito (%1)").arg(ShortcutActions::defaultCombo(action).nativeText()));
        connect(row.reset, &QToolButton::clicked, this, [this, action] {
            stopRecording();
            setMessage({});
            // Qt runs neither of two actions that share a key: the default comes back only
            // when no other command has taken it in the meantime.
            const KeyCombo fallback = ShortcutActions::defaultCombo(action);
            if (const auto reason = m_store.conflict(fallback, action)) {
                setMessage(tr("«%1» non si può usare: %2.").arg(fallback.nativeText(), *reason));
                return;
            }
            m_store.reset(action);
        });
        line->addWidget(row.reset);
        rows->addLayout(line);
        m_rows.insert(action, row);
    }
    rows->addStretch(1);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("shortcutList"));
    scroll->setWidget(list);
    // The list follows the width of the viewport, which is what makes long titles wrap now that
    // sideways scrolling is off.
    scroll->setWidgetResizable(true);
    scroll->setMinimumHeight(340);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll, 1);

    auto* status = new QHBoxLayout;
    status->setSpacing(6);
    m_statusIcon = new QLabel(this);
    status->addWidget(m_statusIcon);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->setFont(TextStyles::font(TextStyle::Callout));
    status->addWidget(m_status, 1);
    outer->addLayout(status);

    auto* buttons = new QHBoxLayout;
    auto* resetAll = new QPushButton(tr("Ripristina tutte"), this);
    resetAll->setObjectName(QStringLiteral("resetAll"));
    connect(resetAll, &QPushButton::clicked, this, [this] {
        stopRecording();
        m_store.resetAll();
        setMessage({});
    });
    buttons->addWidget(resetAll);
    buttons->addStretch(1);
    auto* import = new QPushButton(tr("Importa…"), this);
    connect(import, &QPushButton::clicked, this, &ShortcutSettingsView::importFile);
    buttons->addWidget(import);
    auto* exportButton = new QPushButton(tr("Esporta…"), this);
    connect(exportButton, &QPushButton::clicked, this, &ShortcutSettingsView::exportFile);
    buttons->addWidget(exportButton);
    outer->addLayout(buttons);
}

// The prompt takes precedence over the stored key, which stays in the store untouched until a new
// one is accepted.
QString ShortcutSettingsView::label(ShortcutAction action) const
{
    if (m_recording == action)
        return tr("Premi i tasti…");
    if (const auto combo = m_store.combo(action))
        return combo->nativeText();
    return tr("nessuna");
}

// A message wins over both hints. After a refused key the reason therefore replaces the prompt,
// although the recording goes on.
QString ShortcutSettingsView::statusText() const
{
    if (!m_message.isEmpty())
        return m_message;
    if (!m_recording)
        return tr("I comandi standard (Copia, Incolla, Seleziona tutto…) seguono le scorciatoie del sistema e non si "
                  "cambiano qui.");
    return tr("Premi la nuova combinazione (Esc per annullare). Serve almeno Ctrl, Alt o Meta.");
}

void ShortcutSettingsView::refresh()
{
    for (auto it = m_rows.begin(); it != m_rows.end(); ++it) {
        const ShortcutAction action = it.key();
        const Row& row = it.value();
        row.recorder->setText(label(action));
        // Starts from the view's own palette on each pass, so a colour set for an earlier state
        // does not carry over into the next.
        QPalette pal = palette();
        const bool hasCombo = m_store.combo(action).has_value();
        // Drawn on the button's face: the accent (the one being recorded) and the muted
        // colour (none set) are made readable there.
        const QColor face = pal.color(QPalette::Active, QPalette::Button);
        QColor colour = pal.color(QPalette::ButtonText);
        if (m_recording == action)
            colour = TextTones::readable(pal.color(QPalette::Highlight), face, TextTones::captionContrast);
        else if (!hasCombo)
            colour = TextTones::colour(TextTone::secondary, colour, face);
        pal.setColor(QPalette::ButtonText, colour);
        row.recorder->setPalette(pal);
        row.remove->setEnabled(hasCombo);
        row.reset->setEnabled(m_store.isCustom(action));
    }
    m_status->setText(statusText());
    // The icon is as high as a line of the status text, so it keeps pace with the font.
    const int side = m_status->fontMetrics().height();
    TextTones::follow(m_status, m_message.isEmpty() ? TextTone::secondary : TextTone::warning);
    if (!m_message.isEmpty()) {
        m_statusIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(side, side));
    } else {
        if (m_recording)
            m_statusIcon->setPixmap(ShellIcons::named(QStringLiteral("input-keyboard")).pixmap(side, side));
        else
            m_statusIcon->clear();
    }
    m_statusIcon->setVisible(!m_message.isEmpty() || m_recording);
}

void ShortcutSettingsView::setMessage(const QString& message)
{
    m_message = message;
    refresh();
}

void ShortcutSettingsView::startRecording(ShortcutAction action)
{
    // Ends an earlier recording first, so that there is one focus connection at a time and
    // m_focusWatch still refers to it when it has to be cut.
    stopRecording();
    m_message.clear();
    m_recording = action;
    qApp->installEventFilter(this);
    // The recorder holds the focus while it records: the focus going anywhere else (a
    // click into another field or window, a dialog) ends the recording, so the keys meant
    // for that place reach it.
    QPushButton* recorder = m_rows.value(action).recorder;
    if (recorder && recorder->isVisible())
        recorder->setFocus(Qt::OtherFocusReason);
    // The new focus widget is null when the application itself loses the focus; that differs from
    // the recorder too, so switching to another program also ends the recording.
    m_focusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (m_recording && now != m_rows.value(*m_recording).recorder)
            stopRecording();
    });
    refresh();
}

void ShortcutSettingsView::stopRecording()
{
    // Makes the call harmless when idle, so handlers can call it without checking. It also ends
    // the chain when one way of stopping sets off another, such as a focus change while the view
    // is being hidden.
    if (!m_recording)
        return;
    qApp->removeEventFilter(this);
    disconnect(m_focusWatch);
    // Cleared before refresh(), which reads it to choose labels and colours. The message is left
    // alone, so a refusal stays readable after the recording has ended.
    m_recording.reset();
    refresh();
}

void ShortcutSettingsView::changeEvent(QEvent* event)
{
    // The check of m_status below covers events that arrive before build() has created the labels.
    // refresh() sets palettes on the buttons, not on this view, so it does not call itself back
    // through here.
    QWidget::changeEvent(event);
    // The rows' and the status line's colours come from the palette in force.
    if (event->type() == QEvent::PaletteChange && m_status)
        refresh();
}

void ShortcutSettingsView::hideEvent(QHideEvent* event)
{
    // Another tab or the window closing: keys reach the application normally again.
    stopRecording();
    QWidget::hideEvent(event);
}

// Installed on the application, it sees the events of all its objects, not just this view's.
// Returning true keeps an event from its receiver; the other events pass on, key releases among
// them.
bool ShortcutSettingsView::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_recording)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Show:
        // A dialog (a file dialog, a message) wants the keyboard: its keys are typed text,
        // Return and Escape, never a combination to record.
        if (auto* widget = qobject_cast<QWidget*>(watched);
            widget && widget->isWindow() && (qobject_cast<QDialog*>(widget) || widget->isModal()))
            stopRecording();
        return QWidget::eventFilter(watched, event);
    case QEvent::ShortcutOverride:
        // Accepted, the key goes on as a key press instead of firing a shortcut; that
        // press is then taken below.
        event->accept();
        return true;
    case QEvent::KeyPress:
        recordKey(*static_cast<QKeyEvent*>(event));
        return true;
    default:
        return QWidget::eventFilter(watched, event);
    }
}

void ShortcutSettingsView::recordKey(const QKeyEvent& event)
{
    // A modifier alone leaves the recording open. For Ctrl+Shift+K the presses of Ctrl and Shift
    // return here, and the press of K arrives with both modifiers set and is the one recorded.
    if (!m_recording || isModifierKey(event.key()))
        return;
    // Just the key is compared, so Escape cancels with modifiers held as well and cannot be
    // recorded.
    if (event.key() == Qt::Key_Escape) {
        stopRecording();
        return;
    }
    const auto combo = KeyCombo::fromKeyEvent(event);
    // The recording stays active after this message and after a refusal by the store below, so the
    // user can try another combination at once.
    if (!combo) {
        setMessage(tr("Questo tasto non si può usare."));
        return;
    }
    const ShortcutAction action = *m_recording;
    // set() gives back a reason when it refuses the combination and nothing when it has taken it.
    if (const auto reason = m_store.set(*combo, action)) {
        setMessage(tr("«%1» non si può usare: %2.").arg(combo->nativeText(), *reason));
        return;
    }
    // Cleared directly instead of through setMessage(), because stopRecording() redraws anyway.
    m_message.clear();
    stopRecording();
}

void ShortcutSettingsView::importFrom(const QString& path)
{
    // Only a regular file is read: a FIFO would wait for a writer, who could then send
    // anything.
    QByteArray data;
    // Zero means success; other values are errno codes. EFBIG, for a file beyond maxImportBytes
    // (1,048,576 bytes), gets its own wording, the rest the general error text.
    if (const int error = FileOps::readRegularFile(path, maxImportBytes, &data)) {
        setMessage(tr("File non valido: %1")
                       .arg(error == EFBIG ? tr("il file è troppo grande per essere un file di scorciatoie")
                                           : FileOps::errorText(error)));
        return;
    }
    try {
        QStringList refused;
        const int count = m_store.importData(data, &refused);
        // Refused entries take precedence over the count. With none refused, a count of 0 is
        // explained to the user, and a higher one clears the message, the new keys in the rows
        // being answer enough.
        if (!refused.isEmpty())
            setMessage(tr("Non importate: %1.").arg(refused.join(QStringLiteral("; "))));
        else
            setMessage(count == 0 ? tr("Il file non conteneva scorciatoie diverse da quelle predefinite.") : QString());
    } catch (const AppError& error) {
        setMessage(tr("File non valido: %1").arg(error.message()));
    }
}

void ShortcutSettingsView::exportTo(const QString& path)
{
    // Written whole under a temporary name, then put in place: an interrupted export
    // never leaves half a file under the chosen name.
    QSaveFile file(path);
    // The steps run in order and stop at the first failure. Without a successful commit() the
    // QSaveFile discards its temporary file, and a file already at the path keeps its contents.
    if (!file.open(QIODevice::WriteOnly) || file.write(m_store.exportData()) < 0 || !file.commit())
        setMessage(tr("Impossibile salvare il file: %1").arg(FileOps::errorText(file)));
}

void ShortcutSettingsView::importFile()
{
    // Stopped before the dialog opens, so that the filter does not swallow what is typed there.
    stopRecording();
    const QString path = QFileDialog::getOpenFileName(
        this, tr("Importa…"), QStandardPaths::writableLocation(QStandardPaths::HomeLocation), tr("JSON (*.json)"));
    // An empty path means the user cancelled; nothing is read and the message stays as it was.
    if (!path.isEmpty())
        importFrom(path);
}

void ShortcutSettingsView::exportFile()
{
    stopRecording();
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The folder and the translated file name together form the suggested path, which the user can
    // change in the dialog.
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Esporta…"), folder + QLatin1Char('/') + tr("Scorciatoie Brivel.json"), tr("JSON (*.json)"));
    if (!path.isEmpty())
        exportTo(path);
}
