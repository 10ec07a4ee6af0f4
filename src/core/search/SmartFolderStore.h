#pragma once

#include "SmartFolder.h"

#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QSet>

#include <optional>

class UserDefaults;

// The saved smart folders in the user's order, kept under "smartFolders_v1" as the text
// of a JSON array. Every change is written at once. Folders are read one by one: one
// that can't be read is left out and the others load; the stored text is then kept
// under "smartFolders_v1.unreadable" before it is first replaced, and `notice()` says so
// once. GUI thread only.
class SmartFolderStore final : public QObject
{
    Q_OBJECT
public:
    static SmartFolderStore& shared();
    explicit SmartFolderStore(UserDefaults& defaults, QObject* parent = nullptr);

    static QString key() { return QStringLiteral("smartFolders_v1"); }

    const QList<SmartFolder>& folders() const { return m_folders; }
    // Replaces the folder with the same id in place, or appends it.
    void save(const SmartFolder& folder);
    // Removes every folder with that id.
    void remove(const SmartFolder& folder);
    // Moves the folders at `offsets` before the folder that stood at `destination`
    // (the end when it equals the count), keeping their order.
    void move(const QSet<int>& offsets, int destination);
    bool contains(const QUuid& id) const;

    // The message about folders that could not be read, given once; none otherwise.
    std::optional<QString> takeNotice();

signals:
    void foldersChanged();

private:
    void load();
    void persist();

    UserDefaults& m_defaults;
    QList<SmartFolder> m_folders;
    std::optional<QJsonValue> m_unreadable;
    std::optional<QString> m_notice;
};
