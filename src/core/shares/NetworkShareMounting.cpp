// Connecting and unmounting saved connections. SMB and NFS shares are mounted through
// GIO (GVfs); their folders appear under the GVfs FUSE folder. GIO's callbacks arrive on
// the GUI thread: Qt's event loop on Linux is GLib's.
#include "core/remote/RemoteKeychain.h"
#include "core/shares/NetworkShareStore.h"
#include "platform/LazyLibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

// GLib names a struct member "signals", which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <cerrno>
#include <dirent.h>

namespace
{
QString tr(const char* text)
{
    return QCoreApplication::translate("NetworkShareStore", text);
}

QString gerrorText(const GError* error)
{
    return error && error->message ? QString::fromUtf8(error->message) : QString();
}

// GIO's mount errors, as the error numbers the user's texts are chosen by.
NetworkShareError mountError(const GError* error)
{
    if (!error || error->domain != G_IO_ERROR)
        return NetworkShareError::message(tr("Impossibile montare la condivisione: %1").arg(gerrorText(error)));
    switch (error->code) {
    case G_IO_ERROR_CANCELLED:
    case G_IO_ERROR_FAILED_HANDLED:
        return NetworkShareError::canceled();
    case G_IO_ERROR_PERMISSION_DENIED:
        return NetworkShareError::failed(EACCES);
    case G_IO_ERROR_NOT_FOUND:
        return NetworkShareError::failed(ENOENT);
    case G_IO_ERROR_NOT_DIRECTORY:
        return NetworkShareError::failed(ENOTDIR);
    case G_IO_ERROR_TIMED_OUT:
        return NetworkShareError::failed(ETIMEDOUT);
    case G_IO_ERROR_CONNECTION_REFUSED:
        return NetworkShareError::failed(ECONNREFUSED);
    case G_IO_ERROR_HOST_NOT_FOUND:
    case G_IO_ERROR_HOST_UNREACHABLE:
        return NetworkShareError::failed(EHOSTUNREACH);
    case G_IO_ERROR_NETWORK_UNREACHABLE:
        return NetworkShareError::failed(ENETUNREACH);
    default:
        return NetworkShareError::message(tr("Impossibile montare la condivisione: %1").arg(gerrorText(error)));
    }
}

// The GIO mount whose root folder is `folder` (a GVfs share or a user-visible kernel mount).
GMount* findMount(const QString& folder)
{
    GVolumeMonitor* monitor = g_volume_monitor_get();
    GList* mounts = g_volume_monitor_get_mounts(monitor);
    GMount* found = nullptr;
    for (GList* l = mounts; l && !found; l = l->next) {
        GFile* root = g_mount_get_root(G_MOUNT(l->data));
        char* path = g_file_get_path(root);
        if (path && QDir::cleanPath(QFile::decodeName(path)) == QDir::cleanPath(folder))
            found = G_MOUNT(g_object_ref(l->data));
        g_free(path);
        g_object_unref(root);
    }
    g_list_free_full(mounts, g_object_unref);
    g_object_unref(monitor);
    return found;
}

// One mount in progress: owns the GIO objects and answers the password requests.
struct MountJob {
    NetworkShare share;
    GFile* file = nullptr;
    GMountOperation* operation = nullptr;
    bool triedStored = false;
    bool answered = false; // a password went to GVfs
    bool refused = false; // GVfs asked again after a password: the server refused it
    std::optional<QString> stored; // the keyring's password of the share
    QObject* context = nullptr; // the store: keyring answers arrive on its thread
    // A question or a keyring read may still be out when GVfs gives up: the job goes once
    // the mount is over and nothing is out.
    int pending = 0;
    bool over = false;
    std::optional<NetworkShareStore::UserQuestions::Credentials> typed;
    std::function<void(GError*)> finished;

