/*
 * Turns a fetched feed document into an UpdateOffer, or throws AppError with a message to show.
 * The data passes through fixed stages in verify: the outer JSON is parsed, both base64 fields are
 * decoded, the Ed25519 signature is checked over the decoded bytes, and only then are those same
 * bytes parsed as the offer. The version helpers hold no state and tell whether a version is
 * usable and which of two is newer.
 */
#include "UpdateFeed.h"

#include "core/base/AppError.h"
#include "platform/AppInfo.h"
#include "platform/LazyLibrary.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <openssl/evp.h>

#include <memory>

namespace
{
QString tr(const char* text)
{
    return QCoreApplication::translate("UpdateFeed", text);
}

constexpr int kKeyBytes = 32;
constexpr int kSignatureBytes = 64;

// None for a missing field, a non-string or any invalid base64 character. An empty string still
// gives a value, an empty array, so callers must check lengths themselves.
std::optional<QByteArray> strictBase64(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

// Needs OpenSSL to be present, so verify asks cryptoProblem() first. A key that cannot be built, a
// failed setup and a mismatch all give false.
bool signatureMatches(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey)
{
    using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
    using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
    Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.constData()),
                size_t(publicKey.size())),
        &EVP_PKEY_free);
    if (!key)
        return false;
    Context context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Ed25519 signs the whole message at once: no digest, no streaming.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
               size_t(signature.size()), reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size()))
        == 1;
}
} // namespace

namespace UpdateFeed
{

std::optional<QByteArray> decodePublicKey(const QString& base64)
{
    // Blanks around the key are trimmed first, since strict decoding would refuse them.
    const auto decoded = QByteArray::fromBase64Encoding(base64.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != kKeyBytes)
        return std::nullopt;
    return *decoded;
}

std::optional<QList<int>> parseVersion(const QString& version)
{
    const QStringList parts = version.split(QLatin1Char('.'));
    // split gives at least one part, so an empty version reaches the loop as one empty part and is
    // refused there.
    if (parts.size() > 4)
        return std::nullopt;
    QList<int> out;
    for (const QString& part : parts) {
        // Digits only: no signs, blanks or suffixes a number parser would let through.
        if (part.isEmpty() || part.size() > 6)
            return std::nullopt;
        for (QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        }
        // Six digits at most keep a part within 999999, so toInt cannot overflow. Leading zeros
        // pass: "01" becomes 1.
        out.append(part.toInt());
    }
    return out;
}

int compareVersions(const QList<int>& a, const QList<int>& b)
{
    // Parts compare as numbers, first difference wins: for 1.10 against 1.9 the second parts are
    // 10 and 9, so the result is 1.
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        const int x = a.value(i, 0);
        const int y = b.value(i, 0);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

UpdateOffer verify(const QByteArray& document, const QByteArray& publicKey)
{
    QJsonParseError error {};
    const QJsonDocument outer = QJsonDocument::fromJson(document, &error);
    if (error.error != QJsonParseError::NoError || !outer.isObject())
        throw AppError(tr("Il server degli aggiornamenti ha risposto con un documento non valido."));
    const auto payload = strictBase64(outer.object().value(QStringLiteral("feed")));
    const auto signature = strictBase64(outer.object().value(QStringLiteral("signature")));
    if (!payload || !signature)
        throw AppError(tr("Il server degli aggiornamenti ha risposto con un documento non valido."));
    if (publicKey.size() != kKeyBytes)
        throw AppError(tr("La chiave pubblica per gli aggiornamenti non è una chiave Ed25519 valida."));
    // Without OpenSSL no signature can be checked, and the update is refused as unverified.
    if (const QString problem = LazyLibraries::cryptoProblem(); !problem.isEmpty())
        throw AppError(problem);
    // The signature covers the decoded payload, so those exact bytes are checked; re-serialized
    // JSON could differ and fail.
    if (signature->size() != kSignatureBytes || !signatureMatches(*payload, *signature, publicKey))
        throw AppError(tr("La firma dell'aggiornamento non è valida: l'aggiornamento è stato rifiutato."));

    const QJsonDocument inner = QJsonDocument::fromJson(*payload, &error);
    if (error.error != QJsonParseError::NoError || !inner.isObject())
        throw AppError(tr("L'elenco degli aggiornamenti non è leggibile."));
    const QJsonObject offer = inner.object();
    // A missing or non-string product reads as an empty string and is refused too. This stops a
    // validly signed feed of another program that shares the key.
    if (offer.value(QStringLiteral("product")).toString() != QLatin1String(AppInfo::id))
        throw AppError(tr("L'elenco degli aggiornamenti è di un altro programma."));
    UpdateOffer out;
    out.version = offer.value(QStringLiteral("version")).toString();
    if (!parseVersion(out.version))
        throw AppError(tr("L'elenco degli aggiornamenti non indica una versione valida."));
    out.releasePage = QUrl(offer.value(QStringLiteral("releasePage")).toString(), QUrl::StrictMode);
    // The page is opened in the browser: only a web address, never a file or a program.
    if (!out.releasePage.isValid() || out.releasePage.scheme() != QLatin1String("https") || out.releasePage.host().isEmpty())
        throw AppError(tr("L'elenco degli aggiornamenti non indica una pagina valida."));
    // Notes are optional: when absent they stay empty and the offer still stands.
    out.notes = offer.value(QStringLiteral("notes")).toString();
    return out;
}

} // namespace UpdateFeed
