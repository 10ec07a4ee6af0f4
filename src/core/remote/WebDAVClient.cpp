#include "core/remote/WebDAVClient.h"

#include "core/remote/ListingBuffer.h"
#include "core/remote/RemoteLimits.h"
#include "core/remote/RemoteNameRegistry.h"
#include "core/remote/RemotePaths.h"
#include "core/remote/TreeReport.h"
#include "platform/FileOps.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <sys/stat.h>
#include <thread>

namespace
{
QString tr(const char* text)
{
    return QCoreApplication::translate("WebDAVClient", text);
}

bool accepted(int status, std::initializer_list<int> statuses)
{
    return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
}

// A reply outside the accepted set. A 404 is the definite "not there" that exists() relies on.
[[noreturn]] void throwStatus(int status)
{
    if (status == 404)
        throw RemoteNotFound(WebDAVClient::httpError(status));
    throw RemoteError(WebDAVClient::httpError(status));
}

// Percent-decodes one piece of text; none when it is not valid percent-encoding. Bytes
// that are not UTF-8 stay as FileOps::pathText() holds them: a server that keeps such a
// name (mod_dav stores the bytes of the URL) lists it, and it is reached again by them.
std::optional<QString> percentDecoded(const QString& text)
{
    if (!text.contains(QLatin1Char('%')))
        return text;
    const QByteArray bytes = text.toUtf8();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '%')
            continue;
        if (i + 2 >= bytes.size() || !isxdigit(uchar(bytes[i + 1])) || !isxdigit(uchar(bytes[i + 2])))
            return std::nullopt;
        i += 2;
    }
    return FileOps::pathText(QByteArray::fromPercentEncoding(bytes));
}

// The decoded segments of an href path, empty segments dropped. Each segment is decoded on
// its own, so an encoded "/" stays inside its segment (and then fails the name check).
QStringList hrefSegments(const QString& href)
{
    QStringList segments;
    for (const QString& raw : href.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        segments.append(percentDecoded(raw).value_or(raw));
    return segments;
}

// The segments of a plain (never encoded) server path.
QStringList plainSegments(const QString& path)
{
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

QString temporaryName()
{
    return QStringLiteral(".brivel-") + QString::number(QRandomGenerator::global()->generate64(), 16) + QStringLiteral(".part");
}

QString invalidReply()
{
    return tr("Il server ha inviato una risposta che non si riesce a leggere (XML non valido).");
}
} // namespace

WebDAVClient::WebDAVClient(RemoteConfig config)
    : m_config(std::move(config))
{
}

const QByteArray& WebDAVClient::propfindBody()
{
    static const QByteArray body
        = QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><d:propfind xmlns:d=\"DAV:\"><d:prop><d:resourcetype/>"
                            "<d:getcontentlength/><d:getlastmodified/></d:prop></d:propfind>");
    return body;
}

QString WebDAVClient::httpError(int status)
{
    switch (status) {
    case 401:
        return tr("Accesso negato: utente o password non validi.");
    case 403:
        return tr("Il server non ti permette questa operazione (403).");
    case 404:
        return tr("Il file o la cartella non esiste sul server.");
    case 405:
        return tr("Operazione non consentita, o l'elemento esiste già (405).");
    case 409:
        return tr("La cartella di destinazione non esiste (409).");
    case 412:
        return tr("Esiste già un elemento con questo nome (412).");
    case 423:
        return tr("L'elemento è bloccato da un altro utente (423).");
    case 507:
        return tr("Spazio esaurito sul server (507).");
    default:
        return tr("Il server ha risposto con l'errore HTTP %1.").arg(status);
    }
}

QString WebDAVClient::normalize(const QString& path)
{
    QString result = percentDecoded(path).value_or(path);
    if (!result.startsWith(QLatin1Char('/')))
        result.prepend(QLatin1Char('/'));
    while (result.size() > 1 && result.endsWith(QLatin1Char('/')))
        result.chop(1);
    return result;
}

