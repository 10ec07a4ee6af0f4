#include "VolumeStore.h"

#include "core/base/AppEvents.h"
#include "core/files/IconThemeIndex.h"
#include "platform/BoundedCall.h"
#include "platform/MainThread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QPointer>
#include <QStorageInfo>

#include <algorithm>

#include <sys/statvfs.h>
#include <sys/sysmacros.h>

namespace
{
std::optional<bool> readFlag(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll().trimmed() == "1";
}

QString rootName()
{
    return QCoreApplication::translate("VolumeStore", "Disco di sistema");
}
} // namespace

VolumeStore& VolumeStore::shared()
{
    static VolumeStore* instance = new VolumeStore(true);
    return *instance;
}

VolumeStore::VolumeStore(bool watch, QObject* parent)
    : QObject(parent)
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(settleMs);
    connect(&m_settle, &QTimer::timeout, this, &VolumeStore::publish);
    refresh();
    if (!watch)
        return;
    auto* watcher = new MountTableWatcher(this);
    connect(watcher, &MountTableWatcher::changed, this, [this] {
        refresh();
        QTimer::singleShot(1000, this, &VolumeStore::refresh);
    });
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                refresh();
        });
    }
    // A copy, a move or a removal moves the free space: read once after a burst of them.
    connect(&AppEvents::shared(), &AppEvents::filesChanged, this, [this] {
        if (std::exchange(m_refreshQueued, true))
            return;
        QTimer::singleShot(0, this, [this] {
            m_refreshQueued = false;
            refresh();
        });
    });
    connect(&AppEvents::shared(), &AppEvents::freeSpaceRead, this, &VolumeStore::takeFreeSpace);
}

void VolumeStore::setMountSource(std::function<QList<MountTable::Entry>()> source)
{
    m_source = std::move(source);
}

QString VolumeStore::keyOf(const MountTable::Entry& mount)
{
    return QStringLiteral("%1:%2 ").arg(mount.major).arg(mount.minor) + mount.mountPoint;
}

void VolumeStore::refresh()
{
    m_mounts = m_source ? m_source() : MountTable::userVolumes(MountTable::read(), MountTable::currentUser());
    m_awaited.clear();
    for (const MountTable::Entry& mount : std::as_const(m_mounts)) {
        m_awaited.insert(keyOf(mount));
        // A volume still being read (maybe hanging) is not asked again: its answer serves.
        if (!m_reading.contains(keyOf(mount)))
            probe(mount);
    }
    if (m_awaited.isEmpty())
        publish();
    else
        m_settle.start();
}

void VolumeStore::probe(const MountTable::Entry& mount)
{
    const QString key = keyOf(mount);
    m_reading.insert(key);
    const QPointer<QObject> self(this);
    BoundedCall::start([self, key, mount] {
        // Read as if the theme drew memory cards; whether it does is asked on the GUI
        // thread, and only when a removable volume is there.
        const QList<VolumeInfo> read = VolumeStore::read({ mount }, true);
        BoundedCall::deliver(
            self, [self, key, info = read.value(0)] { static_cast<VolumeStore*>(self.data())->probed(key, info); });
    });
}

void VolumeStore::probed(const QString& key, const VolumeInfo& info)
{
    m_reading.remove(key);
    m_known.insert(key, info);
    // A reading that comes after the refresh gave up waiting for it is shown as well.
    if (m_awaited.remove(key) && !m_awaited.isEmpty())
        return;
    const bool shown
        = std::any_of(m_mounts.cbegin(), m_mounts.cend(), [&key](const MountTable::Entry& m) { return keyOf(m) == key; });
    if (shown)
        publish();
}

void VolumeStore::takeFreeSpace(quint64 device, qint64 bytes)
{
    bool changed = false;
    for (const MountTable::Entry& mount : std::as_const(m_mounts)) {
        if (mount.major == 0 && mount.minor == 0)
            continue; // not known by its device
        if (quint64(makedev(mount.major, mount.minor)) != device)
            continue;
        const auto known = m_known.find(keyOf(mount));
        if (known == m_known.end() || known->free == bytes)
            continue;
        known->free = bytes;
        changed = true;
    }
    if (changed)
        publish();
}

VolumeInfo VolumeStore::unread(const MountTable::Entry& mount)
{
    VolumeInfo v;
    v.url = QUrl::fromLocalFile(mount.mountPoint);
    v.name = mount.mountPoint == QLatin1String("/") ? rootName() : QFileInfo(mount.mountPoint).fileName();
    v.symbol = symbolFor(!MountTable::isNetwork(mount), std::nullopt, std::nullopt, std::nullopt, false);
    return v;
}

