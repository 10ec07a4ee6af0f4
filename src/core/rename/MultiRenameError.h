#pragma once

#include "core/base/AppError.h"

#include <QList>
#include <QString>

// A batch rename that failed. `message()` is the failed move's own description. When
// even putting things back failed for some items, `leftBehind` says where each of them
// stands now (often a hidden temporary name) and which name it had before.
class MultiRenameError final : public AppError
{
public:
    struct Stray {
        QString path; // where the item is now
        QString formerPath; // where it was before the batch
    };

    MultiRenameError(const QString& message, QList<Stray> leftBehind)
        : AppError(message)
        , m_leftBehind(std::move(leftBehind))
    {
    }
    const QList<Stray>& leftBehind() const { return m_leftBehind; }

    // "«/a/.brivel-rename-…» (prima «x.txt»), …": the items not put back, for messages.
    QString leftBehindText() const;

private:
    QList<Stray> m_leftBehind;
};