    ~MountJob()
    {
        if (operation)
            g_object_unref(operation);
        if (file)
            g_object_unref(file);
    }
};

void askUser(GMountOperation* op, MountJob* job, const QString& user, const QString& message, const QString& domain);

void release(MountJob* job)
{
    if (job->over && job->pending == 0)
        delete job;
}

// GMountOperation's own handler of a question runs after ours and answers "unhandled"
// (from an idle call): GVfs would take that empty answer before the user has typed
// anything. Every question is answered here, at once or later, so that handler never runs.
void takeQuestion(GMountOperation* op, const char* signal)
{
    g_signal_stop_emission_by_name(op, signal);
}

void askPassword(GMountOperation* op, const char* message, const char* defaultUser, const char* defaultDomain,
    GAskPasswordFlags flags, gpointer data)
{
    takeQuestion(op, "ask-password");
    auto* job = static_cast<MountJob*>(data);
    if (job->answered && (flags & G_ASK_PASSWORD_NEED_PASSWORD))
        job->refused = true;
    const QString user = job->share.user.isEmpty() ? QString::fromUtf8(defaultUser) : job->share.user;
    const QString text = QString::fromUtf8(message);
    const QString domain = QString::fromUtf8(defaultDomain);
    if (job->triedStored || !(flags & G_ASK_PASSWORD_NEED_PASSWORD)) {
        askUser(op, job, user, text, domain);
        return;
    }
    // First the password kept in the keyring (read before the mount began); the user is
    // asked only when there is none, or when GVfs asks again because it was refused.
    job->triedStored = true;
    if (!job->stored) {
        askUser(op, job, user, text, domain);
        return;
    }
    g_mount_operation_set_username(op, user.toUtf8().constData());
    g_mount_operation_set_password(op, job->stored->toUtf8().constData());
    g_mount_operation_set_password_save(op, G_PASSWORD_SAVE_NEVER);
    job->answered = true;
    g_mount_operation_reply(op, G_MOUNT_OPERATION_HANDLED);
}

void askUser(GMountOperation* op, MountJob* job, const QString& user, const QString& message, const QString& domain)
{
    const auto& ask = NetworkShareStore::questions().askPassword;
    if (!ask) {
        g_mount_operation_reply(op, G_MOUNT_OPERATION_ABORTED);
        return;
    }
    NetworkShareStore::UserQuestions::Credentials proposed;
    proposed.user = user;
    proposed.domain = domain;
    proposed.save = true;
    const QString title = tr("Password di %1").arg(job->share.displayName());
    // GVfs's own message names the share and the server; shown as plain text. Asked again
    // after a password, it reads the same: the user is told that one was refused.
    const QString text = job->refused
        ? tr("Password errata: il server non l'ha accettata. Riprova.") + QStringLiteral("\n\n") + message
        : message;
    g_object_ref(op);
    ++job->pending;
    ask(title, text, proposed, [op, job](const std::optional<NetworkShareStore::UserQuestions::Credentials>& answer) {
        --job->pending;
        if (job->over) {
            g_object_unref(op);
            release(job);
            return;
        }
        if (!answer) {
            g_mount_operation_reply(op, G_MOUNT_OPERATION_ABORTED);
        } else {
            job->typed = answer;
            g_mount_operation_set_username(op, answer->user.toUtf8().constData());
            if (!answer->domain.isEmpty())
                g_mount_operation_set_domain(op, answer->domain.toUtf8().constData());
            g_mount_operation_set_password(op, answer->password.toUtf8().constData());
            // The password is kept (or not) by Brivel itself, never by GVfs.
            g_mount_operation_set_password_save(op, G_PASSWORD_SAVE_NEVER);
            job->answered = true;
            g_mount_operation_reply(op, G_MOUNT_OPERATION_HANDLED);
        }
        g_object_unref(op);
    });
}

void askQuestion(GMountOperation* op, const char* message, const char** choices, gpointer)
{
    takeQuestion(op, "ask-question");
    QStringList list;
    for (const char** c = choices; c && *c; ++c)
        list.append(QString::fromUtf8(*c));
    const auto& ask = NetworkShareStore::questions().askChoice;
    if (!ask || list.isEmpty()) {
        g_mount_operation_reply(op, G_MOUNT_OPERATION_ABORTED);
        return;
    }
    g_object_ref(op);
    ask(QString::fromUtf8(message), list, [op](std::optional<int> choice) {
        if (choice) {
            g_mount_operation_set_choice(op, *choice);
            g_mount_operation_reply(op, G_MOUNT_OPERATION_HANDLED);
        } else {
            g_mount_operation_reply(op, G_MOUNT_OPERATION_ABORTED);
        }
        g_object_unref(op);
    });
}

// Mounted again soon after an unmount, a share's GVfs FUSE folder still answers for the
// mount before it, with I/O errors, for a moment.
bool folderAnswers(const QString& folder)
{
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return false;
    ::closedir(dir);
    return true;
}

// Hands the mounted folder on once it answers, or after 5 s (its listing then tells what
// is wrong). The waiting runs off the GUI thread.
void handOnWhenReady(const QUrl& folder, NetworkShareHooks::Done done)
{
    QtConcurrent::run([path = folder.toLocalFile()] {
        for (int i = 0; i < 50 && !folderAnswers(path); ++i)
            QThread::msleep(100);
    }).then(QCoreApplication::instance(), [folder, done] {
        done({ folder, std::nullopt });
    });
}

void startMount(MountJob* job, const QUrl& url)
{
    job->file = g_file_new_for_uri(url.toString(QUrl::FullyEncoded).toUtf8().constData());
    job->operation = g_mount_operation_new();
    g_signal_connect(job->operation, "ask-password", G_CALLBACK(askPassword), job);
    g_signal_connect(job->operation, "ask-question", G_CALLBACK(askQuestion), job);
    g_file_mount_enclosing_volume(
        job->file, G_MOUNT_MOUNT_NONE, job->operation, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* job = static_cast<MountJob*>(data);
            GError* error = nullptr;
            g_file_mount_enclosing_volume_finish(G_FILE(source), result, &error);
            // Taken out first: the call releases the job that holds it.
            const auto finished = std::move(job->finished);
            finished(error);
            if (error)
                g_error_free(error);
        },
        job);
}
} // namespace

