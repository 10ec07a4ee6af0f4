#pragma once

#include "core/remote/NetworkShare.h"
#include "core/remote/NetworkShareHooks.h"

#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>

class UserDefaults;
class QSocketNotifier;

// The saved connections and their live state: which of them is mounted or connected, and
// where. Loads the list from the settings at creation and writes it back after every
// change; reads the mount table (kernel mounts and GVfs mounts) to find the volumes of
// saved SMB and NFS connections, and asks the session pool which servers are live.
// Connecting, unmounting and the desktop shortcuts are operations of the store too.
// GUI thread only.
class NetworkShareStore final : public QObject
{
    Q_OBJECT
public:
    // One network volume of the mount table.
    struct MountEntry {
        QString from; // normalised source: host/share or host:/export, lower case
        QUrl on; // the mount point folder
        QString raw; // the source as the system reports it
        QString type; // cifs, smb3, nfs, nfs4 (kernel) or smb, nfs (GVfs)
        bool operator==(const MountEntry&) const = default;
    };
    struct Containing {
        NetworkShare share;
        QString subpath; // slash-separated, no slash at either end; empty at the top
    };

    // What the store asks the user; installed by the views at start-up. Each answers
    // later, through its callback, on the GUI thread.
    struct UserQuestions {
        // The password of an SMB share (and the user, which the user may change). `save`
        // asks to keep the password in the Secret Service. No answer = cancelled.
        struct Credentials {
            QString user;
            QString domain;
            QString password;
            bool save = false;
        };
        std::function<void(const QString& title, const QString& message, const Credentials& proposed,
            std::function<void(std::optional<Credentials>)>)>
            askPassword;
        // Several shares offered by one server: the chosen index, none = cancelled.
        std::function<void(const QString& message, const QStringList& choices, std::function<void(std::optional<int>)>)>
            askChoice;
        // Volumes in use: true = force the unmount, false = leave them mounted.
        std::function<void(const QString& text, const QString& informative, std::function<void(bool)>)> askForceUnmount;
    };

    static NetworkShareStore& shared();
    explicit NetworkShareStore(UserDefaults& defaults, QObject* parent = nullptr);
    ~NetworkShareStore() override;

    static QString key() { return QStringLiteral("networkShares_v1"); }
    static UserQuestions& questions();
    // Makes the workspaces connect saved connections through the shared store.
    static void installWorkspaceHooks();

    const QList<NetworkShare>& shares() const { return m_shares; }
    // The sidebar's reordering; persisted at once.
    void setShares(const QList<NetworkShare>& shares);
    const QHash<QUuid, QUrl>& mountPoints() const { return m_mountPoints; }
    const QSet<QUuid>& connecting() const { return m_connecting; }
    // The last error text for the user, shared with every main window's alert.
    std::optional<QString> lastError() const;
    void setLastError(const std::optional<QString>& text);

    std::optional<NetworkShare> share(const QUuid& id) const;
    // Replaces the record with the same id in place, or appends it.
    void save(const NetworkShare& share);
    void persist();
    // Forgets a connection: closes its session, removes its stored secret. A mounted
    // volume stays mounted.
    void remove(const NetworkShare& share);
    void refreshMounts();
    // Starts reading and watching GVfs's mounts (shares mounted through the desktop); until
    // then only the kernel's mount table is read. Asked once the first window has listed
    // its folder, or by the first connection to a share: the volume monitor loads GIO and
    // asks the GVfs daemons over D-Bus, on the GUI thread, where the start would wait for it.
    void watchGvfsMounts();
    std::optional<QUrl> mountPoint(const NetworkShare& share) const;
    // The name of the share whose GVfs folder is `folder` (the connection's name when it is
    // saved); none for any other folder. Read from the last look at the mount table.
    std::optional<QString> volumeName(const QUrl& folder) const;
    QList<QUrl> allMountPoints(const NetworkShare& share) const;
    std::optional<Containing> shareContaining(const QUrl& folder) const;

