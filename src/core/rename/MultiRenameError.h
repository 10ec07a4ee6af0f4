#pragma once

#include "core/base/AppError.h"

#include <QList>
#include <QString>

// A batch rename that failed or was stopped. `message()` is the failed move's own
// description. When even putting things back failed for some items, `leftBehind` says
// where each of them stands now (often a hidden temporary name) and which name it had
// before.
class MultiRenameError final : public AppError
{
public:
    struct Stray {
        QString path; // where the item is now
        QString formerPath; // where it was before the batch
    };

    MultiRenameError(const QString& message, QList<Stray> leftBehind, bool cancelled = false)
        : AppError(message)
        , m_leftBehind(std::move(leftBehind))
        , m_cancelled(cancelled)
    {
    }
    const QList<Stray>& leftBehind() const { return m_leftBehind; }
    // The batch was stopped on request, not by a failure: what it had moved is put back
    // (but for `leftBehind`).
    bool cancelled() const { return m_cancelled; }

    // "«/a/.brivel-rename-…» (prima «x.txt»), …": the items not put back, for messages.
    QString leftBehindText() const;

private:
    QList<Stray> m_leftBehind;
    bool m_cancelled = false;
};
