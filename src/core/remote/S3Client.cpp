#include "core/remote/S3Client.h"

#include "core/remote/ListingBuffer.h"
#include "core/remote/RemoteLimits.h"
#include "core/remote/RemoteNameRegistry.h"
#include "core/remote/RemotePaths.h"
#include "core/remote/S3XML.h"
#include "core/remote/TreeReport.h"
#include "platform/FileOps.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
QString tr(const char* text)
{
    return QCoreApplication::translate("S3Client", text);
}

const QString kUnsigned = QStringLiteral("UNSIGNED-PAYLOAD");

QString hashOf(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

QString withSlash(const QString& key)
{
    return key.endsWith(QLatin1Char('/')) ? key : key + QLatin1Char('/');
}

QString withoutTrailingSlashes(QString key)
{
    while (key.endsWith(QLatin1Char('/')))
        key.chop(1);
    return key;
}
} // namespace

S3Client::S3Client(RemoteConfig config)
    : m_config(std::move(config))
{
}

S3Client::Location S3Client::split(const QString& path)
{
    // Keys are UTF-8: a stray byte of a name that is not becomes U+FFFD, as the name is
    // shown (the upload names each item that changed so).
    const QString text = FileOps::displayPath(path);
    qsizetype i = 0;
    while (i < text.size() && text.at(i) == QLatin1Char('/'))
        ++i;
    const QString rest = text.mid(i);
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return { rest, QString() };
    return { rest.left(slash), rest.mid(slash + 1) };
}

QString S3Client::objectPath(const QString& bucket, const QString& key)
{
    QString path = QLatin1Char('/') + bucket;
    if (!key.isEmpty())
        path += QLatin1Char('/') + key;
    return path;
}

QString S3Client::errorMessage(const CurlResult& result)
{
    const S3XML xml = S3XML::parse(result.body);
    const std::optional<QString> code = xml.first(QStringLiteral("Code"));
    const std::optional<QString> message = xml.first(QStringLiteral("Message"));
    const bool hasMessage = message && !message->isEmpty();
    switch (result.status) {
    case 301:
    case 307:
        return tr("Il bucket è in un'altra regione: controlla la regione della connessione.");
    case 403: {
        QString text = tr("Accesso negato da S3: controlla la chiave di accesso, la chiave segreta, la regione e i permessi.");
        if (code && !code->isEmpty())
            text += QStringLiteral(" (") + *code + QLatin1Char(')');
        return text;
    }
    case 404:
        return code == QStringLiteral("NoSuchBucket") ? tr("Il bucket non esiste.") : tr("L'oggetto non esiste.");
    case 409:
        if (code == QStringLiteral("BucketAlreadyExists") || code == QStringLiteral("BucketAlreadyOwnedByYou"))
            return tr("Esiste già un bucket con questo nome.");
        if (hasMessage)
            return *message;
        return tr("Conflitto (409).");
    default:
        if (hasMessage)
            return *message;
        return tr("S3 ha risposto con l'errore HTTP %1.").arg(result.status);
    }
}

void S3Client::fail(const CurlResult& result)
{
    if (result.status == 404)
        throw RemoteNotFound(errorMessage(result));
    throw RemoteError(errorMessage(result));
}

QString S3Client::base() const
{
    const QString host = RemotePaths::urlHost(m_config.endpoint.host);
    return (m_config.secure ? QStringLiteral("https://") : QStringLiteral("http://")) + host + QLatin1Char(':')
        + QString::number(m_config.endpoint.port);
}

QString S3Client::hostHeader() const
{
    const QString host = RemotePaths::urlHost(m_config.endpoint.host);
    const int port = m_config.endpoint.port;
    if ((m_config.secure && port == 443) || (!m_config.secure && port == 80))
        return host;
    return host + QLatin1Char(':') + QString::number(port);
}

