#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

class UserDefaults;

// The destination folders of the dock bar, left to right, kept under the setting
// "dockFolders_v1" as an array of paths; an absent setting is an empty dock. Folders
// are compared by their standardised local path. Every change is written at once.
class DockStore final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<QUrl> urls READ urls NOTIFY urlsChanged)
public:
    static DockStore& shared();

    // A store over another settings file (tests); the shared one uses UserDefaults::shared().
    explicit DockStore(UserDefaults& defaults, QObject* parent = nullptr);

    QString key() const { return QStringLiteral("dockFolders_v1"); }
    const QList<QUrl>& urls() const { return m_urls; }

    // Whether the dock holds the local folder. A remote URL is never in the dock.
    bool contains(const QUrl& url) const;
    // Appends the given local folders that aren't in the dock yet, in order; files,
    // missing paths, remote URLs and folders inside a browsed archive's temporary copy
    // (ArchiveCache; stored ones are left out when the store loads) are skipped. Saves
    // when something was added and returns how many folders were.
    int add(const QList<QUrl>& urls);
    // Removes the folder (every entry with its path); always saves.
    void remove(const QUrl& url);
    // Swaps the folder with the one `offset` places away (±1: one chip left or right);
    // nothing happens when either is outside the dock.
    void move(const QUrl& url, int offset);

signals:
    void urlsChanged();

private:
    void save();
    int indexOf(const QUrl& url) const;

    UserDefaults& m_defaults;
    QList<QUrl> m_urls;
};
