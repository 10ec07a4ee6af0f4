#include "RemoteEditing.h"

#include "RemoteFailure.h"
#include "RemoteJobProgress.h"
#include "RemotePool.h"
#include "core/base/AppEvents.h"
#include "core/base/CacheLocks.h"
#include "core/base/FileNaming.h"
#include "core/base/MadeFiles.h"
#include "core/base/ToldItems.h"
#include "core/files/PaneHooks.h"
#include "core/remote/RemoteClient.h"
#include "core/remote/RemoteError.h"
#include "core/remote/ServerNames.h"
#include "core/sftp/SFTPClient.h"
#include "core/transfers/JobControl.h"
#include "core/transfers/TransferQueue.h"
#include "platform/AppPaths.h"
#include "platform/FileOps.h"
#include "platform/OwnTemporary.h"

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
    // What the server held that was known to be ours when the marker was written: a kept
    // copy sent back later is checked against it (none in earlier markers, or unknown).
    std::optional<RemoteEditing::ServerState> server;
    MadeFiles::Item file; // the marker itself, as read
};

QJsonObject serverJson(const RemoteEditing::ServerState& state)
{
    QJsonObject json { { "size", double(state.size) } };
    if (state.modified)
        json.insert(QStringLiteral("modified"), double(state.modified->toMSecsSinceEpoch()));
    if (!state.tag.isEmpty())
        json.insert(QStringLiteral("tag"), state.tag);
    return json;
}

std::optional<RemoteEditing::ServerState> serverState(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject json = value.toObject();
    RemoteEditing::ServerState state;
    state.size = quint64(json.value(QStringLiteral("size")).toDouble());
    if (json.contains(QStringLiteral("modified")))
        state.modified = QDateTime::fromMSecsSinceEpoch(qint64(json.value(QStringLiteral("modified")).toDouble()), Qt::UTC);
    state.tag = json.value(QStringLiteral("tag")).toString();
    return state;
}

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
    marker.server = serverState(json.value(QStringLiteral("server")));
    marker.file = *file;
    return marker;
}

