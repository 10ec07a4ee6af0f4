#pragma once

#include "core/remote/CurlSession.h"
#include "core/remote/RemoteClient.h"
#include "core/remote/RemoteConfig.h"
#include "core/remote/S3Signer.h"
#include "core/remote/S3XML.h"

#include <QHash>
#include <QSet>

#include <chrono>
#include <optional>

// The client of the scheme "s3": S3 REST with path-style addressing over one CurlSession,
// every request signed with Signature Version 4. "/" lists the buckets; /bucket/key names
// an object, or the virtual folder of all keys that begin with key + "/".
class S3Client final : public RemoteClient
{
public:
    explicit S3Client(RemoteConfig config);

    QString realpath(const QString& path) override;
    QList<RemoteEntry> list(const QString& folder) override;
    RemoteAttributes info(const QString& path, bool follow) override;
    Version version(const QString& path) override;
    void makeDirectory(const QString& path) override;
    void rename(const QString& from, const QString& to) override;
    void remove(const QString& path, bool isDirectory) override;
    QString download(const QString& remotePath, bool isDirectory, const QString& localPath, const QString& title,
        const ProgressHandler& progress, qint64 knownSize = 0) override;
    QString upload(const QString& localPath, const QString& remotePath, const QString& title, const ProgressHandler& progress,
        WriteMode mode) override;
    void cancel() noexcept override;
    void close() noexcept override;
    bool isAlive() noexcept override { return true; }

    struct Location {
        QString bucket;
        QString key;
        bool operator==(const Location&) const = default;
    };
    // /photos/2024/a b.jpg gives (photos, "2024/a b.jpg"); "/" gives two empty texts;
    // empty pieces are dropped only before the bucket.
    static Location split(const QString& path);
    static QString objectPath(const QString& bucket, const QString& key);
    // The Italian message for a reply whose status the operation did not accept.
    static QString errorMessage(const CurlResult& result);
    // The lower-case hex SHA-256 of a local file, read 1 MiB at a time.
    static QString sha256Hex(const QString& file);
    struct FileDigests {
        QString sha256Hex; // empty unless asked for
        QString md5Base64;
    };
    // One read of the file gives its MD5 (for Content-MD5) and, when asked, its SHA-256.
    static FileDigests digests(const QString& file, bool withSha256);
    static std::optional<QDateTime> parseHTTPDate(const QString& text);
    static std::optional<QDateTime> parseISODate(const QString& text);
    // The largest single PUT: 5 GiB.
    static constexpr qint64 maxUploadBytes = Q_INT64_C(5368709120);

    // The signed request (exposed for the signing tests).
    CurlRequest signedRequest(const QString& method, const QString& path, const S3Signer::Pairs& query,
        const QHash<QString, QString>& extraHeaders, const QString& payloadHash,
        const QDateTime& now = QDateTime::currentDateTimeUtc()) const;

private:
    QString base() const;
    QString hostHeader() const;
    CurlResult send(const CurlRequest& request, const ByteProgress& progress = {});
    // The request that makes `bucket` in the connection's region.
    CurlRequest bucketCreation(const QString& bucket) const;
    [[noreturn]] static void fail(const CurlResult& result);
    // HEAD of one object, and what its reply says of it.
    CurlResult objectHead(const QString& bucket, const QString& key);
    static RemoteAttributes objectAttributes(const CurlResult& head);
    // Pages through the keys under `prefix` (with "/" as delimiter when `delimited`),
    // handing each item to `take`. `folder` names the listing in messages.
    void pages(const QString& bucket, const QString& prefix, bool delimited, const QString& folder,
        const std::function<void(const S3ListingReader::Item&)>& take);
    QStringList allKeys(const QString& bucket, const QString& prefix);
    // Returns the copy's ETag, empty when the reply names none.
    QString copyObject(const QString& bucket, const QString& key, const QString& toBucket, const QString& toKey);
    // `deadline`: the longest the request may take (no look at the server follows a lost
    // answer then).
    void deleteObject(const QString& bucket, const QString& key, std::optional<std::chrono::milliseconds> deadline = {});
    // Deletes a key of our own (a temporary one); false when that failed. Never throws.
    bool deleteQuietly(const QString& bucket, const QString& key);
    // `listed`: the listing's size (0: none), the witness when the reply has no Content-Length.
    QString downloadFile(const QString& remotePath, const QString& localPath, const QString& title,
        const ProgressHandler& progress, qint64 listed);
    // `placedAt`: where the content went, set as soon as it stands there (also when notes
    // are thrown afterwards as RemoteLeftover).
    QString uploadFile(const QString& localPath, const QString& remotePath, const QString& title, const ProgressHandler& progress,
        WriteMode mode, QString* placedAt = nullptr);

    CurlSession m_session;
    RemoteConfig m_config;
};