CurlRequest S3Client::signedRequest(const QString& method, const QString& path, const S3Signer::Pairs& query,
    const QHash<QString, QString>& extraHeaders, const QString& payloadHash, const QDateTime& now) const
{
    checkNoControlCharacters(path);
    S3Signer::Pairs headers;
    for (auto it = extraHeaders.cbegin(); it != extraHeaders.cend(); ++it)
        headers.append({ it.key().toLower(), it.value() });
    headers.append({ QStringLiteral("host"), hostHeader() });
    headers.append({ QStringLiteral("x-amz-date"), S3Signer::amzDate(now) });
    headers.append({ QStringLiteral("x-amz-content-sha256"), payloadHash });
    const QString authorization = S3Signer::authorization(method, path, query, headers, payloadHash, m_config.endpoint.user,
        m_config.secret, m_config.region, QStringLiteral("s3"), now);
    QStringList items;
    for (const auto& q : query)
        items << S3Signer::encode(q.first, false) + QLatin1Char('=') + S3Signer::encode(q.second, false);
    items.sort();
    CurlRequest r;
    r.url = base() + S3Signer::encode(path, true);
    if (!items.isEmpty())
        r.url += QLatin1Char('?') + items.join(QLatin1Char('&'));
    r.method = method;
    r.headers << QStringLiteral("Authorization: ") + authorization << QStringLiteral("Expect:");
    for (const auto& h : headers) {
        if (h.first != QLatin1String("host"))
            r.headers << h.first + QStringLiteral(": ") + h.second;
    }
    r.allowInvalidCertificate = m_config.allowInvalidCertificate;
    r.pinnedKey = m_config.pinnedKey;
    return r;
}

CurlResult S3Client::send(const CurlRequest& request, const ByteProgress& progress)
{
    return m_session.run(request, progress);
}

QString S3Client::realpath(const QString&)
{
    return QStringLiteral("/");
}

QList<RemoteEntry> S3Client::list(const QString& folder)
{
    // The key goes into the query, where it would be encoded; still, no request is ever
    // made from a name with a line break or NUL.
    checkNoControlCharacters(folder);
    const Location loc = split(folder);
    if (loc.bucket.isEmpty()) {
        ListingBuffer buckets(QStringLiteral("/"));
        S3ListingReader reader([&buckets](const S3ListingReader::Item& item) {
            buckets.count();
            if (item.kind != S3ListingReader::Item::bucket || !RemotePaths::isAcceptableName(item.key))
                return;
            buckets.add(item.key, true, false, 0, parseISODate(item.lastModified), 0);
        });
        CurlRequest r = signedRequest(QStringLiteral("GET"), QStringLiteral("/"), {}, {}, kUnsigned);
        r.receive = [&reader](const char* data, size_t size) { reader.feed(data, size); };
        const CurlResult result = send(r);
        if (result.status != 200)
            fail(result);
        reader.finish();
        return buckets.take();
    }
    const QString prefix = loc.key.isEmpty() ? QString() : withSlash(loc.key);
    // Every item of every page counts against the limit, kept or not.
    ListingBuffer entries(folder);
    pages(loc.bucket, prefix, true, folder, [&](const S3ListingReader::Item& item) {
        entries.count();
        if (item.isPrefix()) {
            QString name = item.key;
            if (name.startsWith(prefix))
                name = name.mid(prefix.size());
            while (name.startsWith(QLatin1Char('/')))
                name.remove(0, 1);
            name = withoutTrailingSlashes(name);
            if (RemotePaths::isAcceptableName(name))
                entries.add(name, true, false, 0, std::nullopt, 0);
            return;
        }
        if (item.kind != S3ListingReader::Item::object)
            return;
        const QString& key = item.key;
        if (key.isEmpty() || key == prefix || !key.startsWith(prefix))
            return;
        const QString name = key.mid(prefix.size());
        if (!RemotePaths::isAcceptableName(name))
            return;
        bool ok = false;
        const quint64 size = item.size.toULongLong(&ok);
        entries.add(name, false, false, ok ? size : 0, parseISODate(item.lastModified), 0);
    });
    return entries.take();
}