// The folder of the cache that holds the copies, private: the folder itself, never what a
// link put at its name leads to. False, errno set, when it can't be.
bool makePrivateFolder(const QString& path)
{
    const QByteArray bytes = FileOps::pathBytes(path);
    if (::mkdir(bytes.constData(), 0700) == 0)
        return true;
    if (errno != EEXIST)
        return false;
    struct stat st {
    };
    if (::lstat(bytes.constData(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    if ((st.st_mode & 07777) != 0700)
        ::fchmodat(AT_FDCWD, bytes.constData(), 0700, AT_SYMLINK_NOFOLLOW);
    return true;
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
    // The folder of a new copy, new and private, written down in the journal until a
    // marker speaks for it (OwnTemporary): a download that fails or is killed leaves nothing.
    OwnTemporary folder;
    // What the server holds that was fetched or sent by this job; none when that can't be told.
    std::optional<RemoteEditing::ServerState> state;
    // The new content of a replacement this job's cut connection left to the next one.
    std::optional<RemoteReplaceRecord::Identity> left;
    QString failure; // why the job failed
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

bool RemoteEditing::ServerState::matches(const ServerState& now) const
{
    if (now.size != size || (!modified && tag.isEmpty()))
        return false;
    return (!modified || now.modified == modified) && (tag.isEmpty() || now.tag == tag);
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
            int error = makePrivateFolder(cacheRoot()) ? 0 : errno;
            if (error == 0) {
                box->folder = OwnTemporary(FileOps::pathBytes(folder));
                error = box->folder.makeFolder(0700);
            }
            if (error != 0)
                throw AppError(tr("Impossibile creare la cartella «%1»: %2").arg(folder, FileOps::errorText(error)));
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
        [self = QPointer<RemoteEditing>(this), url, entry, local, application, box](bool finished) {
            if (!self)
                return;
            const std::optional<Signature> current = finished ? signature(local) : std::nullopt;
            if (!current) {
                // Nothing to edit: the folder the job made goes with what it holds, if it is
                // still the folder made.
                box->folder.discard();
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
            self->writeMarker(local, url, *current, box->state);
            box->folder.release(); // the session and its marker speak for it from now on
            self->m_sessions.append(session);
            emit self->sessionsChanged();
            self->startTimer();
            self->launch(local, application);
        },
        true);
}

bool RemoteEditing::writeMarker(
    const QString& local, const QUrl& remote, const Signature& sig, const std::optional<ServerState>& state)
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
    QJsonObject json { { "name", QFileInfo(local).fileName() }, { "modified", sig.modified.toMSecsSinceEpoch() },
        { "size", sig.size }, { "remote", remote.toString(QUrl::FullyEncoded) },
        { "made", QString::fromLatin1(MadeFiles::serialize(made)) } };
    if (state)
        json.insert(QStringLiteral("server"), serverJson(*state));
    file.write(QJsonDocument(json).toJson(QJsonDocument::Compact));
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
                const bool ours = now && session.onServer && session.onServer->matches(*now);
                // An upload of ours whose replacement a later connection finished left our
                // content: the very file it wrote, of the size it sent, stands there.
                auto* sftp = dynamic_cast<SFTPClient*>(client.get());
                const bool finishedOurs = now && !ours && session.leftReplace && sftp && sftp->holds(path, *session.leftReplace);
                if (!ours && !finishedOurs) {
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
                // The client replaces the file only once the new content is complete, and
                // tells what it wrote while that was still its own.
                client->noteWritten();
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
                // Ours is only what this upload wrote, of the size sent, with the copy still as
                // it was sent: a state read back now could already be another writer's change.
                // Nothing known asks next time.
                const std::optional<ServerState> written = stateOf(client->written());
                if (written && written->size == quint64(sig.size) && signature(session.local) == sig)
                    box->state = written;
            } catch (...) {
                try {
                    throw;
                } catch (const CancelledError&) {
                } catch (const AppError& error) {
                    box->failure = error.message();
                } catch (...) {
                }
                if (auto* sftp = dynamic_cast<SFTPClient*>(client.get());
                    sftp && sftp->leftReplace() && sftp->leftReplace()->size == sig.size)
                    box->left = sftp->leftReplace();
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
            if (current->once) {
                self->endKeptSend(*current, finished, box->state, box->failure, *skipped, sig);
                return;
            }
            if (finished) {
                current->status = Session::Status::watching;
                current->signature = sig;
                current->declined.reset();
                current->lastSync = QDateTime::currentDateTime();
                current->uploaded = true;
                current->onServer = box->state;
                current->leftReplace.reset();
                current->failures = 0;
                current->retryAt = QDateTime();
                current->message.clear();
                self->writeMarker(current->local, current->remote, sig, box->state);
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
                // Kept through later failures that never reached the server.
                if (box->left)
                    current->leftReplace = box->left;
                current->status = Session::Status::failed;
                current->message = tr("Invio non riuscito: vedi il registro delle attività");
                current->failures += 1;
                current->retryAt = QDateTime::currentDateTime().addSecs(backoffSeconds(current->failures));
            }
            emit self->sessionsChanged();
        },
        true);
}

void RemoteEditing::endKeptSend(Session session, bool finished, const std::optional<ServerState>& state, const QString& failure,
    bool skipped, const Signature& sig)
{
    const QString copy = session.local;
    const QUrl remote = session.remote;
    if (finished && signature(copy) == sig) {
        // Sent: the copy has done its work, and goes with its record and its folder.
        stop(session.id);
        emit keptSent(copy, true, QString());
        AppEvents::postFilesChanged();
        return;
    }
    // Still kept, as it was before: the session that sent it ends, and the folder is free.
    const QString folder = QFileInfo(copy).absolutePath();
    for (qsizetype i = m_sessions.size() - 1; i >= 0; --i) {
        if (m_sessions[i].id == session.id)
            m_sessions.removeAt(i);
    }
    if (finished)
        writeMarker(copy, remote, sig, state); // refused unless the copy is still what was sent
    m_locks->unlock(QFileInfo(folder).fileName());
    m_kept.append(copy);
    m_keptRemotes.insert(copy, remote);
    ToldItems::markTold(toldFile(), { FileOps::pathBytes(copy) }); // what became of it is told now
    QString message;
    if (finished)
        message = tr("È stata inviata, ma la copia è cambiata intanto: le ultime modifiche non sono sul server.");
    else if (skipped)
        message = tr("Non inviata: il file sul server è cambiato, e la copia resta com'è.");
    else if (!failure.isEmpty())
        message = tr("Invio non riuscito: %1").arg(failure);
    else
        message = tr("Invio annullato.");
    emit sessionsChanged();
    emit keptSent(copy, false, message);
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
    return int(std::count_if(m_sessions.cbegin(), m_sessions.cend(), &RemoteEditing::hasUnsentEdits));
}

int RemoteEditing::uploadingEdits() const
{
    return int(std::count_if(m_sessions.cbegin(), m_sessions.cend(),
        [](const Session& session) { return session.status == Session::Status::uploading; }));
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

void RemoteEditing::stop(const QUuid& given)
{
    const QUuid id = given; // `given` may be the id of a session removed below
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
            tellKeptFiles(folder, names);
    }
    emit sessionsChanged();
}

QString RemoteEditing::toldFile()
{
    return AppPaths::cacheDir() + QStringLiteral("/remote-edit-told");
}

void RemoteEditing::tellKeptFiles(const QString& folder, const QStringList& names)
{
    QStringList untold = names;
    if (ToldItems::tellOnce(toldFile(), folder, &untold))
        emit filesKept(folder, untold);
}

std::optional<QString> RemoteEditing::sendKept(const QString& copy)
{
    if (!m_kept.contains(copy))
        return tr("La copia non è più tra quelle tenute.");
    const QString folder = QFileInfo(copy).absolutePath();
    const QString entry = QFileInfo(folder).fileName();
    const std::optional<Marker> marker = readMarker(folder);
    const std::optional<RemoteEndpoint> server = marker ? RemoteEndpoint::fromUrl(marker->remote) : std::nullopt;
    if (!marker || !server || marker->name != QFileInfo(copy).fileName())
        return tr("La copia non dice a quale file del server appartiene: aprila e copiala tu dove serve.");
    if (!RemotePool::shared().session(*server))
        return tr("Connettiti prima a «%1», poi inviala di nuovo.").arg(ServerNames::of(marker->remote));
    const std::optional<Signature> current = signature(copy);
    if (!current)
        return tr("La copia non c'è più.");
    // The folder is the send's from now on: a purge of another process passes it by.
    if (!m_locks->tryLock(entry, CacheLocks::Mode::exclusive))
        return tr("La copia è in uso in un'altra finestra di Brivel.");
    Session session;
    session.id = QUuid::createUuid();
    session.remote = marker->remote;
    session.local = copy;
    session.lastSync = QDateTime::currentDateTime();
    session.onServer = marker->server;
    session.signature = marker->signature;
    session.once = true;
    m_sessions.append(session);
    m_kept.removeAll(copy);
    m_keptRemotes.remove(copy);
    // A send that does not end (the program quits) leaves the copy to be told again.
    ToldItems::forget(toldFile(), { FileOps::pathBytes(copy) });
    upload(session.id, *current);
    return std::nullopt;
}

std::optional<QString> RemoteEditing::dropKept(const QString& copy)
{
    if (!m_kept.contains(copy))
        return tr("La copia non è più tra quelle tenute.");
    const QString folder = QFileInfo(copy).absolutePath();
    const QString entry = QFileInfo(folder).fileName();
    if (!m_locks->tryLock(entry, CacheLocks::Mode::exclusive))
        return tr("La copia è in uso in un'altra finestra di Brivel.");
    // To the Trash, where the user can still take it back.
    if (const int error = FileOps::moveToTrash(FileOps::pathBytes(copy))) {
        m_locks->unlock(entry);
        return tr("Impossibile spostare la copia nel Cestino: %1").arg(FileOps::errorText(error));
    }
    m_kept.removeAll(copy);
    m_keptRemotes.remove(copy);
    const Cleared cleared = clearFolder(folder);
    m_locks->unlock(entry);
    if (cleared.folderKept || !cleared.others.isEmpty())
        tellKeptFiles(folder, cleared.others);
    AppEvents::postFilesChanged();
    return std::nullopt;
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
    // Told only what no earlier start told as it is now; the record then holds what stays.
    QList<QByteArray> paths;
    for (const QString& copy : std::as_const(m_kept))
        paths.append(FileOps::pathBytes(copy));
    const QList<QByteArray> untold = ToldItems::untold(toldFile(), paths);
    ToldItems::markTold(toldFile(), paths);
    QStringList copies;
    for (const QString& copy : std::as_const(m_kept)) {
        if (untold.contains(FileOps::pathBytes(copy)))
            copies.append(copy);
    }
    if (!copies.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [this, copies] { emit copiesKept(copies); }, Qt::QueuedConnection);
    }
    for (const KeptFiles& kept : std::as_const(m_keptFiles)) {
        QStringList names = kept.names;
        if (!ToldItems::tellOnce(toldFile(), kept.folder, &names))
            continue;
        QMetaObject::invokeMethod(
            this, [this, folder = kept.folder, names] { emit filesKept(folder, names); }, Qt::QueuedConnection);
    }
    return m_kept;
}
