// The program is not linked to GIO and GObject: the functions below stand in for the ones
// it calls ("Apri con", ejecting volumes, mounting shares and watching GVfs mounts) and
// load the library the first time one of them is called. GLib itself is loaded with Qt
// Core anyway, and its main context is the one Qt's event loop runs, so GIO's
// asynchronous replies and signals still arrive on the GUI thread.

// GLib's headers use the word "signals", which Qt defines as a macro; this file declares no signals.
#undef signals
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "platform/LazyLibrary.h"

namespace
{
#define GIO_FUNCTIONS(X)                                                                                                         \
    X(g_app_info_get_all)                                                                                                        \
    X(g_app_info_get_all_for_type)                                                                                               \
    X(g_app_info_get_default_for_type)                                                                                           \
    X(g_app_info_get_icon)                                                                                                       \
    X(g_app_info_get_name)                                                                                                       \
    X(g_app_info_get_type)                                                                                                       \
    X(g_app_info_launch_uris)                                                                                                    \
    X(g_app_info_should_show)                                                                                                    \
    X(g_cancellable_cancel)                                                                                                      \
    X(g_cancellable_is_cancelled)                                                                                                \
    X(g_cancellable_new)                                                                                                         \
    X(g_desktop_app_info_get_filename)                                                                                           \
    X(g_desktop_app_info_get_type)                                                                                               \
    X(g_desktop_app_info_new_from_filename)                                                                                      \
    X(g_file_get_path)                                                                                                           \
    X(g_file_get_type)                                                                                                           \
    X(g_file_get_uri)                                                                                                            \
    X(g_file_icon_get_file)                                                                                                      \
    X(g_file_icon_get_type)                                                                                                      \
    X(g_file_info_get_content_type)                                                                                              \
    X(g_file_mount_enclosing_volume)                                                                                             \
    X(g_file_mount_enclosing_volume_finish)                                                                                      \
    X(g_file_new_for_path)                                                                                                       \
    X(g_file_new_for_uri)                                                                                                        \
    X(g_file_query_info)                                                                                                         \
    X(g_io_error_quark)                                                                                                          \
    X(g_mount_can_eject)                                                                                                         \
    X(g_mount_eject_with_operation)                                                                                              \
    X(g_mount_eject_with_operation_finish)                                                                                       \
    X(g_mount_get_root)                                                                                                          \
    X(g_mount_get_type)                                                                                                          \
    X(g_mount_operation_new)                                                                                                     \
    X(g_mount_operation_reply)                                                                                                   \
    X(g_mount_operation_set_choice)                                                                                              \
    X(g_mount_operation_set_domain)                                                                                              \
    X(g_mount_operation_set_password)                                                                                            \
    X(g_mount_operation_set_password_save)                                                                                       \
    X(g_mount_operation_set_username)                                                                                            \
    X(g_mount_unmount_with_operation)                                                                                            \
    X(g_mount_unmount_with_operation_finish)                                                                                     \
    X(g_themed_icon_get_names)                                                                                                   \
    X(g_themed_icon_get_type)                                                                                                    \
    X(g_volume_monitor_get)                                                                                                      \
    X(g_volume_monitor_get_mounts)                                                                                               \
    X(g_object_ref)                                                                                                              \
    X(g_object_unref)                                                                                                            \
    X(g_signal_connect_data)                                                                                                     \
    X(g_signal_handler_disconnect)                                                                                               \
    X(g_signal_stop_emission_by_name)                                                                                            \
    X(g_type_check_instance_cast)                                                                                                \
    X(g_type_check_instance_is_a)

// Positions follow the list from 0: g_app_info_get_all is 0, g_app_info_get_all_for_type is 1, and
// the closing enumerator comes out as the number of entries, 51 now. Nothing is numbered by hand,
// so entries can be reordered freely.
enum : int { GIO_FUNCTIONS(BRIVEL_LAZY_INDEX) functionCount };
const char* const names[] = { GIO_FUNCTIONS(BRIVEL_LAZY_NAME) };
// One slot for each name, all null at the start because the array has static storage. The array is
// passed to `gio` together with the names and their count, so the three have to agree in length.
void* addresses[functionCount];

// GObject comes with GIO, which needs it: its functions are found through GIO's handle.
constinit LazyLibrary gio("libgio-2.0.so.0", names, addresses, functionCount);
} // namespace

// The way for other code to ask about this library: `gio` itself has internal linkage and can't be
// named outside.
QString LazyLibraries::gioProblem()
{
    return gio.problem();
}

