#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>

#include <atomic>
#include <mutex>
#include <optional>

// What an archive's entries add up to, read from bsdtar's long listing one line at a time:
// the lines of `bsdtar -tv --numeric-owner`, or those an extraction with `-vv
// --numeric-owner` prints as it goes, without their "x ". It keeps the sum of the sizes
// that the files declare (the holes of sparse files included, which an extraction never
// writes) and the special entries (device nodes, FIFOs, sockets, and hard links to them),
// which are never extracted.
class ArchiveEntries final
{
public:
    struct Special {
        QByteArray path; // as the archive stores it, in its own bytes
        char type; // 'b' block device, 'c' character device, 'p' FIFO, 's' socket, 'h' hard link to one
    };

    // `boundBytes`: the declared sizes above which overBound() holds.
    explicit ArchiveEntries(qint64 boundBytes);

    // One line, fed by one thread at a time.
    void take(const QByteArray& line);

    // Known as the lines come, from any thread.
    bool sawSpecial() const { return m_sawSpecial.load(); }
    bool overBound() const { return m_overBound.load(); }

    // The special entries of a listing. An extraction's line may carry, after the path,
    // what the entry met (": " and an error): there the paths are not to be trusted.
    QList<Special> specials() const;

    // Where the path starts in a line of the long listing: after the mode (its first
    // letter the type), links, owner, group, size ("major,minor" for a device) and the
    // date in three parts, and one blank. Nothing when the line has no such columns.
    static std::optional<qsizetype> pathStart(const QByteArray& line);

private:
    const qint64 m_bound;
    qint64 m_declared = 0; // written by the feeding thread only
    std::atomic<bool> m_sawSpecial { false };
    std::atomic<bool> m_overBound { false };
    mutable std::mutex m_lock; // guards the two below
    QList<Special> m_specials;
    QSet<QByteArray> m_shownSpecials; // their paths as the listing prints them
};
