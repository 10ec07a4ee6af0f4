#include "VolumeEject.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>

// GIO's headers name a structure member "signals", which Qt defines as a keyword.
#ifdef signals
#undef signals
#endif
#include <gio/gio.h>

namespace
{
struct Pending {
    QPointer<QObject> context;
    std::function<void(const std::optional<QString>&)> done;
    QString name;
    bool ejecting = false;
};

// GIO passes on what umount printed, in the system's language ("umount: /media/…: target
// is busy."): the common case gets a sentence of our own, the rest goes through as it is.
QString reason(const GError* error)
{
    const QString message = QString::fromUtf8(error->message).trimmed();
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_BUSY) || message.endsWith(QLatin1String("target is busy.")))
        return QCoreApplication::translate("VolumeEject", "il volume è in uso: chiudi i file aperti su di esso e riprova.");
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED))
        return QCoreApplication::translate("VolumeEject", "non hai i permessi per espellere questo volume.");
    return message;
}

void finish(Pending* pending, GError* error)
{
    std::optional<QString> text;
    if (error) {
        text = QCoreApplication::translate("VolumeEject", "Impossibile espellere «%1»: %2").arg(pending->name, reason(error));
        g_error_free(error);
    }
    if (pending->context && pending->done)
        pending->done(text);
    delete pending;
}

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
    const QByteArray wanted = QDir::cleanPath(mountPoint).toLocal8Bit();
    GVolumeMonitor* monitor = g_volume_monitor_get();
    GList* mounts = g_volume_monitor_get_mounts(monitor);
    GMount* found = nullptr;
    for (GList* it = mounts; it; it = it->next) {
        GMount* mount = G_MOUNT(it->data);
        GFile* root = g_mount_get_root(mount);
        char* path = g_file_get_path(root);
        if (path && wanted == path && !found)
            found = G_MOUNT(g_object_ref(mount));
        g_free(path);
        g_object_unref(root);
    }
    g_list_free_full(mounts, g_object_unref);
    g_object_unref(monitor);
    if (!found) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
            QCoreApplication::translate("VolumeEject", "il sistema non gestisce questo volume.").toUtf8().constData());
        // Reported like every outcome: after the call returns.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [pending, error] { finish(pending, error); }, Qt::QueuedConnection);
        return;
    }
    GMountOperation* operation = g_mount_operation_new();
    if (g_mount_can_eject(found)) {
        pending->ejecting = true;
        g_mount_eject_with_operation(found, G_MOUNT_UNMOUNT_NONE, operation, nullptr, ended, pending);
    } else {
        g_mount_unmount_with_operation(found, G_MOUNT_UNMOUNT_NONE, operation, nullptr, ended, pending);
    }
    g_object_unref(operation);
    g_object_unref(found);
}
} // namespace VolumeEject
