#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>

// The parallel walk under every search: several threads list the folders of one or more
// roots and hand each entry to a visitor. A root reached through a symbolic link is
// walked where the link leads; below it no link is followed. No folder is entered twice
// (a bind mount that loops back is met once). The walk goes into the local file systems
// mounted below its roots (disks, memory file systems, btrfs subvolumes) but never into
// pseudo, network or FUSE file systems mounted there, nor into /proc, /sys, /dev or /run;
// a root that lies on a network or FUSE file system is walked all the same. It never
// opens a file itself. Hidden entries (a leading dot, or named in the folder's ".hidden"
// file) are left out unless asked for.
namespace SearchWalk
{
// Which mounted file systems a walk goes into, from a reading of the mount table.
class Mounts
{
public:
    // The mount table as it is now.
    static Mounts current();
    // Whether a walk on the file system of device `from` goes into a folder of device `to`.
    // A device the table does not list is a btrfs subvolume: part of the file system it
    // was made in.
    bool enters(dev_t from, dev_t to) const;

private:
    std::unordered_map<dev_t, bool> m_entered; // device -> whether it is walked into
};

// One entry met by the walk. `dirFd` is open on its folder for the duration of the visit.
struct Entry {
    int dirFd = -1;
    std::string_view folder; // the folder's path, without a trailing slash ("" for "/")
    std::string_view name;
    unsigned char type = 0; // DT_REG, DT_DIR, DT_LNK, … (never DT_UNKNOWN)
    dev_t folderDev = 0; // the device of the folder the entry is in
    const Mounts* mounts = nullptr;
    // Set by the visitor: the walk does not go into this folder.
    mutable bool skip = false;

    bool isDirectory() const;
    bool isRegularFile() const;
    std::string path() const;
    // lstat() of the entry (never triggering an automount), made once; null when it fails.
    const struct stat* status() const;
    // Whether the walk goes into this entry: a folder, not a pseudo folder at "/", on a file
    // system the walk enters from its folder's.
    bool entersFolder() const;

    mutable struct stat m_stat {
    };
    mutable int m_statState = 0; // 0 not asked, 1 read, -1 failed
};

struct Options {
    QList<QByteArray> roots; // absolute paths in the file system's encoding
    bool showHidden = false;
    QSet<QByteArray> skippedFolders; // names of folders whose contents are never entered
    int threads = 0; // 0: one per processor
    // A root that is a symbolic link to a folder is walked where it leads (a search started
    // in a folder reached through a link); false for roots that must be folders themselves.
    bool followRootLinks = true;
    // Each folder's entries are visited in the order of their names' bytes, and the folders
    // met are listed smallest name first, so that the walk goes roughly in the order of
    // pathLess. Without it, in the order the file system lists them.
    bool ordered = false;
};

// The order of a walk that lists each folder's entries by their names' bytes, a folder
// before what it holds: paths compared component by component ("a/b" before "a-b").
bool pathLess(std::string_view a, std::string_view b);

// Called from the walk's threads, concurrently: it must be safe for that.
using Visitor = std::function<void(const Entry& entry)>;

// Walks until every folder is listed or `stop` becomes true (the visitor may set it).
// Blocks the calling thread.
void run(const Options& options, const Visitor& visit, std::atomic<bool>& stop);

// The names the ".hidden" file of the folder open as `dirFd` lists (hidden like dot names).
std::unordered_set<std::string> hiddenNames(int dirFd);
// Every entry name of the folder open as `dirFd`, without "." and "..".
std::set<std::string> entryNames(int dirFd);
// The system's pseudo folders at "/" ("proc", "sys", "dev", "run"): never walked into.
bool isSystemFolder(std::string_view folder, std::string_view name);
// The dirent type of a file mode: DT_DIR, DT_REG, DT_LNK or DT_UNKNOWN.
unsigned char typeOf(mode_t mode);
} // namespace SearchWalk
