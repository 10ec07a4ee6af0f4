/*
 * Keeps the list of saved network connections and works out where each one is mounted or connected
 * at the moment. The records are read from the preferences at construction, and a changed list is
 * written back before sharesChanged is emitted. Kernel mounts and GVfs mounts are turned into the
 * same kind of entry, whose normalised source is compared with a record's key. Kernel
 * notifications, GIO signals, SFTP connection changes, save() and remove() all lead to
 * refreshMounts(), which rebuilds the cached mount points and folder names. Some lookups answer
 * from those caches, while others read the mount table afresh.
 */
#include "core/shares/NetworkShareStore.h"

#include "core/base/AppEvents.h"
#include "core/base/NaturalOrder.h"
#include "core/remote/RemoteEndpoint.h"
#include "core/remote/RemoteKeychain.h"
#include "core/remote/RemoteScheme.h"
#include "core/workspace/ConnectionErrorState.h"
#include "platform/MountTable.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>

#include <fcntl.h>
// GLib names a struct member "signals", which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")
#include <unistd.h>

namespace
{
// Strips slashes from both ends and keeps the inner ones: "//a/b//" gives begin 2 and end 5, so
// "a/b". For "///" begin reaches 3 first and the second loop stops there, which gives an empty
// text.
QString trimSlashes(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == QLatin1Char('/'))
        ++begin;
    while (end > begin && text.at(end - 1) == QLatin1Char('/'))
        --end;
    return text.mid(begin, end - begin);
}

// mountinfo writes space, tab, newline and backslash as \ooo.
QByteArray decodeOctal(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field.at(i);
        // The last digit sits at i + 3, so that index must exist; a backslash nearer the end, or
        // one not followed by three octal digits, is copied as it is. "a\040b" gives 040 octal,
        // 32, a space.
        if (c == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = digits.size() == 3;
            for (char d : digits)
                ok = ok && d >= '0' && d <= '7';
            if (ok) {
                out.append(char(digits.toInt(nullptr, 8)));
                // Skips the three digits; the loop's own increment then moves past the backslash.
                i += 3;
                continue;
            }
        }
        out.append(c);
    }
    return out;
}

// The path of a folder URL with "." and ".." resolved and no trailing slash.
QString standardPath(const QUrl& url)
{
    // A remote URL loses its server here, so two remote paths can only be compared once their
    // servers are known to be equal, as shareContaining() makes sure.
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.path(QUrl::FullyDecoded);
    return path.isEmpty() ? path : QDir::cleanPath(path);
}

// The rest of `path` below `top`, or none when `path` is not `top` or inside it.
std::optional<QString> below(const QString& path, const QString& top)
{
    if (top.isEmpty())
        return std::nullopt;
    // An empty text means the top folder itself, unlike none, which means outside it.
    if (path == top)
        return QString();
    // The slash keeps siblings apart: "/mnt/nas2/a" is not below "/mnt/nas", while "/mnt/nas/a/b"
    // gives "a/b". A top of "/" already ends with one and must not get a second.
    const QString prefix = top.endsWith(QLatin1Char('/')) ? top : top + QLatin1Char('/');
    if (path.startsWith(prefix))
        return path.mid(prefix.size());
    return std::nullopt;
}

// A folder GVfs made for a mount, inside its FUSE folder ($XDG_RUNTIME_DIR/gvfs, once ~/.gvfs).
bool isGvfsFolder(const QUrl& folder)
{
    if (!folder.isLocalFile())
        return false;
    // Only the direct parent's name is tested, so the root folder of a GVfs mount qualifies and a
    // folder deeper inside it does not.
    const QString parent = QFileInfo(QDir::cleanPath(folder.toLocalFile())).dir().dirName();
    return parent == QLatin1String("gvfs") || parent == QLatin1String(".gvfs");
}

