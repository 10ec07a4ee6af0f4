/*
 * Provides the dialogs through which network connections question the user, and plugs them into
 * the store, the workspace hooks and the content view as callbacks. The question dialogs are
 * opened without blocking: the function returns at once and the answer arrives through a
 * std::function when the dialog finishes. Links from outside share two pieces of state, the
 * question on screen and a queue of waiting ones; confirmExternal() fills the queue, askNextLink()
 * empties it one box at a time, and the end of a box starts the next. Nothing locks that state, so
 * it belongs to the GUI thread like the widgets.
 */
#include "views/remote/NetworkShareViewWiring.h"

#include "core/shares/NetworkShareStore.h"
#include "core/workspace/WorkspaceHooks.h"
#include "core/workspace/WorkspaceModel.h"
#include "views/base/DialogKeys.h"
#include "views/base/PlainText.h"
#include "views/base/TextStyle.h"
#include "views/remote/NetworkShareEditor.h"
#include "views/shell/ContentView.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace
{
// Free functions have no QObject::tr(), so the context is given by hand. It is the key under which
// translations are filed: changing it detaches the existing ones.
QString tr(const char* text)
{
    return QCoreApplication::translate("NetworkShareViewWiring", text);
}

// The window a question belongs to: the active one, else the first main window shown.
QWidget* hostWindow()
{
    // This can itself be a dialog, in which case the question is stacked on top of it.
    if (QWidget* active = QApplication::activeWindow())
        return active;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMainWindow*>(w) && w->isVisible())
            return w;
    }
    // With no parent the question becomes a top-level window of its own.
    return nullptr;
}

using Credentials = NetworkShareStore::UserQuestions::Credentials;

// Answers with the entered credentials when the user accepts and with nullopt when the dialog is
// cancelled or dismissed. The user name and the save choice start from `proposed`; the password
// field starts empty.
void askPassword(const QString& title, const QString& message, const Credentials& proposed,
    std::function<void(std::optional<Credentials>)> answer)
{
    auto* dialog = new QDialog(hostWindow());
    dialog->setObjectName(QStringLiteral("sharePasswordDialog"));
    dialog->setWindowTitle(title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    auto* column = new QVBoxLayout(dialog);
    auto* heading = new QLabel(title, dialog);
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(TextStyles::font(TextStyle::Headline));
    column->addWidget(heading);
    // GVfs's message names the share and the server; it is shown as text, never as markup.
    auto* text = new QLabel(message, dialog);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    column->addWidget(text);
    auto* form = new QFormLayout;
    auto* user = new QLineEdit(proposed.user, dialog);
    user->setObjectName(QStringLiteral("userField"));
    auto* password = new QLineEdit(dialog);
    password->setObjectName(QStringLiteral("passwordField"));
    password->setEchoMode(QLineEdit::Password);
    form->addRow(tr("Utente"), user);
    form->addRow(tr("Password"), password);
    column->addLayout(form);
    auto* save = new QCheckBox(tr("Salva nel Portachiavi"), dialog);
    save->setObjectName(QStringLiteral("saveCheck"));
    save->setChecked(proposed.save);
    column->addWidget(save);
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* connectButton = buttons->addButton(tr("Connetti"), QDialogButtonBox::AcceptRole);
    connectButton->setDefault(true);
    buttons->addButton(tr("Annulla"), QDialogButtonBox::RejectRole);
    column->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    DialogKeys::hold(dialog, password);
    // There is no field for the domain: the proposed one is carried through and returned
    // unchanged.
    const QString domain = proposed.domain;
    // Captures by copy, as this function has long returned when the dialog finishes. The fields
    // can still be read then, because WA_DeleteOnClose destroys the dialog and its children later,
    // from the event loop.
    QObject::connect(dialog, &QDialog::finished, dialog, [=](int result) {
        if (result != QDialog::Accepted) {
            answer(std::nullopt);
            return;
        }
        answer(Credentials { user->text(), domain, password->text(), save->isChecked() });
    });
    dialog->open();
}

// Answers with the position of the pressed button in `choices`: for three choices, pressing the
// second gives 1.
void askChoice(const QString& message, const QStringList& choices, std::function<void(std::optional<int>)> answer)
{
    auto* box = new QMessageBox(QMessageBox::Question, tr("Connessione di rete"), message, QMessageBox::NoButton, hostWindow());
    PlainText::messageBox(*box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QList<QAbstractButton*> buttons;
    for (const QString& choice : choices)
        buttons.append(box->addButton(choice, QMessageBox::ActionRole));
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, answer] {
        // Looked up by button, since the result code of a message box with custom buttons is not
        // their index. A box that ends with none of them gives -1, which becomes nullopt.
        const qsizetype index = buttons.indexOf(box->clickedButton());
        answer(index >= 0 ? std::optional<int>(int(index)) : std::nullopt);
    });
    box->open();
}

