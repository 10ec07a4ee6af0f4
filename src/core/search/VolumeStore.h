#pragma once

#include "platform/MountTable.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>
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

// The mounted volumes the user sees (the shared rule of MountTable). The first list is in
// the kernel's order; later readings keep the place of every volume still there and add
// new ones after them, so no refresh reorders the list. Read again when the mount table
// changes (at once and 1 s later, when a new volume has settled), when the application
// becomes active and after the program changed files (the free space moves). A pane's
// reading of its volume's free space is taken as it is, so the sidebar and the pane say
// the same. Labels and free space are read off the GUI thread, one reading per volume at a
// time: a volume whose server hangs never holds the window, nor the other volumes for
// longer than a moment (it keeps what was last read of it meanwhile).
class VolumeStore final : public QObject
{
    Q_OBJECT
public:
    static VolumeStore& shared();
    // `watch`: follow the mount table, the application's activation and the program's
    // changes of files.
    explicit VolumeStore(bool watch, QObject* parent = nullptr);

    const QList<VolumeInfo>& volumes() const { return m_volumes; }

    // Reads the volumes in the background; publishes only when the list differs.
    void refresh();
    // Replaces the list when it differs (publishing it once); used by refresh.
    void apply(const QList<VolumeInfo>& volumes);
    // Where the list comes from (the kernel's mount table unless set), for tests.
    void setMountSource(std::function<QList<MountTable::Entry>()> source);

    // `volumes` read with `hasCard` true, with the memory cards' symbol replaced where the
    // icon theme has no memory card (asks the theme: GUI thread only).
    static QList<VolumeInfo> withCardSymbols(QList<VolumeInfo> volumes);
    // Builds the entries of the given mounts; blocks on each volume's file system.
    // `hasCard`: the icon theme draws memory cards.
    static QList<VolumeInfo> read(const QList<MountTable::Entry>& mounts, bool hasCard);
    // The symbol rules: unknown values count as local, internal, not removable, not ejectable.
    static QString symbolFor(std::optional<bool> isLocal, std::optional<bool> isRemovable, std::optional<bool> isInternal,
        std::optional<bool> isEjectable, bool hasCardSymbol);

    // How long a refresh waits for a volume that has not answered before it publishes what
    // it has.
    static constexpr int settleMs = 1000;

signals:
    void volumesChanged();
    // Every refresh that ended, changed or not.
    void refreshed();

private:
    static QString keyOf(const MountTable::Entry& mount);
    // What is shown of a volume nothing was read of yet.
    static VolumeInfo unread(const MountTable::Entry& mount);
    void probe(const MountTable::Entry& mount);
    void probed(const QString& key, const VolumeInfo& info);
    void takeFreeSpace(quint64 device, qint64 bytes);
    // Publishes the volumes of the last table with what is known of each.
    void publish();

    QList<VolumeInfo> m_volumes;
    std::function<QList<MountTable::Entry>()> m_source;
    QList<MountTable::Entry> m_mounts; // of the last table read, in its order
    QHash<QString, VolumeInfo> m_known; // the last reading of each mount (keyOf)
    QSet<QString> m_reading; // mounts with a reading under way
    QSet<QString> m_awaited; // mounts the last refresh waits for
    QTimer m_settle;
    bool m_refreshQueued = false;
};
