#include "RemoteEditing.h"

#include "RemoteFailure.h"
#include "RemoteJobProgress.h"
#include "RemotePool.h"
#include "core/base/AppEvents.h"
#include "core/base/FileNaming.h"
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
// later run can tell an unsent edit from an untouched copy.
const QString markerName = QStringLiteral(".brivel-edit.json");

// The server file is noted too, so that a copy kept after a crash can be told by the
// server and the file it belongs to, not only by its place in the cache.
void writeMarker(const QString& local, const QUrl& remote, const RemoteEditing::Signature& signature)
{
    QSaveFile file(QFileInfo(local).absolutePath() + QLatin1Char('/') + markerName);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QJsonDocument(
        QJsonObject { { "name", QFileInfo(local).fileName() }, { "modified", signature.modified.toMSecsSinceEpoch() },
            { "size", signature.size }, { "remote", remote.toString(QUrl::FullyEncoded) } })
                   .toJson(QJsonDocument::Compact));
    file.commit();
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

// The modification date reported by the server, or none.
std::optional<QDateTime> serverDate(RemoteClient& client, const QString& path)
{
    try {
        return client.info(path, true).modified;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The size the server gives the file before it is fetched, which its body is held to (a
// reply that names no length could otherwise end short unseen); 0 when it can't be told.
qint64 serverSize(RemoteClient& client, const QString& path)
{
    try {
        return client.info(path, true).contentSize();
    } catch (const RemoteCancelError&) {
        throw;
    } catch (const std::exception&) {
        return 0;
    }
}

struct Box {
    std::optional<QDateTime> modified;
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

RemoteEditing& RemoteEditing::shared()
{
    static RemoteEditing* editing = new RemoteEditing; // lives for the whole run
    return *editing;
}

RemoteEditing::RemoteEditing(QObject* parent)
    : QObject(parent)
{
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &RemoteEditing::tick);
}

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
    const QString folder = cacheRoot() + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString local = folder + QLatin1Char('/') + name;
    const QString title = tr("Scarico «%1» per modificarlo").arg(name);
    const QString path = RemoteEndpoint::path(url);
    auto box = std::make_shared<Box>();
    const RemoteEndpoint server = *endpoint;
    TransferQueue::shared().enqueueTask(
        title,
        [server, folder, local, path, title, box](JobControl& control) {
            if (!makePrivateFolder(cacheRoot()) || !makePrivateFolder(folder)) {
                const int error = errno;
                throw AppError(tr("Impossibile creare la cartella «%1»: %2").arg(folder, FileOps::errorText(error)));
            }
            const std::shared_ptr<RemoteSession> live = RemotePool::shared().session(server);
            if (!live)
                throw RemoteFailure::notConnected();
            std::unique_ptr<RemoteClient> client = RemotePool::makeClient(live->config());
            try {
                RemoteJobProgress progress(control, { client.get() });
                client->download(path, false, local, title, progress.handler(), serverSize(*client, path));
                box->modified = serverDate(*client, path);
            } catch (...) {
                client->close();
                throw;
            }
            client->close();
        },
        [self = QPointer<RemoteEditing>(this), url, local, application, box](bool finished) {
            if (!finished || !self)
                return;
            const std::optional<Signature> current = signature(local);
            if (!current)
                return;
            Session session;
            session.id = QUuid::createUuid();
            session.remote = url;
            session.local = local;
            session.lastSync = QDateTime::currentDateTime();
            session.remoteModified = box->modified;
            session.signature = *current;
            writeMarker(local, url, *current);
            self->m_sessions.append(session);
            emit self->sessionsChanged();
            self->startTimer();
            self->launch(local, application);
        },
        true);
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
        [self, session, server, name, title, box, skipped, job](JobControl& control) {
            *job = &control;
            const std::shared_ptr<RemoteSession> live = RemotePool::shared().session(server);
            if (!live)
                throw RemoteFailure::notConnected();
            std::unique_ptr<RemoteClient> client = RemotePool::makeClient(live->config());
            const QString path = RemoteEndpoint::path(session.remote);
            try {
                if (session.remoteModified) {
                    const std::optional<QDateTime> onServer = serverDate(*client, path);
                    if (onServer && std::abs(onServer->msecsTo(*session.remoteModified)) > 1000) {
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
                box->modified = serverDate(*client, path);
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
                current->remoteModified = box->modified;
                current->failures = 0;
                current->retryAt = QDateTime();
                current->message.clear();
                writeMarker(current->local, current->remote, sig);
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

void RemoteEditing::stop(const QUuid& id)
{
    QString folder;
    for (qsizetype i = m_sessions.size() - 1; i >= 0; --i) {
        if (m_sessions[i].id == id) {
            folder = QFileInfo(m_sessions[i].local).absolutePath();
            m_sessions.removeAt(i);
        }
    }
    if (!folder.isEmpty() && folder.startsWith(cacheRoot() + QLatin1Char('/')))
        QDir(folder).removeRecursively();
    if (m_sessions.isEmpty())
        m_timer.stop();
    emit sessionsChanged();
}

QStringList RemoteEditing::purgeCache()
{
    if (m_purged)
        return {};
    m_purged = true;
    const QDir root(cacheRoot());
    for (const QString& entry : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString folder = root.filePath(entry);
        QFile markerFile(folder + QLatin1Char('/') + markerName);
        bool keep = false;
        QString copy;
        QUrl remote;
        if (markerFile.open(QIODevice::ReadOnly)) {
            const QJsonObject marker = QJsonDocument::fromJson(markerFile.readAll()).object();
            const QString name = marker.value(QStringLiteral("name")).toString();
            remote = QUrl(marker.value(QStringLiteral("remote")).toString(), QUrl::StrictMode);
            if (FileNaming::isSafeEntryName(name)) {
                copy = folder + QLatin1Char('/') + name;
                const std::optional<Signature> current = signature(copy);
                const Signature recorded { QDateTime::fromMSecsSinceEpoch(
                                               qint64(marker.value(QStringLiteral("modified")).toDouble())),
                    qint64(marker.value(QStringLiteral("size")).toDouble()) };
                keep = current && *current != recorded;
            }
        }
        if (keep) {
            m_kept.append(copy);
            if (remote.isValid() && RemoteEndpoint::fromUrl(remote))
                m_keptRemotes.insert(copy, remote);
        } else {
            QDir(folder).removeRecursively();
        }
    }
    if (!m_kept.isEmpty()) {
        const QStringList kept = m_kept;
        QMetaObject::invokeMethod(
            this, [this, kept] { emit copiesKept(kept); }, Qt::QueuedConnection);
    }
    return m_kept;
}
