/*
 * Keeps the list of smart folders in memory and mirrors it to the user defaults. The constructor
 * loads it; save(), remove() and move() each change the list, call persist() and then emit
 * foldersChanged(), so listeners run after the write was attempted. What load() could not read is
 * held in m_unreadable until persist() has set it aside.
 */
#include "SmartFolderStore.h"

#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

SmartFolderStore& SmartFolderStore::shared()
{
    // Allocated once and not deleted, so the reference stays usable while the program shuts down.
    static SmartFolderStore* instance = new SmartFolderStore(UserDefaults::shared());
    return *instance;
}

SmartFolderStore::SmartFolderStore(UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    load();
}

void SmartFolderStore::load()
{
    const QJsonValue stored = m_defaults.value(key());
    if (stored.isUndefined() || stored.isNull())
        return;
    QJsonArray array;
    bool readable = false;
    // Accepts both the JSON text that persist() writes and a value that is already an array.
    if (stored.isString()) {
        QJsonParseError error {};
        const QJsonDocument doc = QJsonDocument::fromJson(stored.toString().toUtf8(), &error);
        readable = error.error == QJsonParseError::NoError && doc.isArray();
        array = doc.array();
    } else if (stored.isArray()) {
        readable = true;
        array = stored.toArray();
    }
    // Starts from `readable`, so text that does not parse is kept and announced just like an array
    // with one bad folder.
    bool allRead = readable;
    for (const QJsonValue& value : std::as_const(array)) {
        if (const auto folder = SmartFolder::fromJson(value))
            m_folders.append(*folder);
        else
            allRead = false;
    }
    if (!allRead) {
        m_unreadable = stored;
        m_notice = QCoreApplication::translate("SmartFolderStore",
            "Alcune cartelle intelligenti salvate non si possono leggere e non sono elencate. Il testo originale "
            "resta nelle impostazioni sotto «%1».")
                       .arg(key() + QStringLiteral(".unreadable"));
    }
}

void SmartFolderStore::persist()
{
    QJsonArray array;
    for (const SmartFolder& f : std::as_const(m_folders)) {
        // A number that is not finite has no JSON form: nothing is written then.
        if (!f.isEncodable())
            return;
        array.append(f.toJson());
    }
    // The original must be copied before the main key is overwritten below, or the unread folders
    // would be gone. The reset makes this happen once; after an early return above it stays
    // pending for the next call.
    if (m_unreadable) {
        m_defaults.setValue(key() + QStringLiteral(".unreadable"), *m_unreadable);
        m_unreadable.reset();
    }
    m_defaults.setString(key(), QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
}

void SmartFolderStore::save(const SmartFolder& folder)
{
    const auto it = std::find_if(m_folders.begin(), m_folders.end(), [&](const SmartFolder& f) { return f.id == folder.id; });
    if (it != m_folders.end())
        *it = folder;
    else
        m_folders.append(folder);
    persist();
    emit foldersChanged();
}

void SmartFolderStore::remove(const SmartFolder& folder)
{
    m_folders.removeIf([&](const SmartFolder& f) { return f.id == folder.id; });
    persist();
    emit foldersChanged();
}

void SmartFolderStore::move(const QSet<int>& offsets, int destination)
{
    QList<SmartFolder> moved;
    QList<SmartFolder> rest;
    int insertAt = 0;
    for (int i = 0; i < m_folders.size(); ++i) {
        if (offsets.contains(i)) {
            moved.append(m_folders[i]);
        } else {
            // `destination` counts positions in the old list, so only the folders that stay and
            // stood before it move the insertion point. With A B C D, offsets {0, 2} and
            // destination 3, the rest is B D and insertAt is 1, giving B A C D.
            if (i < destination)
                ++insertAt;
            rest.append(m_folders[i]);
        }
    }
    for (int i = 0; i < moved.size(); ++i)
        rest.insert(insertAt + i, moved[i]);
    m_folders = rest;
    persist();
    emit foldersChanged();
}

bool SmartFolderStore::contains(const QUuid& id) const
{
    return std::any_of(m_folders.begin(), m_folders.end(), [&](const SmartFolder& f) { return f.id == id; });
}

std::optional<QString> SmartFolderStore::takeNotice()
{
    auto notice = m_notice;
    m_notice.reset();
    return notice;
}
