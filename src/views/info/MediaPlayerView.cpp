/*
 * Shows a player for one media URL, or a line of text saying why there is none. The constructor
 * settles which: with an engine and a file name that is text it creates the controls, otherwise it
 * fills m_missing and shows it in a label. From then on a non-null m_controls marks the working
 * case, and the accessors and togglePlayback() forward to it. kind() can be asked beforehand,
 * since it needs neither a view nor the media module.
 */
#include "MediaPlayerView.h"

#include "MediaEngine.h"
#include "MediaModule.h"
#include "platform/FileOps.h"
#include "views/base/TextStyle.h"
#include "views/base/TextTone.h"

#include <QFileInfo>
#include <QLabel>
#include <QMimeDatabase>
#include <QPainterPath>
#include <QRegion>
#include <QVBoxLayout>

namespace
{
// Looks at the type's own name first and then at all its ancestors, so a type filed under another
// prefix still counts when it descends from one of the family.
bool isOfFamily(const QMimeType& type, QLatin1String family)
{
    if (type.name().startsWith(family))
        return true;
    for (const QString& parent : type.allAncestors()) {
        if (parent.startsWith(family))
            return true;
    }
    return false;
}
} // namespace

std::optional<MediaPlayerView::Kind> MediaPlayerView::kind(const QUrl& url)
{
    if (!url.isLocalFile())
        return std::nullopt;
    // The extension decides; the file itself is not read.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(url.toLocalFile(), QMimeDatabase::MatchExtension);
    // An extension the MIME database doesn't know yields the default type, which says nothing
    // about the content.
    if (!type.isValid() || type.isDefault())
        return std::nullopt;
    // Video is tested first, so a type that descends from both families counts as video.
    if (isOfFamily(type, QLatin1String("video/")))
        return Kind { true, true };
    if (isOfFamily(type, QLatin1String("audio/")))
        return Kind { false, true };
    return std::nullopt;
}

bool MediaPlayerView::hasAudioOutput()
{
    // This may be the call that loads the module.
    MediaEngine* engine = MediaModule::engine();
    return engine && engine->hasAudioOutput();
}

MediaPlayerView::MediaPlayerView(const QUrl& url, bool isVideo, QWidget* parent)
    : QWidget(parent)
    , m_url(url)
    , m_isVideo(isVideo)
{
    setObjectName(QStringLiteral("mediaPlayer"));
    setAttribute(Qt::WA_StyledBackground);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::AlternateBase);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    // The player opens a QString path, which can't name a file whose name is not UTF-8.
    const bool textName = FileOps::isTextName(FileOps::nativePath(url));
    // Asked for even when the name can't be opened, because the message below depends on which of
    // the two is lacking.
    MediaEngine* engine = MediaModule::engine();
    if (engine && textName) {
        m_controls = engine->createPlayer(
            url, isVideo, [this] { emit messageChanged(); }, this);
        column->addWidget(m_controls->widget());
        setMinimumHeight(isVideo ? 170 : 54);
        return;
    }
    // Without the module, or with such a name, the file is told about as one that can't be played.
    const QString name = QFileInfo(url.toLocalFile()).fileName();
    // With an engine at hand, only the name can have led here.
    m_missing = engine ? tr("Impossibile riprodurre «%1»: il nome non è testo UTF-8 e il lettore non lo può aprire.").arg(name)
                       : tr("Impossibile riprodurre «%1»: manca il modulo multimediale di Brivel (brivel-media).").arg(name);
    auto* message = new QLabel(m_missing, this);
    message->setObjectName(QStringLiteral("message"));
    // The text contains a file name, which must not be read as markup.
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    message->setFont(TextStyles::font(TextStyle::Caption));
    message->setContentsMargins(6, 4, 6, 4);
    TextTones::follow(message, TextTone::negative);
    column->addWidget(message);
    setMinimumHeight(54);
}

MediaPlayerView::~MediaPlayerView() = default;

QToolButton* MediaPlayerView::playButton() const
{
    return m_controls ? m_controls->playButton() : nullptr;
}

QSlider* MediaPlayerView::positionSlider() const
{
    return m_controls ? m_controls->positionSlider() : nullptr;
}

QString MediaPlayerView::message() const
{
    return m_controls ? m_controls->message() : m_missing;
}

void MediaPlayerView::togglePlayback()
{
    if (m_controls)
        m_controls->togglePlayback();
}

void MediaPlayerView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (isWindow())
        return;
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(rect()), 8, 8);
    // The mask clips the child widgets as well, so the controls get the rounded corners too. It
    // has a fixed shape, hence the new one at each resize.
    setMask(QRegion(rounded.toFillPolygon().toPolygon()));
}
