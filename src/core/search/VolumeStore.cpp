#include "VolumeStore.h"

#include "core/files/IconThemeIndex.h"
#include "platform/MainThread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QPointer>
#include <QStorageInfo>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>

namespace
{
std::optional<bool> readFlag(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll().trimmed() == "1";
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
}

void VolumeStore::refresh()
{
    const quint64 generation = ++m_generation;
    const QList<MountTable::Entry> mounts = MountTable::userVolumes(MountTable::read(), MountTable::currentUser());
    QPointer<VolumeStore> self(this);
    QThreadPool::globalInstance()->start([self, generation, mounts] {
        // Read as if the theme drew memory cards; whether it does is asked on the GUI
        // thread, and only when a removable volume is there.
        const QList<VolumeInfo> volumes = read(mounts, true);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation, volumes] {
                // A newer reading is on its way: this one may already be out of date.
                if (!self || generation != self->m_generation)
                    return;
                self->apply(withCardSymbols(volumes));
                emit self->refreshed();
            },
            Qt::QueuedConnection);
    });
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
        const QStorageInfo storage(m.mountPoint);
        if (storage.isValid() && storage.isReady() && storage.bytesAvailable() >= 0)
            v.free = storage.bytesAvailable();
        v.name = storage.isValid() ? storage.name() : QString();
        if (v.name.isEmpty())
            v.name = m.mountPoint == QLatin1String("/") ? QCoreApplication::translate("VolumeStore", "Disco di sistema")
                                                        : QFileInfo(m.mountPoint).fileName();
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
