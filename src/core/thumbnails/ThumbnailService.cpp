/*
 * Turns a request into a numbered pool task and files its outcome under the same path-and-size
 * key. request() marks the key pending and queues the work; the worker makes the picture and posts
 * finish(), or dropped() when it is stale, back to the service's own thread. The cache, pending
 * set and failure table have no lock, so they must be touched on that thread only; workers use
 * captured copies and the shared atomic counter.
 */
#include "ThumbnailService.h"

#include "ThumbnailMaker.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include <cmath>

ThumbnailService& ThumbnailService::shared()
{
    static ThumbnailService* instance = new ThumbnailService(QCoreApplication::instance());
    return *instance;
}

ThumbnailService::ThumbnailService(QObject* parent)
    : QObject(parent)
    // Cost is in KiB: at most 256 MiB of pictures stay in memory; the least recently
    // used go first (Linux has no memory-pressure eviction to rely on).
    , m_cache(256 * 1024)
{
    // Half the cores, kept within 1 to 4: a single core gives 0, raised to 1, and 16 cores give 8,
    // cut to 4.
    m_pool.setMaxThreadCount(qBound(1, QThread::idealThreadCount() / 2, 4));
}

ThumbnailService::~ThumbnailService()
{
    // Queued tasks are discarded first, so the wait covers only those already running.
    m_pool.clear();
    m_pool.waitForDone();
}

QString ThumbnailService::key(const QString& path, int size)
{
    return path + QLatin1Char('@') + QString::number(size);
}

qreal ThumbnailService::scale()
{
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (QScreen* screen = app->primaryScreen())
            return screen->devicePixelRatio();
    return 2.0;
}

QImage ThumbnailService::cached(const QString& path, int size) const
{
    if (const QImage* image = m_cache.object(key(path, size)))
        return *image;
    return {};
}

bool ThumbnailService::failed(const QString& path, int size) const
{
    return m_failed.contains(key(path, size));
}

QString ThumbnailService::version(const std::optional<QDateTime>& modified, const std::optional<qint64>& size)
{
    if (!modified && !size)
        return {};
    // An unknown half becomes -1: a size of 10 with no time gives "-1:10".
    return QString::number(modified ? modified->toMSecsSinceEpoch() : -1) + QLatin1Char(':') + QString::number(size.value_or(-1));
}

bool ThumbnailService::request(const QString& path, int size, const QString& version)
{
    if (path.isEmpty() || size <= 0)
        return false;
    const QString k = key(path, size);
    if (m_cache.contains(k) || m_pending.contains(k))
        return false;
    if (const auto failure = m_failed.constFind(k); failure != m_failed.constEnd()) {
        // Without a version nothing can show that the file changed, so an earlier failure stands.
        if (version.isEmpty() || failure.value() == version)
            return false;
        m_failed.erase(failure); // the file has changed since: try again
    }
    m_pending.insert(k);
    const qreal dpr = scale();
    // Rounded up so the picture is not short of pixels: 33 points at 1.25 is 41.25, made at 42.
    const int pixels = int(std::ceil(size * dpr));
    const int number = m_latest->fetch_add(1) + 1;
    QPointer<ThumbnailService> self(this);
    // The request's number is its priority: the pool starts the highest first.
    m_pool.start(
        [self, path, size, version, pixels, dpr, number, latest = m_latest] {
            if (!self)
                return;
            // Checked once, as the task starts: number 5 is dropped when the latest is 1005 or
            // higher.
            if (latest->load() - number >= staleAfter) {
                QMetaObject::invokeMethod(
                    self.data(),
                    [self, path, size] {
                        if (self)
                            self->dropped(path, size);
                    },
                    Qt::QueuedConnection);
                return;
            }
            QImage image = ThumbnailMaker::make(path, pixels);
            if (!image.isNull())
                image.setDevicePixelRatio(dpr);
            QMetaObject::invokeMethod(
                self.data(),
                [self, path, size, version, image] {
                    if (self)
                        self->finish(path, size, version, image);
                },
                Qt::QueuedConnection);
        },
        number);
    return true;
}

void ThumbnailService::dropped(const QString& path, int size)
{
    // Neither made nor failed: the next request for it starts afresh.
    m_pending.remove(key(path, size));
}

void ThumbnailService::finish(const QString& path, int size, const QString& version, const QImage& image)
{
    const QString k = key(path, size);
    // Cleared before the signal, so a slot may request the same key again at once.
    m_pending.remove(k);
    if (image.isNull())
        m_failed.insert(k, version);
    else
        m_cache.insert(k, new QImage(image), qMax<qsizetype>(1, image.sizeInBytes() / 1024));
    emit thumbnailReady(path, size, image);
}