void S3Client::pages(const QString& bucket, const QString& prefix, bool delimited, const QString& folder,
    const std::function<void(const S3ListingReader::Item&)>& take)
{
    // A server that pages for ever (fresh tokens without end, or tokens that come back)
    // must end in an error, never in a listing cut short or listed twice. Tokens are kept
    // as digests, so a server sending huge ones cannot fill memory with them.
    QSet<QByteArray> seen;
    std::optional<QString> token;
    qsizetype items = 0;
    for (int page = 1;; ++page) {
        if (page > RemoteLimits::maxListingPages)
            throw RemoteError(RemoteLimits::endlessPaging(folder));
        S3Signer::Pairs query { { QStringLiteral("list-type"), QStringLiteral("2") }, { QStringLiteral("prefix"), prefix } };
        if (delimited)
            query.append({ QStringLiteral("delimiter"), QStringLiteral("/") });
        if (token)
            query.append({ QStringLiteral("continuation-token"), *token });
        S3ListingReader reader([&](const S3ListingReader::Item& item) {
            if (++items > RemoteLimits::maxListingEntries)
                throw RemoteError(RemoteLimits::tooManyEntries(folder));
            take(item);
        });
        CurlRequest r = signedRequest(QStringLiteral("GET"), QLatin1Char('/') + bucket, query, {}, kUnsigned);
        r.receive = [&reader](const char* data, size_t size) { reader.feed(data, size); };
        const CurlResult result = send(r);
        if (result.status != 200)
            fail(result);
        reader.finish();
        const std::optional<QString>& next = reader.nextToken();
        if (!reader.isTruncated() || !next || next->isEmpty())
            return;
        const QByteArray digest = QCryptographicHash::hash(next->toUtf8(), QCryptographicHash::Sha256);
        if (seen.contains(digest))
            throw RemoteError(RemoteLimits::repeatedPage(folder));
        seen.insert(digest);
        token = next;
    }
}

RemoteAttributes S3Client::info(const QString& path, bool)
{
    const Location loc = split(path);
    if (loc.bucket.isEmpty())
        return RemoteAttributes { true, false, 0, std::nullopt };
    if (loc.key.isEmpty()) {
        CurlRequest r = signedRequest(QStringLiteral("HEAD"), QLatin1Char('/') + loc.bucket, {}, {}, kUnsigned);
        r.noBody = true;
        const CurlResult result = send(r);
        if (result.status != 200)
            fail(result);
        return RemoteAttributes { true, false, 0, std::nullopt };
    }
    const CurlResult object = objectHead(loc.bucket, loc.key);
    if (object.status == 200)
        return objectAttributes(object);
    const S3Signer::Pairs query { { QStringLiteral("list-type"), QStringLiteral("2") },
        { QStringLiteral("prefix"), withSlash(loc.key) }, { QStringLiteral("max-keys"), QStringLiteral("1") } };
    const CurlResult folder = send(signedRequest(QStringLiteral("GET"), QLatin1Char('/') + loc.bucket, query, {}, kUnsigned));
    if (folder.status != 200)
        fail(folder);
    const S3XML xml = S3XML::parse(folder.body);
    if (!xml.group(QStringLiteral("Contents")).isEmpty() || !xml.group(QStringLiteral("CommonPrefixes")).isEmpty())
        return RemoteAttributes { true, false, 0, std::nullopt };
    throw RemoteNotFound(tr("«%1» non esiste.").arg(RemotePaths::lastComponent(path)));
}

RemoteClient::Version S3Client::version(const QString& path)
{
    // The object's ETag comes with the HEAD that info() makes anyway.
    const Location loc = split(path);
    if (!loc.bucket.isEmpty() && !loc.key.isEmpty()) {
        const CurlResult object = objectHead(loc.bucket, loc.key);
        if (object.status == 200)
            return Version { objectAttributes(object), object.headers.value(QStringLiteral("etag")) };
    }
    return Version { info(path, true), QString() };
}

CurlResult S3Client::objectHead(const QString& bucket, const QString& key)
{
    CurlRequest probe = signedRequest(QStringLiteral("HEAD"), objectPath(bucket, key), {}, {}, kUnsigned);
    probe.noBody = true;
    return send(probe);
}

RemoteAttributes S3Client::objectAttributes(const CurlResult& head)
{
    bool ok = false;
    const quint64 size = head.headers.value(QStringLiteral("content-length")).toULongLong(&ok);
    return RemoteAttributes { false, false, ok ? size : 0, parseHTTPDate(head.headers.value(QStringLiteral("last-modified"))) };
}

