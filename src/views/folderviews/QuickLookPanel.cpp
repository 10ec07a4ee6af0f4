/*
 * Shows one file of the controller's list and steps through the rest. Each change of file goes
 * through showCurrent(), which drops the old content, then either fills the facts page at once for
 * an address that isn't local or has load() read the file on a worker thread. The result comes
 * back to the GUI thread by a queued call, which picks the page of the stack to show. A generation
 * number, raised at each change, tells a result still wanted from a late one. Media files are only
 * recognised by the worker; showMedia() starts the player on the GUI thread.
 */
#include "views/folderviews/QuickLookPanel.h"

#include "core/base/AppLocale.h"
#include "core/base/ByteCountFormatter.h"
#include "core/remote/RemoteEndpoint.h"
#include "core/remote/RemotePaths.h"
#include "core/remote/RemoteScheme.h"
#include "core/remote/ServerNames.h"
#include "core/thumbnails/PictureReader.h"
#include "platform/FileOps.h"
#include "views/base/TextStyle.h"
#include "views/folderviews/QuickLookController.h"
#include "views/info/MediaEngine.h"
#include "views/info/MediaModule.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/stat.h>

namespace
{
// Counted in bytes: of a 600000-byte text the first 524288 are read and the rest is reported as
// cut.
constexpr qint64 kTextLimit = 512 * 1024;
constexpr int kImageLimit = 2048;

// Travels by value from the worker to the GUI thread, hence a QImage and not a QPixmap, which
// belongs to the GUI thread. The defaults describe a file nothing is known about: a size of -1 and
// an invalid date make factsText() leave those lines out.
struct Loaded {
    QuickLookPanel::Kind kind = QuickLookPanel::Kind::Facts;
    QString mimeComment;
    QString iconName;
    bool isDirectory = false;
    bool isAudio = false;
    qint64 size = -1;
    QDateTime modified;
    QImage image;
    QString text;
    bool truncated = false;
};

// Everything that touches the disk happens here, off the GUI thread.
Loaded load(const QString& path)
{
    // Each early return below hands back a usable result, since the kind stays Facts unless some
    // content was recognised.
    Loaded out;
    static const QMimeDatabase db;
    struct stat st {
    };
    // stat() follows symbolic links, so a link is described by its target; a broken link or a
    // vanished file ends here with the defaults.
    if (::stat(FileOps::pathBytes(path).constData(), &st) != 0)
        return out;
    out.modified = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec);
    if (S_ISDIR(st.st_mode)) {
        out.isDirectory = true;
        const QMimeType folder = db.mimeTypeForName(QStringLiteral("inode/directory"));
        out.mimeComment = folder.comment();
        out.iconName = QStringLiteral("folder");
        return out;
    }
    const QMimeType mime = FileOps::mimeTypeOf(path);
    out.mimeComment = mime.comment();
    out.iconName = mime.iconName();
    if (!S_ISREG(st.st_mode))
        return out; // FIFOs, sockets and devices are never opened
    // Set for regular files only, so a folder or a device gets no size line among its facts.
    out.size = qint64(st.st_size);
    const QString name = mime.name();
    // Only the kind is settled here; the file is not read, because the player opens it itself.
    if (name.startsWith(QLatin1String("audio/")) || name.startsWith(QLatin1String("video/"))) {
        out.kind = QuickLookPanel::Kind::Media;
        out.isAudio = name.startsWith(QLatin1String("audio/"));
        return out;
    }
    if (name.startsWith(QLatin1String("image/"))) {
        // Opened only as a regular file (the name may stand for a FIFO by now), in 32 bits:
        // a 1-bit or palette picture shrinks into noise otherwise.
        out.image = PictureReader::read(path, kImageLimit).image;
        // A picture that can't be decoded keeps the kind Facts. The return below applies to it as
        // well, so an SVG, whose type descends from a text type, doesn't fall through to the text
        // branch.
        if (!out.image.isNull())
            out.kind = QuickLookPanel::Kind::Image;
        return out;
    }
    // Inheritance brings in the types derived from plain text, such as source code, and not just
    // text/plain itself.
    if (mime.inherits(QStringLiteral("text/plain"))) {
        QFile file;
        if (FileOps::openRegularFile(file, path) == 0) {
            const QByteArray bytes = file.read(kTextLimit);
            // The size from stat() against what was read: 600000 > 524288 marks the text as cut,
            // while a 1000-byte file read whole does not.
            out.truncated = out.size > bytes.size();
            out.text = QString::fromUtf8(bytes);
            out.kind = QuickLookPanel::Kind::Text;
        }
    }
    return out;
}

