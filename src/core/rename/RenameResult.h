#pragma once

#include "RenameSource.h"

#include <QString>

// The outcome of the preview for one item.
struct RenameStatus {
    enum class Kind { conflict, invalid, unchanged, ok };
    Kind kind = Kind::unchanged;
    QString message; // for conflict and invalid

    static RenameStatus conflict(const QString& m) { return { Kind::conflict, m }; }
    static RenameStatus invalid(const QString& m) { return { Kind::invalid, m }; }
    static RenameStatus unchanged() { return { Kind::unchanged, {} }; }
    static RenameStatus ok() { return { Kind::ok, {} }; }

    bool isProblem() const { return kind == Kind::conflict || kind == Kind::invalid; }
    bool operator==(const RenameStatus&) const = default;
};

struct RenameResult {
    RenameSource source;
    QString newName; // the whole new file name as computed, whatever the status
    RenameStatus status;

    bool operator==(const RenameResult&) const = default;
};
