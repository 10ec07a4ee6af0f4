#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <atomic>
#include <optional>

// What one side holds at a path: no size for a folder.
struct SyncSide {
    std::optional<qint64> size;
    std::optional<QDateTime> modified;
    bool operator==(const SyncSide&) const = default;
};

enum class SyncStatus { onlyLeft, onlyRight, leftNewer, rightNewer, different, typeMismatch, identical, folder };

// One compared path of two folder trees.
struct SyncEntry {
    QString id; // relative path, components joined by "/"
    QString name;
    int depth = 0;
    bool isDirectory = false;
    std::optional<SyncSide> left;
    std::optional<SyncSide> right;
    SyncStatus status = SyncStatus::identical;
    bool hasChanges = false;
    // The relative path as the file system spells it. Names are matched by these bytes,
    // so two spellings of one accented name stay two entries.
    QByteArray rawId;
    // False when the name (or a folder above it) is not valid UTF-8: `id` and `name` then
    // show replacement signs, and only `rawId` finds the entry on the disk.
    bool exactName = true;
    // Why the entry can't be synchronised, in Italian: a folder that could not be listed
    // on one side (nothing inside it is compared, so nothing inside it is copied or
    // removed), or two files whose contents were to be compared and could not be read.
    // Such an entry never has an action.
    QString error;
};

// Moved in memory as bytes when a list of entries grows (no member points into itself).
Q_DECLARE_TYPEINFO(SyncEntry, Q_RELOCATABLE_TYPE);

// The comparison of two local folder trees: one flat list, in depth-first pre-order,
// each level in the file manager's order of names (ties broken by the names' bytes).
namespace SyncEngine
{
struct Result {
    QList<SyncEntry> entries;
    // One of the folders lies inside the other through a mount or a link met on the way.
    bool nested = false;
    // A root that could not be listed (its Italian reason).
    QString rootError;
};

Result scan(const QString& left, const QString& right, bool compareContent, bool includeHidden,
    const std::atomic<bool>* cancel = nullptr);
// The same for roots given as the file system's bytes (names that are not UTF-8 too).
Result scan(const QByteArray& left, const QByteArray& right, bool compareContent, bool includeHidden,
    const std::atomic<bool>* cancel = nullptr);

// The tolerance of modification dates, in seconds (equal counts as the same time).
constexpr double dateTolerance = 2.0;
} // namespace SyncEngine
