/*
 * Turns the outcome of a journal sweep into a dialog of one or two lists, and decides when sweeps
 * run. start() launches a first sweep and another whenever new mount points appear; the reports
 * arrive on a sweep's thread and are queued to a receiver object on the GUI thread, which hands
 * them to tell(). There a report becomes lines of place, name and explanation, shown in one table
 * for what was restored and another for what was left. A report with neither opens nothing.
 */
#include "LeftoverNotice.h"

#include "platform/FileOps.h"
#include "platform/MountTable.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QSet>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <mutex>

namespace
{
using Why = JournalSweep::Why;

QString tr(const char* text)
{
    return QCoreApplication::translate("LeftoverNotice", text);
}

// Cuts the path after its last slash: "/home/u/a.txt" gives "a.txt". Without a slash lastIndexOf()
// is -1, so the cut starts at 0 and the whole name stays.
QString shownName(const QByteArray& path)
{
    return path.isEmpty() ? QString() : FileOps::displayName(path.mid(path.lastIndexOf('/') + 1));
}

// What became of an item left where it is, in Italian.
QString reason(const JournalSweep::Left& item)
{
    const QString was = shownName(item.former);
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // here when Why grows; a value without a case ends at the empty text below.
    switch (item.why) {
    case Why::unprovenClaim:
        return tr("Elemento vuoto che Brivel potrebbe aver creato per riservare il nome: non si può provare, quindi non è "
                  "stato rimosso.");
    case Why::filledClaim:
        return tr("Creato da Brivel per riservare il nome, ora contiene qualcosa: è rimasto com'è.");
    case Why::claimNotRemoved:
        return tr("Elemento vuoto creato da Brivel per riservare il nome: impossibile rimuoverlo: %1")
            .arg(FileOps::errorText(item.error));
    case Why::namesTaken:
        return tr("Messo da parte con un nome nascosto: il suo nome e quello nuovo sono occupati da altri elementi.");
    case Why::notPutBack:
        return tr("Messo da parte con un nome nascosto: impossibile rimetterlo a posto: %1").arg(FileOps::errorText(item.error));
    case Why::strayUnderHiddenName:
        return tr("Lasciato sotto un nome nascosto di Brivel; «%1» è al suo posto, intatto.").arg(was);
    case Why::notTrashed:
        return tr("Il vecchio elemento sostituito: impossibile spostarlo nel Cestino: %1").arg(FileOps::errorText(item.error));
    case Why::changedTemporary:
        return tr("Cartella temporanea di Brivel in cui dopo l'interruzione è stato messo o cambiato qualcosa: è rimasta "
                  "com'è.");
    case Why::temporaryNotRemoved:
        return tr("Copia temporanea di Brivel: impossibile rimuoverla del tutto.");
    case Why::unknownUnderOurName:
        return tr("Sotto un nome temporaneo di Brivel c'è un altro elemento: non è stato toccato.");
    case Why::remote:
        return tr("File temporaneo lasciato sul server da un trasferimento interrotto.");
    case Why::unrecorded:
        return tr("Nome nascosto di Brivel di un'operazione interrotta di cui non resta il registro: non è stato toccato.");
    }
    return {};
}

// A list of lines, one row each, that scrolls within the window.
QTreeWidget* listOf(const QList<LeftoverNotice::Line>& lines, const QString& objectName, QWidget* parent)
{
    auto* list = new QTreeWidget(parent);
    list->setObjectName(objectName);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setHeaderLabels({ tr("Dove si trova"), tr("Nome"), tr("Che cosa è successo") });
    for (const LeftoverNotice::Line& line : lines) {
        auto* row = new QTreeWidgetItem(list, { line.where, line.was, line.why });
        // Long paths and explanations can be cut off by the column width, so each cell repeats its
        // text as a tooltip.
        for (int column = 0; column < 3; ++column)
            row->setToolTip(column, row->text(column));
    }
    list->header()->setSectionResizeMode(QHeaderView::Interactive);
    list->resizeColumnToContents(1);
    list->setColumnWidth(0, 360);
    return list;
}

// New mount points since the last look, to sweep for what waits on them.
struct Mounts {
    QSet<QString> known;

    // Compares the current mount table with the one of the previous call, then keeps the new one.
    // With {/, /a} known and {/, /b} mounted now, it returns /b alone; several results come in no
    // particular order, since they are read from a hash set.
    QList<QByteArray> appeared()
    {
        QSet<QString> now;
        for (const MountTable::Entry& entry : MountTable::read())
            now.insert(entry.mountPoint);
        QList<QByteArray> fresh;
        for (const QString& point : std::as_const(now)) {
            if (!known.contains(point))
                fresh.append(QFile::encodeName(point));
        }
        // Replaced, not merged: a mount point that went away is forgotten, so it counts as new
        // when it comes back.
        known = now;
        return fresh;
    }
};
} // namespace

