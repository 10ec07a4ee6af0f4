#pragma once

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

class QSocketNotifier;

// Change notices of local folders, through one inotify instance for the whole program
// (the system grants a user few instances and a bounded number of watches, so both are
// shared and counted). Each live search is a listener that watches the folders it
// walked; it hears on the GUI thread which name in one of them was created, deleted,
// moved in or out, written, or had its attributes (tags) changed, and when notices were
// lost.
class FolderWatch final : public QObject
{
public:
    struct Notice {
        std::string folder; // the watched folder, as the listener named it
        std::string name; // the entry inside it; empty for the folder itself
        bool folderGone = false; // the folder itself was deleted or moved away
        bool lost = false; // the system dropped notices: anything may have changed
    };
    using Listener = std::function<void(const Notice& notice)>;

    enum class Added {
        added, // a folder not watched before
        same, // already watched by this listener under this name
        replaced, // this name now holds another folder than before
        refused, // a limit is reached, the listener is gone, or the system refused
    };

    // The instance; the first call must come from the GUI thread, which hears the notices.
    static FolderWatch& shared();
    // Most folders all listeners together may watch, one listener as many: three quarters
    // of the watches the system grants this user (fs.inotify.max_user_watches), the rest
    // left to the program's other watchers and to the user's other programs.
    size_t budget() const;
    // Tests lower it; 0 goes back to the system's figure.
    void setBudget(size_t folders);
    // The budget the system's limit allows.
    static size_t systemBudget();

    // GUI thread.
    quint64 subscribe(Listener listener);
    void unsubscribe(quint64 id);

    // Any thread. `followLink`: a symbolic link to a folder is watched where it leads.
    Added watch(quint64 id, const std::string& folder, bool followLink = false);
    // Stops watching the folder and every watched folder below it.
    void unwatchTree(quint64 id, const std::string& folder);
    void unwatchAll(quint64 id);
    size_t watchedCount(quint64 id) const;

private:
    FolderWatch();
    ~FolderWatch() override;
    void readNotices();
    void release(int wd, quint64 id);

    struct Subscriber {
        Listener listener;
        std::map<std::string, int> folders; // path -> watch descriptor
    };
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    mutable std::mutex m_mutex;
    quint64 m_nextId = 1;
    size_t m_budget = 0;
    std::unordered_map<quint64, Subscriber> m_subscribers;
    std::unordered_map<int, std::map<quint64, std::string>> m_watches; // descriptor -> listener -> path
};
