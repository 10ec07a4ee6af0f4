/*
 * Builds a small player around one QMediaPlayer and keeps its widgets in step through the player's
 * signals. The constructor connects those signals before it sets the source, so that what loading
 * reports is not missed. State, status and duration changes end in updateControls(), position
 * changes in updateTime() and errors in fail(), which sets a flag that is never cleared and blocks
 * playback. A second flag marks slider moves made by the code, so that they don't seek.
 */
#include "MediaPlayerWidget.h"

#include "views/base/TextStyle.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVideoWidget>

namespace
{
// Negative times count as 0 and parts of a second are dropped. From one hour on there are three
// fields, below that two: 3725000 ms gives 3725 s and "1:02:05", 65999 ms gives "1:05".
QString clockText(qint64 ms)
{
    const qint64 seconds = qMax<qint64>(0, ms) / 1000;
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}
} // namespace

// Asks again on each call, so an output plugged in later counts for the next player, not for one
// already built.
bool MediaPlayerWidget::hasAudioOutput()
{
    return !QMediaDevices::audioOutputs().isEmpty();
}

MediaPlayerWidget::MediaPlayerWidget(const QUrl& url, bool isVideo, std::function<void()> messageChanged, QWidget* parent)
    : QWidget(parent)
    , m_url(url)
    , m_isVideo(isVideo)
    , m_messageChanged(std::move(messageChanged))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 4, 6, 4);
    column->setSpacing(2);
    m_player = new QMediaPlayer(this);
    if (isVideo) {
        m_video = new QVideoWidget(this);
        m_video->setObjectName(QStringLiteral("video"));
        m_video->setMinimumHeight(60);
        m_player->setVideoOutput(m_video);
        column->addWidget(m_video, 1);
    }

    auto* controls = new QHBoxLayout;
    controls->setSpacing(4);
    m_play = new QToolButton(this);
    m_play->setObjectName(QStringLiteral("play"));
    m_play->setAutoRaise(true);
    controls->addWidget(m_play);
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setObjectName(QStringLiteral("position"));
    m_slider->setEnabled(false);
    controls->addWidget(m_slider, 1);
    m_time = new QLabel(this);
    m_time->setObjectName(QStringLiteral("time"));
    m_time->setFont(TextStyles::monospaced(TextStyle::Caption));
    controls->addWidget(m_time);
    if (isVideo) {
        m_fullScreen = new QToolButton(this);
        m_fullScreen->setObjectName(QStringLiteral("fullScreen"));
        m_fullScreen->setAutoRaise(true);
        m_fullScreen->setIcon(QIcon::fromTheme(QStringLiteral("view-fullscreen")));
        m_fullScreen->setToolTip(tr("Schermo intero"));
        controls->addWidget(m_fullScreen);
        connect(m_fullScreen, &QToolButton::clicked, this, [this] { m_video->setFullScreen(!m_video->isFullScreen()); });
    }
    column->addLayout(controls);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("message"));
    // Plain, since a file name inside a message could otherwise be read as rich text.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setFont(TextStyles::font(TextStyle::Caption));
    m_message->hide();
    column->addWidget(m_message);

    connect(m_play, &QToolButton::clicked, this, &MediaPlayerWidget::togglePlayback);
    connect(m_player, &QMediaPlayer::playbackStateChanged, this, &MediaPlayerWidget::updateControls);
    connect(m_player, &QMediaPlayer::durationChanged, this, [this](qint64 duration) {
        // A new range can clamp the value and so emit valueChanged; the flag keeps that from
        // seeking. The cap is there because sliders count in int: INT_MAX ms is almost 25 days.
        m_movingSlider = true;
        m_slider->setRange(0, int(qMin<qint64>(duration, INT_MAX)));
        m_movingSlider = false;
        updateControls();
        updateTime();
    });
    connect(m_player, &QMediaPlayer::positionChanged, this, [this](qint64 position) {
        // While the user holds the handle, playback must not pull it away; the time text still
        // follows the player.
        if (!m_slider->isSliderDown()) {
            m_movingSlider = true;
            m_slider->setValue(int(qMin<qint64>(position, INT_MAX)));
            m_movingSlider = false;
        }
        updateTime();
    });
    // Dragging, clicking or stepping the slider seeks; our own updates don't.
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        if (!m_movingSlider)
            m_player->setPosition(value);
    });
    const QString name = QFileInfo(url.toLocalFile()).fileName();
    connect(m_player, &QMediaPlayer::errorOccurred, this, [this, name](QMediaPlayer::Error error) {
        switch (error) {
        case QMediaPlayer::NoError:
            return;
        case QMediaPlayer::FormatError:
            return fail(tr("Impossibile riprodurre «%1»: formato non supportato.").arg(name));
        case QMediaPlayer::AccessDeniedError:
            return fail(tr("Impossibile riprodurre «%1»: accesso negato.").arg(name));
        case QMediaPlayer::ResourceError:
            return fail(tr("Impossibile riprodurre «%1»: il file è danneggiato o non leggibile.").arg(name));
        default:
            return fail(tr("Impossibile riprodurre «%1».").arg(name));
        }
    });
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this, name](QMediaPlayer::MediaStatus status) {
        // A broken file can raise errorOccurred too; a text already shown is kept over this
        // general one.
        if (status == QMediaPlayer::InvalidMedia && !m_failed)
            fail(tr("Impossibile riprodurre «%1»: il file è danneggiato o non leggibile.").arg(name));
        updateControls();
    });

    if (!m_player->isAvailable()) {
        fail(tr("Impossibile riprodurre: su questo computer manca il motore multimediale di Qt."));
        return;
    }
    // The audio failure below doesn't return: the source still loads, so the length is known and
    // seeking works.
    if (hasAudioOutput()) {
        m_player->setAudioOutput(new QAudioOutput(this));
    } else if (!isVideo) {
        // Without an output an audio file would only pretend to play.
        fail(tr("Nessuna uscita audio su questo computer: il file non si può ascoltare."));
    } else {
        // A note, not a failure: message() stays empty, messageChanged isn't called and play still
        // works.
        m_message->setText(tr("Nessuna uscita audio su questo computer: il video si vede senza suono."));
        m_message->show();
    }
    // A pipe or a device named like a song would hold the player (and the window) forever.
    const QFileInfo file(url.toLocalFile());
    // A missing file passes this test and goes on to the player, whose error signals then report
    // it.
    if (file.exists() && !file.isFile()) {
        fail(tr("Impossibile riprodurre «%1»: non è un file normale.").arg(name));
        return;
    }
    // Opens paused: only the user starts playback.
    m_player->setSource(url);
    updateControls();
    updateTime();
}