QList<LeftoverNotice::Line> LeftoverNotice::restoredLines(const JournalSweep::Report& report)
{
    QList<Line> lines;
    for (const JournalSweep::Restored& item : report.restored) {
        lines.append({ FileOps::displayPath(FileOps::pathText(item.path)), shownName(item.path),
            item.trashed ? tr("Il vecchio elemento sostituito è stato spostato nel Cestino.") : tr("Rimesso a posto.") });
    }
    return lines;
}

QList<LeftoverNotice::Line> LeftoverNotice::leftLines(const JournalSweep::Report& report)
{
    QList<Line> lines;
    // The name comes from the former path, not the present one, which may be a hidden temporary
    // name; an empty former path gives an empty column.
    for (const JournalSweep::Left& item : report.left)
        lines.append({ FileOps::displayPath(FileOps::pathText(item.path)), shownName(item.former), reason(item) });
    return lines;
}

// Must run on the GUI thread, as it builds widgets. The dialog deletes itself when closed, so a
// caller that keeps the returned pointer needs something like QPointer.
QWidget* LeftoverNotice::tell(QWidget* window, const JournalSweep::Report& report)
{
    const QList<Line> restored = restoredLines(report);
    const QList<Line> left = leftLines(report);
    if (restored.isEmpty() && left.isEmpty())
        return nullptr;
    auto* dialog = new QDialog(window);
    dialog->setObjectName(QStringLiteral("leftoverNotice"));
    dialog->setWindowTitle(tr("Operazioni interrotte"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    auto addPart = [&](const QString& lead, const QList<Line>& lines, const QString& name) {
        if (lines.isEmpty())
            return;
        auto* label = new QLabel(lead, dialog);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        layout->addWidget(label);
        layout->addWidget(listOf(lines, name, dialog), 1);
    };
    addPart(tr("Alcune operazioni di Brivel sono state interrotte prima della fine. Questi elementi sono stati rimessi a "
               "posto:"),
        restored, QStringLiteral("restoredItems"));
    addPart(tr("Questi elementi lasciati da operazioni interrotte sono rimasti dove sono:"), left, QStringLiteral("leftItems"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    layout->addWidget(buttons);
    // As large as the lines need, within the screen: the lists scroll, the button stays.
    const QScreen* screen = window ? window->screen() : dialog->screen();
    const QRect room = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const QSize wanted = dialog->sizeHint().expandedTo(QSize(720, 0));
    // Four fifths of the available screen area is the ceiling: on 1920 by 1080 at most 1536 by
    // 864. The 720 minimum width gives way to it on a narrow screen.
    dialog->resize(std::min(wanted.width(), room.width() * 4 / 5), std::min(wanted.height(), room.height() * 4 / 5));
    // open() returns at once, unlike exec(), so no nested event loop runs here.
    dialog->open();
    return dialog;
}

void LeftoverNotice::start(QWidget* window)
{
    // Reports come on a sweep's thread: they reach the GUI thread through `receiver` only
    // while the window (its parent) lives.
    struct Relay {
        // Held while the receiver is checked and the call posted; the destroyed handler takes it
        // too, so the receiver cannot finish dying between the two steps.
        std::mutex lock;
        QObject* receiver = nullptr;
    };
    auto relay = std::make_shared<Relay>();
    // Without the window (closed before its first listing) the notice opens on its own.
    relay->receiver = new QObject(window ? static_cast<QObject*>(window) : QCoreApplication::instance());
    QObject::connect(relay->receiver, &QObject::destroyed, [relay] {
        std::lock_guard guard(relay->lock);
        relay->receiver = nullptr;
    });
    const QPointer<QWidget> over(window);
    auto told = [relay, over](const JournalSweep::Report& report) {
        if (report.left.isEmpty() && report.restored.isEmpty())
            return;
        std::lock_guard guard(relay->lock);
        if (relay->receiver)
            QMetaObject::invokeMethod(
                relay->receiver, [over, report] { tell(over, report); }, Qt::QueuedConnection);
    };
    // A volume that appears (a stick plugged in again) is swept for what waits on it.
    auto mounts = std::make_shared<Mounts>();
    // The result is dropped: this first look only records what is already mounted, so that later
    // looks report newcomers alone.
    mounts->appeared();
    auto* watcher = new MountTableWatcher(relay->receiver);
    QObject::connect(watcher, &MountTableWatcher::changed, relay->receiver, [mounts, told] {
        const QList<QByteArray> fresh = mounts->appeared();
        // A change that only removes mount points yields an empty list, and no sweep starts for
        // it.
        if (!fresh.isEmpty())
            JournalSweep::runInBackground(told, fresh);
    });
    JournalSweep::runInBackground(told);
}
