#pragma once

#include <QMetaType>
#include <QString>

#include <functional>

// A question a model asks the user before doing something it can't undo. The view that
// shows it (a warning alert) calls `reply` exactly once: `confirmed` for the first
// button, and whether the suppression checkbox was ticked (only offered when
// `suppressionText` is not empty).
struct ConfirmationRequest {
    QString message;
    QString informativeText;
    QString confirmButton;
    QString cancelButton;
    QString suppressionText;
    // What can't be undone at all (a deletion on a server): the cancel button is the
    // default one, so Return never confirms it.
    bool cancelByDefault = false;
    std::function<void(bool confirmed, bool suppress)> reply;
};

Q_DECLARE_METATYPE(ConfirmationRequest)
