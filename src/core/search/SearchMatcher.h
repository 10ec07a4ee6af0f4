#pragma once

#include "ByteFolding.h"
#include "SearchPredicate.h"
#include "SearchWalk.h"

#include <memory>
#include <vector>

// What content searches read of a file: a regular file of 1 byte to 8 MiB whose first
// 8,192 bytes hold no 0 byte, its bytes as UTF-8 when valid, else as ISO Latin-1.
namespace FileText
{
constexpr qint64 maxSize = 8 * 1024 * 1024;
constexpr qint64 binaryProbe = 8192;

// Whether the file `name` in the folder open as `dirFd` has text that contains the
// folded needle. The file is read with read(), never mapped (a file cut short while it
// is read must not take the program down), and opened only when it is a regular file:
// FIFOs, sockets and devices are never opened, nor is a link followed.
bool contains(int dirFd, const char* name, const ByteFolding::Needle& needle);
} // namespace FileText

// A predicate made ready for testing many files: needles folded once, cheap tests first.
// Safe to share between the walk's threads.
class SearchMatcher
{
public:
    explicit SearchMatcher(const SearchPredicate& predicate);
    ~SearchMatcher();
    bool matches(const SearchWalk::Entry& entry) const;

    // Whether a file of this MIME type, or a folder, belongs to the type identifier
    // ("public.image", "public.folder", …).
    static bool conforms(const QString& mimeName, bool isDirectory, const QString& typeIdentifier);

    struct Node;

private:
    std::unique_ptr<Node> m_root;
};