namespace
{
// What the user calls a volume: the connection's or share's name for a network volume (a
// GVfs folder's own name lists server, port and user), else the folder's name.
QString shownName(const NetworkShareStore& store, const QUrl& folder)
{
    if (const auto name = store.volumeName(folder))
        return *name;
    for (const NetworkShareStore::MountEntry& e : NetworkShareStore::networkMounts()) {
        if (e.on == folder) {
            if (const auto share = NetworkShareStore::shareFromMount(e.raw, e.type))
                return share->name;
        }
    }
    return QDir(folder.toLocalFile()).dirName();
}
} // namespace

void NetworkShareStore::setConnecting(const QUuid& id, bool on)
{
    const bool changed = on ? !m_connecting.contains(id) : m_connecting.contains(id);
    if (on)
        m_connecting.insert(id);
    else
        m_connecting.remove(id);
    if (changed)
        emit connectingChanged();
}

void NetworkShareStore::finishConnect(
    const QUuid& id, const NetworkShareHooks::Outcome& outcome, const NetworkShareHooks::Done& done)
{
    setConnecting(id, false);
    refreshMounts();
    done(outcome);
}

void NetworkShareStore::connectShare(const NetworkShare& share, bool chooseAnother, NetworkShareHooks::Done done)
{
    const QUuid id = share.id;
    if (NetworkShare::isServer(share.proto)) {
        setConnecting(id, true);
        const auto& connectRemote = NetworkShareHooks::shared().connectRemote;
        if (!connectRemote) {
            finishConnect(
                id, { std::nullopt, NetworkShareError::message(tr("Le connessioni ai server non sono disponibili.")) }, done);
            return;
        }
        QPointer<NetworkShareStore> self(this);
        connectRemote(share, [self, id, done](const NetworkShareHooks::Outcome& outcome) {
            if (self)
                self->finishConnect(id, outcome, done);
            else
                done(outcome);
        });
        return;
    }
    // A share mounted through the desktop counts as mounted even before the first window
    // has asked for GVfs's mounts.
    watchGvfsMounts();
    if (!(chooseAnother && share.asksForShare())) {
        if (const auto point = mountPoint(share)) {
            done({ *point, std::nullopt });
            return;
        }
    }
    if (!share.isValid() || !share.url()) {
        done({ std::nullopt, NetworkShareError::invalid() });
        return;
    }
    setConnecting(id, true);
    QPointer<NetworkShareStore> self(this);
    mountShare(share, [self, id, done](const NetworkShareHooks::Outcome& outcome) {
        if (self)
            self->finishConnect(id, outcome, done);
        else
            done(outcome);
    });
}