QString WebDAVClient::base() const
{
    const bool secure = m_config.endpoint.scheme == QLatin1String("davs");
    return (secure ? QStringLiteral("https://") : QStringLiteral("http://")) + RemotePaths::urlHost(m_config.endpoint.host)
        + QLatin1Char(':') + QString::number(m_config.endpoint.port);
}

QString WebDAVClient::url(const QString& path, bool directory) const
{
    QString p = path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
    if (directory && !p.endsWith(QLatin1Char('/')))
        p += QLatin1Char('/');
    return base() + CurlURL::encode(p);
}

CurlRequest WebDAVClient::request(const QString& url, const QString& method) const
{
    CurlRequest r;
    r.url = url;
    r.method = method;
    // A body goes out with its headers: no request waits a round trip for "100 Continue"
    // (a second of libcurl's waiting with a server or proxy that never sends it), and a
    // challenged request keeps its connection, where the server would close it on a body
    // left unread.
    r.headers = { QStringLiteral("Expect:") };
    const QString& user = m_config.endpoint.user;
    if (!user.isEmpty() && user != QLatin1String("anonymous")) {
        r.username = user;
        r.password = m_config.secret;
    }
    // Any method the server offers; once it has shown that it offers Basic alone, Basic
    // straight away (what libcurl would pick anyway), which spares every request an
    // unauthenticated first round, and an upload sending its body twice.
    r.httpAuthAny = !m_basicOnly;
    // HTTP/1.1: over HTTP/2, a server that answers before reading a request body (a 401
    // challenge, a 404 to a PROPFIND) resets the stream, which this libcurl reports as a
    // failure instead of the server's answer.
    r.http1Only = true;
    r.allowInvalidCertificate = m_config.allowInvalidCertificate;
    r.pinnedKey = m_config.pinnedKey;
    return r;
}

CurlRequest WebDAVClient::changing(const QString& url, const QString& method) const
{
    CurlRequest r = request(url, method);
    r.change = method;
    return r;
}

CurlResult WebDAVClient::perform(const CurlRequest& request, const ByteProgress& progress)
{
    CurlResult result = m_session.run(request, progress);
    if (result.httpAuthAvailable != 0)
        m_basicOnly = result.httpAuthAvailable == long(CURLAUTH_BASIC);
    return result;
}

QList<WebDAVClient::Item> WebDAVClient::propfind(const QString& path, int depth, bool directory)
{
    QList<Item> items;
    propfind(path, depth, directory, [&items](const Item& item) { items.append(item); });
    return items;
}

void WebDAVClient::propfind(const QString& path, int depth, bool directory, const std::function<void(const Item&)>& take)
{
    CurlRequest r = request(url(path, directory), QStringLiteral("PROPFIND"));
    r.headers << QStringLiteral("Depth: %1").arg(depth) << QStringLiteral("Content-Type: application/xml");
    r.uploadData = propfindBody();
    // The reply is read as it arrives, each response handed over at once: a large folder
    // never sits in memory as text or as a second list.
    MultistatusParser parser;
    parser.reset();
    parser.setItemHandler(take);
    r.receive = [&parser](const char* data, size_t size) { parser.feed(data, size); };
    const CurlResult result = perform(r);
    // A server whose WebDAV lives in one of its folders refuses the method elsewhere: said
    // so, with where a connection names that folder, rather than as a bare code.
    if (result.status == 405 || result.status == 501)
        throw RemoteError(tr("Il server non offre WebDAV in «%1» (%2): se WebDAV è attivo solo in una sua cartella (per "
                             "esempio «/dav» o «/remote.php/dav»), scrivila in «Cartella iniziale» della connessione.")
                              .arg(FileOps::displayPath(path))
                              .arg(result.status));
    if (result.status != 207)
        throwStatus(result.status);
    parser.finish();
    // A reply cut short or garbled would pass for a smaller folder: refuse it.
    if (!parser.isWellFormed())
        throw RemoteError(invalidReply());
}

namespace
{
// Collects the entries of one folder listing from its items, as WebDAVClient::entries
// tells, compactly and within the entry limit.
class EntryCollector
{
public:
    explicit EntryCollector(const QString& folder)
        : m_folder(plainSegments(folder))
        , m_entries(folder)
    {
    }

