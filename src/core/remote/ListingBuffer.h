#pragma once

#include "core/remote/RemoteEntry.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

// The entries of one folder listing while the server sends it, kept compactly: the names'
// bytes in one buffer (a name that is not UTF-8 keeps its own, as FileOps::pathText()
// holds them), the other fields packed in 32 bytes, about a third of what the
// finished entries take. Every name the server sends counts against
// RemoteLimits::maxListingEntries (dropped ones too) and the names' bytes against
// maxNameBytes, so a listing without end stops soon, in bounded memory, with the error
// that names the limit it reached (RemoteLimits::tooManyEntries or namesTooLong).
class ListingBuffer final
{
public:
    // All names of one listing together: far beyond a real folder, well within memory.
    static constexpr qsizetype maxNameBytes = 128 * 1024 * 1024;

    // `folder` names the listed folder in messages.
    explicit ListingBuffer(QString folder);

    // One more name the server sent, kept or not; throws RemoteError past the limit.
    void count();
    // Keeps an entry (call count() for it first). The name must be acceptable.
    void add(QByteArrayView name, bool isDirectory, bool isSymlink, quint64 size, const std::optional<QDateTime>& modified,
        quint32 permissions);
    void add(const QString& name, bool isDirectory, bool isSymlink, quint64 size, const std::optional<QDateTime>& modified,
        quint32 permissions);

    qsizetype size() const { return qsizetype(m_entries.size()); }
    // The entries, `sorted`: folders first, then by name in the file manager's order (equal
    // ones in the order they came), else in the order they came; the buffer is empty
    // afterwards.
    QList<RemoteEntry> take(bool sorted = true);

private:
    struct Packed {
        quint64 size = 0;
        qint64 modifiedMs = 0;
        quint32 nameOffset = 0;
        quint32 nameLength = 0;
        quint32 permissions = 0;
        quint8 flags = 0; // folder, link, has a date
    };
    QString m_folder;
    qsizetype m_counted = 0;
    QByteArray m_names;
    std::vector<Packed> m_entries;
};