void NetworkShareStore::mountShare(const NetworkShare& share, NetworkShareHooks::Done done)
{
    // GIO is loaded by the first mount; without it no reply would ever come. Told like
    // every outcome: after the call returns.
    if (const QString problem = LazyLibraries::gioProblem(); !problem.isEmpty()) {
        QMetaObject::invokeMethod(
            this,
            [done, problem] {
                done({ std::nullopt, NetworkShareError::message(problem) });
            },
            Qt::QueuedConnection);
        return;
    }
    auto* job = new MountJob;
    job->share = share;
    job->context = this;
    const QUrl url = *share.url();
    job->finished = [job, done](GError* error) {
        // Released when this call is over (and no question is still out).
        const std::unique_ptr<MountJob, void (*)(MountJob*)> owner(job, [](MountJob* j) {
            j->over = true;
            release(j);
        });
        if (error && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_ALREADY_MOUNTED)) {
            // The saved password goes only when the server refused the credentials; a
            // time-out or an unreachable server says nothing about it.
            const bool refused = job->refused || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED);
            if (job->typed && refused)
                RemoteKeychain::post([id = job->share.id] { RemoteKeychain::remove(id); });
            done({ std::nullopt, mountError(error) });
            return;
        }
        if (job->typed && job->typed->save) {
            RemoteKeychain::post([id = job->share.id, secret = job->typed->password, label = job->share.displayName()] {
                RemoteKeychain::set(secret, id, label);
            });
        }
        // The share's folder: GVfs's FUSE path of the mounted file, else the mount table.
        std::optional<QUrl> folder;
        if (char* path = g_file_get_path(job->file)) {
            folder = QUrl::fromLocalFile(QFile::decodeName(path));
            g_free(path);
        }
        if (!folder) {
            for (const MountEntry& e : networkMounts()) {
                if (matches(e, job->share)) {
                    folder = e.on;
                    break;
                }
            }
        }
        if (!folder) {
            done({ std::nullopt,
                NetworkShareError::message(tr(
                    "La condivisione è montata, ma non ha una cartella locale: manca il servizio FUSE di GVfs (gvfs-fuse).")) });
            return;
        }
        handOnWhenReady(*folder, done);
    };
    // The keyring is read before GVfs is asked to mount, so that its D-Bus calls never
    // run while GVfs waits for the answer to its password question.
    RemoteKeychain::read(share.id, this, [job, url](const std::optional<QString>& secret) {
        job->stored = secret;
        startMount(job, url);
    });
}

void NetworkShareStore::unmount(const NetworkShare& share, const std::optional<QUrl>& volume)
{
    if (const auto endpoint = share.endpoint()) {
        if (const auto& disconnect = NetworkShareHooks::shared().disconnect)
            disconnect(*endpoint);
        refreshMounts();
        return;
    }
    const QList<QUrl> targets = volume ? QList<QUrl> { *volume } : allMountPoints(share);
    if (targets.isEmpty())
        return;
    unmountNext(targets, {});
}

