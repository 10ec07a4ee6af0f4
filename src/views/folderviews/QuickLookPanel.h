#pragma once

#include <QDateTime>
#include <QUrl>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QStackedWidget;
class QToolButton;
class QScrollArea;

// The preview window: shows one file of the controller's list at a time, with buttons
// and the arrow keys to step through the others. Images and text are read on a worker
// thread; audio and video play through the media module, loaded with the first of them;
// anything else (and every remote file) shows its icon and its facts.
class QuickLookPanel final : public QWidget
{
    Q_OBJECT
public:
    enum class Kind { None, Image, Text, Media, Facts };
    Q_ENUM(Kind)

    explicit QuickLookPanel(QWidget* parent = nullptr);
    ~QuickLookPanel() override;

    // Reloads from the controller's list, keeping the current position when it fits.
    void reloadData();

    int currentIndex() const { return m_index; }
    void setCurrentIndex(int index);
    QUrl currentUrl() const { return m_url; }
    Kind kind() const { return m_kind; }
    // Whether the shown content has arrived (images and text load in the background).
    bool isLoaded() const { return m_loaded; }

    QLabel* titleLabel() const { return m_title; }
    QLabel* imageLabel() const { return m_image; }
    QPlainTextEdit* textView() const { return m_text; }
    QLabel* factsLabel() const { return m_facts; }
    // The line under a video that plays without sound, saying why.
    QLabel* mediaNote() const { return m_mediaNote; }

signals:
    void contentLoaded();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showCurrent();
    void showImage(const QString& path);
    void showText(const QString& path);
    // False, with the reason, when the file can't be played here (no media module, or no
    // longer a regular file).
    bool showMedia(const QString& path, bool isAudio, QString& why);
    void showFacts(const QUrl& url);
    void stopMedia();
    void updateScaledImage();

    QLabel* m_title = nullptr;
    QLabel* m_counter = nullptr;
    QToolButton* m_previous = nullptr;
    QToolButton* m_next = nullptr;
    QStackedWidget* m_stack = nullptr;
    QLabel* m_image = nullptr;
    QPlainTextEdit* m_text = nullptr;
    QWidget* m_factsPage = nullptr;
    QLabel* m_icon = nullptr;
    QLabel* m_facts = nullptr;
    QWidget* m_mediaPage = nullptr;
    QWidget* m_media = nullptr;
    QLabel* m_mediaNote = nullptr;

    QImage m_fullImage;
    int m_index = 0;
    QUrl m_url;
    Kind m_kind = Kind::None;
    bool m_loaded = false;
    quint64 m_generation = 0;
};