// GVfs mounts of SMB and NFS shares that have a folder under the FUSE mount point.
QList<NetworkShareStore::MountEntry> gvfsMounts()
{
    QList<NetworkShareStore::MountEntry> entries;
    // Without a session bus there is no GVfs daemon to ask, and asking would make GLib
    // try to start a bus of its own.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return entries;
    GVolumeMonitor* monitor = g_volume_monitor_get();
    GList* mounts = g_volume_monitor_get_mounts(monitor);
    for (GList* l = mounts; l; l = l->next) {
        GMount* mount = G_MOUNT(l->data);
        GFile* root = g_mount_get_root(mount);
        char* uri = g_file_get_uri(root);
        char* path = g_file_get_path(root);
        const QUrl url(QString::fromUtf8(uri));
        const QString scheme = url.scheme();
        // A mount without a local path cannot be opened as a folder and is left out; g_free()
        // below accepts the null path.
        if (path && (scheme == QLatin1String("smb") || scheme == QLatin1String("nfs"))) {
            NetworkShareStore::MountEntry e;
            e.type = scheme;
            QString host = url.host(QUrl::FullyDecoded);
            if (url.port() > 0)
                host += QLatin1Char(':') + QString::number(url.port());
            if (scheme == QLatin1String("smb")) {
                // User and path stay percent-encoded, since shareFromMount() parses this text as a
                // URL again. An "@" within the user name must not look like the one before the
                // host.
                const QString user = url.userName(QUrl::FullyEncoded);
                e.raw = QStringLiteral("//") + (user.isEmpty() ? QString() : user + QLatin1Char('@')) + host
                    + url.path(QUrl::FullyEncoded);
            } else {
                e.raw = host + QLatin1Char(':') + url.path(QUrl::FullyEncoded);
            }
            e.from = NetworkShareStore::normalisedSource(e.raw);
            e.on = QUrl::fromLocalFile(QFile::decodeName(path));
            entries.append(e);
        }
        g_free(path);
        g_free(uri);
        g_object_unref(root);
    }
    // The list and its mounts both belong to the caller: each mount's reference is dropped along
    // with the list.
    g_list_free_full(mounts, g_object_unref);
    g_object_unref(monitor);
    return entries;
}
} // namespace

// Created on first use and never deleted, so the destructor does not run for this instance when
// the program ends.
NetworkShareStore& NetworkShareStore::shared()
{
    static NetworkShareStore* instance = new NetworkShareStore(UserDefaults::shared());
    return *instance;
}

NetworkShareStore::UserQuestions& NetworkShareStore::questions()
{
    static UserQuestions q;
    return q;
}

// The first refresh comes before the watch is set up, so lookups have answers as soon as the
// object exists. GVfs is left out until watchGvfsMounts() is called.
NetworkShareStore::NetworkShareStore(UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    load();
    m_mountPoints.clear();
    refreshMounts();
    connect(&AppEvents::shared(), &AppEvents::sftpConnectionsChanged, this, &NetworkShareStore::refreshMounts);
    watchMounts();
}

NetworkShareStore::~NetworkShareStore()
{
    // The handlers carry a raw pointer to this object, so they must be disconnected before it
    // goes; the monitor itself may live on through references held elsewhere.
    if (m_monitor) {
        for (unsigned long handler : m_monitorHandlers)
            g_signal_handler_disconnect(m_monitor, handler);
        g_object_unref(m_monitor);
    }
    if (m_mountInfoFd >= 0)
        ::close(m_mountInfoFd);
}

void NetworkShareStore::watchMounts()
{
    // The kernel marks mountinfo with an exceptional condition on every mount and unmount.
    m_mountInfoFd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    // This descriptor is only watched; kernelMounts() opens the file anew for each reading. When
    // it cannot be opened, mounts are still read on the other occasions that call refreshMounts().
    if (m_mountInfoFd >= 0) {
        m_mountInfoWatch = new QSocketNotifier(m_mountInfoFd, QSocketNotifier::Exception, this);
        connect(m_mountInfoWatch, &QSocketNotifier::activated, this, &NetworkShareStore::refreshMounts);
    }
}

