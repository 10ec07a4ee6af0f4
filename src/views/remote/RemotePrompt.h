#pragma once

#include <QDialog>

#include <functional>
#include <optional>

class QCheckBox;
class QLineEdit;
class TransferPanel;

// The password prompt of the connect flow: a title, a message, a masked field and the
// choice of keeping the secret in the system keyring. Window-modal, never a nested event
// loop: the answer comes back through the callback.
class RemotePrompt final : public QDialog
{
    Q_OBJECT
public:
    struct Answer {
        QString secret;
        bool save = true;
    };

    RemotePrompt(const QString& title, const QString& message, QWidget* parent = nullptr);

    // Shows a prompt over the active window; `done` gets the answer, or none when the
    // user cancelled.
    static void askSecret(const QString& title, const QString& message, std::function<void(std::optional<Answer>)> done);

    QLineEdit* field() const { return m_field; }
    QCheckBox* saveBox() const { return m_save; }

private:
    QLineEdit* m_field = nullptr;
    QCheckBox* m_save = nullptr;
};

// Installs the questions of remote sessions (prompt, trust, overwrite, discard) and the
// editing rows of transfer panels. GUI thread, once, at start-up.
namespace RemoteViews
{
void install();
// Keeps the panel's editing rows in step with the remote-editing sessions, and sends its
// stop buttons to them.
void followEditing(TransferPanel* panel);
// Tells which edited copies the start kept (edits never sent to their servers), naming
// each one's server and file and its local copy, over a main window: the first one on
// screen, or the first one shown later.
void tellKeptCopies(const QStringList& copies);
// A plain-text question over the active window; `done` gets true for `yes`.
void ask(const QString& text, const QString& informative, const QString& yes, const QString& no, std::function<void(bool)> done,
    bool warning = true);
} // namespace RemoteViews
