/*
 * Compares two files off the GUI thread and publishes the outcome as one content value. The
 * constructor queues a load, which ends in an image pair, a binary verdict, a failure or two
 * texts; the first three are published as they are, while texts are stored and passed to a second
 * background job that computes the line diff. Workers use captured copies, and members change only
 * in callbacks queued to the application's thread.
 */
#include "FileDiffModel.h"

#include "platform/FileOps.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPointer>
#include <QThreadPool>

#include <sys/stat.h>

namespace
{
bool namesImage(const QUrl& url)
{
    const QMimeType type = QMimeDatabase().mimeTypeForFile(url.fileName(), QMimeDatabase::MatchExtension);
    return type.isValid() && type.name().startsWith(QLatin1String("image/"));
}

QImage decode(const QUrl& url)
{
    // The reader gets the opened file: given the path, it would open a FIFO and wait.
    QFile file;
    if (FileOps::openRegularFile(file, FileOps::nativePath(url)) != 0)
        return QImage();
    QImageReader reader(&file, QFileInfo(url.fileName()).suffix().toLower().toLatin1());
    // Applies the orientation stored in the image's metadata, so a rotated photo comes out
    // upright.
    reader.setAutoTransform(true);
    return reader.read();
}

// Returns 0 when stat fails, so 0 can mean an empty file or an unknown size.
qint64 sizeOf(const QUrl& url)
{
    struct stat st {
    };
    return ::stat(FileOps::nativePath(url).constData(), &st) == 0 ? qint64(st.st_size) : 0;
}

// Runs `work` on the pool and hands its value to `done` on the GUI thread while `guard`
// still exists.
template <typename Work, typename Done> void runInBackground(QObject* guard, Work work, Done done)
{
    QPointer<QObject> weak(guard);
    QThreadPool::globalInstance()->start([weak, work = std::move(work), done = std::move(done)]() mutable {
        auto value = work();
        // Posted to the application object because the guard may be gone by the time the work
        // ends; the weak pointer is tested just before the callback runs.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, done = std::move(done), value = std::move(value)]() mutable {
                if (weak)
                    done(std::move(value));
            },
            Qt::QueuedConnection);
    });
}
} // namespace

FileDiffModel::FileDiffModel(const QUrl& left, const QUrl& right, QObject* parent)
    : QObject(parent)
    , m_left(left)
    , m_right(right)
    , m_cancel(std::make_shared<std::atomic<bool>>(false))
{
    // The job shares ownership of the flag, so the raw pointer given to the load stays valid even
    // if the model is destroyed meanwhile.
    auto cancel = m_cancel;
    runInBackground(
        this, [left, right, cancel] { return load(left, right, cancel.get()); },
        [this](Loaded loaded) {
            // Here `loading` means that both texts were read and still need a diff; other kinds
            // are final.
            if (loaded.content.kind != Content::loading) {
                publish(std::move(loaded.content));
                return;
            }
            m_oldText = std::move(loaded.oldText);
            m_newText = std::move(loaded.newText);
            applyDiff();
        });
}

FileDiffModel::~FileDiffModel()
{
    m_cancel->store(true);
}

FileDiffModel::Loaded FileDiffModel::load(const QUrl& left, const QUrl& right, const std::atomic<bool>* cancel)
{
    Loaded loaded;
    Content& c = loaded.content;
    if (!left.isLocalFile() || !right.isLocalFile()) {
        c.kind = Content::failed;
        c.message = DiffLoadError::unreadable(QCoreApplication::translate("FileDiffModel", "non è un file locale.")).message();
        return loaded;
    }
    if (namesImage(left) && namesImage(right)) {
        QImage a = decode(left);
        // If either image fails to decode, control falls through to the text load below.
        QImage b = a.isNull() ? QImage() : decode(right);
        if (!a.isNull() && !b.isNull()) {
            c.kind = Content::image;
            c.leftImage = std::move(a);
            c.rightImage = std::move(b);
            c.identical = FileDiffEngine::sameContent(left, right, cancel);
            return loaded;
        }
    }
    try {
        loaded.oldText = FileDiffEngine::load(left);
        loaded.newText = FileDiffEngine::load(right);
        c.kind = Content::loading;
    } catch (const DiffLoadError& error) {
        // The left text may already be loaded when the right one throws, so both are dropped.
        loaded.oldText = {};
        loaded.newText = {};
        if (error.kind() == DiffLoadError::Kind::binary) {
            c.kind = Content::binary;
            c.identical = FileDiffEngine::sameContent(left, right, cancel);
            c.leftSize = sizeOf(left);
            c.rightSize = sizeOf(right);
        } else {
            c.kind = Content::failed;
            c.message = error.message();
        }
    }
    return loaded;
}

void FileDiffModel::setIgnoreWhitespace(bool on)
{
    if (on == m_ignoreWhitespace)
        return;
    m_ignoreWhitespace = on;
    emit ignoreWhitespaceChanged();
    if (m_content.kind == Content::text || m_content.kind == Content::loading)
        applyDiff();
}

void FileDiffModel::setOnlyDifferences(bool on)
{
    if (on == m_onlyDifferences)
        return;
    m_onlyDifferences = on;
    emit onlyDifferencesChanged();
}

void FileDiffModel::applyDiff()
{
    const quint64 generation = ++m_generation;
    // The old flag is set and then replaced, not reset: a running diff still holds it and would
    // miss the cancellation if it went back to false.
    m_cancel->store(true);
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    auto cancel = m_cancel;
    runInBackground(
        this,
        [oldText = m_oldText, newText = m_newText, ignore = m_ignoreWhitespace, cancel] {
            return FileDiffEngine::diff(oldText, newText, ignore, cancel.get());
        },
        [this, generation](FileDiffResult result) {
            // A diff may finish before it sees its flag. If run 1 completes after run 2 was
            // started, 1 differs from the current 2 and its result is dropped.
            if (generation != m_generation || result.cancelled)
                return;
            Content c;
            c.kind = Content::text;
            c.result = std::move(result);
            publish(std::move(c));
        });
}

void FileDiffModel::publish(Content content)
{
    // Stored before the signal, so that slots read the new content.
    m_content = std::move(content);
    emit contentChanged();
}