void NetworkShareStore::watchGvfsMounts()
{
    if (m_gvfsWatched)
        return;
    // Set even without a session bus: refreshMounts() then goes through networkMounts(), where
    // gvfsMounts() returns an empty list.
    m_gvfsWatched = true;
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        m_monitor = g_volume_monitor_get();
        // A share's GVfs folder comes and goes without a change of the kernel's table. A
        // removed mount's folder is gone even while the FUSE daemon, told separately, or
        // the kernel's cache of its names still shows it for a moment. GIO tells a remount
        // (read-only after a disk error, say) as a removal and an addition: a root the
        // kernel still has mounted is not gone, and the panes in it stay.
        static constexpr auto changed = [](GMount* mount, gpointer self, bool gone) {
            auto* store = static_cast<NetworkShareStore*>(self);
            // Queued, so the mount table is read after GIO's signal handler has returned, not in
            // the middle of it.
            QMetaObject::invokeMethod(store, &NetworkShareStore::refreshMounts, Qt::QueuedConnection);
            GFile* root = g_mount_get_root(mount);
            if (char* path = g_file_get_path(root)) {
                const QString folder = QDir::cleanPath(QFile::decodeName(path));
                AppEvents::postVolumesChanged({ folder }, gone && !MountTable::isMountPoint(folder));
                g_free(path);
            }
            g_object_unref(root);
        };
        // The plus sign turns the lambda into a plain function pointer, which G_CALLBACK needs.
        // This works only without captures, which is why "changed" is static and the store travels
        // as the user data.
        auto added = +[](GVolumeMonitor*, GMount* mount, gpointer self) { changed(mount, self, false); };
        auto removed = +[](GVolumeMonitor*, GMount* mount, gpointer self) { changed(mount, self, true); };
        m_monitorHandlers[0] = g_signal_connect(m_monitor, "mount-added", G_CALLBACK(added), this);
        m_monitorHandlers[1] = g_signal_connect(m_monitor, "mount-removed", G_CALLBACK(removed), this);
    }
    refreshMounts();
}

// Decodes the saved list and counts the records that fail. Nothing is written here: the original
// value waits in m_unreadable until persist() puts it aside.
void NetworkShareStore::load()
{
    const QJsonValue stored = m_defaults.value(key());
    int failures = 0;
    m_shares = NetworkShare::decodeList(stored, &failures);
    if (failures == 0)
        return;
    // One unreadable record no longer costs the others: the readable ones are used, and
    // the whole stored value is kept aside before the first write replaces it.
    m_unreadable = stored;
    const QString asideKey = key() + QStringLiteral(".unreadable");
    // The same value was put aside by an earlier write, so the user is not told again.
    // m_unreadable stays set, and the next write merely stores the same copy once more.
    if (m_defaults.value(asideKey) == stored)
        return; // already kept aside and told
    setLastError(failures == 1 ? tr("Una connessione salvata non si può leggere: è stata messa da parte.")
                               : tr("%1 connessioni salvate non si possono leggere: sono state messe da parte.").arg(failures));
    emit unreadableRecords(failures);
}

void NetworkShareStore::persist()
{
    // The copy must be written before the main key is replaced, or the unreadable records would be
    // lost. Resetting it afterwards keeps later writes from touching the copy.
    if (m_unreadable) {
        m_defaults.setValue(key() + QStringLiteral(".unreadable"), *m_unreadable);
        m_unreadable.reset();
    }
    m_defaults.setString(key(), QString::fromUtf8(NetworkShare::encodeList(m_shares)));
}

void NetworkShareStore::setShares(const QList<NetworkShare>& shares)
{
    // An equal list causes neither a write nor a signal.
    if (shares == m_shares)
        return;
    m_shares = shares;
    persist();
    emit sharesChanged();
}

std::optional<QString> NetworkShareStore::lastError() const
{
    return ConnectionErrorState::shared().lastError();
}

void NetworkShareStore::setLastError(const std::optional<QString>& text)
{
    // The message lives in the shared ConnectionErrorState, not in this object, so whoever else
    // sets it there replaces this one.
    ConnectionErrorState::shared().setLastError(text);
}

std::optional<NetworkShare> NetworkShareStore::share(const QUuid& id) const
{
    for (const NetworkShare& s : m_shares) {
        if (s.id == id)
            return s;
    }
    return std::nullopt;
}

// Replaces the record with the same id in place, which keeps its position in the list, or appends
// a new one. The mounts are matched again because a changed address can belong to another mount,
// or to none.
void NetworkShareStore::save(const NetworkShare& share)
{
    auto it = std::find_if(m_shares.begin(), m_shares.end(), [&](const NetworkShare& s) { return s.id == share.id; });
    if (it != m_shares.end())
        *it = share;
    else
        m_shares.append(share);
    persist();
    emit sharesChanged();
    refreshMounts();
}

