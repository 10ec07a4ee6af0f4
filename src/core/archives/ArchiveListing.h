#pragma once

#include "ArchiveEntries.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

// What an archive holds (ArchiveEntries), read by `bsdtar -tv` before anything is written.
// An extraction lists its entries itself as it goes; this listing is for when it must
// know the whole archive first: the paths of its special entries, to leave them out.
class ArchiveListing final
{
public:
    using Special = ArchiveEntries::Special;

    // Lists `archivePath` to its end, blocking; it stops when `isCancelled` says so, and
    // once the declared sizes pass `boundBytes`. The tool is never asked for a password.
    ArchiveListing(const QString& archivePath, qint64 boundBytes, const std::function<bool()>& isCancelled);
    ArchiveListing(const ArchiveListing&) = delete;
    ArchiveListing& operator=(const ArchiveListing&) = delete;

    bool succeeded() const { return m_succeeded; }
    bool crashed() const { return m_crashed; } // the tool ended by a signal
    QString errorText() const { return m_errorText; }
    bool overBound() const { return m_entries.overBound(); }
    // The listing failed, and the tool said that what it could not read is encrypted.
    bool saysEncrypted() const { return m_encrypted; }
    QList<Special> specials() const { return m_entries.specials(); }

    // bsdtar's exclusion patterns (-X), one a line, each matching exactly one of the paths
    // and nothing else, whatever bytes the path holds.
    static QByteArray exclusionPatterns(const QList<Special>& specials);
    // "«a», «b», «c»": the paths for a message, every one of them.
    static QString describe(const QList<Special>& specials);

private:
    ArchiveEntries m_entries;
    bool m_encrypted = false;
    bool m_succeeded = false;
    bool m_crashed = false;
    QString m_errorText;
};
