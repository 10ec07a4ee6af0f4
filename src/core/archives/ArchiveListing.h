#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

// What an archive holds, read by `bsdtar -tv` on a thread of its own while the extraction
// runs: the sum of the sizes that its files declare (the holes of sparse files included,
// which the extraction never writes) and its special entries (device nodes, FIFOs,
// sockets, and hard links to them), which are never extracted. The listing reads the
// archive's headers only, so it ends before the extraction does.
class ArchiveListing final
{
public:
    struct Special {
        QByteArray path; // as the archive stores it, in its own bytes
        char type; // 'b' block device, 'c' character device, 'p' FIFO, 's' socket, 'h' hard link to one
    };

    // Starts listing `archivePath`; it stops when `isCancelled` says so, and once the
    // declared sizes pass `boundBytes`.
    ArchiveListing(const QString& archivePath, qint64 boundBytes, std::function<bool()> isCancelled);
    ~ArchiveListing(); // stops the listing and waits for its thread
    ArchiveListing(const ArchiveListing&) = delete;
    ArchiveListing& operator=(const ArchiveListing&) = delete;

    // Known while it runs, from any thread.
    bool sawSpecial() const { return m_sawSpecial.load(); }
    bool overBound() const { return m_overBound.load(); }
    bool askedForPassphrase() const { return m_passphrase.load(); }

    void stop() { m_stop.store(true); }
    // Waits for the end; afterwards the results below hold.
    void wait();
    bool succeeded() const { return m_succeeded; }
    QString errorText() const { return m_errorText; }
    qint64 declaredBytes() const { return m_declared; }
    QList<Special> specials() const;

    // bsdtar's exclusion patterns (-X), one a line, each matching exactly one of the paths
    // and nothing else, whatever bytes the path holds.
    static QByteArray exclusionPatterns(const QList<Special>& specials);
    // "«a», «b» e altri 3": the paths for a message, at most `shown` of them.
    static QString describe(const QList<Special>& specials, int shown = 10);

private:
    void take(const QByteArray& line);

    std::thread m_thread;
    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_sawSpecial { false };
    std::atomic<bool> m_overBound { false };
    std::atomic<bool> m_passphrase { false };
    qint64 m_bound = 0;
    // Written by the listing's thread only until wait() has joined it.
    QByteArray m_pending; // the start of a line not yet ended
    QByteArray m_errorTail;
    qint64 m_declared = 0;
    bool m_succeeded = false;
    QString m_errorText;
    mutable std::mutex m_lock; // guards the two below
    QList<Special> m_specials;
    QSet<QByteArray> m_shownSpecials; // their paths as the listing prints them
};
