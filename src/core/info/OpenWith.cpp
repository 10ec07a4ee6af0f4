/*
 * Finds the desktop applications for a file's content type and starts them through GIO, and finds
 * and starts terminals from a fixed table. A query goes from URL to content type to a GIO list,
 * whose entries are copied into plain Qt values before the GIO objects are released. The desktop
 * entry's path serves as an application's identity throughout: it removes duplicates, marks the
 * default, and is what a caller passes back to load the entry again. Terminals take a separate
 * route: the executable name is both the key in the table and the stored preference. Launch
 * functions return an empty optional on success and a translated message on failure.
 */
#include "OpenWith.h"

#include "core/base/NaturalOrder.h"
#include "core/remote/RemoteScheme.h"
#include "core/sessions/RemoteEditing.h"
#include "platform/BoundedCall.h"
#include "platform/FileOps.h"
#include "platform/LazyLibrary.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>

// GLib names a struct member "signals", which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#pragma pop_macro("signals")

namespace OpenWith
{
namespace
{

    // The context must stay equal to the one in the QT_TRANSLATE_NOOP marks of the terminal table,
    // or those names would no longer find their translation.
    QString tr(const char* text)
    {
        return QCoreApplication::translate("OpenWith", text);
    }

    // Drops one reference instead of deleting, since GObjects are reference counted.
    struct GObjectDeleter {
        void operator()(gpointer object) const
        {
            if (object)
                g_object_unref(object);
        }
    };
    // Owns exactly one reference, so it fits GIO calls that hand over a reference. Pointers GIO
    // only lends, such as an application's icon or the file of a file icon, must stay raw, or they
    // would be released twice.
    template <typename T> using GRef = std::unique_ptr<T, GObjectDeleter>;

    // GLib returns null for absent text, which becomes an empty string here.
    QString fromUtf8(const char* text)
    {
        return text ? QString::fromUtf8(text) : QString();
    }