MediaPlayerWidget::~MediaPlayerWidget()
{
    // Done while the buttons and labels still exist, since stopping a playing file signals
    // updateControls(), which uses them.
    m_player->stop();
}

void MediaPlayerWidget::togglePlayback()
{
    if (m_failed)
        return;
    if (m_player->playbackState() == QMediaPlayer::PlayingState)
        m_player->pause();
    else
        m_player->play();
}

// Turns playback off for good and shows the reason in red. During construction messageChanged can
// run from here before the creator has its pointer to the widget. An equal text, as when two
// signals report one fault, isn't announced twice.
void MediaPlayerWidget::fail(const QString& text)
{
    const bool playing = m_player->playbackState() == QMediaPlayer::PlayingState;
    // Set before pause(), whose state change runs updateControls(): it must already find the
    // failure.
    m_failed = true;
    if (playing)
        m_player->pause();
    if (m_messageText != text) {
        m_messageText = text;
        m_message->setText(text);
        QPalette palette = m_message->palette();
        palette.setColor(QPalette::WindowText, Qt::red);
        m_message->setPalette(palette);
        m_message->show();
        if (m_messageChanged)
            m_messageChanged();
    }
    updateControls();
}

// Failed and broken differ: an audio file without a sound output has m_failed set but no player
// error, so play is off while the slider works once duration() is above 0. After a FormatError
// both are off.
void MediaPlayerWidget::updateControls()
{
    const bool playing = m_player->playbackState() == QMediaPlayer::PlayingState && !m_failed;
    m_play->setIcon(QIcon::fromTheme(playing ? QStringLiteral("media-playback-pause") : QStringLiteral("media-playback-start")));
    m_play->setToolTip(playing ? tr("Pausa") : tr("Riproduci"));
    m_play->setEnabled(!m_failed);
    // Seeking works without a sound output too: only a broken file takes it away.
    const bool broken = m_failed
        && (m_player->error() != QMediaPlayer::NoError || m_player->mediaStatus() == QMediaPlayer::InvalidMedia
            || !m_player->isAvailable());
    m_slider->setEnabled(!broken && m_player->duration() > 0);
    if (m_fullScreen)
        m_fullScreen->setEnabled(!broken);
}

void MediaPlayerWidget::updateTime()
{
    m_time->setText(clockText(m_player->position()) + QStringLiteral(" / ") + clockText(m_player->duration()));
}

// Pausing keeps the position, so the user can go on from there when the widget is shown again;
// nothing resumes on its own.
void MediaPlayerWidget::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Another selection or a closed inspector: nothing keeps playing unseen.
    if (m_player->playbackState() == QMediaPlayer::PlayingState)
        m_player->pause();
}
