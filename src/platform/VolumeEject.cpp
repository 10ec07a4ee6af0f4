/*
 * Ejecting starts by looking for a GIO mount whose root is the given folder; if there is one, GIO
 * ejects or unmounts it and calls ended(). Without one, the mount table decides between running
 * umount on a pool thread and reporting that the volume is gone. All of these paths lead to
 * finish(), which reports the outcome and deletes the request. The request travels between them as
 * a raw pointer, so a new path must also reach finish() exactly once.
 */
#include "VolumeEject.h"

#include "MountTable.h"
#include "ProcessRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>

// GIO's headers name a structure member "signals", which Qt defines as a keyword.
#ifdef signals
#undef signals
#endif
#include <gio/gio.h>

namespace
{
// The state of one request, allocated by eject() and freed by finish().
struct Pending {
    // Turns null when the object is destroyed, which makes finish() skip the callback. A null
    // context passed to eject() has the same effect.
    QPointer<QObject> context;
    std::function<void(const std::optional<QString>&)> done;
    QString name;
    // Tells ended() which of the two GIO calls was started, since each has its own finishing
    // function.
    bool ejecting = false;
};

QString busyText()
{
    return QCoreApplication::translate("VolumeEject", "il volume è in uso: chiudi i file aperti su di esso e riprova.");
}

QString permissionText()
{
    return QCoreApplication::translate("VolumeEject", "non hai i permessi per espellere questo volume.");
}

// GIO passes on what umount printed, in the system's language ("umount: /media/…: target
// is busy."): the common case gets a sentence of our own, the rest goes through as it is.
QString reason(const GError* error)
{
    const QString message = QString::fromUtf8(error->message).trimmed();
    // Either the code or the wording is enough. The wording is matched in English only, so a
    // translated message without the busy code is passed on unchanged.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_BUSY) || message.endsWith(QLatin1String("target is busy.")))
        return busyText();
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED))
        return permissionText();
    return message;
}

// Ends a request: no reason means success, and the callback then gets an empty optional. The
// request is deleted even when the callback is skipped, so no caller may touch it afterwards.
void finish(Pending* pending, const std::optional<QString>& reason)
{
    std::optional<QString> text;
    if (reason)
        text = QCoreApplication::translate("VolumeEject", "Impossibile espellere «%1»: %2").arg(pending->name, *reason);
    if (pending->context && pending->done)
        pending->done(text);
    delete pending;
}

// Takes ownership of the GIO error, where null means success. The text is copied into a QString
// before the error is freed.
void finish(Pending* pending, GError* error)
{
    std::optional<QString> text;
    if (error) {
        text = reason(error);
        g_error_free(error);
    }
    finish(pending, text);
}

// Why umount failed; it runs with LC_ALL=C, so its words are known.
QString umountReason(const ProcessResult& result)
{
    // A failed start and a timeout are checked before the output, so that whatever a run cut short
    // has printed is not taken for the cause.
    if (!result.started)
        return result.errorText;
    if (result.timedOut)
        return QCoreApplication::translate("VolumeEject", "il sistema non ha risposto in tempo.");
    const QString message = QString::fromUtf8(result.standardError).trimmed();
    if (message.contains(QLatin1String("target is busy")) || message.contains(QLatin1String("device is busy")))
        return busyText();
    if (message.contains(QLatin1String("must be superuser")) || message.contains(QLatin1String("Operation not permitted"))
        || message.contains(QLatin1String("Permission denied")))
        return permissionText();
    if (message.contains(QLatin1String("not mounted")))
        return QCoreApplication::translate("VolumeEject", "il volume non è più montato.");
    // Only the last line is shown, without the program's own 8-character prefix: "umount: /mnt/x:
    // bad option" becomes "/mnt/x: bad option".
    QString last = message.section(QLatin1Char('\n'), -1).trimmed();
    if (last.startsWith(QLatin1String("umount: ")))
        last.remove(0, 8);
    return last.isEmpty() ? QCoreApplication::translate("VolumeEject", "umount non è riuscito.") : last;
}

