#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

// AWS Signature Version 4 for the S3 client (algorithm AWS4-HMAC-SHA256), computed with
// Qt's SHA-256 and HMAC. Stateless: safe from any thread.
namespace S3Signer
{
using Pairs = QList<QPair<QString, QString>>;

// 2024-01-02 03:04:05 UTC gives "20240102T030405Z".
QString amzDate(const QDateTime& date);
QByteArray hmac(const QByteArray& key, const QString& message);
// UTF-8 bytes; ASCII letters, digits and "-_.~" stay, plus "/" when keepSlash; every
// other byte becomes %XX (upper-case hex).
QString encode(const QString& text, bool keepSlash);

// The canonical request: method, canonical URI, canonical query, canonical headers (each
// ending with a line feed), signed headers and the payload hash, joined by line feeds.
QString canonicalRequest(
    const QString& method, const QString& path, const Pairs& query, const Pairs& headers, const QString& payloadHash);
QString signedHeaders(const Pairs& headers);
QString stringToSign(const QString& canonicalRequest, const QDateTime& date, const QString& region, const QString& service);

// The value of the Authorization header.
QString authorization(const QString& method, const QString& path, const Pairs& query, const Pairs& headers,
    const QString& payloadHash, const QString& accessKey, const QString& secretKey, const QString& region, const QString& service,
    const QDateTime& date);
} // namespace S3Signer