// Puts one fact on each line and skips those that are unknown, so a file that could not be
// examined shows little more than its name. An address that is neither local nor a known remote
// one is printed without its password.
QString factsText(const QString& name, const Loaded& loaded, const QUrl& url)
{
    QStringList lines;
    lines << name;
    if (!loaded.mimeComment.isEmpty())
        lines << loaded.mimeComment;
    if (loaded.size >= 0)
        lines << QuickLookPanel::tr("Dimensione: %1").arg(ByteCountFormatter::file(loaded.size));
    if (loaded.modified.isValid())
        lines << QuickLookPanel::tr("Modificato: %1").arg(AppLocale::current().toString(loaded.modified, QLocale::ShortFormat));
    // A server's file: its folder there and the server as the user knows it (the saved
    // connection's name), not the address the program reaches it by.
    if (RemoteScheme::isRemote(url))
        lines << QuickLookPanel::tr("Su «%1»: %2")
                     .arg(ServerNames::of(url), FileOps::displayPath(RemotePaths::parent(RemoteEndpoint::path(url))));
    else if (!url.isLocalFile())
        lines << url.toDisplayString(QUrl::RemovePassword | QUrl::PreferLocalFile);
    return lines.join(QLatin1Char('\n'));
}
} // namespace

QuickLookPanel::QuickLookPanel(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    // Showing the window leaves the keyboard focus where it was, in the view that asked for the
    // preview.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(tr("Anteprima rapida"));
    resize(640, 520);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    auto* header = new QHBoxLayout;
    m_previous = new QToolButton(this);
    m_previous->setIcon(QIcon::fromTheme(QStringLiteral("go-previous")));
    m_previous->setToolTip(tr("Precedente"));
    m_next = new QToolButton(this);
    m_next->setIcon(QIcon::fromTheme(QStringLiteral("go-next")));
    m_next->setToolTip(tr("Successivo"));
    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(TextStyles::font(TextStyle::Headline));
    m_title->setAlignment(Qt::AlignCenter);
    m_counter = new QLabel(this);
    m_counter->setTextFormat(Qt::PlainText);
    m_counter->setFont(TextStyles::font(TextStyle::Caption));
    header->addWidget(m_previous);
    header->addWidget(m_title, 1);
    header->addWidget(m_counter);
    header->addWidget(m_next);
    layout->addLayout(header);

    m_stack = new QStackedWidget(this);
    m_image = new QLabel(m_stack);
    m_image->setAlignment(Qt::AlignCenter);
    // Without this a QLabel takes its pixmap's size as its minimum, and the window could not be
    // made smaller than the picture shown.
    m_image->setMinimumSize(1, 1);
    m_text = new QPlainTextEdit(m_stack);
    m_text->setReadOnly(true);
    m_text->setFont(TextStyles::monospaced(TextStyle::Callout));
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_factsPage = new QWidget(m_stack);
    auto* factsLayout = new QVBoxLayout(m_factsPage);
    m_icon = new QLabel(m_factsPage);
    m_icon->setAlignment(Qt::AlignCenter);
    m_facts = new QLabel(m_factsPage);
    m_facts->setTextFormat(Qt::PlainText);
    m_facts->setAlignment(Qt::AlignCenter);
    m_facts->setWordWrap(true);
    m_facts->setTextInteractionFlags(Qt::TextSelectableByMouse);
    factsLayout->addStretch();
    factsLayout->addWidget(m_icon);
    factsLayout->addWidget(m_facts);
    factsLayout->addStretch();
    m_mediaPage = new QWidget(m_stack);
    auto* mediaLayout = new QVBoxLayout(m_mediaPage);
    mediaLayout->setContentsMargins(0, 0, 0, 0);
    m_mediaNote = new QLabel(m_mediaPage);
    m_mediaNote->setObjectName(QStringLiteral("mediaNote"));
    m_mediaNote->setTextFormat(Qt::PlainText);
    m_mediaNote->setWordWrap(true);
    m_mediaNote->hide();
    // Only the note is placed here for good; showMedia() inserts each player above it and
    // stopMedia() removes it again.
    mediaLayout->addWidget(m_mediaNote);
    m_stack->addWidget(m_image);
    m_stack->addWidget(m_text);
    m_stack->addWidget(m_factsPage);
    m_stack->addWidget(m_mediaPage);
    layout->addWidget(m_stack, 1);

    connect(m_previous, &QToolButton::clicked, this, [this] { setCurrentIndex(m_index - 1); });
    connect(m_next, &QToolButton::clicked, this, [this] { setCurrentIndex(m_index + 1); });
}

