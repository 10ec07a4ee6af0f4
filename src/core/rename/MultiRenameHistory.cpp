#include "MultiRenameHistory.h"

#include "MultiRename.h"
#include "core/base/AppEvents.h"

MultiRenameHistory& MultiRenameHistory::shared()
{
    static MultiRenameHistory* instance = new MultiRenameHistory;
    return *instance;
}

MultiRenameHistory::MultiRenameHistory(QObject* parent)
    : QObject(parent)
{
}

void MultiRenameHistory::setLast(const QList<RenamePair>& pairs)
{
    m_last = pairs;
    emit lastChanged();
}

int MultiRenameHistory::undo()
{
    QList<RenamePair> reversed;
    reversed.reserve(m_last.size());
    for (const RenamePair& pair : std::as_const(m_last))
        reversed.append({ pair.to, pair.from });
    MultiRename::perform(reversed);
    const int count = int(reversed.size());
    setLast({});
    AppEvents::postFilesChanged();
    return count;
}
