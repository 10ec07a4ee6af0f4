#pragma once

#include "core/workspace/ShortcutAction.h"

#include <QHash>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QToolButton;
class ShortcutStore;

// The "Scorciatoie" tab: the customisable commands by group, each with its key, a
// recorder, and buttons that remove the key or bring the default back; below, the status
// line and the buttons that restore all defaults and exchange the keys with a JSON file.
// The tab keeps no keys of its own: every change goes through the shortcut store.
//
// While a key is recorded, an application-wide event filter takes the key presses and
// the shortcut checks that precede them, so a combination another command (or a menu item)
// already uses is recorded, or refused with its reason, instead of running that command.
// The recording ends when the focus goes elsewhere or a dialog opens.
class ShortcutSettingsView final : public QWidget
{
    Q_OBJECT
public:
    explicit ShortcutSettingsView(QWidget* parent = nullptr);
    explicit ShortcutSettingsView(ShortcutStore& store, QWidget* parent = nullptr);
    ~ShortcutSettingsView() override;

    std::optional<ShortcutAction> recording() const { return m_recording; }
    const QString& message() const { return m_message; }
    // The text of the status line as it stands.
    QString statusText() const;
    // The recorder button's text: "Premi i tasti…", the key, or "nessuna".
    QString label(ShortcutAction action) const;

    void startRecording(ShortcutAction action);
    void stopRecording();

    // What "Importa…" and "Esporta…" do once the user has picked a file.
    void importFrom(const QString& path);
    void exportTo(const QString& path);

    // Files larger than this are no shortcut files.
    static constexpr qint64 maxImportBytes = 1024 * 1024;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void build();
    void refresh();
    void setMessage(const QString& message);
    void recordKey(const QKeyEvent& event);
    void importFile();
    void exportFile();

    ShortcutStore& m_store;
    std::optional<ShortcutAction> m_recording;
    QString m_message;
    struct Row {
        QPushButton* recorder = nullptr;
        QToolButton* remove = nullptr;
        QToolButton* reset = nullptr;
    };
    QHash<ShortcutAction, Row> m_rows;
    QMetaObject::Connection m_focusWatch; // while recording
    QLabel* m_statusIcon = nullptr;
    QLabel* m_status = nullptr;
};
