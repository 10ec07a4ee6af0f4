/*
 * Computes the value of a request's Authorization header by Signature Version 4. The request is
 * first normalised to canonical text, whose SHA-256 joins the time and the scope in a string to
 * sign; a key derived from the secret by chained HMACs then signs that string. authorization()
 * runs the whole chain, and the other functions are its stages. Nothing is kept between calls, so
 * method, path, query, headers, payload hash and date must describe the request exactly as it is
 * sent.
 */
#include "core/remote/S3Signer.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <algorithm>

namespace
{
struct Header {
    QString name;
    QString value;
};

bool isBlank(QChar c)
{
    // By Unicode category a tab is a control character, not a space separator, so the category
    // test alone would miss it.
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QChar(0x00A0) || c.category() == QChar::Separator_Space;
}

QString cleanValue(const QString& value)
{
    qsizetype start = 0;
    qsizetype end = value.size();
    while (start < end && isBlank(value.at(start)))
        ++start;
    while (end > start && isBlank(value.at(end - 1)))
        --end;
    QString out;
    out.reserve(end - start);
    bool lastSpace = false;
    for (qsizetype i = start; i < end; ++i) {
        const QChar c = value.at(i);
        // Only runs of U+0020 shrink to one; another blank inside the value stays and ends the
        // run. "  a  b " becomes "a b".
        if (c == QLatin1Char(' ')) {
            if (!lastSpace)
                out += c;
            lastSpace = true;
        } else {
            out += c;
            lastSpace = false;
        }
    }
    return out;
}

QList<Header> canonicalHeaders(const S3Signer::Pairs& headers)
{
    QList<Header> list;
    for (const auto& h : headers)
        list.append({ h.first.toLower(), cleanValue(h.second) });
    // The order is that of the lower-cased names: sorted as written, "X-Amz-Date" would come
    // before "host". Equal names keep the order given.
    std::stable_sort(list.begin(), list.end(), [](const Header& a, const Header& b) { return a.name < b.name; });
    return list;
}

QString hex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex());
}
} // namespace

QString S3Signer::amzDate(const QDateTime& date)
{
    // The conversion must come first, because the quoted Z is literal text and shifts nothing.
    return date.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

QByteArray S3Signer::hmac(const QByteArray& key, const QString& message)
{
    return QMessageAuthenticationCode::hash(message.toUtf8(), key, QCryptographicHash::Sha256);
}

QString S3Signer::encode(const QString& text, bool keepSlash)
{
    static const char digits[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QString out;
    out.reserve(utf8.size() * 3);
    for (char ch : utf8) {
        // Where char is signed, a byte above 0x7F is negative and the shift below would index
        // outside the digits. "é" is C3 A9 and gives "%C3%A9".
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.'
            || c == '~' || (keepSlash && c == '/')) {
            out += QLatin1Char(ch);
        } else {
            out += QLatin1Char('%');
            out += QLatin1Char(digits[c >> 4]);
            out += QLatin1Char(digits[c & 15]);
        }
    }
    return out;
}

QString S3Signer::signedHeaders(const Pairs& headers)
{
    QStringList names;
    for (const Header& h : canonicalHeaders(headers))
        names << h.name;
    return names.join(QLatin1Char(';'));
}

QString S3Signer::canonicalRequest(
    const QString& method, const QString& path, const Pairs& query, const Pairs& headers, const QString& payloadHash)
{
    Pairs encoded;
    // Encoding precedes sorting because the canonical order is that of the encoded text. Slashes
    // are escaped here: prefix=a/b becomes prefix=a%2Fb.
    for (const auto& q : query)
        encoded.append({ encode(q.first, false), encode(q.second, false) });
    std::stable_sort(encoded.begin(), encoded.end(),
        [](const auto& a, const auto& b) { return a.first != b.first ? a.first < b.first : a.second < b.second; });
    QStringList items;
    for (const auto& q : encoded)
        items << q.first + QLatin1Char('=') + q.second;
    QString canonicalHeadersText;
    for (const Header& h : canonicalHeaders(headers))
        canonicalHeadersText += h.name + QLatin1Char(':') + h.value + QLatin1Char('\n');
    // The path must arrive unencoded, or its "%" would become "%25". The header text already ends
    // with a line feed, so the join leaves an empty line before the signed names.
    return QStringList { method, encode(path, true), items.join(QLatin1Char('&')), canonicalHeadersText, signedHeaders(headers),
        payloadHash }
        .join(QLatin1Char('\n'));
}

QString S3Signer::stringToSign(
    const QString& canonicalRequest, const QDateTime& date, const QString& region, const QString& service)
{
    const QString amz = amzDate(date);
    // The first eight characters are the UTC day. authorization() writes the same scope into
    // Credential, and the two must agree.
    const QString scope = amz.left(8) + QLatin1Char('/') + region + QLatin1Char('/') + service + QStringLiteral("/aws4_request");
    return QStringList { QStringLiteral("AWS4-HMAC-SHA256"), amz, scope,
        hex(QCryptographicHash::hash(canonicalRequest.toUtf8(), QCryptographicHash::Sha256)) }
        .join(QLatin1Char('\n'));
}

QString S3Signer::authorization(const QString& method, const QString& path, const Pairs& query, const Pairs& headers,
    const QString& payloadHash, const QString& accessKey, const QString& secretKey, const QString& region, const QString& service,
    const QDateTime& date)
{
    const QString amz = amzDate(date);
    const QString dateStamp = amz.left(8);
    const QString scope = dateStamp + QLatin1Char('/') + region + QLatin1Char('/') + service + QStringLiteral("/aws4_request");
    const QString toSign = stringToSign(canonicalRequest(method, path, query, headers, payloadHash), date, region, service);
    // Each raw digest keys the next HMAC, so the order day, region, service, terminator matters;
    // only the final signature becomes hex.
    const QByteArray kDate = hmac(QByteArray("AWS4") + secretKey.toUtf8(), dateStamp);
    const QByteArray kRegion = hmac(kDate, region);
    const QByteArray kService = hmac(kRegion, service);
    const QByteArray kSigning = hmac(kService, QStringLiteral("aws4_request"));
    const QString signature = hex(hmac(kSigning, toSign));
    return QStringLiteral("AWS4-HMAC-SHA256 Credential=") + accessKey + QLatin1Char('/') + scope
        + QStringLiteral(", SignedHeaders=") + signedHeaders(headers) + QStringLiteral(", Signature=") + signature;
}
