/*
 * Shows a file's thumbnail, or its icon while there is none. setFile resets the view, takes a
 * cached picture if the shared service has one and otherwise requests it; the answer comes later
 * through thumbnailReady, and paintEvent draws whatever m_image and m_icon then hold.
 */
#include "views/folderviews/ThumbnailView.h"

#include "core/remote/RemoteScheme.h"
#include "core/thumbnails/ThumbnailService.h"
#include "platform/FileOps.h"

#include <QPainter>

ThumbnailView::ThumbnailView(QWidget* parent)
    : QWidget(parent)
{
    // The service is shared, so this signal also reports pictures asked for by others. Path and
    // size must both match the current ones, which also drops a late answer for a file shown
    // earlier. A null image leaves the icon in place.
    connect(&ThumbnailService::shared(), &ThumbnailService::thumbnailReady, this,
        [this](const QString& path, int size, const QImage& image) {
            if (size == m_size && m_url.isLocalFile() && path == FileOps::localPath(m_url) && !image.isNull()) {
                m_image = image;
                update();
            }
        });
}

void ThumbnailView::setFile(const QUrl& url, int size, const QIcon& fallback, const QString& version)
{
    m_url = url;
    m_size = size;
    m_icon = fallback;
    // Without this the previous file's picture would stay when the new one has no thumbnail.
    m_image = QImage();
    setFixedSize(size, size);
    if (url.isLocalFile() && !RemoteScheme::isRemote(url)) {
        auto& service = ThumbnailService::shared();
        // The path keeps the bytes of a name that is not UTF-8.
        const QString path = FileOps::localPath(url);
        m_image = service.cached(path, size);
        if (m_image.isNull())
            service.request(path, size, version);
    }
    update();
}

void ThumbnailView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (m_image.isNull()) {
        paintIcon(&painter, m_icon, rect());
        return;
    }
    // Leaves at least 2 points free on each side for the shadow: in a 64-point view a 200 by 100
    // image becomes 60 by 30, placed at (2, 17).
    const QSizeF fitted = m_image.deviceIndependentSize().scaled(QSizeF(size()) - QSizeF(4, 4), Qt::KeepAspectRatio);
    const QRectF target((width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(), fitted.height());
    painter.fillRect(target.translated(0, 1).adjusted(-1, -1, 1, 1), QColor(0, 0, 0, 64));
    painter.drawImage(target, m_image);
}

void ThumbnailView::paintIcon(QPainter* painter, const QIcon& icon, const QRect& rect)
{
    if (icon.isNull() || rect.isEmpty())
        return;
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QPixmap pixmap = icon.pixmap(rect.size(), dpr);
    if (pixmap.isNull())
        return;
    const QSizeF logical = pixmap.deviceIndependentSize();
    // The half point absorbs rounding at fractional pixel ratios. A 48-point pixmap in a 64-point
    // rect fails the test and is stretched below.
    if (logical.width() >= rect.width() - 0.5 && logical.height() >= rect.height() - 0.5) {
        icon.paint(painter, rect);
        return;
    }
    const QSizeF fitted = logical.scaled(QSizeF(rect.size()), Qt::KeepAspectRatio);
    const QRectF target(rect.left() + (rect.width() - fitted.width()) / 2, rect.top() + (rect.height() - fitted.height()) / 2,
        fitted.width(), fitted.height());
    // The painter belongs to the caller, so its smoothing hint is put back afterwards.
    const bool smooth = painter->testRenderHint(QPainter::SmoothPixmapTransform);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter->drawPixmap(target, pixmap, QRectF(pixmap.rect()));
    painter->setRenderHint(QPainter::SmoothPixmapTransform, smooth);
}