    void add(const WebDAVItem& item)
    {
        m_entries.count();
        if (item.href.isEmpty())
            return;
        const QStringList segments = hrefSegments(item.href);
        if (segments == m_folder)
            return; // the folder itself
        if (segments.size() != m_folder.size() + 1 || !std::equal(m_folder.begin(), m_folder.end(), segments.begin()))
            return; // not directly inside the listed folder
        const QString& name = segments.last();
        if (!RemotePaths::isAcceptableName(name))
            return;
        m_entries.add(name, item.isCollection, false, item.size, item.modified, 0);
    }

    QList<RemoteEntry> take() { return m_entries.take(); }

private:
    QStringList m_folder;
    ListingBuffer m_entries;
};
} // namespace

QList<RemoteEntry> WebDAVClient::entries(const QString& folder, const QList<Item>& items)
{
    EntryCollector collector(folder);
    for (const Item& item : items)
        collector.add(item);
    return collector.take();
}

QString WebDAVClient::realpath(const QString&)
{
    return QStringLiteral("/");
}

QList<RemoteEntry> WebDAVClient::list(const QString& folder)
{
    EntryCollector collector(folder);
    propfind(folder, 1, true, [&collector](const Item& item) { collector.add(item); });
    return collector.take();
}

RemoteAttributes WebDAVClient::info(const QString& path, bool)
{
    if (plainSegments(path).isEmpty())
        return RemoteAttributes { true, false, 0, std::nullopt };
    const QList<Item> items = propfind(path, 0, false);
    if (items.isEmpty())
        throw RemoteNotFound(httpError(404));
    const Item& first = items.first();
    return RemoteAttributes { first.isCollection, false, first.size, first.modified };
}

RemoteClient::Version WebDAVClient::version(const QString& path)
{
    Version version { info(path, true), QString() };
    if (version.attributes.isDirectory)
        return version;
    // A listing carries no ETag; a HEAD reads it. A server that gives none, or refuses the
    // HEAD, leaves the attributes to tell.
    CurlRequest head = request(url(path, false), QStringLiteral("HEAD"));
    head.noBody = true;
    const CurlResult result = perform(head);
    if (result.status >= 200 && result.status < 300)
        version.tag = withoutWeakMark(result.headers.value(QStringLiteral("etag")));
    return version;
}

QString WebDAVClient::withoutWeakMark(QString tag)
{
    // Apache calls the tag weak ("W/") within a second of the file's change and strong later:
    // one version, one tag.
    if (tag.startsWith(QLatin1String("W/")))
        tag.remove(0, 2);
    return tag;
}

void WebDAVClient::makeDirectory(const QString& path)
{
    CurlResult result;
    try {
        result = perform(changing(url(path, true), QStringLiteral("MKCOL")));
    } catch (const CurlAnswerLost& lost) {
        confirmFolder(path, lost);
        return;
    }
    if (result.status != 201)
        throwStatus(result.status);
}

void WebDAVClient::rename(const QString& from, const QString& to)
{
    CurlRequest r = changing(url(from, false), QStringLiteral("MOVE"));
    r.headers << QStringLiteral("Destination: ") + url(to, false) << QStringLiteral("Overwrite: F");
    CurlResult result;
    try {
        result = perform(r);
    } catch (const CurlAnswerLost& lost) {
        confirmRename(from, to, lost);
        return;
    }
    // "Overwrite: F" makes the server itself refuse a name another item holds.
    if (result.status == 412)
        throw RemoteError(nameTakenText());
    if (!accepted(result.status, { 201, 204 }))
        throwStatus(result.status);
}

void WebDAVClient::remove(const QString& path, bool isDirectory)
{
    CurlResult result;
    try {
        result = perform(changing(url(path, isDirectory), QStringLiteral("DELETE")));
    } catch (const CurlAnswerLost& lost) {
        confirmRemove(path, lost);
        return;
    }
    if (!accepted(result.status, { 200, 202, 204 }))
        throwStatus(result.status);
}

