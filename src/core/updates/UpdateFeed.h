#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// What a verified update feed offers: a version with the page that describes it. Nothing
// in it is ever downloaded or run by the program; the user reads the page.
struct UpdateOffer {
    QString version;
    QUrl releasePage; // https only
    QString notes; // plain text, possibly empty
};

// The update feed: one JSON object {"feed": base64 of the offer's JSON bytes,
// "signature": base64 of the Ed25519 signature of exactly those bytes}. The offer is
// {"product": "org.brivel.Brivel", "version": "1.2.3", "releasePage": "https://…",
// "notes": "…"}. The signature is checked before a byte of the offer is read.
namespace UpdateFeed
{
// The offer of a feed document signed with `publicKey` (the 32 raw bytes of an Ed25519
// key). Throws AppError with an Italian sentence when the document is malformed, the key
// is no Ed25519 key, the signature does not match, the offer is for another product,
// its version is not a dotted number, or its page is not an https address.
UpdateOffer verify(const QByteArray& document, const QByteArray& publicKey);

// "1.10.2" → {1, 10, 2}; none for anything but dot-separated decimal numbers.
std::optional<QList<int>> parseVersion(const QString& version);
// <0, 0, >0 as a is older than, equal to or newer than b; missing parts count as 0
// ("1.2" equals "1.2.0"). Both must parse.
int compareVersions(const QList<int>& a, const QList<int>& b);

// The Ed25519 key kept in the setting "updatePublicKey" (base64 of its 32 raw bytes): none
// when it is not such a key.
std::optional<QByteArray> decodePublicKey(const QString& base64);
} // namespace UpdateFeed