    // The desktop entry an application came from; empty for one GIO made up on the fly.
    QString entryPath(GAppInfo* info)
    {
        // The type check must come first, because the cast below is valid for desktop entries
        // only.
        if (!G_IS_DESKTOP_APP_INFO(info))
            return {};
        return QFile::decodeName(g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info)));
    }

    // Tries the icon's own description first and ends at the generic executable icon, when there
    // is no icon, no themed name is found or the file has no local path. The icon is lent by
    // `info`, so it is not released here.
    QIcon iconOf(GAppInfo* info)
    {
        GIcon* icon = g_app_info_get_icon(info);
        if (!icon)
            return QIcon::fromTheme(QStringLiteral("application-x-executable"));
        if (G_IS_THEMED_ICON(icon)) {
            const gchar* const* names = g_themed_icon_get_names(G_THEMED_ICON(icon));
            // The array ends with a null pointer and lists names in order of preference, so the
            // first one the current theme has wins.
            for (int i = 0; names && names[i]; ++i) {
                const QIcon themed = QIcon::fromTheme(QString::fromUtf8(names[i]));
                if (!themed.isNull())
                    return themed;
            }
        } else if (G_IS_FILE_ICON(icon)) {
            GFile* file = g_file_icon_get_file(G_FILE_ICON(icon));
            // This string is newly allocated, unlike the GFile, and is null for a file without a
            // local path; decoding null gives an empty string and g_free accepts null.
            char* path = g_file_get_path(file);
            const QString local = QFile::decodeName(path);
            g_free(path);
            if (!local.isEmpty())
                return QIcon(local);
        }
        return QIcon::fromTheme(QStringLiteral("application-x-executable"));
    }

    // Copies everything into Qt values, so the result stays valid after the caller releases
    // `info`. The default flag is left false for the caller to set.
    AppInfo describe(GAppInfo* info)
    {
        AppInfo app;
        app.url = QUrl::fromLocalFile(entryPath(info));
        app.name = fromUtf8(g_app_info_get_name(info)).remove(QStringLiteral(".app"));
        app.icon = iconOf(info);
        return app;
    }

    // The desktop's order of names: case-insensitive, runs of digits by their value.
    void sortByName(QList<AppInfo>& apps, qsizetype from)
    {
        // Entries before `from` keep their place, which lets apps() hold the default at the front.
        // Being stable, the sort leaves equal names in the order GIO gave.
        std::stable_sort(apps.begin() + from, apps.end(),
            [](const AppInfo& a, const AppInfo& b) { return NaturalOrder::lessThan(a.name, b.name); });
    }

    // The kind the extension names, else plain data.
    QByteArray contentTypeByName(const QUrl& url)
    {
        // Works on the text of the name without opening the file, so it can't block on a slow
        // volume. For example, "/a/photo.png" gives image/png, while a name that matches no
        // pattern gives application/octet-stream.
        const QList<QMimeType> types = QMimeDatabase().mimeTypesForFileName(QFileInfo(url.path()).fileName());
        return types.isEmpty() ? QByteArrayLiteral("application/octet-stream") : types.first().name().toUtf8();
    }

    QByteArray contentType(const QUrl& url)
    {
        // A server file is known only by its name.
        if (RemoteScheme::isRemote(url))
            return contentTypeByName(url);
        // The file's own bytes, read off the GUI thread: a file whose volume does not answer
        // in a moment (its server may hang) is known by its name.
        const QByteArray path = FileOps::nativePath(url);
        // The path is captured by value, so the work refers to no local of this function. An empty
        // result means no answer came in time, and the name decides instead.
        const std::optional<QByteArray> read = BoundedCall::run<QByteArray>(
            [path] {
                GRef<GFile> file(g_file_new_for_path(path.constData()));
                GRef<GFileInfo> info(g_file_query_info(
                    file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
                // The text belongs to `info`, so it is copied into a QByteArray before `info` goes
                // out of scope.
                if (info && g_file_info_get_content_type(info.get()))
                    return QByteArray(g_file_info_get_content_type(info.get()));
                // GIO gave no type, so the type comes from the project's own detection, still
                // within the bounded call.
                return FileOps::mimeTypeOf(path).name().toUtf8();
            },
            nullptr);
        return read ? *read : contentTypeByName(url);
    }

    // Null for a URL that isn't a local file and for an entry GIO can't load; callers must check
    // before use.
    GRef<GAppInfo> loadEntry(const QUrl& application)
    {
        if (!application.isLocalFile())
            return nullptr;
        return GRef<GAppInfo>(G_APP_INFO(g_desktop_app_info_new_from_filename(FileOps::nativePath(application).constData())));
    }

    struct KnownTerminal {
        const char* executable;
        const char* name;
        // How the folder to start in is passed; xterm takes only its working directory.
        QStringList (*arguments)(const QString& folder);
    };

    // The order matters: terminals() keeps it, and the first installed entry is the fallback
    // choice. The executable name is also compared with the saved setting, so changing it would
    // orphan a user's choice. Some terminals want option and folder joined in one argument, others
    // as two separate ones.
    const KnownTerminal knownTerminals[] = {
        { "gnome-terminal", QT_TRANSLATE_NOOP("OpenWith", "Terminale GNOME"),
            [](const QString& f) { return QStringList { QStringLiteral("--working-directory=") + f }; } },
        { "konsole", QT_TRANSLATE_NOOP("OpenWith", "Konsole"),
            [](const QString& f) {
                return QStringList { QStringLiteral("--workdir"), f };
            } },
        { "xfce4-terminal", QT_TRANSLATE_NOOP("OpenWith", "Terminale Xfce"),
            [](const QString& f) { return QStringList { QStringLiteral("--working-directory=") + f }; } },
        { "kitty", QT_TRANSLATE_NOOP("OpenWith", "Kitty"),
            [](const QString& f) {
                return QStringList { QStringLiteral("--directory"), f };
            } },
        { "alacritty", QT_TRANSLATE_NOOP("OpenWith", "Alacritty"),
            [](const QString& f) {
                return QStringList { QStringLiteral("--working-directory"), f };
            } },
        { "xterm", QT_TRANSLATE_NOOP("OpenWith", "XTerm"), [](const QString&) { return QStringList(); } },
    };

} // namespace

QList<AppInfo> apps(const QUrl& url)
{
    const QByteArray type = contentType(url);
    // Null when the type has no default. FALSE also admits applications that don't declare support
    // for URIs.
    GRef<GAppInfo> fallback(g_app_info_get_default_for_type(type.constData(), FALSE));
    const QString defaultPath = fallback ? entryPath(fallback.get()) : QString();

    QList<AppInfo> result;
    QStringList seen;
    GList* all = g_app_info_get_all_for_type(type.constData());
    for (GList* node = all; node; node = node->next) {
        auto* info = static_cast<GAppInfo*>(node->data);
        const QString path = entryPath(info);
        // Entries without a file can't be loaded again by path, so they are left out, as are
        // repeats of one already taken.
        if (path.isEmpty() || seen.contains(path))
            continue;
        seen.append(path);
        AppInfo app = describe(info);
        app.isDefault = !defaultPath.isEmpty() && path == defaultPath;
        result.append(app);
    }
    // Releases the list and the reference held on each element; `result` holds copies, so nothing
    // in it depends on them.
    g_list_free_full(all, g_object_unref);
    // The default may be missing from the list (mimeapps.list can name any application).
    if (!defaultPath.isEmpty() && !seen.contains(defaultPath)) {
        AppInfo app = describe(fallback.get());
        app.isDefault = true;
        result.append(app);
    }
    // Paths are unique here, so at most one entry is the default. It moves to the front and
    // sorting starts after it: with Krita, Gimp (default) and Eog the result is Gimp, Eog, Krita.
    // Without a default, sorting starts at 0.
    std::stable_partition(result.begin(), result.end(), [](const AppInfo& a) { return a.isDefault; });
    sortByName(result, result.isEmpty() || !result.first().isDefault ? 0 : 1);
    return result;
}

QList<AppInfo> allApps()
{
    QList<AppInfo> result;
    QStringList seen;
    GList* all = g_app_info_get_all();
    for (GList* node = all; node; node = node->next) {
        auto* info = static_cast<GAppInfo*>(node->data);
        const QString path = entryPath(info);
        // Besides the checks made in apps(), this drops entries that ask not to be shown in the
        // current desktop's menus. No entry is marked as default, since no file type is involved.
        if (path.isEmpty() || seen.contains(path) || !g_app_info_should_show(info))
            continue;
        seen.append(path);
        result.append(describe(info));
    }
    g_list_free_full(all, g_object_unref);
    sortByName(result, 0);
    return result;
}

std::optional<AppInfo> app(const QUrl& application)
{
    GRef<GAppInfo> info = loadEntry(application);
    if (!info)
        return std::nullopt;
    return describe(info.get());
}

std::optional<QString> open(const QList<QUrl>& urls, const QUrl& application)
{
    QList<QUrl> remote;
    for (const QUrl& url : urls) {
        if (RemoteScheme::isRemote(url))
            remote.append(url);
    }
    if (!remote.isEmpty()) {
        // Each server file is downloaded by remote editing, then opened from its local copy.
        QTimer::singleShot(0, &RemoteEditing::shared(), [remote, application] {
            for (const QUrl& url : remote)
                RemoteEditing::shared().open(url, application.toString());
        });
        return std::nullopt;
    }
    // Checked before the first GIO call of this function, so that a problem with the library
    // becomes a message.
    if (const QString problem = LazyLibraries::gioProblem(); !problem.isEmpty())
        return problem;
    GRef<GAppInfo> info = loadEntry(application);
    if (!info)
        return tr("L'applicazione non è più disponibile.");
    GList* uris = nullptr;
    // Each URI is duplicated because the encoded temporary dies at the end of the statement. The
    // list owns the copies, and they are freed right after the launch, whether it worked or not.
    for (const QUrl& url : urls)
        uris = g_list_append(uris, g_strdup(url.toEncoded().constData()));
    GError* error = nullptr;
    const gboolean launched = g_app_info_launch_uris(info.get(), uris, nullptr, &error);
    g_list_free_full(uris, g_free);
    if (launched)
        return std::nullopt;
    // The name and the reason are copied before the error is cleared, as its text is freed with
    // it.
    const QString name = fromUtf8(g_app_info_get_name(info.get()));
    const QString reason = error ? fromUtf8(error->message) : QString();
    g_clear_error(&error);
    // Passing both values to one arg() call fills the places in a single pass, so a "%2" inside an
    // application's name is not taken for a placeholder.
    return reason.isEmpty() ? tr("Impossibile avviare %1.").arg(name) : tr("Impossibile avviare %1: %2").arg(name, reason);
}

QList<TerminalApp> terminals()
{
    QList<TerminalApp> result;
    // Searches PATH at each call, so a terminal installed or removed meanwhile is noticed.
    for (const KnownTerminal& known : knownTerminals) {
        const QString executable = QString::fromLatin1(known.executable);
        const QString path = QStandardPaths::findExecutable(executable);
        if (!path.isEmpty())
            result.append({ executable, tr(known.name), path });
    }
    return result;
}

// A saved choice counts only while it is installed. With "kitty" saved but only konsole and xterm
// present, konsole is returned, being earlier in the table.
std::optional<TerminalApp> preferredTerminal()
{
    const QList<TerminalApp> installed = terminals();
    const QString chosen = UserDefaults::shared().stringValue(QStringLiteral("terminalApp"));
    for (const TerminalApp& terminal : installed) {
        if (terminal.bundleID == chosen)
            return terminal;
    }
    if (installed.isEmpty())
        return std::nullopt;
    return installed.first();
}

std::optional<QString> openTerminal(const TerminalApp& terminal, const QString& folder)
{
    // The terminal takes its folder as text: a stray byte would name another folder.
    if (!FileOps::isTextName(FileOps::pathBytes(folder)))
        return tr("Impossibile avviare %1: il nome della cartella non è testo UTF-8.").arg(terminal.name);
    for (const KnownTerminal& known : knownTerminals) {
        if (terminal.bundleID != QLatin1String(known.executable))
            continue;
        // The folder is an absolute path, so it can never be read as an option.
        if (QProcess::startDetached(terminal.url, known.arguments(folder), folder))
            return std::nullopt;
        return tr("Impossibile avviare %1.").arg(terminal.name);
    }
    // Reached when the given terminal matches no table entry, so how to pass it a folder is
    // unknown.
    return tr("Impossibile avviare %1.").arg(terminal.name);
}

} // namespace OpenWith