void S3Client::makeDirectory(const QString& path)
{
    const Location loc = split(path);
    if (loc.bucket.isEmpty())
        throw RemoteError(tr("Scegli un nome per il bucket."));
    // A folder is an empty object whose key ends with "/"; a bucket, a bucket.
    CurlRequest r;
    if (!loc.key.isEmpty()) {
        r = signedRequest(QStringLiteral("PUT"), objectPath(loc.bucket, withSlash(loc.key)), {}, {}, hashOf(QByteArray()));
        r.uploadData = QByteArray();
    } else {
        r = bucketCreation(loc.bucket);
    }
    r.change = QStringLiteral("PUT");
    CurlResult result;
    try {
        result = send(r);
    } catch (const CurlAnswerLost& lost) {
        confirmFolder(path, lost);
        return;
    }
    if (result.status != 200)
        fail(result);
}

CurlRequest S3Client::bucketCreation(const QString& bucket) const
{
    QByteArray body;
    if (m_config.region != QLatin1String("us-east-1")) {
        // The region goes into the XML body as it stands: only a plain region name may.
        static const QRegularExpression valid(QStringLiteral("^[a-z0-9-]+$"));
        if (!valid.match(m_config.region).hasMatch())
            throw RemoteError(
                tr("La regione «%1» non è valida: usa solo lettere minuscole, cifre e trattini.").arg(m_config.region));
        body = "<CreateBucketConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><LocationConstraint>"
            + m_config.region.toUtf8() + "</LocationConstraint></CreateBucketConfiguration>";
    }
    CurlRequest r = signedRequest(QStringLiteral("PUT"), QLatin1Char('/') + bucket, {}, {}, hashOf(body));
    r.uploadData = body;
    return r;
}

QStringList S3Client::allKeys(const QString& bucket, const QString& prefix)
{
    QStringList keys;
    pages(bucket, prefix, false, objectPath(bucket, prefix), [&keys](const S3ListingReader::Item& item) {
        if (item.kind == S3ListingReader::Item::object && !item.key.isEmpty())
            keys << item.key;
    });
    return keys;
}

QString S3Client::copyObject(const QString& bucket, const QString& key, const QString& toBucket, const QString& toKey)
{
    const QString source = S3Signer::encode(QLatin1Char('/') + bucket + QLatin1Char('/') + key, true);
    CurlRequest r = signedRequest(QStringLiteral("PUT"), objectPath(toBucket, toKey), {},
        { { QStringLiteral("x-amz-copy-source"), source } }, hashOf(QByteArray()));
    r.uploadData = QByteArray();
    r.change = QStringLiteral("COPY");
    CurlResult result;
    try {
        result = send(r);
    } catch (const CurlAnswerLost&) {
        // Done when the copy stands there with the source's content (its ETag, else its
        // size); the source is still there, since nothing removes it before the copy is done.
        const CurlResult from = objectHead(bucket, key);
        const CurlResult to = objectHead(toBucket, toKey);
        const QString tag = from.headers.value(QStringLiteral("etag"));
        const bool same = from.status == 200 && to.status == 200
            && (tag.isEmpty() ? objectAttributes(from).size == objectAttributes(to).size
                              : to.headers.value(QStringLiteral("etag")) == tag);
        if (same)
            return to.headers.value(QStringLiteral("etag"));
        throw;
    }
    if (result.status != 200)
        fail(result);
    const S3XML reply = S3XML::parse(result.body);
    if (reply.first(QStringLiteral("Code"))) {
        CurlResult failed;
        failed.status = 500;
        failed.body = result.body;
        throw RemoteError(errorMessage(failed));
    }
    return reply.first(QStringLiteral("ETag")).value_or(QString());
}

void S3Client::deleteObject(const QString& bucket, const QString& key, std::optional<std::chrono::milliseconds> deadline)
{
    CurlRequest r = signedRequest(QStringLiteral("DELETE"), objectPath(bucket, key), {}, {}, kUnsigned);
    r.change = QStringLiteral("DELETE");
    r.deadline = deadline;
    CurlResult result;
    try {
        result = send(r);
    } catch (const CurlAnswerLost& lost) {
        // Bounded in time, the request leaves no time to look.
        const int status = deadline ? 0 : objectHead(bucket, key).status;
        if (status == 404)
            return; // removed before the answer was lost
        if (status == 200)
            throw RemoteError(afterLostText(lost, tr("«%1» è ancora sul server.").arg(RemotePaths::lastComponent(key))));
        throw RemoteError(afterLostText(lost,
            tr("Non è stato possibile controllare sul server se «%1» sia stato eliminato.")
                .arg(RemotePaths::lastComponent(key))));
    }
    if (result.status != 200 && result.status != 204)
        fail(result);
}

