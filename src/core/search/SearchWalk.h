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
#include <unordered_set>

// The parallel walk under every search: several threads list the folders of one or more
// roots and hand each entry to a visitor. It never follows a symbolic link, never enters
// a folder twice (a bind mount that loops back is met once), stays on the file system of
// the root it started from, never enters /proc, /sys, /dev or /run, and never opens a
// file itself. Hidden entries (a leading dot, or named in the folder's ".hidden" file)
// are left out unless asked for.
namespace SearchWalk
{
// One entry met by the walk. `dirFd` is open on its folder for the duration of the visit.
struct Entry {
    int dirFd = -1;
    std::string_view folder; // the folder's path, without a trailing slash ("" for "/")
    std::string_view name;
    unsigned char type = 0; // DT_REG, DT_DIR, DT_LNK, … (never DT_UNKNOWN)
    dev_t folderDev = 0; // the device of the folder the entry is in

    bool isDirectory() const;
    bool isRegularFile() const;
    std::string path() const;
    // lstat() of the entry, made once; null when it fails.
    const struct stat* status() const;

    mutable struct stat m_stat {
    };
    mutable int m_statState = 0; // 0 not asked, 1 read, -1 failed
};

struct Options {
    QList<QByteArray> roots; // absolute paths in the file system's encoding
    bool showHidden = false;
    QSet<QByteArray> skippedFolders; // names of folders whose contents are never entered
    int threads = 0; // 0: one per processor
};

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