void VolumeStore::publish()
{
    // What has not answered by now is shown as it was last read, and shown anew once read.
    m_settle.stop();
    m_awaited.clear();
    QList<VolumeInfo> read;
    read.reserve(m_mounts.size());
    for (const MountTable::Entry& mount : std::as_const(m_mounts))
        read.append(m_known.value(keyOf(mount), unread(mount)));
    // The volumes already shown keep their places; new ones come after them.
    QList<VolumeInfo> ordered;
    ordered.reserve(read.size());
    for (const VolumeInfo& shown : std::as_const(m_volumes)) {
        const auto found = std::find_if(read.begin(), read.end(), [&shown](const VolumeInfo& v) { return v.url == shown.url; });
        if (found != read.end()) {
            ordered.append(*found);
            read.erase(found);
        }
    }
    ordered += read;
    apply(withCardSymbols(ordered));
    emit refreshed();
}

QList<VolumeInfo> VolumeStore::withCardSymbols(QList<VolumeInfo> volumes)
{
    const QString card = QStringLiteral("sdcard");
    if (std::none_of(volumes.cbegin(), volumes.cend(), [&](const VolumeInfo& v) { return v.symbol == card; }))
        return volumes;
    // Icon themes are looked up on the GUI thread only. The themes' caches answer a name
    // they lack at once; Qt's own miss parses the large hicolor index first.
    const QString cardIcon = QStringLiteral("media-flash");
    if (IconThemeIndex::mayHave(cardIcon) && QIcon::hasThemeIcon(cardIcon))
        return volumes;
    for (VolumeInfo& v : volumes) {
        if (v.symbol == card)
            v.symbol = symbolFor(true, true, std::nullopt, std::nullopt, false);
    }
    return volumes;
}

void VolumeStore::apply(const QList<VolumeInfo>& volumes)
{
    if (volumes == m_volumes)
        return;
    m_volumes = volumes;
    emit volumesChanged();
}

QList<VolumeInfo> VolumeStore::read(const QList<MountTable::Entry>& mounts, bool hasCard)
{
    QList<VolumeInfo> out;
    for (const MountTable::Entry& m : mounts) {
        VolumeInfo v;
        v.url = QUrl::fromLocalFile(m.mountPoint);
        // The free space from the volume itself: QStorageInfo finds a path's volume through
        // the mount table, which inside a chroot names none of the paths seen there.
        struct statvfs space {
        };
        if (::statvfs(QFile::encodeName(m.mountPoint).constData(), &space) == 0)
            v.free = qint64(space.f_bavail) * qint64(space.f_frsize);
        const QStorageInfo storage(m.mountPoint);
        v.name = storage.isValid() ? storage.name() : QString();
        if (v.name.isEmpty())
            v.name = m.mountPoint == QLatin1String("/") ? rootName() : QFileInfo(m.mountPoint).fileName();
        std::optional<bool> local = !MountTable::isNetwork(m);
        std::optional<bool> removable;
        std::optional<bool> internal;
        std::optional<bool> ejectable;
        if (m.major != 0) {
            const QString dev = QStringLiteral("/sys/dev/block/%1:%2").arg(m.major).arg(m.minor);
            const QString real = QFileInfo(dev).canonicalFilePath();
            if (!real.isEmpty()) {
                removable = readFlag(real + QStringLiteral("/removable"));
                if (!removable)
                    removable = readFlag(real + QStringLiteral("/../removable"));
                const bool usb = real.contains(QStringLiteral("/usb"));
                internal = !usb && !removable.value_or(false);
                ejectable = usb || removable.value_or(false);
            }
        }
        v.symbol = symbolFor(local, removable, internal, ejectable, hasCard);
        out.append(v);
    }
    return out;
}

QString VolumeStore::symbolFor(std::optional<bool> isLocal, std::optional<bool> isRemovable, std::optional<bool> isInternal,
    std::optional<bool> isEjectable, bool hasCardSymbol)
{
    if (isLocal && !*isLocal)
        return QStringLiteral("externaldrive.connected.to.line.below");
    if (isRemovable.value_or(false))
        return hasCardSymbol ? QStringLiteral("sdcard") : QStringLiteral("externaldrive");
    if (isInternal && !*isInternal)
        return QStringLiteral("externaldrive");
    if (isEjectable.value_or(false))
        return QStringLiteral("externaldrive");
    return QStringLiteral("internaldrive");
}
