#pragma once

#include "FileDiffEngine.h"

#include <QImage>
#include <QObject>
#include <QUrl>

#include <atomic>
#include <memory>

// The state of one compare window: decides whether the pair is compared as images, as
// non-text files or line by line, loads and diffs off the GUI thread, and diffs again
// when the whitespace option changes. GUI thread only.
class FileDiffModel final : public QObject
{
    Q_OBJECT
public:
    struct Content {
        enum Case { text, image, binary, failed, loading };
        Case kind = loading;
        FileDiffResult result; // text
        QImage leftImage; // image
        QImage rightImage;
        bool identical = false; // image, binary
        qint64 leftSize = 0; // binary
        qint64 rightSize = 0;
        QString message; // failed
    };

    // Starts loading at once.
    FileDiffModel(const QUrl& left, const QUrl& right, QObject* parent = nullptr);
    // Work still running is told to stop; its result is dropped.
    ~FileDiffModel() override;

    QUrl left() const { return m_left; }
    QUrl right() const { return m_right; }
    const Content& content() const { return m_content; }
    bool ignoreWhitespace() const { return m_ignoreWhitespace; }
    void setIgnoreWhitespace(bool on);
    bool onlyDifferences() const { return m_onlyDifferences; }
    void setOnlyDifferences(bool on);

    // What a background load computes, without touching the model (also for tests).
    struct Loaded {
        Content content; // loading: both are text, the diff is still to run
        DiffText oldText;
        DiffText newText;
    };
    static Loaded load(const QUrl& left, const QUrl& right, const std::atomic<bool>* cancel = nullptr);

signals:
    void contentChanged();
    void ignoreWhitespaceChanged();
    void onlyDifferencesChanged();

private:
    void applyDiff();
    void publish(Content content);

    QUrl m_left;
    QUrl m_right;
    Content m_content;
    bool m_ignoreWhitespace = false;
    bool m_onlyDifferences = false;
    DiffText m_oldText;
    DiffText m_newText;
    // A newer diff overtakes an older one: only the result of the latest request is
    // published, and the older one is told to stop.
    quint64 m_generation = 0;
    std::shared_ptr<std::atomic<bool>> m_cancel;
};