extern "C" {

// Null is GLib's empty list, so a caller that walks the result simply finds no applications.
// Otherwise the caller owns both the list and a reference to each element.
GList* g_app_info_get_all(void)
{
    return BRIVEL_LAZY_CALL(gio, g_app_info_get_all, nullptr);
}

// As with the full list, null reads as no application for the type and needs no case of its own.
GList* g_app_info_get_all_for_type(const char* content_type)
{
    return BRIVEL_LAZY_CALL(gio, g_app_info_get_all_for_type, nullptr, content_type);
}

// GIO itself gives null when a type has no default application, so the fallback adds no new
// outcome for callers.
GAppInfo* g_app_info_get_default_for_type(const char* content_type, gboolean must_support_uris)
{
    return BRIVEL_LAZY_CALL(gio, g_app_info_get_default_for_type, nullptr, content_type, must_support_uris);
}

// The icon belongs to the application info and is not to be unreferenced. Null is also GIO's
// answer for an application without an icon.
GIcon* g_app_info_get_icon(GAppInfo* appinfo)
{
    return BRIVEL_LAZY_CALL(gio, g_app_info_get_icon, nullptr, appinfo);
}

const char* g_app_info_get_name(GAppInfo* appinfo)
{
    return BRIVEL_LAZY_CALL(gio, g_app_info_get_name, nullptr, appinfo);
}

// 0 is G_TYPE_INVALID, a type no object has. GLib's cast and check macros call the get_type
// functions behind the scenes, which is why they are in the list even where no code calls them by
// name.
GType g_app_info_get_type(void)
{
    return BRIVEL_LAZY_CALL(gio, g_app_info_get_type, 0);
}

// The fallback is FALSE and nothing here fills in `error`, so a caller should see that the error
// is set before reading its message.
gboolean g_app_info_launch_uris(GAppInfo* appinfo, GList* uris, GAppLaunchContext* context, GError** error)
{
    return BRIVEL_LAZY_CALL(gio, g_app_info_launch_uris, FALSE, appinfo, uris, context, error);
}

gboolean g_app_info_should_show(GAppInfo* appinfo)
{
    return BRIVEL_LAZY_CALL(gio, g_app_info_should_show, FALSE, appinfo);
}

// A void function still needs something in the fallback's place: (void)0 is an expression that
// does nothing.
void g_cancellable_cancel(GCancellable* cancellable)
{
    BRIVEL_LAZY_CALL(gio, g_cancellable_cancel, (void)0, cancellable);
}

// FALSE is also what GIO answers for a null cancellable, which is what g_cancellable_new falls
// back to.
gboolean g_cancellable_is_cancelled(GCancellable* cancellable)
{
    return BRIVEL_LAZY_CALL(gio, g_cancellable_is_cancelled, FALSE, cancellable);
}

// GIO's operations take a null cancellable as one that can't be cancelled, so the fallback can be
// passed on as it is.
GCancellable* g_cancellable_new(void)
{
    return BRIVEL_LAZY_CALL(gio, g_cancellable_new, nullptr);
}

const char* g_desktop_app_info_get_filename(GDesktopAppInfo* info)
{
    return BRIVEL_LAZY_CALL(gio, g_desktop_app_info_get_filename, nullptr, info);
}

GType g_desktop_app_info_get_type(void)
{
    return BRIVEL_LAZY_CALL(gio, g_desktop_app_info_get_type, 0);
}

// Null is an ordinary result too, as when the desktop file can't be loaded; otherwise the caller
// owns the reference.
GDesktopAppInfo* g_desktop_app_info_new_from_filename(const char* filename)
{
    return BRIVEL_LAZY_CALL(gio, g_desktop_app_info_new_from_filename, nullptr, filename);
}

// The string is the caller's to g_free. Null is also the normal answer for a file with no local
// path, such as one on a share that isn't mounted locally.
char* g_file_get_path(GFile* file)
{
    return BRIVEL_LAZY_CALL(gio, g_file_get_path, nullptr, file);
}

GType g_file_get_type(void)
{
    return BRIVEL_LAZY_CALL(gio, g_file_get_type, 0);
}

// The caller frees this string as well, but GIO has no ordinary null result here: the fallback is
// a case callers don't know from GIO's own behaviour.
char* g_file_get_uri(GFile* file)
{
    return BRIVEL_LAZY_CALL(gio, g_file_get_uri, nullptr, file);
}

// The file stays the icon's: a caller that keeps it beyond the icon's life takes its own
// reference.
GFile* g_file_icon_get_file(GFileIcon* icon)
{
    return BRIVEL_LAZY_CALL(gio, g_file_icon_get_file, nullptr, icon);
}

GType g_file_icon_get_type(void)
{
    return BRIVEL_LAZY_CALL(gio, g_file_icon_get_type, 0);
}

// The string belongs to `info` and goes with it, so it has to be copied before the info is
// unreferenced.
const char* g_file_info_get_content_type(GFileInfo* info)
{
    return BRIVEL_LAZY_CALL(gio, g_file_info_get_content_type, nullptr, info);
}

// The reply comes through `callback`, which must call the matching finish function to learn the
// outcome. The empty fallback calls nothing back, so a caller must not count on a reply, nor on
// `user_data` being released there, when GIO is absent.
void g_file_mount_enclosing_volume(GFile* location, GMountMountFlags flags, GMountOperation* mount_operation,
    GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data)
{
    BRIVEL_LAZY_CALL(
        gio, g_file_mount_enclosing_volume, (void)0, location, flags, mount_operation, cancellable, callback, user_data);
}

// FALSE without `error` filled in is possible through the fallback, as in g_app_info_launch_uris.
gboolean g_file_mount_enclosing_volume_finish(GFile* location, GAsyncResult* result, GError** error)
{
    return BRIVEL_LAZY_CALL(gio, g_file_mount_enclosing_volume_finish, FALSE, location, result, error);
}

// Creating a GFile does no input or output and succeeds in GIO even for a path that doesn't exist,
// so null can only be the fallback.
GFile* g_file_new_for_path(const char* path)
{
    return BRIVEL_LAZY_CALL(gio, g_file_new_for_path, nullptr, path);
}

GFile* g_file_new_for_uri(const char* uri)
{
    return BRIVEL_LAZY_CALL(gio, g_file_new_for_uri, nullptr, uri);
}

// Blocks until the answer is there, unlike the mount and eject calls, so a slow share holds up the
// calling thread. The caller owns the info returned.
GFileInfo* g_file_query_info(
    GFile* file, const char* attributes, GFileQueryInfoFlags flags, GCancellable* cancellable, GError** error)
{
    return BRIVEL_LAZY_CALL(gio, g_file_query_info, nullptr, file, attributes, flags, cancellable, error);
}

// The G_IO_ERROR macro expands to this call, so comparing an error's domain goes through here. 0
// is the quark of no string, so it matches no real error domain.
GQuark g_io_error_quark(void)
{
    return BRIVEL_LAZY_CALL(gio, g_io_error_quark, 0);
}

// FALSE steers a caller away from ejecting when there is nothing to eject with.
gboolean g_mount_can_eject(GMount* mount)
{
    return BRIVEL_LAZY_CALL(gio, g_mount_can_eject, FALSE, mount);
}

// Same contract as the other asynchronous calls: `callback` has to pass its result to
// g_mount_eject_with_operation_finish, and the fallback runs no callback.
void g_mount_eject_with_operation(GMount* mount, GMountUnmountFlags flags, GMountOperation* mount_operation,
    GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data)
{
    BRIVEL_LAZY_CALL(gio, g_mount_eject_with_operation, (void)0, mount, flags, mount_operation, cancellable, callback, user_data);
}

gboolean g_mount_eject_with_operation_finish(GMount* mount, GAsyncResult* result, GError** error)
{
    return BRIVEL_LAZY_CALL(gio, g_mount_eject_with_operation_finish, FALSE, mount, result, error);
}

// Returns a new reference that the caller must release, unlike g_file_icon_get_file, whose file is
// only borrowed.
GFile* g_mount_get_root(GMount* mount)
{
    return BRIVEL_LAZY_CALL(gio, g_mount_get_root, nullptr, mount);
}

GType g_mount_get_type(void)
{
    return BRIVEL_LAZY_CALL(gio, g_mount_get_type, 0);
}

// GIO accepts a null operation as one without user interaction, so the fallback is still a valid
// argument for mounting, ejecting and unmounting.
GMountOperation* g_mount_operation_new(void)
{
    return BRIVEL_LAZY_CALL(gio, g_mount_operation_new, nullptr);
}

// Comes last in answering a question: the setters below only store values in `op`, and the reply
// tells the waiting side to read them. Anything set after it comes too late.
void g_mount_operation_reply(GMountOperation* op, GMountOperationResult result)
{
    BRIVEL_LAZY_CALL(gio, g_mount_operation_reply, (void)0, op, result);
}

// `choice` is the index from 0 into the choices offered with the question: for "Cancel, Continue",
// 1 stands for Continue.
void g_mount_operation_set_choice(GMountOperation* op, int choice)
{
    BRIVEL_LAZY_CALL(gio, g_mount_operation_set_choice, (void)0, op, choice);
}

void g_mount_operation_set_domain(GMountOperation* op, const char* domain)
{
    BRIVEL_LAZY_CALL(gio, g_mount_operation_set_domain, (void)0, op, domain);
}

void g_mount_operation_set_password(GMountOperation* op, const char* password)
{
    BRIVEL_LAZY_CALL(gio, g_mount_operation_set_password, (void)0, op, password);
}

// Says how long the password may be remembered (never, for the session or permanently); like the
// password itself, it has to be set before the reply.
void g_mount_operation_set_password_save(GMountOperation* op, GPasswordSave save)
{
    BRIVEL_LAZY_CALL(gio, g_mount_operation_set_password_save, (void)0, op, save);
}

void g_mount_operation_set_username(GMountOperation* op, const char* username)
{
    BRIVEL_LAZY_CALL(gio, g_mount_operation_set_username, (void)0, op, username);
}

// Unmounting and ejecting are separate operations, each with its own finish function; a result
// must go to the finish function of the call that started it.
void g_mount_unmount_with_operation(GMount* mount, GMountUnmountFlags flags, GMountOperation* mount_operation,
    GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data)
{
    BRIVEL_LAZY_CALL(
        gio, g_mount_unmount_with_operation, (void)0, mount, flags, mount_operation, cancellable, callback, user_data);
}

gboolean g_mount_unmount_with_operation_finish(GMount* mount, GAsyncResult* result, GError** error)
{
    return BRIVEL_LAZY_CALL(gio, g_mount_unmount_with_operation_finish, FALSE, mount, result, error);
}

// The array ends with a null pointer and belongs to the icon. The fallback is a null array, not an
// empty one, so the pointer itself must be checked before the first name is read.
const gchar* const* g_themed_icon_get_names(GThemedIcon* icon)
{
    return BRIVEL_LAZY_CALL(gio, g_themed_icon_get_names, nullptr, icon);
}

GType g_themed_icon_get_type(void)
{
    return BRIVEL_LAZY_CALL(gio, g_themed_icon_get_type, 0);
}

// The caller gets a reference of its own and has to keep it while it wants the monitor's signals.
GVolumeMonitor* g_volume_monitor_get(void)
{
    return BRIVEL_LAZY_CALL(gio, g_volume_monitor_get, nullptr);
}

// The caller owns the list and a reference to each mount in it; null means no mounts, by fallback
// or in fact.
GList* g_volume_monitor_get_mounts(GVolumeMonitor* volume_monitor)
{
    return BRIVEL_LAZY_CALL(gio, g_volume_monitor_get_mounts, nullptr, volume_monitor);
}

// Parenthesised: GLib makes g_object_ref a macro that keeps the argument's type.
gpointer(g_object_ref)(gpointer object)
{
    // The name needs no parentheses here: a comma follows it, and a function-like macro is
    // expanded only before an opening parenthesis.
    return BRIVEL_LAZY_CALL(gio, g_object_ref, nullptr, object);
}

void g_object_unref(gpointer object)
{
    // The release form takes no fallback value, unlike the calls above. It serves the functions
    // that return nothing and act on an object that already exists.
    BRIVEL_LAZY_RELEASE(gio, g_object_unref, object);
}

// The g_signal_connect macros end up here. GLib's handler ids are above 0, so 0 tells a caller
// that nothing was connected and there is nothing to disconnect later.
gulong g_signal_connect_data(gpointer instance, const gchar* detailed_signal, GCallback c_handler, gpointer data,
    GClosureNotify destroy_data, GConnectFlags connect_flags)
{
    return BRIVEL_LAZY_CALL(
        gio, g_signal_connect_data, 0, instance, detailed_signal, c_handler, data, destroy_data, connect_flags);
}

// `handler_id` must be one that g_signal_connect_data gave for this same instance, and not
// disconnected since.
void g_signal_handler_disconnect(gpointer instance, gulong handler_id)
{
    BRIVEL_LAZY_RELEASE(gio, g_signal_handler_disconnect, instance, handler_id);
}

// Makes sense only from inside a handler, while that signal is being emitted: the handlers still
// to come are then skipped.
void g_signal_stop_emission_by_name(gpointer instance, const gchar* detailed_signal)
{
    BRIVEL_LAZY_RELEASE(gio, g_signal_stop_emission_by_name, instance, detailed_signal);
}

// The fallback is the instance itself, not null: a cast macro such as G_FILE() uses the result as
// the converted pointer, so null would lose a valid object.
GTypeInstance* g_type_check_instance_cast(GTypeInstance* instance, GType iface_type)
{
    return BRIVEL_LAZY_CALL(gio, g_type_check_instance_cast, instance, instance, iface_type);
}

// Checks such as G_IS_THEMED_ICON() come here when the object's own class is not exactly the type
// asked for. FALSE leads callers past the branch for that type.
gboolean g_type_check_instance_is_a(GTypeInstance* instance, GType iface_type)
{
    return BRIVEL_LAZY_CALL(gio, g_type_check_instance_is_a, FALSE, instance, iface_type);
}
}
