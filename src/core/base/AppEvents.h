#pragma once

#include <QObject>
#include <QStringList>

// Program-wide notifications. `filesChanged` is always emitted on the GUI thread: a
// post from the GUI thread delivers synchronously (every pane reloads before the call
// returns), a post from any other thread is queued to the GUI thread.
class AppEvents final : public QObject
{
    Q_OBJECT
public:
    static AppEvents& shared();
    static void postFilesChanged();
    // A remote session opened or closed; emitted on the GUI thread, from any thread.
    static void postSftpConnectionsChanged();
    // Volumes were mounted or unmounted, or network shares came or went, at the folders
    // `roots`; emitted later, on the GUI thread, from any thread. `gone` says the folders
    // are known to have gone with their volumes, whatever a look at them may still find.
    static void postVolumesChanged(const QStringList& roots, bool gone = false);
    // A pane read the free space of the file system on `device` (a stat's st_dev) with its
    // listing; emitted on the GUI thread, from any thread.
    static void postFreeSpaceRead(quint64 device, qint64 bytes);

signals:
    void filesChanged();
    void sftpConnectionsChanged();
    void volumesChanged(const QStringList& roots, bool gone);
    void freeSpaceRead(quint64 device, qint64 bytes);

private:
    AppEvents() = default;
};
