#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// A replacement of a file on a server that can't replace in one step, as it was planned
// before its first step: the old file `target` goes aside to `old`, the complete new
// content `fresh` takes the name, and `old` is removed. A connection that dies between
// two steps leaves the record to the next connection to the server, which finds out from
// the items' identities how far it got (RemoteReplaceJournal).
struct RemoteReplaceRecord {
    // A file as the server describes it: over SFTP and FTP there is no device and inode,
    // so the attributes it reports stand in for them. -1 (or 0 for permissions): not told.
    struct Identity {
        qint64 size = -1;
        qint64 modified = -1; // seconds since 1970
        quint32 permissions = 0; // file type included
        qint64 uid = -1;
        qint64 gid = -1;

        bool operator==(const Identity& other) const = default;
        QJsonObject toJson() const;
        static Identity fromJson(const QJsonObject& object);
    };

    QString server; // RemoteReplaceJournal::serverKey()
    // Server paths; a name that is not UTF-8 keeps its bytes (stored as such).
    QString target;
    QString fresh;
    QString old;
    // The file under `target` when the record was made; without one (`hadOriginal`
    // false) the only step is the new content taking the name.
    bool hadOriginal = true;
    Identity original;
    Identity written; // the complete new content under `fresh`
    qint64 made = 0; // seconds since 1970

    // Paths are stored as the base64 of their bytes.
    QJsonObject toJson() const;
    // None when a key is missing or has the wrong type.
    static std::optional<RemoteReplaceRecord> fromJson(const QJsonObject& object);
};
