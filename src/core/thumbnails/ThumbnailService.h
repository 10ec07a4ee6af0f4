#pragma once

#include <QCache>
#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <optional>

// The program-wide source of file thumbnails. Views ask for a file at a side length in
// points; the picture is made on worker threads and announced with `thumbnailReady`
// on the GUI thread, so a view repaints just the rows that show that file. Pictures
// made during a run are kept in memory under "path@size": a file shown again at the
// same size is drawn at once. The newest requests are served first (what is on screen
// now), and a request that `staleAfter` newer ones have overtaken before it started is
// dropped: its row has scrolled away, and it is asked for again if it comes back.
class ThumbnailService final : public QObject
{
    Q_OBJECT
public:
    static ThumbnailService& shared();

    explicit ThumbnailService(QObject* parent = nullptr);
    ~ThumbnailService() override;

    static constexpr int staleAfter = 1000;

    static QString key(const QString& path, int size);

    // The picture for `path` at `size` points when it is in memory; else a null image.
    QImage cached(const QString& path, int size) const;
    // Whether making this thumbnail was tried and failed (the caller keeps the icon).
    bool failed(const QString& path, int size) const;

    // The version of a file a thumbnail was asked for: its modification time and size,
    // as the caller's listing knows them. Empty when unknown.
    static QString version(const std::optional<QDateTime>& modified, const std::optional<qint64>& size);

    // Starts making the thumbnail unless it is in memory, already being made, or has
    // failed before for the same `version` of the file: a file that failed while it was
    // being written is tried again once it has changed. Local paths only. Returns true
    // when a request was started.
    bool request(const QString& path, int size, const QString& version = {});

    // The pixel scale thumbnails are made at: the primary screen's, 2 without a screen.
    static qreal scale();

    // Work still running (tests wait for it).
    int pendingCount() const { return m_pending.size(); }

signals:
    // Emitted on the GUI thread; `image` is null when no thumbnail could be made.
    void thumbnailReady(const QString& path, int size, const QImage& image);

private:
    void finish(const QString& path, int size, const QString& version, const QImage& image);
    void dropped(const QString& path, int size);

    QCache<QString, QImage> m_cache;
    QSet<QString> m_pending;
    // The version each failed thumbnail was made from.
    QHash<QString, QString> m_failed;
    // The number of the latest request, read by the workers to tell a stale one.
    std::shared_ptr<std::atomic<int>> m_latest = std::make_shared<std::atomic<int>>(0);
    QThreadPool m_pool;
};