void S3Client::rename(const QString& from, const QString& to)
{
    checkNoControlCharacters(from);
    checkNoControlCharacters(to);
    const Location source = split(from);
    const Location target = split(to);
    if (source.key.isEmpty() || target.key.isEmpty())
        throw RemoteError(tr("I bucket non si possono rinominare su S3."));
    // Onto itself: copying and then deleting the source would destroy it.
    if (source.bucket == target.bucket && withoutTrailingSlashes(source.key) == withoutTrailingSlashes(target.key))
        return;
    // A copy onto a key replaces it without a word, and S3 has no copy that refuses an
    // existing key (the test server ignores If-None-Match on a copy as on a PUT): the
    // check stands right before the copies, and a key another program writes in the round
    // trip between them is the gap that remains. Jobs of ours hold their names meanwhile.
    if (takenByAnother(from, to))
        throw RemoteError(nameTakenText());
    bool folder = false;
    try {
        folder = info(from, false).isDirectory;
    } catch (const RemoteCancelError&) {
        throw;
    } catch (const RemoteError&) {
        folder = false;
    }
    try {
        if (!folder) {
            copyObject(source.bucket, source.key, target.bucket, target.key);
            try {
                deleteObject(source.bucket, source.key);
            } catch (const RemoteError& error) {
                // The copy stands: both are there now, and the message says so.
                throw RemoteError(error.message() + QLatin1Char(' ')
                    + tr("«%1» ne è già una copia: ora sul server ci sono entrambi.").arg(RemotePaths::lastComponent(to)));
            }
            return;
        }
        const QString s = withSlash(source.key);
        const QString t = withSlash(target.key);
        const QStringList keys = allKeys(source.bucket, s);
        for (const QString& key : keys)
            copyObject(source.bucket, key, target.bucket, t + key.mid(s.size()));
        for (const QString& key : keys)
            deleteObject(source.bucket, key);
    } catch (const CurlAnswerLost& lost) {
        // A copy the server shows was not made: the source stays as it was.
        throw RemoteError(afterLostText(lost, tr("«%1» non è stato rinominato.").arg(RemotePaths::lastComponent(from))));
    }
}

void S3Client::remove(const QString& path, bool isDirectory)
{
    checkNoControlCharacters(path);
    const Location loc = split(path);
    if (loc.bucket.isEmpty())
        throw RemoteError(tr("Il bucket non esiste."));
    if (loc.key.isEmpty()) {
        CurlRequest r = signedRequest(QStringLiteral("DELETE"), QLatin1Char('/') + loc.bucket, {}, {}, kUnsigned);
        r.change = QStringLiteral("DELETE");
        CurlResult result;
        try {
            result = send(r);
        } catch (const CurlAnswerLost& lost) {
            confirmRemove(path, lost);
            return;
        }
        if (result.status != 200 && result.status != 204)
            fail(result);
        return;
    }
    if (isDirectory) {
        for (const QString& key : allKeys(loc.bucket, withSlash(loc.key)))
            deleteObject(loc.bucket, key);
        return;
    }
    deleteObject(loc.bucket, loc.key);
}

QString S3Client::download(const QString& remotePath, bool isDirectory, const QString& localPath, const QString& title,
    const ProgressHandler& progress, qint64 knownSize)
{
    checkNoControlCharacters(remotePath);
    return RemotePaths::download(
        remotePath, isDirectory, localPath, knownSize, [this](const QString& folder) { return list(folder); },
        [&](const QString& remote, const QString& local, qint64 listed) {
            return downloadFile(remote, local, title, progress, listed);
        });
}

QString S3Client::downloadFile(
    const QString& remotePath, const QString& localPath, const QString& title, const ProgressHandler& progress, qint64 listed)
{
    const Location loc = split(remotePath);
    CurlRequest r = signedRequest(QStringLiteral("GET"), objectPath(loc.bucket, loc.key), {}, {}, kUnsigned);
    PartialDownload part(localPath);
    r.downloadTo = part.fd();
    const CurlResult result = withProgress(
        progress, title, RemotePaths::lastComponent(remotePath), [&](const ByteProgress& relay) { return send(r, relay); });
    if (result.status != 200)
        fail(result); // the error document stayed in memory
    // libcurl holds the body to one Content-Length, but not when the reply also came
    // chunked or named two: every size announced, in the headers or the listing, is held
    // against what arrived.
    part.requireSize(std::max(listed, result.contentLength.value_or(0)));
    return part.commit();
}