    // The network part of the mount table: /proc/self/mountinfo, then GVfs's mounts.
    static QList<MountEntry> networkMounts();
    // The same without GVfs's mounts.
    static QList<MountEntry> kernelMounts();
    // Tests put a mount table of their own in place of the system's.
    static std::function<QList<MountEntry>()>& mountTableOverride();
    // The cifs, smb3, nfs and nfs4 rows of a mountinfo text, octal escapes decoded.
    static QList<MountEntry> parseMountInfo(const QByteArray& text);
    static QString normalisedSource(const QString& raw);
    static bool isSmbType(const QString& type);
    static bool matches(const MountEntry& entry, const NetworkShare& share);
    // An unsaved record for a mounted volume; none when the source can't be read.
    static std::optional<NetworkShare> shareFromMount(const QString& raw, const QString& type);

    // Mounts an SMB or NFS share (through GIO) or opens a server connection; `done` gets
    // the folder to open or the error, once, on the GUI thread.
    void connectShare(const NetworkShare& share, bool chooseAnother, NetworkShareHooks::Done done);
    // Unmounts the volumes of a share (only `volume` when given), offering a forced
    // unmount for the busy ones; closes the session of a server connection.
    void unmount(const NetworkShare& share, const std::optional<QUrl>& volume = std::nullopt);
    // Forces the volumes off one after the other (what the busy alert's "Forza lo
    // smontaggio" does); a failure is reported through lastError.
    void forceUnmount(const QList<QUrl>& volumes);

    // brivel://mount?id=<ID>&sub=<subpath>
    static std::optional<QUrl> shortcutURL(const NetworkShare& share, const QString& subpath);
    static std::optional<QUuid> shareID(const QUrl& url);
    static QString subpath(const QUrl& url);
    // The user's Desktop folder, made when it is not there yet; the home folder when the
    // user folders name none. Throws AppError when it can't be made.
    static QString desktopFolder();
    // Writes "<name>.inetloc" into `folder` (the Desktop when none); returns its path.
    // Throws AppError.
    static QString createDesktopShortcut(
        const NetworkShare& share, const QString& subpath, const std::optional<QString>& folder = std::nullopt);
    static bool isOurShortcut(const QString& file, const QUrl& target);
    // The link a shortcut file holds (an XML or binary property list whose "URL" entry is
    // a URL); none with an Italian `error` when it can't be read or holds no link.
    static std::optional<QUrl> readShortcut(const QString& file, QString* error = nullptr);
    // For tests: called with the shortcut's temporary name (empty for an unnamed file) once
    // its contents are written, before it takes its name (none: nothing).
    static void setShortcutHook(void (*hook)(const QByteArray& temporary));

    // How long a forced unmount may take before Brivel stops waiting for it.
    static constexpr int forcedUnmountSeconds = 60;

signals:
    void sharesChanged();
    void mountPointsChanged();
    void connectingChanged();
    // Records of the stored list could not be read; they were kept aside in the settings.
    void unreadableRecords(int count);

private:
    void load();
    void setConnecting(const QUuid& id, bool on);
    void finishConnect(const QUuid& id, const NetworkShareHooks::Outcome& outcome, const NetworkShareHooks::Done& done);
    void mountShare(const NetworkShare& share, NetworkShareHooks::Done done);
    void unmountNext(QList<QUrl> targets, QList<QUrl> busy);
    void watchMounts();

    UserDefaults& m_defaults;
    QList<NetworkShare> m_shares;
    QHash<QUuid, QUrl> m_mountPoints;
    QHash<QString, QString> m_volumeNames; // GVfs share folder -> the name shown for it
    QSet<QString> m_gvfsFolders; // the GVfs share folders of the table last read
    QSet<QUuid> m_connecting;
    std::optional<QJsonValue> m_unreadable; // the stored value, kept aside before the first write
    QSocketNotifier* m_mountInfoWatch = nullptr;
    int m_mountInfoFd = -1;
    unsigned long m_monitorHandlers[2] {};
    void* m_monitor = nullptr; // GVolumeMonitor*
    bool m_gvfsWatched = false;
};
