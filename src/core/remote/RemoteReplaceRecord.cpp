/*
 * Turns a replacement record into JSON and back. Paths pass through pathValue() and pathFrom(),
 * the two identities become nested objects, and the rest are plain values. Reading is strict with
 * the record and lenient with the identities: one unusable top-level value refuses the whole
 * record, while an identity attribute that is missing or no whole number counts as not told.
 * Writer and reader spell the keys separately, so a key must change in both.
 */
#include "core/remote/RemoteReplaceRecord.h"

#include "platform/FileOps.h"

namespace
{
QString pathValue(const QString& path)
{
    // JSON strings are Unicode and can't carry stray bytes, but base64 can: the bytes of "caf\xE9"
    // become "Y2Fm6Q==".
    return QString::fromLatin1(FileOps::pathBytes(path).toBase64());
}

std::optional<QString> pathFrom(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // An empty path is refused like broken base64, so a record needs a path in `old` even when
    // hadOriginal is false.
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    return FileOps::pathText(decoded.decoded);
}
} // namespace

QJsonObject RemoteReplaceRecord::Identity::toJson() const
{
    // The cast picks one QJsonValue constructor; a quint32 would fit several equally well and not
    // compile.
    return { { QStringLiteral("size"), size }, { QStringLiteral("modified"), modified },
        { QStringLiteral("permissions"), qint64(permissions) }, { QStringLiteral("uid"), uid }, { QStringLiteral("gid"), gid } };
}

RemoteReplaceRecord::Identity RemoteReplaceRecord::Identity::fromJson(const QJsonObject& object)
{
    Identity identity;
    identity.size = object.value(QStringLiteral("size")).toInteger(-1);
    identity.modified = object.value(QStringLiteral("modified")).toInteger(-1);
    identity.permissions = quint32(object.value(QStringLiteral("permissions")).toInteger(0));
    identity.uid = object.value(QStringLiteral("uid")).toInteger(-1);
    identity.gid = object.value(QStringLiteral("gid")).toInteger(-1);
    return identity;
}

QJsonObject RemoteReplaceRecord::toJson() const
{
    return { { QStringLiteral("server"), server }, { QStringLiteral("target"), pathValue(target) },
        { QStringLiteral("fresh"), pathValue(fresh) }, { QStringLiteral("old"), pathValue(old) },
        { QStringLiteral("hadOriginal"), hadOriginal }, { QStringLiteral("original"), original.toJson() },
        { QStringLiteral("written"), written.toJson() }, { QStringLiteral("made"), made } };
}

std::optional<RemoteReplaceRecord> RemoteReplaceRecord::fromJson(const QJsonObject& object)
{
    const auto target = pathFrom(object.value(QStringLiteral("target")));
    const auto fresh = pathFrom(object.value(QStringLiteral("fresh")));
    const auto old = pathFrom(object.value(QStringLiteral("old")));
    const QJsonValue server = object.value(QStringLiteral("server"));
    const QJsonValue original = object.value(QStringLiteral("original"));
    const QJsonValue written = object.value(QStringLiteral("written"));
    const QJsonValue made = object.value(QStringLiteral("made"));
    const QJsonValue hadOriginal = object.value(QStringLiteral("hadOriginal"));
    if (!target || !fresh || !old || !server.isString() || !original.isObject() || !written.isObject() || !made.isDouble()
        || !hadOriginal.isBool())
        return std::nullopt;
    RemoteReplaceRecord record;
    record.server = server.toString();
    record.target = *target;
    record.fresh = *fresh;
    record.old = *old;
    record.hadOriginal = hadOriginal.toBool();
    record.original = Identity::fromJson(original.toObject());
    record.written = Identity::fromJson(written.toObject());
    // A number with a fraction passes isDouble() but becomes 0 here, which left() sorts before
    // later times.
    record.made = made.toInteger();
    return record;
}
