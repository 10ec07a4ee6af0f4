#include "MultiRenameHistory.h"

#include "MultiRename.h"
#include "core/base/AppEvents.h"
#include "platform/FileOps.h"

#include <QCoreApplication>

#include <sys/stat.h>

MultiRenameHistory& MultiRenameHistory::shared()
{
    static MultiRenameHistory* instance = new MultiRenameHistory;
    return *instance;
}

MultiRenameHistory::MultiRenameHistory(QObject* parent)
    : QObject(parent)
{
}

std::optional<MultiRenameHistory::Identity> MultiRenameHistory::identityAt(const QUrl& url)
{
    struct stat st {
    };
    if (!url.isLocalFile() || ::lstat(FileOps::nativePath(url).constData(), &st) != 0)
        return std::nullopt;
    return Identity { st.st_dev, st.st_ino };
}

void MultiRenameHistory::setLast(const QList<RenamePair>& pairs)
{
    m_last = pairs;
    m_identities.clear();
    m_identities.reserve(pairs.size());
    for (const RenamePair& pair : pairs)
        m_identities.append(identityAt(pair.to));
    emit lastChanged();
}

int MultiRenameHistory::undo(QStringList* left)
{
    // Checked right before the renames: a name may hold another item since the batch,
    // and the old name must never go to it.
    QList<RenamePair> reversed;
    reversed.reserve(m_last.size());
    QStringList leftAlone;
    for (qsizetype i = 0; i < m_last.size(); ++i) {
        const RenamePair& pair = m_last.at(i);
        const std::optional<Identity> recorded = m_identities.value(i);
        const std::optional<Identity> now = identityAt(pair.to);
        // Nothing there: the batch's own failure says so, and nothing is undone.
        if (!now || now == recorded)
            reversed.append({ pair.to, pair.from });
        else
            leftAlone << FileOps::displayPath(FileOps::localPath(pair.to).section(QLatin1Char('/'), -1));
    }
    MultiRename::perform(reversed);
    const int count = int(reversed.size());
    if (left)
        *left = leftAlone;
    setLast({});
    AppEvents::postFilesChanged();
    return count;
}

QString MultiRenameHistory::leftText(const QStringList& left)
{
    QStringList names;
    for (const QString& name : left)
        names << QCoreApplication::translate("MultiRenameHistory", "«%1»").arg(name);
    if (left.size() == 1)
        return QCoreApplication::translate(
            "MultiRenameHistory", "%1 non è più l'elemento rinominato (al suo posto ora c'è un altro elemento): è rimasto com'è.")
            .arg(names.first());
    return QCoreApplication::translate("MultiRenameHistory",
        "%1 non sono più gli elementi rinominati (al loro posto ora ci sono altri elementi): sono rimasti come sono.")
        .arg(names.join(QStringLiteral(", ")));
}
