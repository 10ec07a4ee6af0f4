/*
 * Joins the questions of remote connections and remote editing to Qt dialogs that never block the
 * caller. install() fills the callback slots of RemoteConnect and RemoteEditing; a slot that asks
 * something opens its dialog and returns at once, and the answer travels back later through
 * `done`. The dialogs live on the heap and delete themselves on closing. Beside them,
 * followEditing() mirrors the editing sessions into a transfer panel, and tellKeptCopies() holds
 * its notice back until a main window is visible.
 */
#include "RemotePrompt.h"

#include "core/sessions/RemoteConnect.h"
#include "core/sessions/RemoteEditing.h"
#include "views/base/DialogKeys.h"
#include "views/base/KeptFilesNotice.h"
#include "views/base/PlainText.h"
#include "views/remote/KeptCopiesNotice.h"
#include "views/shell/MainWindow.h"
#include "views/shell/WindowRouter.h"
#include "views/transfers/TransferPanel.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

RemotePrompt::RemotePrompt(const QString& title, const QString& message, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(title, this);
    // Without a fixed format QLabel guesses, and a title or message that looks like HTML would be
    // rendered as markup.
    heading->setTextFormat(Qt::PlainText);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    auto* text = new QLabel(message, this);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    layout->addWidget(text);
    m_field = new QLineEdit(this);
    m_field->setEchoMode(QLineEdit::Password);
    m_field->setMinimumWidth(260);
    layout->addWidget(m_field);
    m_save = new QCheckBox(tr("Salva nel Portachiavi"), this);
    m_save->setChecked(true);
    layout->addWidget(m_save);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* connectButton = buttons->addButton(tr("Connetti"), QDialogButtonBox::AcceptRole);
    buttons->addButton(tr("Annulla"), QDialogButtonBox::RejectRole);
    connectButton->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    DialogKeys::hold(this, m_field);
}

void RemotePrompt::askSecret(const QString& title, const QString& message, std::function<void(std::optional<Answer>)> done)
{
    auto* prompt = new RemotePrompt(title, message, QApplication::activeWindow());
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    // Window modality blocks the parent window, so it needs one. With no active window there is no
    // parent, and the prompt blocks the whole application instead.
    prompt->setWindowModality(prompt->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    // `finished` follows both accept and reject, Escape included, so one handler covers every
    // ending of the prompt. The fields can still be read here because deletion on close goes
    // through the event loop. Accepting an empty field gives an Answer with an empty secret, which
    // is not the same as the nullopt of a cancelled prompt.
    QObject::connect(prompt, &QDialog::finished, prompt, [prompt, done](int result) {
        if (result == QDialog::Accepted)
            done(Answer { prompt->field()->text(), prompt->saveBox()->isChecked() });
        else
            done(std::nullopt);
    });
    prompt->open();
    prompt->activateWindow();
}

namespace
{
// A main window on screen, if any.
MainWindow* shownMainWindow()
{
    for (MainWindow* window : WindowRouter::shared().mainWindows()) {
        // A minimised window counts as visible for Qt, so it can be the one returned.
        if (window->isVisible())
            return window;
    }
    return nullptr;
}

// Fingerprints and commands stand as paragraphs of their own, to be compared or copied
// whole; wrapped, they would break at a colon or a hyphen. The box is made as wide as its
// short paragraphs (the screen permitting), and only longer prose wraps.
void keepShortParagraphsWhole(QMessageBox& box, const QString& text)
{
    // Counted in characters per paragraph: 32 bytes written as hex pairs with colons take 64 + 31
    // = 95 and stay whole, while a sentence of 140 is left out of the measure and wraps.
    constexpr qsizetype kShort = 100;
    // Qt creates this label only once a non-empty informative text is set, so ask() must set the
    // text before it calls here. If the name isn't found, the box simply keeps its usual width.
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    if (!label)
        return;
    const QFontMetrics metrics(label->font());
    int widest = 0;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        if (paragraph.size() <= kShort)
            widest = std::max(widest, metrics.horizontalAdvance(paragraph));
    }
    const QScreen* screen = box.screen();
    // Three quarters of the usable width: 1440 pixels on a screen of 1920. Without a screen the
    // measured text itself is the limit.
    const int room = screen ? screen->availableGeometry().width() * 3 / 4 : widest;
    // The label lays its text out within its margins, and rounds.
    label->setMinimumWidth(std::min(widest + 2 * label->margin() + metrics.averageCharWidth(), room));
}
} // namespace

