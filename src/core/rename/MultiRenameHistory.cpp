/*
 * Keeps the last finished batch of renames with a record of each renamed item, and reverses it on
 * request. The pairs and the records are parallel lists, so index i means the same item in both.
 * An undo takes copies of the two, runs the reversed renames through the batch engine, which may
 * happen on a worker thread, and then settles the shared state on the GUI thread: success clears
 * the batch, failure keeps it with refreshed records for another try.
 */
#include "MultiRenameHistory.h"

#include "MultiRename.h"
#include "core/base/AppEvents.h"
#include "platform/FileOps.h"
#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QPointer>
#include <QtConcurrent>

MultiRenameHistory& MultiRenameHistory::shared()
{
    // Allocated once and not deleted, so it is still there for whatever runs while the program
    // shuts down.
    static MultiRenameHistory* instance = new MultiRenameHistory;
    return *instance;
}

MultiRenameHistory::MultiRenameHistory(QObject* parent)
    : QObject(parent)
{
}

QList<std::optional<RenamedItem>> MultiRenameHistory::itemsAfter(const QList<RenamePair>& pairs)
{
    QList<std::optional<RenamedItem>> items;
    items.reserve(pairs.size());
    // A URL that is not local still appends an empty entry, which keeps the list aligned with the
    // pairs.
    for (const RenamePair& pair : pairs)
        items.append(pair.to.isLocalFile() ? RenamedItem::at(FileOps::localPath(pair.to)) : std::nullopt);
    return items;
}

void MultiRenameHistory::setLast(const QList<RenamePair>& pairs)
{
    setLast(pairs, itemsAfter(pairs));
}

void MultiRenameHistory::setLast(const QList<RenamePair>& pairs, const QList<std::optional<RenamedItem>>& items)
{
    Q_ASSERT(items.size() == pairs.size());
    m_last = pairs;
    m_items = items;
    emit lastChanged();
}

MultiRenameHistory::Outcome MultiRenameHistory::undoBatch(
    const QList<RenamePair>& pairs, QList<std::optional<RenamedItem>>& items)
{
    QList<RenamePair> reversed;
    reversed.reserve(pairs.size());
    // The items still as the batch left them: should this try fail and put them back, their
    // change time has moved for its own sake, and they are known again by what they are.
    QList<bool> asLeft;
    asLeft.reserve(pairs.size());
    for (qsizetype i = 0; i < pairs.size(); ++i) {
        const RenamePair& pair = pairs.at(i);
        // The order is kept, so an index returned by perform() also fits `pairs` and `items`.
        reversed.append({ pair.to, pair.from });
        // Read before any move, because afterwards the change time no longer tells whether the
        // item was as the batch left it.
        const std::optional<RenamedItem> now
            = pair.to.isLocalFile() ? RenamedItem::at(FileOps::localPath(pair.to)) : std::nullopt;
        asLeft.append(items.at(i) && now && items.at(i)->isUnchanged(*now));
    }
    Outcome outcome;
    try {
        // Each item is checked right before its move, and again as it moves: a name may
        // hold another item since the batch, and the old name must never go to it.
        MultiRename::PerformControl control;
        control.expected = &items;
        const QList<qsizetype> left = MultiRename::perform(reversed, {}, control);
        // With 5 pairs and 1 left alone the count is 4.
        outcome.count = int(reversed.size() - left.size());
        for (const qsizetype i : left)
            outcome.left << FileOps::displayPath(FileOps::localPath(pairs.at(i).to).section(QLatin1Char('/'), -1));
    } catch (const MultiRenameError& error) {
        outcome.error = error;
        for (qsizetype i = 0; i < pairs.size(); ++i) {
            // An item that had already changed before this try keeps its old record, so a later
            // undo still leaves it alone.
            if (!asLeft.at(i))
                continue;
            const std::optional<RenamedItem> now = RenamedItem::at(FileOps::localPath(pairs.at(i).to));
            // The new name may hold a different item by now; only the same one gets its record
            // refreshed.
            if (now && items.at(i)->isSameItem(*now))
                items[i] = now;
        }
    }
    return outcome;
}

void MultiRenameHistory::finishUndo(
    const QList<RenamePair>& pairs, const QList<std::optional<RenamedItem>>& items, const Outcome& outcome)
{
    if (outcome.error) {
        // Another batch may have been recorded while a background undo ran, and these records
        // would not fit its pairs.
        if (m_last == pairs)
            m_items = items;
        return;
    }
    setLast({}, {});
    AppEvents::postFilesChanged();
}

int MultiRenameHistory::undo(QStringList* left)
{
    // Copies, since finishUndo() clears the members and undoBatch() writes to `items`.
    const QList<RenamePair> pairs = m_last;
    QList<std::optional<RenamedItem>> items = m_items;
    const Outcome outcome = undoBatch(pairs, items);
    // Comes before the throw, so that a failed undo still stores its refreshed records.
    finishUndo(pairs, items, outcome);
    if (outcome.error)
        throw *outcome.error;
    if (left)
        *left = outcome.left;
    return outcome.count;
}

void MultiRenameHistory::undoInBackground(std::function<void(const Outcome&)> done)
{
    if (m_undoing)
        return;
    m_undoing = true;
    // canUndo() depends on m_undoing too, so listeners are told although the batch is the same.
    emit lastChanged();
    QPointer<MultiRenameHistory> self(this);
    (void)QtConcurrent::run([self, pairs = m_last, items = m_items, done = std::move(done)]() mutable {
        auto outcome = std::make_shared<Outcome>(undoBatch(pairs, items));
        // Handed over through the program-wide events object, which outlives every history.
        MainThread::post(&AppEvents::shared(), [self, pairs, items, outcome, done] {
            if (self) {
                self->m_undoing = false;
                self->finishUndo(pairs, items, *outcome);
                // finishUndo() emits nothing after a failure; this tells listeners that undoing is
                // possible again.
                emit self->lastChanged();
            }
            if (done)
                done(*outcome);
        });
    });
}

QString MultiRenameHistory::leftText(const QStringList& left)
{
    QStringList names;
    for (const QString& name : left)
        names << QCoreApplication::translate("MultiRenameHistory", "«%1»").arg(name);
    // One name takes the singular sentence; several are joined with commas in the plural one.
    if (left.size() == 1)
        return QCoreApplication::translate(
            "MultiRenameHistory", "%1 è cambiato dopo la rinomina, o al suo posto ora c'è un altro elemento: è rimasto com'è.")
            .arg(names.first());
    return QCoreApplication::translate("MultiRenameHistory",
        "%1 sono cambiati dopo la rinomina, o al loro posto ora ci sono altri elementi: sono rimasti come sono.")
        .arg(names.join(QStringLiteral(", ")));
}