// Closes the session, queues the removal of the password and then drops the record. The record
// goes even if the keyring refuses; that failure is reported later through setLastError().
void NetworkShareStore::remove(const NetworkShare& share)
{
    if (const auto endpoint = share.endpoint()) {
        if (const auto& disconnect = NetworkShareHooks::shared().disconnect)
            disconnect(*endpoint);
    }
    // The secret goes with the record; a keyring that refuses is told, since the
    // password would otherwise stay behind unseen.
    QPointer<NetworkShareStore> self(this);
    // The id and name are captured as copies, since the record may be gone from the list when the
    // job runs.
    RemoteKeychain::post([self, id = share.id, name = share.displayName()] {
        const Keychain::Result result = RemoteKeychain::remove(id);
        if (result.ok)
            return;
        // The result is handed to the application's event loop, and the store is checked there, as
        // it may have been destroyed in the meantime.
        QMetaObject::invokeMethod(
            qApp,
            [self, name, error = result.error] {
                if (self)
                    self->setLastError(tr("La password salvata di «%1» non è stata eliminata: %2").arg(name, error));
            },
            Qt::QueuedConnection);
    });
    m_shares.removeIf([&](const NetworkShare& s) { return s.id == share.id; });
    persist();
    emit sharesChanged();
    refreshMounts();
}

// Reads the mount table once and derives three things from it: the GVfs folders that disappeared,
// the mount point of each saved record, and the names shown for GVfs folders. mountPointsChanged
// is emitted only when the second differs from before.
void NetworkShareStore::refreshMounts()
{
    const QList<MountEntry> table = m_gvfsWatched ? networkMounts() : kernelMounts();
    // A share's GVfs folder that went from the table is announced gone here too: the mount's
    // own removal can't always name its folder once GVfs has forgotten the mount.
    QSet<QString> gvfsFolders;
    for (const MountEntry& e : table) {
        if (isGvfsFolder(e.on))
            gvfsFolders.insert(standardPath(e.on));
    }
    // With A and B known before and B and C found now, only A is announced as gone. The new set is
    // stored before posting, so the same folder is not announced again by the next refresh.
    const QSet<QString> gone = m_gvfsFolders - gvfsFolders;
    m_gvfsFolders = gvfsFolders;
    if (!gone.isEmpty())
        AppEvents::postVolumesChanged(QStringList(gone.cbegin(), gone.cend()), true);
    const auto& hasSession = NetworkShareHooks::shared().hasSession;
    QHash<QUuid, QUrl> map;
    for (const NetworkShare& s : std::as_const(m_shares)) {
        // A record with an endpoint counts as mounted while its session is open, and its point is
        // the server's root URL. Without a hasSession hook it gets none.
        if (const auto endpoint = s.endpoint()) {
            if (hasSession && hasSession(*endpoint))
                map.insert(s.id, endpoint->url(QStringLiteral("/")));
        } else if (!NetworkShare::isServer(s.proto)) {
            // The first matching entry wins, so a share mounted twice has one cached point here;
            // allMountPoints() finds the others.
            for (const MountEntry& e : table) {
                if (matches(e, s)) {
                    map.insert(s.id, e.on);
                    break;
                }
            }
        }
    }
    // GVfs names a share's folder after its server, port and user: the user knows it by the
    // connection's name, or, for a share mounted elsewhere, by the share's.
    QHash<QString, QString> names;
    for (const MountEntry& e : table) {
        if (!isGvfsFolder(e.on))
            continue;
        if (const auto found = shareFromMount(e.raw, e.type))
            names.insert(standardPath(e.on), found->name);
    }
    // This second pass runs after the first on purpose: insert() overwrites, so a saved
    // connection's own name replaces the one derived from the mount.
    for (const NetworkShare& s : std::as_const(m_shares)) {
        const auto point = map.constFind(s.id);
        if (point != map.constEnd() && isGvfsFolder(*point))
            names.insert(standardPath(*point), s.displayName());
    }
    // Stored before the early return, because a renamed connection changes the names while its
    // mount point stays the same.
    m_volumeNames = names;
    if (map == m_mountPoints)
        return;
    m_mountPoints = map;
    emit mountPointsChanged();
}

// Knows only the root folders of GVfs mounts, as found by the last refresh; other folders have no
// name here.
std::optional<QString> NetworkShareStore::volumeName(const QUrl& folder) const
{
    if (!folder.isLocalFile())
        return std::nullopt;
    const auto it = m_volumeNames.constFind(standardPath(folder));
    if (it == m_volumeNames.constEnd())
        return std::nullopt;
    return *it;
}

// Answers from the last refresh without reading the mount table.
std::optional<QUrl> NetworkShareStore::mountPoint(const NetworkShare& share) const
{
    const auto it = m_mountPoints.constFind(share.id);
    if (it == m_mountPoints.constEnd())
        return std::nullopt;
    return *it;
}