namespace
{
// Unmounts the GIO mount at `folder`; `done` gets the error, or none.
void unmountFolder(const QUrl& folder, bool force, GCancellable* cancellable, std::function<void(std::optional<QString>)> done)
{
    GMount* mount = findMount(folder.toLocalFile());
    if (!mount) {
        done(tr("il volume non si trova fra quelli del sistema."));
        return;
    }
    auto* callback = new std::function<void(std::optional<QString>)>(std::move(done));
    g_mount_unmount_with_operation(
        mount, force ? G_MOUNT_UNMOUNT_FORCE : G_MOUNT_UNMOUNT_NONE, nullptr, cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(std::optional<QString>)>> callback(
                static_cast<std::function<void(std::optional<QString>)>*>(data));
            GError* error = nullptr;
            const bool ok = g_mount_unmount_with_operation_finish(G_MOUNT(source), result, &error);
            std::optional<QString> text;
            if (!ok)
                text = gerrorText(error);
            if (error)
                g_error_free(error);
            (*callback)(text);
        },
        callback);
    g_object_unref(mount);
}
} // namespace

void NetworkShareStore::unmountNext(QList<QUrl> targets, QList<QUrl> busy)
{
    if (!targets.isEmpty()) {
        const QUrl target = targets.takeFirst();
        QPointer<NetworkShareStore> self(this);
        unmountFolder(target, false, nullptr, [self, target, targets, busy](const std::optional<QString>& error) mutable {
            if (!self)
                return;
            if (error)
                busy.append(target);
            self->unmountNext(targets, busy);
        });
        return;
    }
    refreshMounts();
    if (busy.isEmpty())
        return;
    QStringList names;
    for (const QUrl& url : std::as_const(busy))
        names.append(shownName(*this, url));
    const QString text = tr("«%1» è in uso").arg(names.join(QStringLiteral(", ")));
    const QString informative = tr("Un programma sta usando dei file della condivisione. Chiudi i file e riprova, oppure forza "
                                   "lo smontaggio: le modifiche non salvate possono andare perse.");
    const auto& ask = questions().askForceUnmount;
    if (!ask)
        return;
    QPointer<NetworkShareStore> self(this);
    ask(text, informative, [self, busy](bool force) {
        if (self && force)
            self->forceUnmount(busy);
    });
}

void NetworkShareStore::forceUnmount(const QList<QUrl>& volumes)
{
    QList<QUrl> busy = volumes;
    if (busy.isEmpty()) {
        refreshMounts();
        return;
    }
    const QUrl target = busy.takeFirst();
    const QString name = shownName(*this, target);
    // A server that no longer answers could keep the forced unmount waiting for ever:
    // after the time limit Brivel stops waiting and says so.
    GCancellable* cancellable = g_cancellable_new();
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, this, [cancellable] { g_cancellable_cancel(cancellable); });
    timer->start(forcedUnmountSeconds * 1000);
    QPointer<NetworkShareStore> self(this);
    QPointer<QTimer> guard(timer);
    unmountFolder(target, true, cancellable, [self, guard, cancellable, name, busy](const std::optional<QString>& error) {
        const bool timedOut = g_cancellable_is_cancelled(cancellable);
        g_object_unref(cancellable);
        if (guard)
            guard->deleteLater();
        if (!self)
            return;
        if (error) {
            const QString reason
                = timedOut ? tr("il sistema non ha risposto entro %1 secondi.").arg(forcedUnmountSeconds) : *error;
            self->setLastError(tr("Impossibile forzare lo smontaggio di «%1»: %2").arg(name, reason));
        }
        self->forceUnmount(busy);
    });
}
