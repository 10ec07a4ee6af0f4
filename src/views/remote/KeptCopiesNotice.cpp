/*
 * Lists local copies whose changes did not reach their server, each with a button to send it and
 * one to drop it. A click goes through act(), which passes the request to RemoteEditing and shows
 * a refusal in the row at once. An accepted send ends later, when the keptSent signal reaches
 * sent(), which finds the row again by the copy's path. Rows are created in the constructor and
 * stay listed once settled, with their buttons disabled.
 */
#include "views/remote/KeptCopiesNotice.h"

#include "core/remote/RemoteEndpoint.h"
#include "core/remote/ServerNames.h"
#include "core/sessions/RemoteEditing.h"
#include "platform/FileOps.h"
#include "views/base/TextStyle.h"
#include "views/base/TextTone.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

KeptCopiesNotice::KeptCopiesNotice(const QStringList& copies, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("keptCopiesNotice"));
    setWindowTitle(tr("Modifiche non inviate"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);
    auto* heading = new QLabel(tr("Modifiche non inviate"), this);
    heading->setFont(TextStyles::font(TextStyle::Headline));
    column->addWidget(heading);
    auto* text = new QLabel(tr("Alcuni file dei server erano stati modificati e le modifiche non sono arrivate al server. Le "
                               "copie locali sono state tenute: puoi inviarle ora al server (se intanto il file lì è "
                               "cambiato, Brivel te lo chiede prima di sovrascriverlo) o spostarle nel Cestino. Se chiudi "
                               "questo avviso restano dove sono, e non vengono segnalate di nuovo."),
        this);
    text->setObjectName(QStringLiteral("keptCopiesText"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    column->addWidget(text);

    // However many copies there are, the list scrolls within the screen and the button below
    // stays in reach.
    auto* scroll = new QScrollArea(this);
    // Lets the list follow the width of the viewport, so the long paths wrap instead of running
    // out of sight.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget(scroll);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(14);
    for (const QString& copy : copies) {
        Row row;
        row.copy = copy;
        auto* box = new QWidget(list);
        auto* lines = new QVBoxLayout(box);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(4);
        auto* name = new QLabel(copyText(copy), box);
        name->setObjectName(QStringLiteral("keptCopy"));
        name->setTextFormat(Qt::PlainText); // names from servers and the disk: never markup
        name->setWordWrap(true);
        name->setTextInteractionFlags(Qt::TextSelectableByMouse);
        lines->addWidget(name);
        row.status = new QLabel(box);
        row.status->setObjectName(QStringLiteral("keptCopyStatus"));
        row.status->setTextFormat(Qt::PlainText);
        row.status->setWordWrap(true);
        row.status->setFont(TextStyles::font(TextStyle::Callout));
        // Hidden until tell() has something to say, so an untouched row shows no blank line.
        row.status->hide();
        lines->addWidget(row.status);
        auto* buttons = new QHBoxLayout;
        row.send = new QPushButton(tr("Invia al server"), box);
        row.send->setObjectName(QStringLiteral("sendKeptCopy"));
        // Keeps Return with "Chiudi", the default button, so that it cannot send or drop a copy by
        // accident.
        row.send->setAutoDefault(false);
        // A copy whose record names no server file can only be let go.
        row.send->setEnabled(RemoteEditing::shared().keptRemote(copy).isValid());
        row.drop = new QPushButton(tr("Sposta nel Cestino"), box);
        row.drop->setObjectName(QStringLiteral("dropKeptCopy"));
        row.drop->setAutoDefault(false);
        buttons->addStretch(1);
        buttons->addWidget(row.send);
        buttons->addWidget(row.drop);
        lines->addLayout(buttons);
        rows->addWidget(box);
        // The lambdas capture the path and not the address of the row: m_rows is still growing in
        // this loop and may move its elements.
        connect(row.send, &QPushButton::clicked, this, [this, copy] { act(copy, true); });
        connect(row.drop, &QPushButton::clicked, this, [this, copy] { act(copy, false); });
        m_rows.append(row);
    }
    // Takes up the spare height, so that a few rows stay together at the top.
    rows->addStretch(1);
    scroll->setWidget(list);
    // The parent's screen is preferred because the notice itself has not been placed yet. On a
    // screen with 1000 usable pixels the list gets at most 500; with no screen known the limit is
    // 400.
    const QScreen* screen = parent ? parent->screen() : this->screen();
    scroll->setMaximumHeight(screen ? screen->availableGeometry().height() / 2 : 400);
    scroll->setMinimumWidth(480);
    column->addWidget(scroll, 1);

    auto* close = new QPushButton(tr("Chiudi"), this);
    close->setObjectName(QStringLiteral("closeKeptCopies"));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(close);
    column->addLayout(bottom);
    // With this notice as the receiver the connection ends when it is destroyed; a send that
    // finishes later is simply not reported here.
    connect(&RemoteEditing::shared(), &RemoteEditing::keptSent, this, &KeptCopiesNotice::sent);
}

QString KeptCopiesNotice::copyText(const QString& copy)
{
    const QUrl remote = RemoteEditing::shared().keptRemote(copy);
    // The arguments go into one arg() call, which replaces the markers in a single pass. Chained
    // calls would take a "%2" inside a file name for a marker.
    if (remote.isValid())
        return tr("«%1» su %2\ncopia: %3")
            .arg(FileOps::displayPath(RemoteEndpoint::path(remote)), ServerNames::of(remote), FileOps::displayPath(copy));
    // Without a valid remote the only name to show is that of the local copy.
    return tr("«%1» (il server non è noto)\ncopia: %2")
        .arg(FileOps::displayPath(QFileInfo(copy).fileName()), FileOps::displayPath(copy));
}

// The path is the key. The pointer leads into m_rows and holds only while the list does not
// change, which after the constructor it does not. Should a path be listed twice, the first row
// receives the messages of both.
KeptCopiesNotice::Row* KeptCopiesNotice::row(const QString& copy)
{
    for (Row& row : m_rows) {
        if (row.copy == copy)
            return &row;
    }
    return nullptr;
}

void KeptCopiesNotice::tell(Row& row, const QString& status, bool negative)
{
    row.status->setText(status);
    TextTones::follow(row.status, negative ? TextTone::negative : TextTone::secondary);
    row.status->show();
}

void KeptCopiesNotice::act(const QString& copy, bool send)
{
    Row* found = row(copy);
    if (!found)
        return;
    RemoteEditing& editing = RemoteEditing::shared();
    // A value is the reason for a refusal and an empty optional means that the request was
    // accepted. After a refusal the buttons stay as they were, so the user can try again or choose
    // the other one.
    if (const std::optional<QString> refused = send ? editing.sendKept(copy) : editing.dropKept(copy)) {
        tell(*found, *refused, true);
        return;
    }
    // Both buttons go, so that a copy cannot be dropped or sent twice while it is on its way.
    // After a drop they stay disabled.
    found->send->setEnabled(false);
    found->drop->setEnabled(false);
    tell(*found, send ? tr("Invio in corso…") : tr("Spostata nel Cestino."), false);
}

void KeptCopiesNotice::sent(const QString& copy, bool done, const QString& message)
{
    // RemoteEditing is shared, so the signal may concern a copy that this notice does not list.
    Row* found = row(copy);
    if (!found)
        return;
    // The buttons remain disabled as act() left them: a copy that has been sent offers nothing
    // more to do.
    if (done) {
        tell(*found, tr("Inviata al server."), false);
        return;
    }
    tell(*found, message, true);
    // After a failed send both choices are open again, with the message still in view.
    found->send->setEnabled(true);
    found->drop->setEnabled(true);
}