void WebDAVClient::cancel() noexcept
{
    m_session.cancel();
}

void WebDAVClient::close() noexcept
{
    m_session.close();
}

// MARK: downloads

QString WebDAVClient::download(const QString& remotePath, bool isDirectory, const QString& localPath, const QString& title,
    const ProgressHandler& progress, qint64 knownSize)
{
    return RemotePaths::download(
        remotePath, isDirectory, localPath, knownSize, [this](const QString& folder) { return list(folder); },
        [&](const QString& remote, const QString& local, qint64 listed) {
            return downloadFile(remote, local, title, progress, listed);
        });
}

QString WebDAVClient::downloadFile(
    const QString& remotePath, const QString& localPath, const QString& title, const ProgressHandler& progress, qint64 listed)
{
    // The body goes to a file without a name in the target's folder, which takes the
    // target's name only once the whole file has arrived; on any failure it goes.
    PartialDownload partial(localPath);
    CurlRequest r = request(url(remotePath, false), QStringLiteral("GET"));
    r.downloadTo = partial.fd();
    const CurlResult result = withProgress(
        progress, title, RemotePaths::lastComponent(remotePath), [&](const ByteProgress& bytes) { return perform(r, bytes); });
    if (result.status != 200)
        throwStatus(result.status);
    // libcurl holds the body to one Content-Length, but not when the reply also came
    // chunked or named two: every size announced, in the headers or the listing, is held
    // against what arrived.
    partial.requireSize(std::max(listed, result.contentLength.value_or(0)));
    return partial.commit();
}

// MARK: uploads

QString WebDAVClient::upload(
    const QString& localPath, const QString& remotePath, const QString& title, const ProgressHandler& progress, WriteMode mode)
{
    if (FileOps::checkRegularFile(localPath) != EISDIR)
        return uploadFile(localPath, remotePath, title, progress, mode);
    QString top = remotePath;
    if (mode == WriteMode::newName) {
        // MKCOL makes only a folder that is not there (405 otherwise): a name taken
        // meanwhile gives the next free one.
        for (int attempt = 0;; ++attempt) {
            top = freePath(remotePath);
            try {
                makeDirectory(top);
                break;
            } catch (const RemoteNotFound&) {
                throw;
            } catch (const RemoteError&) {
                if (attempt >= 16 || !exists(top))
                    throw;
            }
        }
    }
    QSet<std::pair<quint64, quint64>> ancestors;
    TreeReport report;
    report.run([&] { uploadFolder(localPath, top, title, progress, mode, 0, ancestors, report); });
    return top;
}

bool WebDAVClient::removeQuietly(const QString& path)
{
    // A cancelled transfer must still be able to clean up after itself; the cancellation
    // stays in force for whatever the caller would do next.
    const bool cancelled = m_session.isCancelled();
    const std::chrono::milliseconds left = m_session.cleanupLeft();
    m_session.resetCancel();
    // A server may still be busy with the upload that was just cut off: it refuses with
    // 423 (locked) until it notices, or, when it had not yet begun on the request, answers
    // 404 now and writes what it received a moment later. Try again for a little while,
    // or the temporary file would stay behind; after a cancel, for no longer than the
    // user waits for the job to end, whatever the server does.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + (cancelled ? left : std::chrono::milliseconds(3000));
    int absent = 0;
    bool gone = false;
    for (;;) {
        CurlRequest r = changing(url(path, false), QStringLiteral("DELETE"));
        if (cancelled)
            r.deadline = std::max(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()), std::chrono::milliseconds(1));
        try {
            const int status = perform(r).status;
            gone = status == 404 || status == 410 || accepted(status, { 200, 204 });
            if (status == 404 || status == 410) {
                if (++absent >= 8)
                    break;
            } else if (status != 423) {
                break;
            }
        } catch (const CurlAnswerLost&) {
            // Removed, unless it is still there; after a cancel, there is no time to look.
            try {
                gone = !cancelled && !exists(path);
            } catch (...) {
                gone = false;
            }
            break;
        } catch (...) {
            gone = false; // told by the caller, which names what stayed
            break;
        }
        if (Clock::now() + std::chrono::milliseconds(100) >= end)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (cancelled)
        m_session.cancel();
    return gone;
}