QString S3Client::upload(
    const QString& localPath, const QString& remotePath, const QString& title, const ProgressHandler& progress, WriteMode mode)
{
    checkNoControlCharacters(remotePath);
    if (FileOps::checkRegularFile(localPath) != EISDIR)
        return uploadFile(localPath, remotePath, title, progress, mode);
    // Keys under a prefix that is taken already would mix with what stands there; one that
    // another job of ours is about to fill is taken too.
    std::optional<RemoteNameRegistry::Reservation> held;
    const QString top = mode == WriteMode::newName
        ? RemoteNameRegistry::shared().placeable(m_config.endpoint, remotePath, *this, held)
        : remotePath;
    // A file left behind does not stop the others: every one is named at the end.
    QStringList leftovers;
    // The keys this upload has written. Two local names that differ only in bytes that
    // are not UTF-8 become one key: the second is a conflict with the first, never a
    // replacement of it, and takes the next free name even when the upload replaces
    // what stood on the server before.
    QSet<QString> written;
    TreeReport report;
    TreeReport::tellingNotices(leftovers, [&] {
        report.run([&] {
            RemotePaths::walkUploadTree(
                localPath, top,
                [&](const QString& folder) {
                    // A folder is a prefix of keys: one whose name changed is named once.
                    const QString name = RemotePaths::lastComponent(folder);
                    if (RemotePaths::hasStrayBytes(name))
                        leftovers << RemotePaths::textNameNote(
                            folder == top ? RemotePaths::lastComponent(localPath) : name, name);
                },
                [&](const QString& file, const QString& remote) {
                    const bool met = written.contains(RemotePaths::key(FileOps::displayPath(remote)));
                    QString placed;
                    try {
                        uploadFile(file, remote, title, progress, met ? WriteMode::newName : mode, &placed);
                    } catch (const RemoteLeftover& leftover) {
                        leftovers << leftover.message();
                    }
                    if (!placed.isEmpty())
                        written.insert(RemotePaths::key(FileOps::displayPath(placed)));
                },
                report);
        });
    });
    return top;
}