// Reads the table afresh, so it also finds mounts the cache leaves out. A server has at most its
// one session root. The others are sorted by folder name in natural order, and equal names keep
// the table's order.
QList<QUrl> NetworkShareStore::allMountPoints(const NetworkShare& share) const
{
    QList<QUrl> list;
    if (NetworkShare::isServer(share.proto)) {
        if (const auto point = mountPoint(share))
            list.append(*point);
        return list;
    }
    for (const MountEntry& e : networkMounts()) {
        if (matches(e, share))
            list.append(e.on);
    }
    std::stable_sort(list.begin(), list.end(), [](const QUrl& a, const QUrl& b) {
        return NaturalOrder::lessThan(QDir(a.toLocalFile()).dirName(), QDir(b.toLocalFile()).dirName());
    });
    return list;
}

// Finds the connection a folder belongs to, along with the folder's path below its top. It tries
// the saved servers first, then the cached mount points, and for local folders finally the live
// table, which can also yield a share that isn't saved.
std::optional<NetworkShareStore::Containing> NetworkShareStore::shareContaining(const QUrl& folder) const
{
    const bool remote = RemoteScheme::isRemote(folder);
    std::optional<RemoteEndpoint> server = remote ? RemoteEndpoint::fromUrl(folder) : std::nullopt;
    // Both sides are brought to their canonical form before comparing, so that different spellings
    // of one server can be equal.
    if (server)
        server = server->canonical();
    if (server) {
        for (const NetworkShare& s : m_shares) {
            const auto endpoint = s.endpoint();
            if (endpoint && endpoint->canonical() == *server)
                return Containing { s, trimSlashes(folder.path(QUrl::FullyDecoded)) };
        }
    }
    const QString path = standardPath(folder);
    for (auto it = m_mountPoints.constBegin(); it != m_mountPoints.constEnd(); ++it) {
        const auto saved = share(it.key());
        // The cache is keyed by id and may still hold a record that has just left the list.
        if (!saved)
            continue;
        // A connected server's root holds only the folders of that very server; a local
        // mount point only local folders.
        if (RemoteScheme::isRemote(it.value())) {
            const auto endpoint = RemoteEndpoint::fromUrl(it.value());
            if (!server || !endpoint || endpoint->canonical() != *server)
                continue;
        } else if (remote) {
            continue;
        }
        if (const auto rest = below(path, standardPath(it.value())))
            return Containing { *saved, *rest };
    }
    if (remote)
        return std::nullopt;
    // Reached by folders in a second mount of a saved share, which the cache does not hold, and by
    // mounts no record describes.
    for (const MountEntry& e : networkMounts()) {
        const auto rest = below(path, standardPath(e.on));
        if (!rest)
            continue;
        const auto candidate = shareFromMount(e.raw, e.type);
        if (!candidate)
            continue;
        // A saved record is preferred over the one built from the mount, so the caller gets its id
        // and name.
        for (const NetworkShare& s : m_shares) {
            if (matches(e, s))
                return Containing { s, *rest };
        }
        return Containing { *candidate, *rest };
    }
    return std::nullopt;
}

// While a function is set here, both networkMounts() and kernelMounts() return its table, and
// neither mountinfo nor GVfs is read.
std::function<QList<NetworkShareStore::MountEntry>()>& NetworkShareStore::mountTableOverride()
{
    static std::function<QList<MountEntry>()> table;
    return table;
}

QList<NetworkShareStore::MountEntry> NetworkShareStore::networkMounts()
{
    // Checked here too, not just in kernelMounts(), or the real GVfs mounts would be added to the
    // replacement table.
    if (const auto& table = mountTableOverride())
        return table();
    QList<MountEntry> entries = kernelMounts();
    entries.append(gvfsMounts());
    return entries;
}

QList<NetworkShareStore::MountEntry> NetworkShareStore::kernelMounts()
{
    if (const auto& table = mountTableOverride())
        return table();
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    // procfs files report no size: read to the end, never by the size.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parseMountInfo(file.readAll());
}

