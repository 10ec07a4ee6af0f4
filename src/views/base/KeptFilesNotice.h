#pragma once

#include <QString>
#include <QStringList>

class QMessageBox;

// Tells the user what a clean-up of a cache left where it was: files it did not make, or
// that changed since it made them (a document saved beside an edited copy, a file of an
// opened archive changed in another application). What several clean-ups of one turn of the
// event loop left is told in one notice per heading. GUI thread.
namespace KeptFilesNotice
{
// Adds `folder` and the `names` below it (none: the folder as a whole) to the notice that
// opens with `heading`, shown over the active window once the event loop turns.
void add(const QString& heading, const QString& folder, const QStringList& names);

// The text of a notice: the heading, then each folder with its files.
QString text(const QString& heading, const QList<std::pair<QString, QStringList>>& folders);

// Tests: the notice boxes shown so far that the user has not closed.
QList<QMessageBox*> openNotices();
} // namespace KeptFilesNotice
