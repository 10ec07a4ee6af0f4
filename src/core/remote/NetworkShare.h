#pragma once

#include "core/remote/AuthMethod.h"
#include "core/remote/RemoteEndpoint.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

// One saved connection: an SMB or NFS share that the system mounts, or a server that one
// of the remote clients reaches. A plain value; it never holds a password, passphrase or
// secret key: those live in the Secret Service under the record's id.
struct NetworkShare {
    // Kinds, in the order every list of them is offered.
    enum class Proto { smb, nfs, sftp, ftp, webdav, s3 };
    // TLS mode of FTP ("explicit" is a C++ keyword, hence the suffix).
    enum class FTPSecurity { none, explicitTLS, implicitTLS };

    QUuid id = QUuid::createUuid();
    QString name;
    Proto proto = Proto::smb;
    QString host; // blanks at either end are ignored wherever it is used
    QString path; // share name, exported path, start folder or bucket
    QString user; // for S3 the access key
    qint64 port = 22; // server kinds only
    AuthMethod sftpAuth = AuthMethod::password;
    QString keyPath;
    FTPSecurity ftpSecurity = FTPSecurity::explicitTLS;
    bool secure = true;
    QString region = QStringLiteral("us-east-1");
    bool allowInvalidCertificate = false;
    // The public key of a certificate the user accepted, in libcurl's pin form
    // ("sha256//" + base64); empty when none. Stored only when set.
    QString pinnedKey;

    bool operator==(const NetworkShare& other) const = default;

    // The server a remote client connects to; none for SMB, NFS and incomplete records.
    std::optional<RemoteEndpoint> endpoint() const;
    // The remote URL of a server kind, or the smb:// or nfs:// URL handed to the mounter.
    std::optional<QUrl> url() const;
    // host/share for SMB, host:/export for the others, lower case: how mounted volumes
    // are matched to the record.
    QString mountKey() const;
    bool isValid() const;
    QString displayName() const;
    // An SMB record without a share name: the share is chosen when connecting.
    bool asksForShare() const;
    bool needsPassword() const;

    static const QList<Proto>& allProtos();
    static QString rawValue(Proto proto);
    static std::optional<Proto> protoFromRawValue(const QString& text);
    static QString title(Proto proto);
    static QString pathLabel(Proto proto);
    static bool isServer(Proto proto);

    static const QList<FTPSecurity>& allSecurities();
    static QString rawValue(FTPSecurity security);
    static std::optional<FTPSecurity> securityFromRawValue(const QString& text);
    static QString title(FTPSecurity security);

    // Blanks (spaces and tabs) off both ends.
    static QString trimmed(const QString& text);
    // Slashes and spaces off both ends.
    static QString pathTrimmed(const QString& text);

    // An id in its one textual form: the standard 36-character UUID text, either letter
    // case (no braces, no other spelling). Stored records and links read ids by it.
    static std::optional<QUuid> idFromText(const QString& text);

    QJsonObject toJson() const;
    // None when "id" is missing or malformed, a key has the wrong type or a raw value is
    // unknown. Absent or null keys keep their defaults; unknown keys are ignored.
    static std::optional<NetworkShare> fromJson(const QJsonValue& value);

    // The stored list: compact JSON text of an array of records.
    static QByteArray encodeList(const QList<NetworkShare>& shares);
    // Each record decoded on its own: `failures` counts the objects (or the whole value)
    // that could not be read, which are left out.
    static QList<NetworkShare> decodeList(const QJsonValue& stored, int* failures = nullptr);
};
