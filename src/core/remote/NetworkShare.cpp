/*
 * Implements the saved connection record: its rules of completeness, the addresses derived from it
 * and its JSON form. isValid() decides per kind which fields are required, endpoint() builds on it
 * for the server kinds, and url() uses endpoint() where there is one or else composes an address
 * for the mounter. Enum values are stored as text through rawValue() and read back by searching
 * the lists of cases. Decoding is strict within a record but tolerant across a list, so one bad
 * record does not take the others with it.
 */
#include "core/remote/NetworkShare.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QRegularExpression>

#include <cmath>

namespace
{
// NetworkShare is a plain struct without a tr() of its own; the context given here is the one
// translations are looked up under. Without a translation the Italian source text is shown.
QString tr(const char* text)
{
    return QCoreApplication::translate("NetworkShare", text);
}

// `chars` is a set, not a sequence: with "/ " the text "/ /pub /" becomes "pub". Text made only of
// such characters becomes empty.
QString trimChars(const QString& text, const QString& chars)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && chars.contains(text.at(begin)))
        ++begin;
    while (end > begin && chars.contains(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// Tested on the 64-bit value, so a huge stored number is refused before endpoint() narrows it to
// int.
bool validPort(qint64 port)
{
    return port >= 1 && port <= 65535;
}

// Reads an optional string key; false when present with another type.
bool readString(const QJsonObject& o, const char* key, QString& out)
{
    // A missing key reads as undefined. Returning true without touching `out` is what keeps the
    // default the record was created with.
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return true;
    if (!v.isString())
        return false;
    out = v.toString();
    return true;
}

bool readBool(const QJsonObject& o, const char* key, bool& out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return true;
    if (!v.isBool())
        return false;
    out = v.toBool();
    return true;
}

// An integer stored as a JSON number; 22.5 or 1e30 are not integers of the record.
bool readInteger(const QJsonObject& o, const char* key, qint64& out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return true;
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    // Doubles hold every integer exactly up to 2^53, about 9.007e15; staying below that makes the
    // conversion to qint64 exact and within range.
    if (std::trunc(d) != d || std::abs(d) > 9.0e15)
        return false;
    out = qint64(d);
    return true;
}

// For values stored as text. `parse` returns an optional, and text it does not know fails the
// record instead of falling back to the default, so a kind is never silently swapped for another.
template <typename T, typename Parse> bool readRaw(const QJsonObject& o, const char* key, T& out, Parse parse)
{
    QString text;
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return true;
    if (!v.isString())
        return false;
    const std::optional<T> parsed = parse(v.toString());
    if (!parsed)
        return false;
    out = *parsed;
    return true;
}
// The case whose raw value is exactly `text`.
template <typename T> std::optional<T> caseNamed(const QList<T>& cases, const QString& text)
{
    // The type of `c` picks the rawValue() overload. The comparison is case-sensitive: "SMB" is
    // not "smb".
    for (T c : cases) {
        if (NetworkShare::rawValue(c) == text)
            return c;
    }
    return std::nullopt;
}
} // namespace

QString NetworkShare::trimmed(const QString& text)
{
    return trimChars(text, QStringLiteral(" \t"));
}

QString NetworkShare::pathTrimmed(const QString& text)
{
    return trimChars(text, QStringLiteral("/ "));
}

const QList<NetworkShare::Proto>& NetworkShare::allProtos()
{
    // Also the list that decoding searches: a kind added to the enum but not here would be written
    // by toJson() and then refused by fromJson().
    static const QList<Proto> all { Proto::smb, Proto::nfs, Proto::sftp, Proto::ftp, Proto::webdav, Proto::s3 };
    return all;
}

QString NetworkShare::rawValue(Proto proto)
{
    switch (proto) {
    case Proto::smb:
        return QStringLiteral("smb");
    case Proto::nfs:
        return QStringLiteral("nfs");
    case Proto::sftp:
        return QStringLiteral("sftp");
    case Proto::ftp:
        return QStringLiteral("ftp");
    case Proto::webdav:
        return QStringLiteral("webdav");
    case Proto::s3:
        return QStringLiteral("s3");
    }
    // Reached only by a value outside the enum, since the switch covers each case and has no
    // default.
    return QStringLiteral("smb");
}

std::optional<NetworkShare::Proto> NetworkShare::protoFromRawValue(const QString& text)
{
    // The inverse of rawValue(), taken from it rather than from a second table, so the two cannot
    // drift apart.
    return caseNamed(allProtos(), text);
}

QString NetworkShare::title(Proto proto)
{
    switch (proto) {
    case Proto::smb:
        return tr("SMB (Windows, NAS, Mac)");
    case Proto::nfs:
        return tr("NFS (Linux, NAS)");
    case Proto::sftp:
        return tr("SFTP (server SSH)");
    case Proto::ftp:
        return tr("FTP / FTPS");
    case Proto::webdav:
        return tr("WebDAV");
    case Proto::s3:
        return tr("Amazon S3 e compatibili");
    }
    return {};
}

QString NetworkShare::pathLabel(Proto proto)
{
    switch (proto) {
    case Proto::smb:
        return tr("Condivisione");
    case Proto::nfs:
        return tr("Percorso esportato");
    case Proto::sftp:
    case Proto::ftp:
    case Proto::webdav:
        return tr("Cartella iniziale");
    case Proto::s3:
        return tr("Bucket iniziale");
    }
    return {};
}

bool NetworkShare::isServer(Proto proto)
{
    // Defined by exclusion: a kind added later counts as a server unless it is named here.
    return proto != Proto::smb && proto != Proto::nfs;
}

const QList<NetworkShare::FTPSecurity>& NetworkShare::allSecurities()
{
    static const QList<FTPSecurity> all { FTPSecurity::none, FTPSecurity::explicitTLS, FTPSecurity::implicitTLS };
    return all;
}

QString NetworkShare::rawValue(FTPSecurity security)
{
    switch (security) {
    case FTPSecurity::none:
        return QStringLiteral("none");
    case FTPSecurity::explicitTLS:
        return QStringLiteral("explicit");
    case FTPSecurity::implicitTLS:
        return QStringLiteral("implicit");
    }
    return QStringLiteral("explicit");
}

std::optional<NetworkShare::FTPSecurity> NetworkShare::securityFromRawValue(const QString& text)
{
    return caseNamed(allSecurities(), text);
}

QString NetworkShare::title(FTPSecurity security)
{
    switch (security) {
    case FTPSecurity::none:
        return tr("Nessuna (FTP)");
    case FTPSecurity::explicitTLS:
        return tr("TLS esplicito (FTPES)");
    case FTPSecurity::implicitTLS:
        return tr("TLS implicito (FTPS)");
    }
    return {};
}

std::optional<QUuid> NetworkShare::idFromText(const QString& text)
{
    static const QRegularExpression form(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    // QUuid::fromString() also reads the form in braces, so the pattern has to come first.
    if (!form.match(text).hasMatch())
        return std::nullopt;
    return QUuid::fromString(text);
}

bool NetworkShare::isValid() const
{
    if (trimmed(host).isEmpty())
        return false;
    switch (proto) {
    case Proto::smb:
        return true;
    case Proto::nfs:
        // The path is judged after trimming, so "/" alone counts as missing.
        return !pathTrimmed(path).isEmpty();
    case Proto::ftp:
    case Proto::webdav:
        // No user is required, because endpoint() fills in "anonymous" for these two kinds.
        return validPort(port);
    case Proto::sftp:
    case Proto::s3:
        return !trimmed(user).isEmpty() && validPort(port);
    }
    return false;
}

std::optional<RemoteEndpoint> NetworkShare::endpoint() const
{
    // isValid() has checked host and port by now, so the fields can be copied below without
    // further tests and the port fits an int.
    if (!isServer(proto) || !isValid())
        return std::nullopt;
    RemoteEndpoint e;
    switch (proto) {
    case Proto::sftp:
        e.scheme = QStringLiteral("sftp");
        break;
    case Proto::ftp:
        // "ftpes" starts in plain FTP and switches to TLS, "ftps" speaks TLS from the first byte.
        e.scheme = ftpSecurity == FTPSecurity::none   ? QStringLiteral("ftp")
            : ftpSecurity == FTPSecurity::explicitTLS ? QStringLiteral("ftpes")
                                                      : QStringLiteral("ftps");
        break;
    case Proto::webdav:
        e.scheme = secure ? QStringLiteral("davs") : QStringLiteral("dav");
        break;
    case Proto::s3:
        e.scheme = QStringLiteral("s3");
        break;
    // Already turned away by isServer(); named here so that the switch covers each kind.
    case Proto::smb:
    case Proto::nfs:
        return std::nullopt;
    }
    e.user = trimmed(user);
    if (e.user.isEmpty() && (proto == Proto::ftp || proto == Proto::webdav))
        e.user = QStringLiteral("anonymous");
    e.host = trimmed(host);
    e.port = int(port);
    return e;
}

bool NetworkShare::needsPassword() const
{
    switch (proto) {
    case Proto::smb:
    case Proto::nfs:
        return false;
    case Proto::sftp:
        // With an agent the keys stay in the agent, so there is nothing to ask for.
        return sftpAuth != AuthMethod::agent;
    case Proto::s3:
        return true;
    case Proto::ftp:
    case Proto::webdav:
        // An empty user becomes "anonymous" in endpoint(), so both spellings of a guest login go
        // without a password.
        return !trimmed(user).isEmpty() && user != QLatin1String("anonymous");
    }
    return false;
}

std::optional<QUrl> NetworkShare::url() const
{
    // Slashes are taken off and exactly one is put back in front: "srv/data/" and "/srv/data" both
    // give "/srv/data".
    const QString inner = pathTrimmed(path);
    if (const auto e = endpoint())
        return e->url(inner.isEmpty() ? QStringLiteral("/") : QLatin1Char('/') + inner);
    QUrl u;
    u.setScheme(rawValue(proto));
    // A share served on another port is written host:port, as GVfs writes it.
    static const QRegularExpression hostPort(QStringLiteral("^([^:\\[\\]]+):([0-9]{1,5})$"));
    // "nas:4450" splits into host "nas" and port 4450. Colons and brackets are excluded from the
    // host part, so an IPv6 address such as "fe80::1" is not cut at its last colon.
    const QRegularExpressionMatch m = hostPort.match(trimmed(host));
    u.setHost(m.hasMatch() ? m.captured(1) : trimmed(host), QUrl::DecodedMode);
    // Five digits can exceed the range: "nas:70000" still gives host "nas", but no port is set.
    if (m.hasMatch() && validPort(m.captured(2).toInt()))
        u.setPort(m.captured(2).toInt());
    if (proto == Proto::smb && !user.isEmpty())
        u.setUserName(user, QUrl::DecodedMode);
    // DecodedMode takes the text literally: a "%" in a folder name is encoded as "%25" and not
    // read as the start of an escape.
    if (!inner.isEmpty())
        u.setPath(QLatin1Char('/') + inner, QUrl::DecodedMode);
    if (!u.isValid() || u.host().isEmpty())
        return std::nullopt;
    return u;
}

QString NetworkShare::mountKey() const
{
    // SMB host "NAS" with path "Public/" gives "nas/public"; NFS path "/srv/Data" on the same host
    // gives "nas:/srv/data". Whatever is compared with the key must be trimmed and lower-cased in
    // the same way.
    return trimmed(host).toLower() + (proto == Proto::smb ? QStringLiteral("/") : QStringLiteral(":/"))
        + pathTrimmed(path).toLower();
}

QString NetworkShare::displayName() const
{
    if (!name.isEmpty())
        return name;
    if (!path.isEmpty())
        return host + QLatin1Char('/') + path;
    return host;
}

bool NetworkShare::asksForShare() const
{
    // A path of slashes and spaces counts as no share, just as url() then leaves the path out.
    return proto == Proto::smb && pathTrimmed(path).isEmpty();
}

QJsonObject NetworkShare::toJson() const
{
    QJsonObject o;
    // Written without braces, the form idFromText() requires when the record is read back.
    o.insert(QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper());
    o.insert(QStringLiteral("name"), name);
    o.insert(QStringLiteral("proto"), rawValue(proto));
    o.insert(QStringLiteral("host"), host);
    o.insert(QStringLiteral("path"), path);
    o.insert(QStringLiteral("user"), user);
    o.insert(QStringLiteral("port"), port);
    o.insert(QStringLiteral("sftpAuth"), AuthMethods::rawValue(sftpAuth));
    o.insert(QStringLiteral("keyPath"), keyPath);
    o.insert(QStringLiteral("ftpSecurity"), rawValue(ftpSecurity));
    o.insert(QStringLiteral("secure"), secure);
    o.insert(QStringLiteral("region"), region);
    o.insert(QStringLiteral("allowInvalidCertificate"), allowInvalidCertificate);
    // Leaving the key out loses nothing: fromJson() then keeps the empty default.
    if (!pinnedKey.isEmpty())
        o.insert(QStringLiteral("pinnedKey"), pinnedKey);
    return o;
}

std::optional<NetworkShare> NetworkShare::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    // Unlike the other keys the id is mandatory. The new record below starts with a random one,
    // and keeping that would cut the connection off from the secrets stored under its real id.
    const QJsonValue id = o.value(QLatin1String("id"));
    if (!id.isString())
        return std::nullopt;
    NetworkShare s;
    const auto uuid = idFromText(id.toString());
    if (!uuid)
        return std::nullopt;
    s.id = *uuid;
    // Stops at the first key that fails; the half-filled record is then discarded. Completeness is
    // not tested, so a record that isValid() refuses still loads.
    const bool ok = readString(o, "name", s.name) && readRaw(o, "proto", s.proto, protoFromRawValue)
        && readString(o, "host", s.host) && readString(o, "path", s.path) && readString(o, "user", s.user)
        && readInteger(o, "port", s.port) && readRaw(o, "sftpAuth", s.sftpAuth, AuthMethods::fromRawValue)
        && readString(o, "keyPath", s.keyPath) && readRaw(o, "ftpSecurity", s.ftpSecurity, securityFromRawValue)
        && readBool(o, "secure", s.secure) && readString(o, "region", s.region)
        && readBool(o, "allowInvalidCertificate", s.allowInvalidCertificate) && readString(o, "pinnedKey", s.pinnedKey);
    if (!ok)
        return std::nullopt;
    return s;
}

QByteArray NetworkShare::encodeList(const QList<NetworkShare>& shares)
{
    QJsonArray array;
    for (const NetworkShare& s : shares)
        array.append(s.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QList<NetworkShare> NetworkShare::decodeList(const QJsonValue& stored, int* failures)
{
    int failed = 0;
    QList<NetworkShare> list;
    QJsonArray array;
    // Text is what encodeList() writes; an array already parsed is accepted as well.
    if (stored.isString()) {
        QJsonParseError error {};
        const QJsonDocument doc = QJsonDocument::fromJson(stored.toString().toUtf8(), &error);
        // Unreadable text counts as one failure whatever it held, and array() is then empty, so
        // the loop below adds nothing.
        if (error.error != QJsonParseError::NoError || !doc.isArray())
            failed = 1;
        array = doc.array();
    } else if (stored.isArray()) {
        // Nothing stored, undefined or null, matches none of the branches and gives an empty list
        // with no failure.
        array = stored.toArray();
    } else if (!stored.isUndefined() && !stored.isNull()) {
        failed = 1;
    }
    // Order is kept and bad records are skipped: of three records whose second has an unknown
    // "proto", the first and third are returned and the count is 1.
    for (const QJsonValue& v : std::as_const(array)) {
        if (const auto share = fromJson(v))
            list.append(*share);
        else
            ++failed;
    }
    // Overwritten, not added to, so 0 here means that everything was read.
    if (failures)
        *failures = failed;
    return list;
}