// A volume GIO does not list (the system mounted it under /mnt, or it is a separate
// /home) is unmounted by umount itself, as in a terminal; it succeeds where the user may
// unmount it (root, or a "user" mount in fstab) and says why not elsewhere.
void unmountDirectly(Pending* pending, const QString& mountPoint)
{
    // umount can block for as long as the timeout allows, so it runs off the calling thread. The
    // worker only carries the request pointer and reads nothing from it.
    QThreadPool::globalInstance()->start([pending, mountPoint] {
        QString program = ProcessRunner::findExecutable(QStringLiteral("umount"));
        // These paths count only when the lookup found nothing; the first executable one wins,
        // because the name is then no longer empty.
        for (const char* path : { "/usr/bin/umount", "/bin/umount", "/usr/sbin/umount", "/sbin/umount" }) {
            if (program.isEmpty() && QFileInfo(QString::fromLatin1(path)).isExecutable())
                program = QString::fromLatin1(path);
        }
        std::optional<QString> failure;
        if (program.isEmpty()) {
            failure = QCoreApplication::translate("VolumeEject", "il sistema non gestisce questo volume.");
        } else {
            ProcessRunner::Options options;
            options.program = program;
            // The "--" ends the options, so a mount point is never read as one.
            options.arguments = { QStringLiteral("--"), mountPoint };
            options.timeoutMs = 60000;
            const ProcessResult result = ProcessRunner::run(options);
            if (!result.succeeded())
                failure = umountReason(result);
        }
        // Goes back to the application object's thread, since the context may be destroyed there
        // and must not be checked from the worker.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [pending, failure] { finish(pending, failure); }, Qt::QueuedConnection);
    });
}

// Completion callback of both GIO calls. GIO runs it in the main context that was the thread's
// default when the call started, so that context has to be running for the result to arrive.
void ended(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* pending = static_cast<Pending*>(data);
    GError* error = nullptr;
    if (pending->ejecting)
        g_mount_eject_with_operation_finish(G_MOUNT(source), result, &error);
    else
        g_mount_unmount_with_operation_finish(G_MOUNT(source), result, &error);
    finish(pending, error);
}
} // namespace

namespace VolumeEject
{
void eject(const QString& mountPoint, QObject* context, std::function<void(const std::optional<QString>& error)> done)
{
    auto* pending = new Pending { context, std::move(done), QDir(mountPoint).dirName(), false };
    // Compared as bytes with the path GIO gives; cleaning drops a trailing slash, so
    // "/media/DISK/" matches "/media/DISK".
    const QByteArray wanted = QDir::cleanPath(mountPoint).toLocal8Bit();
    GVolumeMonitor* monitor = g_volume_monitor_get();
    GList* mounts = g_volume_monitor_get_mounts(monitor);
    GMount* found = nullptr;
    for (GList* it = mounts; it; it = it->next) {
        GMount* mount = G_MOUNT(it->data);
        GFile* root = g_mount_get_root(mount);
        char* path = g_file_get_path(root);
        // The path is null when the mount has no local one. The match needs a reference of its
        // own, because the list and its references are released after the loop.
        if (path && wanted == path && !found)
            found = G_MOUNT(g_object_ref(mount));
        g_free(path);
        g_object_unref(root);
    }
    g_list_free_full(mounts, g_object_unref);
    g_object_unref(monitor);
    if (!found) {
        const QString cleaned = QDir::cleanPath(mountPoint);
        const QList<MountTable::Entry> table = MountTable::read();
        // umount is tried only on a path the system lists as mounted; an ordinary folder gets the
        // "no longer mounted" message instead.
        const bool mounted = std::any_of(
            table.cbegin(), table.cend(), [&cleaned](const MountTable::Entry& e) { return e.mountPoint == cleaned; });
        if (mounted) {
            unmountDirectly(pending, cleaned);
            return;
        }
        // Reported like every outcome: after the call returns.
        const std::optional<QString> gone = QCoreApplication::translate("VolumeEject", "il volume non è più montato.");
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [pending, gone] { finish(pending, gone); }, Qt::QueuedConnection);
        return;
    }
    GMountOperation* operation = g_mount_operation_new();
    if (g_mount_can_eject(found)) {
        pending->ejecting = true;
        // Without the force flag, a volume in use gives an error instead of being detached under
        // open files.
        g_mount_eject_with_operation(found, G_MOUNT_UNMOUNT_NONE, operation, nullptr, ended, pending);
    } else {
        g_mount_unmount_with_operation(found, G_MOUNT_UNMOUNT_NONE, operation, nullptr, ended, pending);
    }
    // GIO holds its own references until the operation ends, so these can go at once.
    g_object_unref(operation);
    g_object_unref(found);
}
} // namespace VolumeEject
