/*
 * An event filter keeps the keyboard focus in a window-modal dialog by watching both the dialog
 * and the window it blocks. When the dialog shows, or the blocked window is activated, it queues
 * take(), which raises and activates the dialog and then puts the focus on a widget inside it.
 */
#include "views/base/DialogKeys.h"

#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QTimer>

namespace
{
class KeyHolder final : public QObject
{
public:
    KeyHolder(QDialog* dialog, QWidget* field)
        : QObject(dialog)
        , m_dialog(dialog)
        , m_field(field)
    {
        dialog->installEventFilter(this);
        // A dialog without a parent has no second window to watch: then only its own Show event
        // leads to take().
        if (QWidget* parent = dialog->parentWidget())
            m_blocked = parent->window();
        if (m_blocked)
            m_blocked->installEventFilter(this);
        if (field)
            field->setFocus();
    }

    ~KeyHolder() override
    {
        if (m_blocked)
            m_blocked->removeEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const bool shown = watched == m_dialog && event->type() == QEvent::Show;
        const bool blockedActivated = watched == m_blocked && event->type() == QEvent::WindowActivate;
        if (shown || blockedActivated) {
            // After the event: the activation being delivered is the one to undo.
            QTimer::singleShot(0, this, &KeyHolder::take);
        }
        return false;
    }

private:
    void take()
    {
        // The call was queued, so the dialog may have been hidden in the meantime.
        if (!m_dialog || !m_dialog->isVisible())
            return;
        m_dialog->raise();
        m_dialog->activateWindow();
        // A field deleted since then reads as null here, and the dialog's own focus widget stands
        // in for it.
        if (QWidget* keys = m_field ? m_field.data() : m_dialog->focusWidget())
            keys->setFocus(Qt::ActiveWindowFocusReason);
    }

    QPointer<QDialog> m_dialog;
    QPointer<QWidget> m_field;
    QPointer<QWidget> m_blocked;
};
} // namespace

void DialogKeys::hold(QDialog* dialog, QWidget* field)
{
    new KeyHolder(dialog, field);
}