namespace RemoteViews
{
// Returns as soon as the box is open; `done` runs later, when the user has answered.
void ask(const QString& text, const QString& informative, const QString& yes, const QString& no, std::function<void(bool)> done,
    bool warning)
{
    auto* box = new QMessageBox(QApplication::activeWindow());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(warning ? QMessageBox::Warning : QMessageBox::Question);
    box->setText(text);
    box->setInformativeText(informative); // a certificate's details, a server's name
    PlainText::messageBox(*box);
    keepShortParagraphsWhole(*box, informative);
    QPushButton* yesButton = box->addButton(yes, QMessageBox::AcceptRole);
    QPushButton* noButton = box->addButton(no, QMessageBox::RejectRole);
    // The safe answer is the default: Return never overwrites or trusts by accident.
    box->setDefaultButton(noButton);
    // Escape and the window's close button count as a click on this button, so they answer false.
    box->setEscapeButton(noButton);
    // With custom buttons the number passed by `finished` doesn't name the answer, so the clicked
    // button is compared instead.
    QObject::connect(box, &QMessageBox::finished, box, [box, yesButton, done](int) { done(box->clickedButton() == yesButton); });
    box->open();
}

void tellKeptCopies(const QStringList& copies)
{
    if (copies.isEmpty())
        return;
    MainWindow* window = shownMainWindow();
    if (!window) {
        // Told over the first main window shown, never in a window of its own that could
        // open behind it.
        auto* waiting = new QObject(&WindowRouter::shared());
        // The signal can arrive while no main window is visible yet; the handler then stays
        // connected and waits for the next one. Once a window is there, the function calls itself
        // again and takes the direct path below. `waiting` exists to end this connection.
        QObject::connect(&WindowRouter::shared(), &WindowRouter::mainWindowsChanged, waiting, [waiting, copies] {
            if (!shownMainWindow())
                return;
            // Deferred, because the handler running now has `waiting` as its receiver, which must
            // not be destroyed in the middle of the call.
            waiting->deleteLater();
            tellKeptCopies(copies);
        });
        return;
    }
    auto* notice = new KeptCopiesNotice(copies, window);
    notice->setAttribute(Qt::WA_DeleteOnClose);
    notice->setWindowModality(Qt::NonModal);
    notice->show();
    notice->raise();
    notice->activateWindow();
}

void followEditing(TransferPanel* panel)
{
    RemoteEditing& editing = RemoteEditing::shared();
    // Every change rebuilds the full list of rows, so nothing has to be matched with what the
    // panel showed before.
    auto update = [panel, &editing] {
        QList<TransferPanel::EditingSession> rows;
        for (const RemoteEditing::Session& session : editing.sessions()) {
            TransferPanel::EditingSession row;
            row.id = session.id;
            row.remote = session.remote;
            // Converted by number: both Status enums must list the same states in the same order,
            // and a state added to one needs its twin in the other.
            row.status = TransferPanel::EditingSession::Status(int(session.status));
            row.message = session.message;
            // The download is no upload: the row names a time only once one was sent.
            row.lastSync = session.uploaded ? session.lastSync : QDateTime();
            rows.append(row);
        }
        panel->setEditingSessions(rows);
    };
    // The panel is the receiver, so the connection ends with it and `update` can't run on a
    // deleted panel.
    QObject::connect(&editing, &RemoteEditing::sessionsChanged, panel, update);
    QObject::connect(panel, &TransferPanel::stopEditingRequested, &editing, &RemoteEditing::requestStop);
    // Sessions that began before the panel existed send no signal now, so the first fill is made
    // by hand.
    update();
}

void install()
{
    RemoteConnect::Questions& questions = RemoteConnect::questions();
    // The prompt and the connect flow each have an Answer type of their own: the fields are copied
    // across, and a cancelled prompt stays nullopt.
    questions.askSecret
        = [](const QString& title, const QString& message, std::function<void(std::optional<RemoteConnect::Answer>)> done) {
              RemotePrompt::askSecret(title, message, [done](std::optional<RemotePrompt::Answer> answer) {
                  if (!answer)
                      done(std::nullopt);
                  else
                      done(RemoteConnect::Answer { answer->secret, answer->save });
              });
          };
    // The message goes in as informative text, so ask() keeps a fingerprint in it on one line. The
    // default arguments make it a warning, with "Annulla" as the answer to Return and Escape.
    questions.askTrust = [](const QString& title, const QString& message, std::function<void(bool)> done) {
        ask(title, message, QCoreApplication::translate("RemoteViews", "Accetta e connetti"),
            QCoreApplication::translate("RemoteViews", "Annulla"), std::move(done));
    };
    questions.tell = [](const QString& text) {
        auto* box = new QMessageBox(QMessageBox::Warning, QCoreApplication::translate("RemoteViews", "Connessione di rete"), text,
            QMessageBox::Ok, QApplication::activeWindow());
        box->setAttribute(Qt::WA_DeleteOnClose);
        PlainText::messageBox(*box);
        box->open();
    };

    RemoteEditing& editing = RemoteEditing::shared();
    // True stands for "Sovrascrivi"; Return, Escape and closing the box all give false, "Non
    // inviare".
    editing.askOverwrite = [](const QString& name, std::function<void(bool)> done) {
        QApplication::setActiveWindow(QApplication::activeWindow());
        ask(QCoreApplication::translate("RemoteViews", "«%1» è cambiato sul server").arg(name),
            QCoreApplication::translate("RemoteViews",
                "Dopo che l'hai aperto, qualcun altro (o un altro programma) ha modificato il file sul server. Se invii le "
                "tue modifiche, quelle sul server andranno perse."),
            QCoreApplication::translate("RemoteViews", "Sovrascrivi"), QCoreApplication::translate("RemoteViews", "Non inviare"),
            std::move(done));
    };
    // Qt doesn't replay signals: whatever is reported before this connection is made reaches
    // nobody, so install() has to come first.
    QObject::connect(&editing, &RemoteEditing::copiesKept, &editing, &RemoteViews::tellKeptCopies);
    // Files the user saved beside a copy (another name, another format, an export) outlive
    // the copy: they stay where they are, and the user learns where.
    QObject::connect(&editing, &RemoteEditing::filesKept, &editing, [](const QString& folder, const QStringList& names) {
        KeptFilesNotice::add(QCoreApplication::translate("RemoteViews",
                                 "Alcuni file accanto alle copie delle modifiche remote non vengono dal server, o sono "
                                 "cambiati dopo l'ultimo invio: non sono stati eliminati e restano dove sono."),
            folder, names);
    });
    // Here true is the answer that loses work, so once more the default button is the other one.
    editing.askDiscard = [](const QString& name, std::function<void(bool)> done) {
        ask(QCoreApplication::translate("RemoteViews", "Le modifiche di «%1» non sono ancora sul server").arg(name),
            QCoreApplication::translate("RemoteViews",
                "Se smetti di seguire il file, la copia locale viene eliminata e le modifiche non inviate vanno perse."),
            QCoreApplication::translate("RemoteViews", "Smetti e scarta"),
            QCoreApplication::translate("RemoteViews", "Continua a seguire"), std::move(done));
    };
}
} // namespace RemoteViews
