#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

class UserDefaults;

// The favourite folders of the sidebar, in the user's order, kept under the setting
// "favorites_v1" as an array of paths. Every change is written at once. Without the
// setting the user's standard folders are shown; they are written only at the first
// change, and an empty list stays empty across restarts.
class FavoritesStore final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<QUrl> urls READ urls NOTIFY urlsChanged)
public:
    static FavoritesStore& shared();

    // A store over another settings file (tests); the shared one uses UserDefaults::shared().
    explicit FavoritesStore(UserDefaults& settings, QObject* parent = nullptr);

    QString key() const { return QStringLiteral("favorites_v1"); }
    const QList<QUrl>& urls() const { return m_urls; }

    // The home folder and its Desktop, Documents, Downloads, Pictures, Music and Videos
    // folders (the user's own names for them where the desktop has set them).
    static QList<QUrl> defaults();

    // Adds the local folder at the end, or removes it when it is already a favourite.
    // Only local folders can be favourites: a remote URL changes nothing. A folder inside
    // a browsed archive's temporary copy (ArchiveCache) is not added: the reason is
    // returned. Stored favourites that lie there are left out when the store loads.
    std::optional<QString> toggle(const QUrl& url);
    // Removes every favourite equal to the URL (no standardising); always saves.
    void remove(const QUrl& url);
    // Moves the favourites at `offsets` before the position `destination` of the list as it
    // was before the move (the sidebar's drag to reorder); then saves.
    void move(const QSet<int>& offsets, int destination);
    // Whether the local folder, standardised as toggle() stores it, is a favourite.
    bool contains(const QUrl& url) const;

    // The name of the symbol the sidebar and the palette draw for a folder.
    static QString symbol(const QUrl& url);

signals:
    void urlsChanged();

private:
    void save();

    UserDefaults& m_defaults;
    QList<QUrl> m_urls;
};
