/*
 * Gathers notices about kept files and shows them later, one message box per heading. The first
 * add() on an empty waiting list starts a zero timer; further calls only extend the list until
 * showWaiting() empties it and opens the boxes. Two folders added under one heading in that time
 * share a box, while a second heading gets its own.
 */
#include "KeptFilesNotice.h"

#include "PlainText.h"
#include "platform/FileOps.h"

#include <QApplication>
#include <QCoreApplication>
#include <QHash>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

namespace
{
using Folders = QList<std::pair<QString, QStringList>>;

// Heading → what waits to be told under it, in the order it came.
QList<std::pair<QString, Folders>>& waiting()
{
    static QList<std::pair<QString, Folders>> list;
    return list;
}

// A closed box deletes itself and leaves a null pointer in this list, so readers must test each
// entry.
QList<QPointer<QMessageBox>>& shown()
{
    static QList<QPointer<QMessageBox>> list;
    return list;
}

void showWaiting()
{
    // The list is emptied before a box opens, so a later add() finds it empty and starts a timer
    // of its own.
    const QList<std::pair<QString, Folders>> notices = std::exchange(waiting(), {});
    for (const auto& [heading, folders] : notices) {
        auto* box = new QMessageBox(QMessageBox::Information, QCoreApplication::translate("KeptFilesNotice", "File conservati"),
            KeptFilesNotice::text(heading, folders), QMessageBox::Ok, QApplication::activeWindow());
        box->setAttribute(Qt::WA_DeleteOnClose);
        PlainText::messageBox(*box);
        shown().append(box);
        box->open();
    }
}
} // namespace

void KeptFilesNotice::add(const QString& heading, const QString& folder, const QStringList& names)
{
    // This test must come before the append below: an empty list means that no timer is pending.
    if (waiting().isEmpty())
        QTimer::singleShot(0, qApp, showWaiting);
    for (auto& [known, folders] : waiting()) {
        if (known == heading) {
            folders.append({ folder, names });
            return;
        }
    }
    waiting().append({ heading, { { folder, names } } });
}

QString KeptFilesNotice::text(const QString& heading, const QList<std::pair<QString, QStringList>>& folders)
{
    QString text = heading;
    for (const auto& [folder, names] : folders) {
        text += QStringLiteral("\n\n«%1»").arg(FileOps::displayPath(folder));
        // No names means that the folder as a whole was kept, and the line says so.
        if (names.isEmpty())
            text += QCoreApplication::translate("KeptFilesNotice", " (tutta la cartella)");
        for (const QString& name : names)
            text += QStringLiteral("\n    ") + FileOps::displayPath(name);
    }
    return text;
}

QList<QMessageBox*> KeptFilesNotice::openNotices()
{
    QList<QMessageBox*> boxes;
    for (const QPointer<QMessageBox>& box : std::as_const(shown())) {
        if (box && box->isVisible())
            boxes.append(box);
    }
    return boxes;
}
