#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>

#include <functional>
#include <optional>

// What the program made in a folder of a cache, item by item with its identity, so that a
// later purge removes exactly the items still as they were made and leaves everything else
// where it is: a document saved beside an edited copy, a file of an extracted archive that
// an application changed. Paths are bytes (names from archives need not be UTF-8). Any
// thread.
namespace MadeFiles
{
struct Item {
    char type = 0; // 'f' a file, 'd' a folder, 'l' a symbolic link
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    // The status change time: every write, rename, link or change of mode moves it to the
    // present, and nobody can set it back, so a file written again with its old date and
    // size still shows.
    qint64 changedNs = 0;
    bool operator==(const Item&) const = default;
};
// The path of each item below the folder ("" the folder itself, then "a", "a/b" …).
using Record = QHash<QByteArray, Item>;

// The item `name` in the folder open as `folder` (or a path, with AT_FDCWD), not followed
// through a link; none when it is not there or is not a file, a folder or a link.
std::optional<Item> identify(int folder, const char* name);
std::optional<Item> identify(const QByteArray& path);
// The tree at `folder`, the folder itself as "", never through a link; none when some of it
// can't be read (a record that misses items would leave them to doubt anyway).
std::optional<Record> walk(const QByteArray& folder);

// Whether `now` is still the item recorded: the same kind and identity, and for a file or a
// link the same size and times. A folder's times move with what it holds, so for a folder
// only its identity counts.
bool unchanged(const Item& recorded, const Item& now);

// One line per item: the kind, the numbers and the percent-encoded path.
QByteArray serialize(const Record& record);
// None for anything serialize() did not write.
std::optional<Record> parse(const QByteArray& bytes);

struct Sweep {
    // What stays, as paths below the folder; a folder that is not the recorded one stands
    // for everything it holds. "": the folder itself stays whole (it is not the recorded
    // one, can't be read, or was filled meanwhile).
    QList<QByteArray> kept;
    bool folderRemoved = false;
};
// Removes below `folder` each item of `record` that is unchanged, looking at it again right
// before it goes, then each recorded folder left empty, and `folder` itself when
// `removeFolder` and nothing stays in it. Everything else stays and is listed in `kept`.
// Folders of ours that their owner may not write to (extracted so) are opened up first.
Sweep sweep(const QByteArray& folder, const Record& record, bool removeFolder);

// Removes the item at `path` (a file, a link or an empty folder) when it is still `item`,
// looking at it right before, as sweep() does; false when it stays.
bool removeIfUnchanged(const QByteArray& path, const Item& item);

// Tests: called with the path of each item a sweep or removeIfUnchanged() is about to remove, after judging it
// and before looking at it again, the window in which another program may still change it.
void setSweepHook(std::function<void(const QByteArray& path)> hook);
} // namespace MadeFiles