QString WebDAVClient::uploadFile(
    const QString& localPath, const QString& remotePath, const QString& title, const ProgressHandler& progress, WriteMode mode)
{
    const QString name = RemotePaths::lastComponent(remotePath);
    struct stat st {
    };
    if (::stat(FileOps::pathBytes(localPath).constData(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        // A pipe or a device would never end (or block the open): only regular files go.
        throw RemoteError(tr("«%1» non è un file normale e non può essere caricato.")
                              .arg(FileOps::displayPath(QFileInfo(localPath).fileName())));
    }
    // A folder of that name is not a file to replace: MOVE with overwrite would delete it.
    try {
        if (info(remotePath, false).isDirectory)
            throw RemoteError(tr("Sul server esiste già una cartella «%1»: non viene sostituita da un file.").arg(name));
    } catch (const RemoteNotFound&) {
    }

    // The new content goes to a temporary name beside the target and replaces the target
    // in one MOVE only once it is complete, so a failed or cancelled upload never destroys
    // the file that was there. On failure only the temporary file is deleted.
    const QString temporary = RemotePaths::join(RemotePaths::parent(remotePath), temporaryName());
    const qint64 size = qint64(st.st_size);
    bool whole = false; // the temporary file holds all of the new content
    try {
        CurlRequest put = changing(url(temporary, false), QStringLiteral("PUT"));
        put.uploadFile = localPath;
        // Only the figures of the file going out: once it is sent, libcurl would report
        // the server's short reply instead, and the progress would jump back.
        const QString fileName = FileOps::displayPath(QFileInfo(localPath).fileName());
        CurlResult sent; // no answer (and so no tag) when it was lost
        try {
            sent = withProgress(progress, title, fileName, [&](const ByteProgress& bytes) {
                qint64 shown = 0;
                return perform(put, [&](qint64 done, qint64 total) {
                    if (done < shown || (total != 0 && total != size))
                        return;
                    shown = done;
                    bytes(done, total);
                });
            });
            if (!accepted(sent.status, { 200, 201, 204 }))
                throwStatus(sent.status);
        } catch (const CurlAnswerLost&) {
            // The body may all have arrived before the answer was lost: the server tells.
            if (holdsFile(temporary, size) != true)
                throw;
        }
        whole = true;
        reached(ReplaceStep::written);
        // What was written, by the tag the server gave it, or else as the temporary file,
        // still ours alone, shows now; the MOVE keeps both.
        std::optional<Version> written;
        if (notingWritten()) {
            const QString tag = withoutWeakMark(sent.headers.value(QStringLiteral("etag")));
            if (!tag.isEmpty()) {
                written = Version { RemoteAttributes { false, false, quint64(size), std::nullopt }, tag };
            } else {
                try {
                    written = version(temporary);
                } catch (const RemoteError&) {
                }
                if (written && (written->attributes.size != quint64(size) || written->attributes.isDirectory))
                    written.reset();
            }
        }

        // With "Overwrite: F" the server itself refuses a name taken meanwhile (412): the
        // next free one is taken then, one no job of ours holds.
        std::optional<RemoteNameRegistry::Reservation> held;
        for (int attempt = 0;; ++attempt) {
            const QString target = mode == WriteMode::newName && attempt > 0
                ? RemoteNameRegistry::shared().placeable(m_config.endpoint, remotePath, *this, held)
                : remotePath;
            CurlRequest move = changing(url(temporary, false), QStringLiteral("MOVE"));
            move.headers << QStringLiteral("Destination: ") + url(target, false)
                         << (mode == WriteMode::newName ? QStringLiteral("Overwrite: F") : QStringLiteral("Overwrite: T"));
            CurlResult moved;
            try {
                moved = perform(move);
            } catch (const CurlAnswerLost& lost) {
                if (!confirmPlaced(temporary, target, size, mode == WriteMode::replace, lost))
                    throw; // the temporary file is still there: it goes, and the name holds what it held
                moved.status = 201;
            }
            if (accepted(moved.status, { 201, 204 })) {
                if (written)
                    wrote(*written);
                return target;
            }
            if (moved.status != 412 || mode != WriteMode::newName || attempt >= 16)
                throwStatus(moved.status);
        }
    } catch (const CancelledError&) {
        if (!removeQuietly(temporary))
            throw RemoteCancelError(whole ? keptNewText(name, RemotePaths::lastComponent(temporary), mode == WriteMode::replace)
                                          : strandedText({ temporary }, false));
        throw;
    } catch (const AppError& error) {
        // A temporary file that stays (the connection is gone) is named: as the whole new
        // content, or as an incomplete file to remove.
        if (!removeQuietly(temporary))
            throw RemoteError(error.message() + QLatin1Char(' ')
                + (whole ? keptNewText(name, RemotePaths::lastComponent(temporary), mode == WriteMode::replace)
                         : strandedText({ temporary }, false)));
        // An answer lost on the way, the server looked at: nothing took the name.
        if (dynamic_cast<const CurlAnswerLost*>(&error))
            throw RemoteError(error.message() + QLatin1Char(' ') + notPlacedText(name, mode == WriteMode::replace));
        throw;
    } catch (...) {
        removeQuietly(temporary);
        throw;
    }
}

void WebDAVClient::uploadFolder(const QString& localPath, const QString& remotePath, const QString& title,
    const ProgressHandler& progress, WriteMode mode, int depth, QSet<std::pair<quint64, quint64>>& ancestors, TreeReport& report)
{
    const QString name = FileOps::displayPath(QFileInfo(localPath).fileName());
    if (depth > maxDepth)
        throw RemoteError(tr("La cartella «%1» è annidata oltre %2 livelli. Trasferimento interrotto.").arg(name).arg(maxDepth));
    struct stat st {
    };
    if (::stat(FileOps::pathBytes(localPath).constData(), &st) != 0)
        throw RemoteError(tr("Impossibile leggere la cartella «%1»: ").arg(name) + FileOps::errorText(errno));
    const std::pair<quint64, quint64> id { quint64(st.st_dev), quint64(st.st_ino) };
    // A folder that contains itself through a link would be uploaded without end.
    if (ancestors.contains(id))
        throw RemoteError(tr("«%1» è un collegamento a una cartella che lo contiene. Trasferimento interrotto.").arg(name));
    ancestors.insert(id);
    // An unreadable folder must fail, not pass for an empty one.
    if (DIR* probe = ::opendir(FileOps::pathBytes(localPath).constData()))
        ::closedir(probe);
    else
        throw RemoteError(tr("Impossibile leggere la cartella «%1»: ").arg(name) + FileOps::errorText(errno));

    try {
        info(remotePath, false);
    } catch (const RemoteError&) {
        makeDirectory(remotePath);
    }

    QStringList names;
    if (const int error = FileOps::listFolder(localPath, &names))
        throw RemoteError(tr("Impossibile leggere la cartella «%1»: ").arg(name) + FileOps::errorText(error));
    report.forEach(
        names, [&](const QString& name) { return FileOps::displayPath(localPath + QLatin1Char('/') + name); },
        [&](const QString& name) {
            const QString childPath = localPath + QLatin1Char('/') + name;
            // The name's own bytes, percent-encoded in the URL: mod_dav stores them so.
            const QString remoteChild = RemotePaths::join(remotePath, name);
            struct stat target {
            };
            if (::stat(FileOps::pathBytes(childPath).constData(), &target) != 0) {
                // A dangling link: the transfer tells what is wrong with it.
                uploadFile(childPath, remoteChild, title, progress, mode);
            } else if (S_ISDIR(target.st_mode)) {
                uploadFolder(childPath, remoteChild, title, progress, mode, depth + 1, ancestors, report);
            } else if (S_ISREG(target.st_mode)) {
                uploadFile(childPath, remoteChild, title, progress, mode);
            }
            // Pipes, sockets and devices are not files to copy.
        });
    ancestors.remove(id);
}