// Hides the player before the child widgets are destroyed, so playback ends first.
QuickLookPanel::~QuickLookPanel()
{
    stopMedia();
}

void QuickLookPanel::reloadData()
{
    const int count = QuickLookController::shared().numberOfPreviewItems();
    m_index = qBound(0, m_index, qMax(0, count - 1));
    // A new list starts at its first file unless the file shown is still in it.
    const int same = QuickLookController::shared().urls().indexOf(m_url);
    // With b shown at index 1 of [a, b, c], a new list [b, c] gives index 0 and still b, while [x,
    // y] gives 0 and x. showCurrent() is called directly, as setCurrentIndex() would do nothing
    // for an unchanged index although the file there may be another.
    m_index = same >= 0 ? same : 0;
    showCurrent();
}

void QuickLookPanel::setCurrentIndex(int index)
{
    const int count = QuickLookController::shared().numberOfPreviewItems();
    // The ends don't wrap round: the arrow keys call this with -1 or `count` there, and nothing
    // happens.
    if (index < 0 || index >= count || index == m_index)
        return;
    m_index = index;
    showCurrent();
}

// Qt passes a key up to this window only when the focused child has left it unhandled.
void QuickLookPanel::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        setCurrentIndex(m_index - 1);
        return;
    case Qt::Key_Right:
    case Qt::Key_Down:
        setCurrentIndex(m_index + 1);
        return;
    case Qt::Key_Escape:
    case Qt::Key_Space:
        // Closing only hides the window; the controller keeps it and reloads it at the next show.
        close();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void QuickLookPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateScaledImage();
}

void QuickLookPanel::stopMedia()
{
    if (m_media) {
        // Hidden, the player stops at once; the rest goes when the event loop has time.
        m_media->hide();
        m_media->deleteLater();
        m_media = nullptr;
    }
}

void QuickLookPanel::showCurrent()
{
    stopMedia();
    // Makes results still on their way stale: if file A was asked for as generation 5 and the user
    // steps on to B as 6, A's result arrives with 5 and is dropped.
    ++m_generation;
    m_loaded = false;
    // Cleared so that a resize during the load can't redraw the previous picture.
    m_fullImage = QImage();
    const auto& controller = QuickLookController::shared();
    const int count = controller.numberOfPreviewItems();
    m_url = controller.previewItemAt(m_index);
    m_previous->setEnabled(m_index > 0);
    // With 3 files, index 1 leaves the button on (2 < 3) and index 2 turns it off (3 < 3 fails).
    m_next->setEnabled(m_index + 1 < count);
    m_counter->setText(count > 1 ? tr("%1 di %2").arg(m_index + 1).arg(count) : QString());
    // A path that ends in a slash, such as the root, has no file name, so the whole path stands
    // in.
    const QString name = m_url.fileName().isEmpty() ? m_url.path() : m_url.fileName();
    m_title->setText(name);
    setWindowTitle(name);
    m_kind = Kind::None;

    // Nothing is fetched for such an address: the type is guessed from the extension alone.
    // contentLoaded() is emitted before this method returns, whereas for a local file it comes
    // later from the event loop.
    if (!m_url.isLocalFile()) {
        Loaded loaded;
        static const QMimeDatabase db;
        const QMimeType mime = db.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
        loaded.mimeComment = mime.comment();
        loaded.iconName = mime.iconName();
        m_kind = Kind::Facts;
        m_icon->setPixmap(QIcon::fromTheme(loaded.iconName, QIcon::fromTheme(QStringLiteral("text-x-generic"))).pixmap(128, 128));
        m_facts->setText(factsText(name, loaded, m_url));
        m_stack->setCurrentWidget(m_factsPage);
        m_loaded = true;
        emit contentLoaded();
        return;
    }

    // The path keeps the bytes of a name that is not UTF-8 (FileOps::pathText).
    const QString path = FileOps::localPath(m_url);
    // Copied for the worker, which must not touch the panel's members; the QPointer is only looked
    // into back on the GUI thread.
    const quint64 generation = m_generation;
    QPointer<QuickLookPanel> self(this);
    // The name alone stands on the facts page until the worker answers.
    m_facts->setText(name);
    m_icon->setPixmap(QPixmap());
    m_stack->setCurrentWidget(m_factsPage);
    (void)QtConcurrent::run([self, path, generation, name] {
        Loaded loaded = load(path);
        // Queued on the application object rather than on the panel, which may have been destroyed
        // while the file was being read.
        QMetaObject::invokeMethod(
            qApp,
            [self, loaded = std::move(loaded), generation, name, path] {
                // The panel may be gone or may show another file by now; either way the result is
                // thrown away.
                if (!self || self->m_generation != generation)
                    return;
                Kind kind = loaded.kind;
                QString why;
                // A file that can't be played here is shown as any other file, with the reason.
                if (kind == Kind::Media && !self->showMedia(path, loaded.isAudio, why))
                    kind = Kind::Facts;
                self->m_kind = kind;
                switch (kind) {
                case Kind::Image:
                    self->m_fullImage = loaded.image;
                    // The page is switched before scaling because a stacked layout gives its room
                    // to the page on top, and the picture is fitted to the label's size.
                    self->m_stack->setCurrentWidget(self->m_image);
                    self->updateScaledImage();
                    break;
                case Kind::Text:
                    self->m_text->setPlainText(loaded.truncated ? loaded.text + QStringLiteral("\n…") : loaded.text);
                    self->m_stack->setCurrentWidget(self->m_text);
                    break;
                case Kind::Media:
                    break;
                // Also takes media that showMedia() refused: `why` is then added as a last line
                // under the facts.
                default:
                    self->m_icon->setPixmap(QIcon::fromTheme(loaded.iconName,
                        QIcon::fromTheme(loaded.isDirectory ? QStringLiteral("folder") : QStringLiteral("text-x-generic")))
                                                .pixmap(128, 128));
                    self->m_facts->setText(
                        factsText(name, loaded, self->m_url) + (why.isEmpty() ? QString() : QLatin1Char('\n') + why));
                    self->m_stack->setCurrentWidget(self->m_factsPage);
                    self->m_kind = Kind::Facts;
                    break;
                }
                self->m_loaded = true;
                emit self->contentLoaded();
            },
            Qt::QueuedConnection);
    });
}