QString S3Client::uploadFile(const QString& localPath, const QString& remotePath, const QString& title,
    const ProgressHandler& progress, WriteMode mode, QString* placedAt)
{
    const Location loc = split(remotePath);
    if (loc.bucket.isEmpty() || loc.key.isEmpty())
        throw RemoteError(tr("Scegli un bucket in cui caricare i file."));
    struct stat st {
    };
    const qint64 size = ::stat(FileOps::pathBytes(localPath).constData(), &st) == 0 ? qint64(st.st_size) : 0;
    if (size > maxUploadBytes)
        throw RemoteError(tr("Il file supera i 5 GB: S3 richiede il caricamento a parti, non ancora supportato."));
    // Content-MD5 makes a server refuse a body that did not arrive whole. Some S3-compatible
    // servers still store what reached them when the connection breaks, so the upload never
    // writes the target key itself: the new content goes to a temporary key beside it and is
    // copied over it on the server only once complete. A failed or cancelled upload deletes
    // that temporary key and nothing else: the target may have been written meanwhile by
    // someone else.
    QString target = remotePath;
    std::optional<RemoteNameRegistry::Reservation> held; // a name chosen here, until the copy is placed
    const FileDigests digest = digests(localPath, !m_config.secure);
    const QString payload = m_config.secure ? kUnsigned : digest.sha256Hex;
    const qsizetype slash = loc.key.lastIndexOf(QLatin1Char('/'));
    const QString tempName
        = QStringLiteral(".brivel-") + QString::number(QRandomGenerator::global()->generate64(), 16) + QStringLiteral(".part");
    const QString tempKey = loc.key.left(slash + 1) + tempName;
    CurlRequest r = signedRequest(QStringLiteral("PUT"), objectPath(loc.bucket, tempKey), {},
        { { QStringLiteral("content-md5"), digest.md5Base64 } }, payload);
    r.uploadFile = localPath;
    r.change = QStringLiteral("PUT");
    const QString name = FileOps::displayPath(QFileInfo(localPath).fileName());
    if (progress)
        progress(TransferProgress { title, name, 0, size });
    bool whole = false; // the temporary key holds all of the new content
    try {
        try {
            const CurlResult result = send(r, [&](qint64 done, qint64 total) {
                if (progress)
                    progress(TransferProgress { title, name, std::max<qint64>(done, 0), std::max<qint64>(total, 0) });
            });
            if (result.status != 200)
                fail(result);
        } catch (const CurlAnswerLost&) {
            // The body may all have arrived before the answer was lost: the object's ETag
            // (the MD5 of a single upload's content) tells.
            const CurlResult head = objectHead(loc.bucket, tempKey);
            const QString expected = QLatin1Char('"')
                + QString::fromLatin1(QByteArray::fromBase64(digest.md5Base64.toLatin1()).toHex()) + QLatin1Char('"');
            if (head.status != 200 || head.headers.value(QStringLiteral("etag")).compare(expected, Qt::CaseInsensitive) != 0)
                throw;
        }
        whole = true;
        reached(ReplaceStep::written);
        // S3 copies over an existing key: a check right before the copy keeps a name taken
        // meanwhile (a gap of one round trip remains, where the server offers no copy that
        // refuses an existing key; jobs of ours hold their names, so only another program
        // can meet it).
        if (mode == WriteMode::newName)
            target = RemoteNameRegistry::shared().placeable(m_config.endpoint, remotePath, *this, held);
        const Location placed = split(target);
        const QString tag = copyObject(loc.bucket, tempKey, placed.bucket, placed.key);
        // The object as the copy made it, by its tag: the date the server gives it is told
        // more finely here than by a HEAD, so only the tag and the size tell it again.
        if (notingWritten() && !tag.isEmpty())
            wrote({ { false, false, quint64(size), std::nullopt }, tag });
        if (placedAt)
            *placedAt = target;
    } catch (const CancelledError&) {
        if (!deleteQuietly(loc.bucket, tempKey))
            throw RemoteCancelError(whole ? keptNewText(RemotePaths::lastComponent(target), tempName, mode == WriteMode::replace)
                                          : strandedText({ objectPath(loc.bucket, tempKey) }, false));
        throw;
    } catch (const AppError& error) {
        // A temporary key that stays (the connection is gone) is named: as the whole new
        // content, or as an incomplete object to remove.
        if (!deleteQuietly(loc.bucket, tempKey))
            throw RemoteError(error.message() + QLatin1Char(' ')
                + (whole ? keptNewText(RemotePaths::lastComponent(target), tempName, mode == WriteMode::replace)
                         : strandedText({ objectPath(loc.bucket, tempKey) }, false)));
        // An answer lost on the way, the server looked at: nothing took the name.
        if (dynamic_cast<const CurlAnswerLost*>(&error))
            throw RemoteError(error.message() + QLatin1Char(' ')
                + notPlacedText(RemotePaths::lastComponent(target), mode == WriteMode::replace));
        throw;
    } catch (...) {
        deleteQuietly(loc.bucket, tempKey);
        throw;
    }
    // The target holds the new content: the upload succeeded, whatever happens to the
    // temporary key now.
    QStringList notes;
    if (!deleteQuietly(loc.bucket, tempKey))
        notes << tr("«%1» è stato caricato, ma la copia temporanea «%2» è rimasta sul server accanto a "
                    "esso: non è stato possibile eliminarla.")
                     .arg(FileOps::displayPath(RemotePaths::lastComponent(target)), tempName);
    if (RemotePaths::hasStrayBytes(RemotePaths::lastComponent(target)))
        notes << RemotePaths::textNameNote(QFileInfo(localPath).fileName(), RemotePaths::lastComponent(target));
    if (!notes.isEmpty())
        throw RemoteLeftover(notes.join(QLatin1Char('\n')));
    return target;
}