// Answers true for the force button alone; cancelling, Escape and closing the box all give false.
void askForceUnmount(const QString& text, const QString& informative, std::function<void(bool)> answer)
{
    QApplication::setActiveWindow(hostWindow());
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Connessione di rete"), text, QMessageBox::NoButton, hostWindow());
    box->setObjectName(QStringLiteral("busyVolumeAlert"));
    box->setInformativeText(informative);
    PlainText::messageBox(*box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* force = box->addButton(tr("Forza lo smontaggio"), QMessageBox::DestructiveRole);
    force->setObjectName(QStringLiteral("forceButton"));
    QPushButton* cancel = box->addButton(tr("Annulla"), QMessageBox::RejectRole);
    // Forcing can lose unsaved changes: never the button that Return presses.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    QObject::connect(box, &QMessageBox::finished, box, [box, force, answer] { answer(box->clickedButton() == force); });
    box->open();
}

// A link from another program never signs in unseen: the user sees which connection opens.
// Links are asked about one at a time, the next once the user has answered, so that a page
// opening many at once brings one box, not one each; a link already asked about or waiting
// is not asked again. "Annulla" is the default: a Return pressed as a box appears connects
// nothing.
struct LinkQuestion {
    QUuid id;
    QString subpath;
    std::function<void()> proceed;
};

// First in, first out. The list is created at first use and lives until the program ends; it does
// not include the link being asked about.
QList<LinkQuestion>& waitingLinks()
{
    static QList<LinkQuestion> waiting;
    return waiting;
}

struct AskedLink {
    // Null means that no question is open. As a QPointer it also becomes null if the box is
    // destroyed together with its parent window, so a lost box does not hold up later links.
    QPointer<QMessageBox> box;
    QUuid id;
    QString subpath;
    QPointer<QPushButton> cancelAll;
    // The text without the count of waiting links, kept so that showWaiting() can rebuild the
    // whole message instead of adding to the previous one.
    QString informative;
};

AskedLink& askedLink()
{
    static AskedLink asked;
    return asked;
}

// The box's text says how many more links wait, and offers to refuse them with this one.
void showWaiting()
{
    AskedLink& asked = askedLink();
    if (!asked.box)
        return;
    // None waiting leaves the plain text and hides "Annulla tutti"; one uses the singular
    // sentence; three gives "Altri 3 collegamenti". Runs when a box is prepared and again when a
    // link joins the queue behind it.
    const qsizetype more = waitingLinks().size();
    QString text = asked.informative;
    if (more > 0)
        text += QStringLiteral("\n\n")
            + (more == 1 ? tr("Un altro collegamento aspetta una risposta.")
                         : tr("Altri %1 collegamenti aspettano una risposta.").arg(more));
    asked.box->setInformativeText(text);
    if (asked.cancelAll)
        asked.cancelAll->setVisible(more > 0);
}

// Does nothing while a box is open, so an extra call is harmless. Otherwise it goes through the
// queue until one link gets a box, which ends the loop by setting asked.box.
void askNextLink()
{
    AskedLink& asked = askedLink();
    while (!asked.box && !waitingLinks().isEmpty()) {
        const LinkQuestion question = waitingLinks().takeFirst();
        const auto share = NetworkShareStore::shared().share(question.id);
        if (!share)
            continue; // removed while it waited
        auto* box = new QMessageBox(QMessageBox::Question, tr("Connessione di rete"),
            tr("Aprire la connessione «%1»?").arg(share->displayName()), QMessageBox::NoButton, hostWindow());
        box->setObjectName(QStringLiteral("externalLinkConfirmation"));
        box->setTextFormat(Qt::PlainText);
        // The address is shown beside the name so the user can tell where the link leads; the bare
        // host stands in when no address can be built.
        const QString where = share->url() ? share->url()->toString(QUrl::FullyEncoded) : share->host;
        // Recorded before showWaiting(), which reads it. The "Annulla tutti" button does not exist
        // yet and is filled in below.
        asked = { box, question.id, question.subpath, nullptr,
            question.subpath.isEmpty()
                ? tr("Un collegamento chiede di aprire %1.").arg(where)
                : tr("Un collegamento chiede di aprire %1, nella cartella «%2».").arg(where, question.subpath) };
        box->setInformativeText(asked.informative);
        PlainText::messageBox(*box);
        box->setAttribute(Qt::WA_DeleteOnClose);
        QPushButton* go = box->addButton(tr("Connetti"), QMessageBox::AcceptRole);
        QPushButton* cancel = box->addButton(tr("Annulla"), QMessageBox::RejectRole);
        QPushButton* cancelAll = box->addButton(tr("Annulla tutti"), QMessageBox::RejectRole);
        cancelAll->setObjectName(QStringLiteral("cancelAllLinks"));
        asked.cancelAll = cancelAll;
        box->setDefaultButton(cancel);
        box->setEscapeButton(cancel);
        showWaiting();
        const std::function<void()> proceed = question.proceed;
        QObject::connect(box, &QMessageBox::finished, box, [box, go, cancelAll, proceed] {
            // Cleared first, because the box still exists at this point and would count as open.
            // If proceed() leads to another link question, that one finds the place free, and the
            // askNextLink() scheduled below then has nothing to do.
            askedLink() = {};
            // The waiting links are dropped without running their actions.
            if (box->clickedButton() == cancelAll)
                waitingLinks().clear();
            if (box->clickedButton() == go && proceed)
                proceed();
            // The next link once this box is gone.
            QTimer::singleShot(0, qApp, askNextLink);
        });
        box->open();
    }
}

// Runs `proceed` at once for an id with no saved connection, as there is nothing to name in a
// question. Otherwise the link is asked about or queued, and a repeated one is dropped along with
// its action: the first request's action is the one that counts. Five different links in a row
// give one box that announces four more.
void confirmExternal(const QUuid& id, const QString& subpath, std::function<void()> proceed)
{
    if (!NetworkShareStore::shared().share(id)) {
        proceed();
        return;
    }
    // Both parts must match: the same connection with another folder is a separate question.
    const auto same = [&](const QUuid& otherID, const QString& otherSubpath) { return otherID == id && otherSubpath == subpath; };
    AskedLink& asked = askedLink();
    if (asked.box && same(asked.id, asked.subpath)) {
        asked.box->raise();
        return;
    }
    if (std::any_of(waitingLinks().cbegin(), waitingLinks().cend(),
            [&](const LinkQuestion& waiting) { return same(waiting.id, waiting.subpath); }))
        return;
    waitingLinks().append({ id, subpath, std::move(proceed) });
    if (asked.box)
        showWaiting();
    else
        askNextLink();
}

// Returns null when the workspace has no pending request. The title depends on whether the store
// already knows the draft's id.
QDialog* makeEditor(QWidget* window, WorkspaceModel* workspace)
{
    const auto& request = workspace->shareRequest();
    if (!request)
        return nullptr;
    const bool isNew = !NetworkShareStore::shared().share(request->draft.id);
    // The sheet's callback and the delayed connection can outlive the workspace, so it is held
    // weakly and tested before use.
    QPointer<WorkspaceModel> target(workspace);
    return new NetworkShareEditor(
        request->draft, isNew,
        [target](const NetworkShare& share, bool connect) {
            // Saved before connecting, since the connection is later started by id alone.
            NetworkShareStore::shared().save(share);
            if (!connect)
                return;
            // The sheet closes first; a failure arrives later through the window's alert.
            QTimer::singleShot(0, qApp, [target, id = share.id] {
                if (target)
                    target->connectShare(id, QString(), false, false);
            });
        },
        window);
}
} // namespace

// Has to run before the first question can arise, as it is what gives those callbacks their
// dialogs.
void NetworkShareViewWiring::install()
{
    ContentView::registerSheet(ContentView::Sheet::networkShare, makeEditor);
    NetworkShareStore::installWorkspaceHooks();
    WorkspaceHooks::shared().confirmExternal = confirmExternal;
    // A reference on purpose: assigning to a copy would leave the store's own callbacks unset.
    NetworkShareStore::UserQuestions& questions = NetworkShareStore::questions();
    questions.askPassword = askPassword;
    questions.askChoice = askChoice;
    questions.askForceUnmount = askForceUnmount;
}