// Runs its checks before it changes any page, so on false the caller can still show the facts,
// with `why` set to the reason.
bool QuickLookPanel::showMedia(const QString& path, bool isAudio, QString& why)
{
    const QString name = FileOps::displayPath(QFileInfo(path).fileName());
    MediaEngine* engine = MediaModule::engine();
    if (!engine) {
        why = tr("Impossibile riprodurre «%1»: manca il modulo multimediale di Brivel (brivel-media).").arg(name);
        return false;
    }
    // The player opens the path itself: looked at again right before.
    if (const int error = FileOps::checkRegularFile(path)) {
        why = error == FileOps::notRegularFile || error == EISDIR
            ? tr("Impossibile riprodurre «%1»: non è un file normale.").arg(name)
            : tr("Impossibile riprodurre «%1»: il file è danneggiato o non leggibile.").arg(name);
        return false;
    }
    // The player takes a QString path, which can't name the file.
    if (!FileOps::isTextName(FileOps::pathBytes(path))) {
        why = tr("Impossibile riprodurre «%1»: il nome non è testo UTF-8 e il lettore non lo può aprire.").arg(name);
        return false;
    }
    // Without a sound output a sound would only pretend to play in a black box; a video
    // plays without sound, and says so.
    const bool silent = !engine->hasAudioOutput();
    if (silent && isAudio) {
        why = tr("Nessuna uscita audio su questo computer: il file non si può ascoltare.");
        return false;
    }
    // Text and visibility are set each time because the page is reused: a note from an earlier
    // silent video must not remain.
    m_mediaNote->setText(silent ? tr("Nessuna uscita audio su questo computer: il video si vede senza suono.") : QString());
    m_mediaNote->setVisible(silent);
    // No earlier player can be left at this point: showCurrent() stopped it before starting the
    // load, and each load is answered once.
    m_media = engine->createPreview(path, m_mediaPage);
    static_cast<QVBoxLayout*>(m_mediaPage->layout())->insertWidget(0, m_media, 1);
    m_stack->setCurrentWidget(m_mediaPage);
    return true;
}

// Fits the picture to the label but never enlarges it: 2000 x 1000 in a 600 x 400 label becomes
// 600 x 300, while 100 x 80 stays as it is. Each call starts from the full image, so repeated
// resizing doesn't add up losses.
void QuickLookPanel::updateScaledImage()
{
    if (m_fullImage.isNull() || !m_image)
        return;
    const QSize box = m_image->size();
    QImage shown = m_fullImage;
    if (shown.width() > box.width() || shown.height() > box.height())
        shown = shown.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    m_image->setPixmap(QPixmap::fromImage(shown));
}