bool S3Client::deleteQuietly(const QString& bucket, const QString& key)
{
    // A cancelled upload still cleans up after itself; the cancellation stays in force for
    // whatever the caller does next.
    const bool wasCancelled = m_session.isCancelled();
    const std::chrono::milliseconds left = m_session.cleanupLeft();
    m_session.resetCancel();
    bool deleted = false;
    try {
        // After a cancel, no longer than the user waits for the job to end.
        deleteObject(bucket, key, wasCancelled ? std::optional(left) : std::nullopt);
        deleted = true;
    } catch (const RemoteError&) {
    } catch (const RemoteCancelError&) {
    }
    if (wasCancelled)
        m_session.cancel();
    return deleted;
}

namespace
{
// One running OpenSSL digest: several hundred MB/s with the processor's SHA instructions,
// where a portable implementation manages a few tens, which would double an upload's time.
class Digest
{
public:
    explicit Digest(const EVP_MD* type)
        : m_ctx(EVP_MD_CTX_new())
    {
        if (!m_ctx || EVP_DigestInit_ex(m_ctx, type, nullptr) != 1)
            throw RemoteError(tr("Impossibile calcolare l'impronta del file."));
    }
    ~Digest() { EVP_MD_CTX_free(m_ctx); }
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    void add(const char* data, size_t size)
    {
        if (EVP_DigestUpdate(m_ctx, data, size) != 1)
            throw RemoteError(tr("Impossibile calcolare l'impronta del file."));
    }
    QByteArray result()
    {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (EVP_DigestFinal_ex(m_ctx, out, &size) != 1)
            throw RemoteError(tr("Impossibile calcolare l'impronta del file."));
        return QByteArray(reinterpret_cast<const char*>(out), int(size));
    }

private:
    EVP_MD_CTX* m_ctx;
};

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};
} // namespace

S3Client::FileDigests S3Client::digests(const QString& file, bool withSha256)
{
    Fd in;
    if (const int error = FileOps::openRegularFile(FileOps::pathBytes(file), &in.fd))
        throw RemoteError(
            tr("Impossibile leggere «%1»: ").arg(FileOps::displayPath(QFileInfo(file).fileName())) + FileOps::errorText(error));
    std::optional<Digest> sha;
    if (withSha256)
        sha.emplace(EVP_sha256());
    Digest md5(EVP_md5());
    QByteArray buffer(1024 * 1024, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(in.fd, buffer.data(), size_t(buffer.size()));
        if (n < 0) {
            const int error = errno;
            if (error == EINTR)
                continue;
            throw RemoteError(tr("Impossibile leggere «%1»: ").arg(FileOps::displayPath(QFileInfo(file).fileName()))
                + FileOps::errorText(error));
        }
        if (n == 0)
            break;
        if (sha)
            sha->add(buffer.constData(), size_t(n));
        md5.add(buffer.constData(), size_t(n));
    }
    FileDigests d;
    if (sha)
        d.sha256Hex = QString::fromLatin1(sha->result().toHex());
    d.md5Base64 = QString::fromLatin1(md5.result().toBase64());
    return d;
}

QString S3Client::sha256Hex(const QString& file)
{
    return digests(file, true).sha256Hex;
}

std::optional<QDateTime> S3Client::parseISODate(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    QDateTime d = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!d.isValid())
        d = QDateTime::fromString(text, Qt::ISODate);
    if (!d.isValid())
        return std::nullopt;
    return d.toUTC();
}

std::optional<QDateTime> S3Client::parseHTTPDate(const QString& text)
{
    // "EEE, dd MMM yyyy HH:mm:ss zzz" with English names, e.g. "Wed, 16 Dec 2026 07:45:39 GMT".
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), (\d{2}) (\w{3}) (\d{4}) (\d{2}):(\d{2}):(\d{2}) (GMT|UTC)$)"));
    const auto m = pattern.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    static const QStringList months { QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"), QStringLiteral("Apr"),
        QStringLiteral("May"), QStringLiteral("Jun"), QStringLiteral("Jul"), QStringLiteral("Aug"), QStringLiteral("Sep"),
        QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec") };
    const int month = int(months.indexOf(m.captured(3))) + 1;
    const QDate date(m.captured(4).toInt(), month, m.captured(2).toInt());
    const QTime time(m.captured(5).toInt(), m.captured(6).toInt(), m.captured(7).toInt());
    if (month == 0 || !date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

void S3Client::cancel() noexcept
{
    m_session.cancel();
}

void S3Client::close() noexcept
{
    m_session.close();
}