QList<NetworkShareStore::MountEntry> NetworkShareStore::parseMountInfo(const QByteArray& text)
{
    QList<MountEntry> entries;
    // A line that is too short is skipped, such as the empty one after the last newline.
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // id parent major:minor root mount-point options [optional…] - type source super-options
        const qsizetype dash = fields.indexOf(QByteArray("-"), 6);
        if (fields.size() < 7 || dash < 0 || dash + 2 >= fields.size())
            continue;
        // In "36 35 0:50 / /mnt/nas rw shared:1 - cifs //nas/data rw" the dash is field 7, so the
        // type is field 8 and the source field 9. The mount point is field 4 regardless of how
        // many optional fields there are.
        const QString type = QString::fromUtf8(fields.at(dash + 1));
        static const QStringList network { QStringLiteral("cifs"), QStringLiteral("smb3"), QStringLiteral("nfs"),
            QStringLiteral("nfs4") };
        if (!network.contains(type))
            continue;
        MountEntry e;
        e.type = type;
        e.raw = QString::fromUtf8(decodeOctal(fields.at(dash + 2)));
        e.on = QUrl::fromLocalFile(QFile::decodeName(decodeOctal(fields.at(4))));
        e.from = normalisedSource(e.raw);
        entries.append(e);
    }
    return entries;
}

// Makes sources from the kernel and GVfs comparable: "//bob@NAS/My%20Data/" becomes "nas/my data",
// and "nas:/Export/" becomes "nas:/export". The user is dropped, so mounts of one share by
// different users are equal.
QString NetworkShareStore::normalisedSource(const QString& raw)
{
    QString s = QUrl::fromPercentEncoding(raw.toUtf8());
    if (s.contains(QChar::ReplacementCharacter))
        s = raw; // not valid percent-encoded UTF-8
    if (s.startsWith(QLatin1String("//"))) {
        s = s.mid(2);
        // The last "@" is taken because decoding may have produced others: "a%40b@nas" is
        // "a@b@nas" by now, and only "nas" is the host.
        const qsizetype at = s.lastIndexOf(QLatin1Char('@'));
        if (at >= 0)
            s = s.mid(at + 1);
    }
    return trimSlashes(s.toLower());
}

// Covers the kernel's two file system types and the URL scheme that gvfsMounts() stores as the
// type.
bool NetworkShareStore::isSmbType(const QString& type)
{
    return type == QLatin1String("cifs") || type == QLatin1String("smb3") || type == QLatin1String("smb");
}

bool NetworkShareStore::matches(const MountEntry& entry, const NetworkShare& share)
{
    if (NetworkShare::isServer(share.proto))
        return false;
    const QString key = trimSlashes(share.mountKey());
    // Any mount below the key counts: "nas" matches "nas/data" and "nas/music", but neither "nas"
    // itself nor "nas2/data", thanks to the slash.
    if (share.asksForShare())
        return entry.from.startsWith(key + QLatin1Char('/'));
    return entry.from == key;
}

// Builds an unsaved record from a mount's source, which must be the raw text: the normalised one
// has lost its user and letter case. Gives none when no host can be read or the result is not
// valid.
std::optional<NetworkShare> NetworkShareStore::shareFromMount(const QString& raw, const QString& type)
{
    NetworkShare s;
    if (isSmbType(type)) {
        // An SMB source starts with "//", so the scheme in front makes it a URL: "//bob@nas/data"
        // gives host "nas", user "bob" and path "data".
        const QUrl url(QStringLiteral("smb:") + raw);
        if (!url.isValid() || url.host().isEmpty())
            return std::nullopt;
        s.proto = NetworkShare::Proto::smb;
        s.host = url.host(QUrl::FullyDecoded);
        if (url.port() > 0)
            s.host += QLatin1Char(':') + QString::number(url.port());
        s.path = trimSlashes(url.path(QUrl::FullyDecoded));
        const QString user = url.userName(QUrl::FullyDecoded);
        // A guest mount is recorded as having no user, whatever the letter case of the name.
        s.user = user.compare(QLatin1String("GUEST"), Qt::CaseInsensitive) == 0 ? QString() : user;
    } else {
        // An NFS source is split at its first colon: "nas:/export/media" gives host "nas" and path
        // "export/media". A source without a colon is refused.
        const qsizetype colon = raw.indexOf(QLatin1Char(':'));
        if (colon < 0)
            return std::nullopt;
        s.proto = NetworkShare::Proto::nfs;
        s.host = raw.left(colon);
        s.path = trimSlashes(raw.mid(colon + 1));
    }
    // Named after the last folder of the path, "media" for "export/media", or after the host when
    // the path is empty.
    s.name = s.path.isEmpty() ? s.host : s.path.section(QLatin1Char('/'), -1);
    if (!s.isValid())
        return std::nullopt;
    return s;
}
