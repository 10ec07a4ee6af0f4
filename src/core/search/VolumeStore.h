#pragma once

#include "platform/MountTable.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

// One mounted volume as the sidebar shows it.
struct VolumeInfo {
    QUrl url; // the mount point; also the identity
    QString name; // the volume's label, else the mount point's own name
    QString symbol; // "internaldrive", "externaldrive", "sdcard" or "externaldrive.connected.to.line.below"
    std::optional<qint64> free; // bytes available to the user; none when unknown

    const QUrl& id() const { return url; }
    bool operator==(const VolumeInfo& other) const = default;
};

// The mounted volumes the user sees (the shared rule of MountTable), in the kernel's
// order. Read again when the mount table changes (at once and 1 s later, when a new
// volume has settled) and when the application becomes active. Free space and labels are
// read on a background thread: a hung network server never freezes the window.
class VolumeStore final : public QObject
{
    Q_OBJECT
public:
    static VolumeStore& shared();
    // `watch`: follow the mount table and the application's activation.
    explicit VolumeStore(bool watch, QObject* parent = nullptr);

    const QList<VolumeInfo>& volumes() const { return m_volumes; }

    // Reads the volumes in the background; publishes only when the list differs.
    void refresh();
    // Replaces the list when it differs (publishing it once); used by refresh.
    void apply(const QList<VolumeInfo>& volumes);

    // `volumes` read with `hasCard` true, with the memory cards' symbol replaced where the
    // icon theme has no memory card (asks the theme: GUI thread only).
    static QList<VolumeInfo> withCardSymbols(QList<VolumeInfo> volumes);
    // Builds the entries of the given mounts; blocks on each volume's file system.
    // `hasCard`: the icon theme draws memory cards.
    static QList<VolumeInfo> read(const QList<MountTable::Entry>& mounts, bool hasCard);
    // The symbol rules: unknown values count as local, internal, not removable, not ejectable.
    static QString symbolFor(std::optional<bool> isLocal, std::optional<bool> isRemovable, std::optional<bool> isInternal,
        std::optional<bool> isEjectable, bool hasCardSymbol);

signals:
    void volumesChanged();
    // Every refresh that ended, changed or not.
    void refreshed();

private:
    QList<VolumeInfo> m_volumes;
    quint64 m_generation = 0;
};
