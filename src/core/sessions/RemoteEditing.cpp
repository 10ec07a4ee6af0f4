#include "RemoteEditing.h"

#include "RemoteFailure.h"
#include "RemoteJobProgress.h"
#include "RemotePool.h"
#include "core/base/AppEvents.h"
#include "core/base/CacheLocks.h"
#include "core/base/FileNaming.h"
#include "core/base/MadeFiles.h"
#include "core/files/PaneHooks.h"
#include "core/remote/RemoteClient.h"
#include "core/remote/RemoteError.h"
#include "core/transfers/JobControl.h"
#include "core/transfers/TransferQueue.h"
#include "platform/AppPaths.h"
#include "platform/FileOps.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSaveFile>

#include <cerrno>
#include <future>
#include <sys/stat.h>

namespace
{
// Beside each copy: what the copy was when it was downloaded or last sent, so that a
// later run can tell an unsent edit from an untouched copy, and the identity of the copy
// and of its folder as made ("made"), so that only those are ever removed.
const QString markerName = QStringLiteral(".brivel-edit.json");
constexpr qint64 kMaxMarkerBytes = 1024 * 1024;

struct Marker {
    QString name;
    RemoteEditing::Signature signature;
    std::optional<MadeFiles::Record> made; // none in the markers of earlier versions
    // The server file, so that a copy kept after a crash can be told by the server and the
    // file it belongs to, not only by its place in the cache (none in earlier markers).
    QUrl remote;
    MadeFiles::Item file; // the marker itself, as read
};

std::optional<Marker> readMarker(const QString& folder)
{
    const QByteArray path = FileOps::pathBytes(folder + QLatin1Char('/') + markerName);
    const std::optional<MadeFiles::Item> file = MadeFiles::identify(path);
    QByteArray bytes;
    if (!file || file->type != 'f' || FileOps::readRegularFile(path, kMaxMarkerBytes, &bytes) != 0)
        return std::nullopt;
    const QJsonObject json = QJsonDocument::fromJson(bytes).object();
    Marker marker;
    marker.name = json.value(QStringLiteral("name")).toString();
    if (!FileNaming::isSafeEntryName(marker.name))
        return std::nullopt;
    marker.signature = { QDateTime::fromMSecsSinceEpoch(qint64(json.value(QStringLiteral("modified")).toDouble())),
        qint64(json.value(QStringLiteral("size")).toDouble()) };
    if (json.contains(QStringLiteral("made"))) {
        marker.made = MadeFiles::parse(json.value(QStringLiteral("made")).toString().toLatin1());
        if (!marker.made)
            return std::nullopt;
    }
    marker.remote = QUrl(json.value(QStringLiteral("remote")).toString(), QUrl::StrictMode);
    marker.file = *file;
    return marker;
}

// A folder of the cache for one copy: new, and private.
bool makeNewPrivateFolder(const QString& path)
{
    return ::mkdir(QFile::encodeName(path).constData(), 0700) == 0;
}

bool makePrivateFolder(const QString& path)
{
    if (::mkdir(QFile::encodeName(path).constData(), 0700) == 0)
        return true;
    if (errno != EEXIST)
        return false;
    ::chmod(QFile::encodeName(path).constData(), 0700);
    return QFileInfo(path).isDir();
}

// What the server tells of the file now; none when it can't be told (gone, unreadable).
// A cancellation is thrown.
std::optional<RemoteClient::Version> readVersion(RemoteClient& client, const QString& path)
{
    try {
        return client.version(path);
    } catch (const RemoteCancelError&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<RemoteEditing::ServerState> stateOf(const std::optional<RemoteClient::Version>& version)
{
    if (!version || version->attributes.isDirectory)
        return std::nullopt;
    return RemoteEditing::ServerState { version->attributes.modified, version->attributes.size, version->tag };
}

struct Box {
    // What the server holds that was fetched or sent by this job; none when that can't be told.
    std::optional<RemoteEditing::ServerState> state;
};

void dismissJob(const JobControl& control)
{
    TransferQueue& queue = TransferQueue::shared();
    for (const auto& job : queue.jobs()) {
        if (&job->control() == &control) {
            queue.dismiss(job);
            return;
        }
    }
}
} // namespace

struct RemoteEditing::Cleared {
    QString copy; // the copy, kept because it holds edits that were never sent
    QUrl remote; // the server file it belongs to, where its record says
    QStringList others; // what else stays in the folder, below it
    bool folderKept = false; // the folder stays whole: it is not the one made, or can't be read
    bool folderRemoved = false;
};

RemoteEditing& RemoteEditing::shared()
{
    static RemoteEditing* editing = new RemoteEditing; // lives for the whole run
    return *editing;
}

RemoteEditing::RemoteEditing(QObject* parent)
    : QObject(parent)
    , m_locks(std::make_unique<CacheLocks>(AppPaths::cacheDir() + QStringLiteral("/remote-edit.lock")))
{
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &RemoteEditing::tick);
}

RemoteEditing::~RemoteEditing() = default;

QString RemoteEditing::cacheRoot()
{
    return AppPaths::cacheDir() + QStringLiteral("/remote-edit");
}

int RemoteEditing::backoffSeconds(int failures)
{
    if (failures <= 0)
        return 0;
    return failures >= 8 ? 300 : std::min(300, 1 << failures);
}

std::optional<RemoteEditing::Signature> RemoteEditing::signature(const QString& local)
{
    const QFileInfo info(local);
    if (!info.exists() || !info.isFile())
        return std::nullopt;
    return Signature { info.lastModified(), info.size() };
}

RemoteEditing::Session* RemoteEditing::find(const QUuid& id)
{
    for (Session& session : m_sessions) {
        if (session.id == id)
            return &session;
    }
    return nullptr;
}

void RemoteEditing::launch(const QString& local, const QString& application)
{
    if (launchHook) {
        launchHook(local, application);
        return;
    }
    const QUrl url = QUrl::fromLocalFile(local);
    if (!application.isEmpty() && PaneHooks::shared().openWithApplication)
        PaneHooks::shared().openWithApplication(url, application);
    else if (PaneHooks::shared().openWithDefaultApplication)
        PaneHooks::shared().openWithDefaultApplication(url);
    else
        QDesktopServices::openUrl(url);
}

void RemoteEditing::startTimer()
{
    if (!m_timer.isActive())
        m_timer.start();
}

void RemoteEditing::open(const QUrl& url, const QString& application)
{
    const auto endpoint = RemoteEndpoint::fromUrl(url);
    if (!endpoint)
        return;
    for (const Session& session : std::as_const(m_sessions)) {
        if (session.remote != url)
            continue;
        if (QFileInfo::exists(session.local)) {
            launch(session.local, application);
            return;
        }
        break;
    }
    const QString name = url.fileName(QUrl::FullyDecoded);
    if (!FileNaming::isSafeEntryName(name))
        return;
    const QString entry = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString folder = cacheRoot() + QLatin1Char('/') + entry;
    const QString local = folder + QLatin1Char('/') + name;
    const QString title = tr("Scarico «%1» per modificarlo").arg(name);
    const QString path = RemoteEndpoint::path(url);
    auto box = std::make_shared<Box>();
    const RemoteEndpoint server = *endpoint;
    // The folder is the session's from before it exists: a purge of another window or
    // process passes it by for as long as the session lives.
    m_locks->tryLock(entry, CacheLocks::Mode::exclusive);
    TransferQueue::shared().enqueueTask(
        title,
        [server, folder, local, path, title, box](JobControl& control) {
            if (!makePrivateFolder(cacheRoot()) || !makeNewPrivateFolder(folder)) {
                const int error = errno;
                throw AppError(tr("Impossibile creare la cartella «%1»: %2").arg(folder, FileOps::errorText(error)));
            }
            const std::shared_ptr<RemoteSession> live = RemotePool::shared().session(server);
            if (!live)
                throw RemoteFailure::notConnected();
            std::unique_ptr<RemoteClient> client = RemotePool::makeClient(live->config());
            try {
                RemoteJobProgress progress(control, { client.get() });
                // The size the server gives the file before it is fetched, which its body is
                // held to (a reply that names no length could otherwise end short unseen).
                const std::optional<RemoteClient::Version> before = readVersion(*client, path);
                client->download(path, false, local, title, progress.handler(), before ? before->attributes.contentSize() : 0);
                // Ours is the state the server showed before and after the download, of the
                // size fetched: a change made meanwhile asks at the first upload.
                const std::optional<ServerState> after = stateOf(readVersion(*client, path));
                if (after && stateOf(before) == after && after->size == quint64(QFileInfo(local).size()))
                    box->state = after;
            } catch (...) {
                client->close();
                throw;
            }
            client->close();
        },
        [self = QPointer<RemoteEditing>(this), url, entry, folder, local, application, box](bool finished) {
            if (!self)
                return;
            const std::optional<Signature> current = finished ? signature(local) : std::nullopt;
            if (!current) {
                // Nothing to edit: what the job made goes, and the folder with it when empty.
                self->clearFolder(folder);
                self->m_locks->unlock(entry);
                return;
            }
            Session session;
            session.id = QUuid::createUuid();
            session.remote = url;
            session.local = local;
            session.lastSync = QDateTime::currentDateTime();
            session.onServer = box->state;
            session.signature = *current;
            self->writeMarker(local, url, *current);
            self->m_sessions.append(session);
            emit self->sessionsChanged();
            self->startTimer();
            self->launch(local, application);
        },
        true);
}

bool RemoteEditing::writeMarker(const QString& local, const QUrl& remote, const Signature& sig)
{
    // Only a copy that is still what was fetched or sent is recorded as made: one saved
    // again since then holds an unsent edit, and the marker keeps the state before it.
    const std::optional<MadeFiles::Item> copy = MadeFiles::identify(FileOps::pathBytes(local));
    if (!copy || copy->type != 'f' || signature(local) != sig)
        return false;
    const QString folder = QFileInfo(local).absolutePath();
    MadeFiles::Record made;
    if (const std::optional<MadeFiles::Item> own = MadeFiles::identify(FileOps::pathBytes(folder)))
        made.insert(QByteArray(), *own);
    made.insert(QFile::encodeName(QFileInfo(local).fileName()), *copy);
    QSaveFile file(folder + QLatin1Char('/') + markerName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(
        QJsonDocument(QJsonObject { { "name", QFileInfo(local).fileName() }, { "modified", sig.modified.toMSecsSinceEpoch() },
                          { "size", sig.size }, { "remote", remote.toString(QUrl::FullyEncoded) },
                          { "made", QString::fromLatin1(MadeFiles::serialize(made)) } })
            .toJson(QJsonDocument::Compact));
    return file.commit();
}

void RemoteEditing::tick()
{
    const QDateTime now = QDateTime::currentDateTime();
    const qsizetype count = m_sessions.size();
    for (qsizetype i = 0; i < count && i < m_sessions.size(); ++i) {
        Session& session = m_sessions[i];
        if (session.status == Session::Status::uploading)
            continue;
        const std::optional<Signature> current = signature(session.local);
        if (!current)
            continue;
        if (*current == session.signature || current == session.declined) {
            session.pending.reset();
        } else if (session.pending && *session.pending == *current) {
            // A copy whose uploads keep failing waits out its back-off first.
            if (session.retryAt.isValid() && now < session.retryAt)
                continue;
            upload(session.id, *current);
        } else {
            session.pending = current;
        }
    }
}

void RemoteEditing::upload(const QUuid& id, const Signature& sig)
{
    Session* found = find(id);
    if (!found)
        return;
    const Session session = *found;
    const auto endpoint = RemoteEndpoint::fromUrl(session.remote);
    if (!endpoint)
        return;
    found->status = Session::Status::uploading;
    found->pending.reset();
    emit sessionsChanged();
    const QString name = session.remote.fileName(QUrl::FullyDecoded);
    const QString title = tr("Invio le modifiche di «%1»").arg(name);
    auto box = std::make_shared<Box>();
    auto skipped = std::make_shared<bool>(false);
    auto job = std::make_shared<const JobControl*>(nullptr); // the upload's job, known by its control
    const QPointer<RemoteEditing> self(this);
    const RemoteEndpoint server = *endpoint;
    TransferQueue::shared().enqueueTask(
        title,
        [self, session, sig, server, name, title, box, skipped, job, hook = uploadedHook](JobControl& control) {
            *job = &control;
            const std::shared_ptr<RemoteSession> live = RemotePool::shared().session(server);
            if (!live)
                throw RemoteFailure::notConnected();
            std::unique_ptr<RemoteClient> client = RemotePool::makeClient(live->config());
            const QString path = RemoteEndpoint::path(session.remote);
            try {
                // The server must still hold what is known to be ours; anything else (a change
                // that kept its date, a file gone, a state never known) is the user's to judge.
                std::optional<ServerState> now;
                try {
                    now = stateOf(client->version(path));
                } catch (const RemoteNotFound&) {
                    now.reset();
                }
                if (!session.onServer || now != session.onServer) {
                    // The question runs on the GUI thread; this job waits for it.
                    auto answer = std::make_shared<std::promise<bool>>();
                    std::future<bool> answered = answer->get_future();
                    QMetaObject::invokeMethod(
                        qApp,
                        [self, name, answer] {
                            auto once = std::make_shared<bool>(false);
                            auto reply = [answer, once](bool yes) {
                                if (!*once) {
                                    *once = true;
                                    answer->set_value(yes);
                                }
                            };
                            if (!self || !self->askOverwrite)
                                reply(false);
                            else
                                self->askOverwrite(name, reply);
                        },
                        Qt::QueuedConnection);
                    // A job cancelled meanwhile (or the program quitting) stops waiting.
                    while (answered.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
                        if (control.cancelled())
                            throw CancelledError();
                    }
                    if (!answered.get()) {
                        *skipped = true;
                        throw CancelledError();
                    }
                }
                // The client replaces the file only once the new content is complete.
                try {
                    // The edited file replaces the server's; through a link, the link's target.
                    RemoteJobProgress progress(control, { client.get() });
                    client->upload(session.local, path, title, progress.handler(), RemoteClient::WriteMode::replace);
                } catch (const RemoteLeftover& leftover) {
                    // The file on the server holds the edits: sent, with a notice.
                    control.addNotice(leftover.message());
                }
                if (hook)
                    hook(path);
                // Ours is only what this upload made: read back at once, of the size sent, with
                // the copy still as it was sent. Anything else, or nothing read, asks next time.
                const std::optional<ServerState> after = stateOf(readVersion(*client, path));
                if (after && after->size == quint64(sig.size) && signature(session.local) == sig)
                    box->state = after;
            } catch (...) {
                client->close();
                throw;
            }
            client->close();
        },
        [self, id, sig, box, skipped, job](bool finished) {
            if (!self)
                return;
            // The edit's own row shows how its uploads stand: a failed or declined upload
            // leaves no row of its own behind (its end is in the activity log), so retries
            // never pile up.
            if (!finished && *job)
                dismissJob(**job);
            Session* current = self->find(id);
            if (!current)
                return;
            if (finished) {
                current->status = Session::Status::watching;
                current->signature = sig;
                current->declined.reset();
                current->lastSync = QDateTime::currentDateTime();
                current->uploaded = true;
                current->onServer = box->state;
                current->failures = 0;
                current->retryAt = QDateTime();
                current->message.clear();
                self->writeMarker(current->local, current->remote, sig);
                emit self->sessionsChanged();
                AppEvents::postFilesChanged();
                return;
            }
            if (*skipped) {
                // The declined state is not offered again; a later edit is. The server never
                // got it: the copy still counts as unsent (stopping asks, a later start keeps
                // it), so the marker keeps what the server holds.
                current->status = Session::Status::skipped;
                current->declined = sig;
            } else if (current->status == Session::Status::uploading) {
                current->status = Session::Status::failed;
                current->message = tr("Invio non riuscito: vedi il registro delle attività");
                current->failures += 1;
                current->retryAt = QDateTime::currentDateTime().addSecs(backoffSeconds(current->failures));
            }
            emit self->sessionsChanged();
        },
        true);
}

bool RemoteEditing::hasUnsentEdits(const Session& session)
{
    if (session.status == Session::Status::uploading || session.status == Session::Status::failed)
        return true;
    const std::optional<Signature> current = signature(session.local);
    return current && *current != session.signature;
}

int RemoteEditing::waitingEdits() const
{
    return int(std::count_if(m_sessions.cbegin(), m_sessions.cend(),
        [](const Session& session) { return session.status != Session::Status::uploading && hasUnsentEdits(session); }));
}

void RemoteEditing::requestStop(const QUuid& id)
{
    Session* session = find(id);
    if (!session)
        return;
    if (!hasUnsentEdits(*session)) {
        stop(id);
        return;
    }
    if (!askDiscard)
        return; // nobody to ask: the edits stay
    const QPointer<RemoteEditing> self(this);
    askDiscard(session->remote.fileName(QUrl::FullyDecoded), [self, id](bool discard) {
        if (discard && self)
            self->stop(id);
    });
}

RemoteEditing::Cleared RemoteEditing::clearFolder(const QString& folder, const QString& givenUp)
{
    Cleared cleared;
    const QByteArray folderBytes = FileOps::pathBytes(folder);
    const std::optional<MadeFiles::Item> own = MadeFiles::identify(folderBytes);
    if (!own || own->type != 'd')
        return cleared;
    const std::optional<Marker> marker = readMarker(folder);
    const QString name = givenUp.isEmpty() && marker ? marker->name : givenUp;
    const QByteArray copyName = QFile::encodeName(name);
    const QString copy = folder + QLatin1Char('/') + name;
    const std::optional<MadeFiles::Item> now = name.isEmpty() ? std::nullopt : MadeFiles::identify(FileOps::pathBytes(copy));
    const MadeFiles::Record made = marker ? marker->made.value_or(MadeFiles::Record()) : MadeFiles::Record();
    MadeFiles::Record removable;
    if (made.contains(QByteArray()))
        removable.insert(QByteArray(), made.value(QByteArray()));
    bool copyUnsent = false;
    if (now && now->type == 'f') {
        const auto recorded = made.constFind(copyName);
        if (!givenUp.isEmpty())
            removable.insert(copyName, *now); // the session was stopped: its edits were given up
        else if (recorded != made.cend() && MadeFiles::unchanged(*recorded, *now))
            removable.insert(copyName, *recorded);
        else if (marker && !marker->made && signature(copy) == marker->signature)
            removable.insert(copyName, *now); // recorded by an earlier version by its date and size
        else if (marker)
            copyUnsent = true;
    }
    const MadeFiles::Sweep sweep = MadeFiles::sweep(folderBytes, removable, false);
    if (sweep.kept.contains(QByteArray())) {
        cleared.folderKept = true;
        return cleared;
    }
    for (const QByteArray& kept : sweep.kept) {
        if (kept == FileOps::pathBytes(markerName))
            continue;
        if (!name.isEmpty() && kept == copyName && (marker || !givenUp.isEmpty())) {
            // Kept as unsent, or changed between the look and the removal: unsent either way.
            copyUnsent = true;
            continue;
        }
        cleared.others.append(FileOps::pathText(kept));
    }
    if (copyUnsent) {
        cleared.copy = copy;
        if (marker)
            cleared.remote = marker->remote;
    }
    // The record goes with the copy it speaks of; the folder once nothing else is in it.
    if (marker && !copyUnsent)
        MadeFiles::removeIfUnchanged(FileOps::pathBytes(folder + QLatin1Char('/') + markerName), marker->file);
    if (cleared.others.isEmpty() && !copyUnsent)
        cleared.folderRemoved = MadeFiles::removeIfUnchanged(folderBytes, *own);
    return cleared;
}

void RemoteEditing::stop(const QUuid& id)
{
    QString folder;
    QString copy;
    for (qsizetype i = m_sessions.size() - 1; i >= 0; --i) {
        if (m_sessions[i].id == id) {
            folder = QFileInfo(m_sessions[i].local).absolutePath();
            copy = QFileInfo(m_sessions[i].local).fileName();
            m_sessions.removeAt(i);
        }
    }
    if (m_sessions.isEmpty())
        m_timer.stop();
    if (!folder.isEmpty() && folder.startsWith(cacheRoot() + QLatin1Char('/'))) {
        const Cleared cleared = clearFolder(folder, copy);
        m_locks->unlock(QFileInfo(folder).fileName());
        // A copy saved again while it was being removed stays too.
        const QStringList names = cleared.copy.isEmpty() ? cleared.others : cleared.others + QStringList { copy };
        if (cleared.folderKept || !names.isEmpty())
            emit filesKept(folder, names);
    }
    emit sessionsChanged();
}

QStringList RemoteEditing::purgeCache()
{
    if (m_purged)
        return {};
    m_purged = true;
    const QString root = cacheRoot();
    const QStringList entries
        = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDir::Name);
    for (const QString& entry : entries) {
        const QString folder = root + QLatin1Char('/') + entry;
        // A folder whose session lives on in another process, or another window of this
        // one, is not ours to judge.
        if (!m_locks->tryLock(entry, CacheLocks::Mode::exclusive))
            continue;
        const Cleared cleared = clearFolder(folder);
        m_locks->unlock(entry);
        if (!cleared.copy.isEmpty()) {
            m_kept.append(cleared.copy);
            if (cleared.remote.isValid() && RemoteEndpoint::fromUrl(cleared.remote))
                m_keptRemotes.insert(cleared.copy, cleared.remote);
        }
        if (cleared.folderKept || !cleared.others.isEmpty())
            m_keptFiles.append({ folder, cleared.others });
    }
    if (!m_kept.isEmpty()) {
        const QStringList kept = m_kept;
        QMetaObject::invokeMethod(
            this, [this, kept] { emit copiesKept(kept); }, Qt::QueuedConnection);
    }
    for (const KeptFiles& kept : std::as_const(m_keptFiles)) {
        QMetaObject::invokeMethod(
            this, [this, kept] { emit filesKept(kept.folder, kept.names); }, Qt::QueuedConnection);
    }
    return m_kept;
}
