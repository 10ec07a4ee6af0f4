#pragma once

#include <QIcon>
#include <QImage>
#include <QUrl>
#include <QWidget>

class QPainter;

// A square picture of a file: its thumbnail once the thumbnail service has made one,
// until then (or when none can be made, and always for remote files) its icon.
class ThumbnailView final : public QWidget
{
    Q_OBJECT
public:
    explicit ThumbnailView(QWidget* parent = nullptr);

    // `version` (ThumbnailService::version) lets a picture that failed be tried again
    // once the file has changed.
    void setFile(const QUrl& url, int size, const QIcon& fallback, const QString& version = {});
    QUrl url() const { return m_url; }
    int side() const { return m_size; }
    // Whether a real thumbnail (not the icon) is shown.
    bool hasThumbnail() const { return !m_image.isNull(); }
    // The icon shown until (or instead of) a thumbnail.
    const QIcon& icon() const { return m_icon; }

    QSize sizeHint() const override { return { m_size, m_size }; }

    // Draws an icon filling `rect`: themes often stop at 48 or 64 pixels, so a smaller
    // picture is stretched with smooth scaling rather than left small in the middle.
    static void paintIcon(QPainter* painter, const QIcon& icon, const QRect& rect);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QUrl m_url;
    int m_size = 64;
    QIcon m_icon;
    QImage m_image;
};
