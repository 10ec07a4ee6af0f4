#include "RemoteTransfers.h"

#include "RelayFolder.h"
#include "RemoteFailure.h"
#include "RemoteJobProgress.h"
#include "RemotePool.h"
#include "RemoteProvider.h"
#include "RemoteSession.h"
#include "core/base/AppEvents.h"
#include "core/base/ArchiveCache.h"
#include "core/base/FileNaming.h"
#include "core/base/SideBySide.h"
#include "core/remote/RemoteClient.h"
#include "core/remote/RemoteError.h"
#include "core/remote/RemoteLimits.h"
#include "core/remote/RemoteNameRegistry.h"
#include "core/remote/RemotePaths.h"
#include "core/remote/RemoteScheme.h"
#include "core/remote/ServerNames.h"
#include "core/remote/TreeReport.h"
#include "core/sftp/SFTPClient.h"
#include "core/transfers/JobControl.h"
#include "core/transfers/TransferJob.h"
#include "core/transfers/TransferQueue.h"
#include "core/transfers/TransferWorker.h"
#include "platform/FileOps.h"

#include <QCoreApplication>
#include <QHash>

#include <exception>
#include <mutex>
#include <optional>
#include <sys/stat.h>

namespace
{
QString tr(const char* text)
{
    return QCoreApplication::translate("RemoteTransfers", text);
}

// The name of the item a URL names, as a server path or FileOps::pathText() holds it:
// the bytes of a name that is not UTF-8 stay, for the name it gets on the other side.
QString lastComponent(const QUrl& url)
{
    if (!RemoteScheme::isRemote(url))
        return FileOps::pathText(FileOps::nativeFileName(url));
    return RemotePaths::lastComponent(RemoteEndpoint::path(url));
}

// The same name for a title or a message.
QString shownName(const QUrl& url)
{
    return FileOps::displayPath(lastComponent(url));
}

QString serverPath(const QUrl& url)
{
    QString path = RemoteEndpoint::path(url);
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

QString title(const char* one, const char* many, const QList<QUrl>& urls)
{
    if (urls.size() == 1)
        return tr(one).arg(shownName(urls.first()));
    return tr(many).arg(urls.size());
}

std::shared_ptr<RemoteSession> liveSession(const RemoteEndpoint& endpoint)
{
    std::shared_ptr<RemoteSession> session = RemotePool::shared().session(endpoint);
    if (!session)
        throw RemoteFailure::notConnected();
    return session;
}

// A client of the job's own, closed on every way out.
struct OwnClient {
    std::unique_ptr<RemoteClient> client;
    explicit OwnClient(const RemoteEndpoint& endpoint)
        : client(RemotePool::makeClient(liveSession(endpoint)->config()))
    {
    }
    ~OwnClient() { client->close(); }
    RemoteClient* operator->() const { return client.get(); }
    RemoteClient& operator*() const { return *client; }
};

// A folder too large to measure in passing.
struct Unmeasured {
};

// A source as the job finds it before copying: a folder, or a file with the size the
// server gives it (0 when none), which the file's body is then held to.
struct Source {
    QString path;
    bool isDirectory = false;
    qint64 size = 0;
};

qint64 clampedSize(quint64 size)
{
    return qint64(std::min<quint64>(size, quint64(1) << 60));
}

// A path that is not there is taken for a file: its download then says so.
Source lookUp(RemoteClient& client, const QString& path)
{
    try {
        const RemoteAttributes attributes = client.info(path, true);
        return { path, attributes.isDirectory, attributes.contentSize() };
    } catch (const RemoteNotFound&) {
        return { path, false, 0 };
    }
}

// The bytes a server folder holds; thrown when they can't be told (too large to measure
// in passing, or a folder that can't be listed).
qint64 measureFolder(RemoteClient& client, const QString& path, int depth, int& budget)
{
    if (depth > RemoteLimits::maxDepth || --budget < 0)
        throw Unmeasured();
    qint64 sum = 0;
    for (const RemoteEntry& entry : client.list(path)) {
        if (entry.isDirectory)
            sum += measureFolder(client, RemotePaths::join(path, entry.name), depth + 1, budget);
        else
            sum += clampedSize(entry.size);
    }
    return sum;
}

// The bytes of the job's items, for its progress; 0 when they can't be told.
qint64 measureAll(RemoteClient& client, const QList<Source>& items)
{
    int budget = 2000; // folders listed at most: past that the job shows each file's share
    qint64 total = 0;
    try {
        for (const Source& item : items)
            total += item.isDirectory ? measureFolder(client, item.path, 0, budget) : item.size;
    } catch (const RemoteCancelError&) {
        throw;
    } catch (const CancelledError&) {
        throw;
    } catch (...) {
        return 0;
    }
    return total;
}

// The items of a job, each as the server tells it, and the bytes they hold.
struct Measured {
    QList<Source> items;
    qint64 total = 0;
    bool complete = true; // false: a tree too large to measure on the session's connection
};

// `urls` told and measured on the session's own connection; none when it can't, or when the
// tree is larger than a pane should wait behind (the job's own connection measures then).
// Never throws.
std::optional<Measured> measureOn(RemoteSession& session, const QList<QUrl>& urls) noexcept
{
    try {
        Measured measured = session.call<Measured>(
            [urls](RemoteClient& client) {
                Measured measured;
                for (const QUrl& url : urls)
                    measured.items.append(lookUp(client, serverPath(url)));
                int budget = 100; // folders listed at most
                try {
                    for (const Source& item : std::as_const(measured.items))
                        measured.total += item.isDirectory ? measureFolder(client, item.path, 0, budget) : item.size;
                } catch (const Unmeasured&) {
                    measured.complete = false;
                }
                return measured;
            },
            RemoteSession::Retry::idempotent, RemoteProvider::deadline());
        if (!measured.complete)
            return std::nullopt;
        return measured;
    } catch (...) {
        return std::nullopt;
    }
}

// Where the sources of a move that only copies stay, as the user knows the place: this
// computer, or the server as ServerNames calls it. GUI thread.
QString placeName(const std::optional<RemoteEndpoint>& server)
{
    if (!server)
        return tr("questo computer");
    return tr("«%1»").arg(ServerNames::of(server->url(QStringLiteral("/"))));
}

// Only a move inside one server is a move: any other copies and leaves the sources where
// they are. The job's result says so, since the user asked for a move. Empty for a copy.
QString keptNotice(bool move, const QList<QUrl>& urls, const std::optional<RemoteEndpoint>& from)
{
    if (!move)
        return {};
    const QString place = placeName(from);
    if (urls.size() == 1)
        return tr("«%1» è stato copiato, non spostato: l'originale resta su %2.").arg(shownName(urls.first()), place);
    return tr("%1 elementi sono stati copiati, non spostati: gli originali restano su %2.").arg(urls.size()).arg(place);
}

void checkCancelled(const JobControl& control)
{
    if (control.cancelled())
        throw CancelledError();
}

// For the loops of a job that ask the server many times (the search for a free name).
std::function<void()> cancelPoint(const JobControl& control)
{
    return [&control] { checkCancelled(control); };
}

// `urls` told and measured on the job's own connection, when the session could not.
Measured measureWith(RemoteClient& client, const QList<QUrl>& urls, const JobControl& control)
{
    Measured measured;
    for (const QUrl& url : urls) {
        checkCancelled(control);
        measured.items.append(lookUp(client, serverPath(url)));
    }
    measured.total = measureAll(client, measured.items);
    return measured;
}

void queue(const QString& title, TransferQueue::Work work)
{
    TransferQueue::shared().enqueueTask(
        title, std::move(work), [](bool) { AppEvents::postFilesChanged(); }, true);
}

QString join(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// A write cancelled before its temporary file of ours could go from the server names that
// file in the cancelled job's result.
template <typename Work> void namingWhatStays(JobControl& control, Work work)
{
    try {
        work();
    } catch (const RemoteCancelError& cancel) {
        if (!cancel.left().isEmpty())
            control.addNotice(cancel.left());
        throw;
    }
}

// An upload that went through but left a temporary copy of ours on the server is a
// success: the job goes on with the next item and ends with a notice naming the copy.
void sendUp(RemoteClient& client, const QString& local, const QString& target, const QString& title,
    const ProgressHandler& progress, JobControl& control)
{
    try {
        namingWhatStays(control, [&] { client.upload(local, target, title, progress, RemoteClient::WriteMode::newName); });
    } catch (const RemoteLeftover& leftover) {
        control.addNotice(leftover.message());
    }
}

// The job's items one by one: an item that fails is named at the end while the others
// are copied; when the connection is gone the job stops, naming the items it leaves.
template <typename Step> void eachItem(const QList<QUrl>& urls, const std::function<bool()>& alive, Step step)
{
    TreeReport report;
    report.run([&] {
        report.forEach(
            urls, [](const QUrl& url) { return shownName(url); }, step, alive);
    });
}

void upload(const QList<QUrl>& locals, const QString& destination, const RemoteEndpoint& endpoint, const QString& title,
    const QString& kept)
{
    queue(title, [locals, destination, endpoint, title, kept](JobControl& control) {
        // The local items are measured while the job's connection signs in.
        qint64 total = 0;
        std::optional<OwnClient> opened;
        runSideBySide(
            [&] {
                opened.emplace(endpoint);
                return true;
            },
            [&] {
                for (const QUrl& url : locals)
                    total += TransferWorker::size(FileOps::nativePath(url));
            });
        OwnClient& client = *opened;
        RemoteJobProgress progress(control, { client.client.get() });
        progress.setTotal(total);
        eachItem(
            locals, [&client] { return client->isAlive(); },
            [&](const QUrl& url) {
                checkCancelled(control);
                // Held until the item stands on the server: another job of ours never
                // chooses the same name meanwhile.
                const RemoteNameRegistry::Reservation target
                    = RemoteTransfers::reserveRemote(endpoint, lastComponent(url), destination, *client, cancelPoint(control));
                sendUp(*client, FileOps::localPath(url), target.path(), title, progress.handler(), control);
            });
        if (!kept.isEmpty())
            control.addNotice(kept);
    });
}

void download(
    const RemoteEndpoint& endpoint, const QList<QUrl>& urls, const QString& folder, const QString& title, const QString& kept)
{
    queue(title, [endpoint, urls, folder, title, kept](JobControl& control) {
        // The job's own connection signs in while the session's, open already, tells what
        // the items are and measures them: the transfer no longer waits for a walk of the
        // tree after the sign-in.
        const std::shared_ptr<RemoteSession> session = liveSession(endpoint);
        std::optional<Measured> measured;
        std::optional<OwnClient> opened;
        runSideBySide(
            [&] {
                opened.emplace(endpoint);
                return true;
            },
            [&] { measured = measureOn(*session, urls); });
        OwnClient& client = *opened;
        checkCancelled(control);
        RemoteJobProgress progress(control, { client.client.get() });
        if (!measured)
            measured = measureWith(*client, urls, control);
        const QList<Source>& items = measured->items;
        progress.setTotal(measured->total);
        qsizetype index = 0;
        eachItem(
            urls, [&client] { return client->isAlive(); },
            [&](const QUrl& url) {
                checkCancelled(control);
                const Source& item = items.at(index++);
                const QString local = join(folder, FileNaming::unique(lastComponent(url), folder));
                client->download(item.path, item.isDirectory, local, title, progress.handler(), item.size);
            });
        if (!kept.isEmpty())
            control.addNotice(kept);
    });
}

void moveOnServer(const RemoteEndpoint& endpoint, const QList<QUrl>& urls, const QString& destination)
{
    QList<QUrl> kept;
    for (const QUrl& url : urls) {
        const QString path = serverPath(url);
        const QString parent = path.left(std::max<qsizetype>(1, path.lastIndexOf(QLatin1Char('/'))));
        if (parent == destination || path == destination || destination.startsWith(path + QLatin1Char('/')))
            continue; // already there, or into itself: nothing to do
        kept.append(url);
    }
    if (kept.isEmpty())
        return;
    queue(title("Sposto «%1»", "Sposto %1 elementi", kept), [endpoint, kept, destination](JobControl&) {
        std::shared_ptr<RemoteSession> session = liveSession(endpoint);
        // On the session's own client, behind the pane's calls of that server.
        session->perform(
            [endpoint, kept, destination](RemoteClient& client) {
                for (const QUrl& url : kept) {
                    const QString path = serverPath(url);
                    // FTP and S3 rename onto a name that is taken: one held by an upload
                    // of ours that has not placed its file yet is never chosen.
                    const RemoteNameRegistry::Reservation target
                        = RemoteTransfers::reserveRemote(endpoint, lastComponent(url), destination, client);
                    if (target.path() != path)
                        client.rename(path, target.path());
                }
            },
            RemoteSession::Retry::never, std::chrono::hours(24));
    });
}

// A folder copied between servers that ended with items missing, this run: copying the same
// folder into the same place again completes the folder it left, rather than making a
// second one beside it.
struct PartialRelay {
    RemoteEndpoint from;
    QString source;
    RemoteEndpoint to;
    QString destination;
    bool operator==(const PartialRelay&) const = default;
};

std::mutex g_partialLock;

QList<std::pair<PartialRelay, QString>>& partialRelays()
{
    static QList<std::pair<PartialRelay, QString>> list;
    return list;
}

// The folder an earlier copy left with items missing; none when there is none.
std::optional<QString> partialFolder(const PartialRelay& key)
{
    std::lock_guard lock(g_partialLock);
    for (const auto& [relay, folder] : std::as_const(partialRelays())) {
        if (relay == key)
            return folder;
    }
    return std::nullopt;
}

void forgetPartial(const PartialRelay& key)
{
    std::lock_guard lock(g_partialLock);
    partialRelays().removeIf([&key](const std::pair<PartialRelay, QString>& entry) { return entry.first == key; });
}

void notePartial(const PartialRelay& key, const QString& folder)
{
    forgetPartial(key);
    std::lock_guard lock(g_partialLock);
    partialRelays().append({ key, folder });
}

// Copies into `into`, a folder an earlier copy of `from` left with items missing, what it
// lacks, file by file through `local` on this computer. An item already there is taken as
// copied and stays as it is: nothing is replaced, and a name taken meanwhile gets the next
// free one. `shown` names a source item in messages.
void completeFolder(RemoteClient& source, RemoteClient& target, const QString& from, const QString& into, const QString& local,
    const QString& title, const ProgressHandler& progress, JobControl& control, TreeReport& report,
    const std::function<QString(const QString&)>& shown, int depth = 0)
{
    if (depth > RemoteLimits::maxDepth)
        throw RemoteError(tr("Troppi livelli di cartelle annidate in «%1»: trasferimento interrotto.").arg(shown(from)));
    QHash<QString, bool> present; // name → is a folder
    for (const RemoteEntry& entry : target.list(into))
        present.insert(entry.name, entry.isDirectory);
    const QList<RemoteEntry> entries = source.list(from);
    report.forEach(
        entries, [&](const RemoteEntry& entry) { return shown(RemotePaths::join(from, entry.name)); },
        [&](const RemoteEntry& entry) {
            checkCancelled(control);
            const QString item = RemotePaths::join(from, entry.name);
            const QString there = RemotePaths::join(into, entry.name);
            const auto found = present.constFind(entry.name);
            if (entry.isDirectory) {
                if (found == present.cend())
                    target.makeDirectory(there);
                else if (!*found)
                    throw RemoteError(tr("al suo posto c'è un file, che resta com'è"));
                completeFolder(source, target, item, there, local, title, progress, control, report, shown, depth + 1);
                return;
            }
            if (found != present.cend())
                return; // copied the first time
            // Goes with the private folder it passes through, once the job ends.
            const QString copy
                = source.download(item, false, local + QLatin1Char('/') + entry.name, title, progress, clampedSize(entry.size));
            try {
                target.upload(copy, there, title, progress, RemoteClient::WriteMode::newName);
            } catch (const RemoteLeftover& leftover) {
                control.addNotice(leftover.message());
            }
        },
        [&source, &target] { return source.isAlive() && target.isAlive(); });
}

void relay(const RemoteEndpoint& from, const RemoteEndpoint& to, const QList<QUrl>& urls, const QString& destination,
    const QString& title, const QString& kept, const QString& fromName)
{
    queue(title, [from, to, urls, destination, title, kept, fromName](JobControl& control) {
        const bool same = RemotePool::canonical(from) == RemotePool::canonical(to);
        // The two servers' sign-ins overlap: each is a few round trips and the server's own
        // check of the credentials, so in turn they would double the wait before the copy.
        for (const QUrl& url : urls) {
            const QString path = serverPath(url);
            if (same && (path == destination || destination.startsWith(path + QLatin1Char('/'))))
                throw RemoteError(tr("Non si può copiare «%1» dentro se stessa.").arg(shownName(url)));
        }
        std::optional<OwnClient> other;
        std::exception_ptr otherFailed;
        std::optional<OwnClient> opened;
        auto openSource = [&opened, from] {
            opened.emplace(from);
            return true;
        };
        auto openBoth = [&] {
            if (same) {
                openSource();
            } else {
                runSideBySide(openSource, [&other, &otherFailed, to] {
                    try {
                        other.emplace(to);
                    } catch (...) {
                        otherFailed = std::current_exception();
                    }
                });
            }
            return true;
        };
        // The source's session, open already, tells and measures the items meanwhile.
        const std::shared_ptr<RemoteSession> session = liveSession(from);
        std::optional<Measured> measured;
        runSideBySide(openBoth, [&] { measured = measureOn(*session, urls); });
        if (otherFailed)
            std::rethrow_exception(otherFailed);
        OwnClient& source = *opened;
        RemoteClient& target = same ? *source : **other;
        checkCancelled(control);
        RemoteJobProgress progress(control, { source.client.get(), &target });
        if (!measured)
            measured = measureWith(*source, urls, control);
        const QList<Source>& items = measured->items;
        auto* sftpSource = dynamic_cast<SFTPClient*>(source.client.get());
        auto* sftpTarget = dynamic_cast<SFTPClient*>(&target);
        // Through a local folder every byte moves twice: down, then up.
        progress.setTotal(measured->total * (sftpSource && sftpTarget ? 1 : 2));
        // A source item as the user knows it: its server, then its path there.
        const auto shown
            = [&fromName](const QString& path) { return QStringLiteral("%1:%2").arg(fromName, FileOps::displayPath(path)); };
        qsizetype index = 0;
        eachItem(
            urls, [&] { return source->isAlive() && target.isAlive(); },
            [&](const QUrl& url) {
                checkCancelled(control);
                const auto& [path, isDirectory, size] = items.at(index++);
                const QString name = lastComponent(url);
                const PartialRelay again { RemotePool::canonical(from), path, RemotePool::canonical(to), destination };
                if (const std::optional<QString> partial = isDirectory ? partialFolder(again) : std::nullopt;
                    partial && target.isDirectory(*partial)) {
                    const RelayFolder folder;
                    TreeReport report;
                    report.run([&] {
                        completeFolder(
                            *source, target, path, *partial, folder.path(), title, progress.handler(), control, report, shown);
                    });
                    forgetPartial(again);
                    return;
                }
                const RemoteNameRegistry::Reservation held
                    = RemoteTransfers::reserveRemote(to, name, destination, target, cancelPoint(control));
                const QString& targetPath = held.path();
                try {
                    if (sftpSource && sftpTarget) {
                        // Server to server without touching the local disk.
                        namingWhatStays(control,
                            [&] { sftpSource->relay(path, isDirectory, *sftpTarget, targetPath, title, progress.handler()); });
                        return;
                    }
                    const RelayFolder folder;
                    // What the upload tells of the items it sent names them by their server and
                    // path, never by the private folder they passed through.
                    const QString passed = FileOps::displayPath(folder.path()) + QLatin1Char('/');
                    const QString parent = RemotePaths::parent(path);
                    const QString origin = shown(parent.endsWith(QLatin1Char('/')) ? parent : parent + QLatin1Char('/'));
                    const auto named = [&passed, &origin](QString message) { return message.replace(passed, origin); };
                    // What a folder's download could not fetch is named after the rest went up.
                    std::optional<RemotePartial> missed;
                    QString local;
                    try {
                        local = source->download(
                            path, isDirectory, folder.path() + QLatin1Char('/') + name, title, progress.handler(), size);
                    } catch (const RemotePartial& partial) {
                        missed = partial;
                        local = folder.path() + QLatin1Char('/') + name;
                        struct stat st {
                        };
                        if (::lstat(FileOps::pathBytes(local).constData(), &st) != 0)
                            throw;
                    }
                    try {
                        target.upload(local, targetPath, title, progress.handler(), RemoteClient::WriteMode::newName);
                    } catch (const RemoteLeftover& leftover) {
                        control.addNotice(named(leftover.message()));
                    } catch (const RemotePartial& partial) {
                        // What the download missed is told with what the upload could not send.
                        TreeReport report;
                        if (missed)
                            report.take(*missed);
                        report.take(partial.edited(named));
                        report.throwIfAny();
                    } catch (const RemoteError& error) {
                        throw RemoteError(named(error.message()));
                    }
                    if (missed)
                        throw *missed;
                } catch (const RemotePartial&) {
                    // The folder stands with what went through: the next copy completes it.
                    if (isDirectory)
                        notePartial(again, targetPath);
                    throw;
                }
            });
        if (!kept.isEmpty())
            control.addNotice(kept);
    });
}
} // namespace

namespace RemoteTransfers
{
QList<QPair<RemoteEndpoint, QList<QUrl>>> byServer(const QList<QUrl>& urls)
{
    QList<QPair<RemoteEndpoint, QList<QUrl>>> groups;
    for (const QUrl& url : urls) {
        const auto found = RemoteEndpoint::fromUrl(url);
        if (!found)
            continue;
        const RemoteEndpoint endpoint = RemotePool::canonical(*found);
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& group) { return group.first == endpoint; });
        if (it == groups.end())
            groups.append({ endpoint, { url } });
        else
            it->second.append(url);
    }
    return groups;
}

QString uniqueRemote(const QString& name, const QString& folder, RemoteClient& client)
{
    return client.freePath(join(folder, name));
}

RemoteNameRegistry::Reservation reserveRemote(const RemoteEndpoint& endpoint, const QString& name, const QString& folder,
    RemoteClient& client, const std::function<void()>& checkpoint)
{
    return RemoteNameRegistry::shared().reserveFree(endpoint, join(folder, name), client, checkpoint);
}

std::optional<QString> transfer(const QList<QUrl>& sources, const QUrl& destination, bool move)
{
    // Each source lands as one entry of the destination folder, named after its last
    // component: a name that can't be one entry would land elsewhere.
    for (const QUrl& url : sources) {
        if (!FileNaming::isSafeEntryName(lastComponent(url)))
            return tr("Impossibile trasferire «%1» da %2: non è il nome di un elemento.")
                .arg(FileOps::displayPath(url.isLocalFile() ? url.toLocalFile() : RemoteEndpoint::path(url)),
                    placeName(RemoteEndpoint::fromUrl(url)));
    }
    QList<QUrl> remote;
    QList<QUrl> locals;
    for (const QUrl& url : sources)
        (RemoteScheme::isRemote(url) ? remote : locals).append(url);

    if (RemoteScheme::isRemote(destination)) {
        const auto found = RemoteEndpoint::fromUrl(destination);
        if (!found)
            return tr("Indirizzo remoto non valido.");
        const RemoteEndpoint endpoint = RemotePool::canonical(*found);
        const QString folder = serverPath(destination);
        if (folder != QLatin1String("/") && !FileNaming::isSafeEntryName(lastComponent(destination)))
            return tr("Indirizzo remoto non valido.");
        if (!locals.isEmpty())
            upload(locals, folder, endpoint, title("Invio «%1»", "Invio %1 elementi", locals),
                keptNotice(move, locals, std::nullopt));
        for (const auto& [server, urls] : byServer(remote)) {
            if (server == endpoint && move)
                moveOnServer(server, urls, folder);
            else
                relay(server, endpoint, urls, folder, title("Copio «%1»", "Copio %1 elementi", urls),
                    keptNotice(move, urls, server), ServerNames::of(server.url(QStringLiteral("/"))));
        }
        return std::nullopt;
    }
    if (const std::optional<QString> refused = ArchiveCache::refusal(destination))
        return refused;
    const QString folder = FileOps::localPath(destination);
    // Local items beside server items (a clipboard or a drag of another application) take
    // the ordinary copy or move of the queue.
    if (!locals.isEmpty())
        TransferQueue::shared().enqueue(
            TransferJob::make(move ? TransferJob::Kind::move : TransferJob::Kind::copy, locals, destination));
    for (const auto& [server, urls] : byServer(remote))
        download(server, urls, folder, title("Scarico «%1»", "Scarico %1 elementi", urls), keptNotice(move, urls, server));
    return std::nullopt;
}
} // namespace RemoteTransfers
