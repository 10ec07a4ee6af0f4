/*
 * Decides whether one entry met by the walk satisfies a search predicate. The predicate is turned
 * once into a tree of nodes, with text already folded and cheap tests placed first, and each entry
 * is then tested from the root down, stopping as soon as the answer is known. Name tests need only
 * the entry itself, size and date its status, while type and content tests open the file relative
 * to its folder's descriptor. Matching changes nothing in the tree: its scratch memory belongs to
 * the calling thread, so the walk's threads can share one matcher.
 */
#include "SearchMatcher.h"

#include "core/files/TagStore.h"
#include "platform/FileOps.h"

#include <QFile>
#include <QMimeDatabase>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{
using Attribute = SearchPredicate::Attribute;
using Operator = SearchPredicate::Operator;

// Scratch memory kept from one entry to the next, so that a long walk doesn't allocate for each
// file. The strings only grow, and may still hold bytes of an earlier file past the part in use:
// always go by the separate count, not by size().
struct Buffers {
    std::string window; // a piece of a file and what the search keeps from the piece before
    std::string raw; // a whole file, in the rare case a search needs it
    std::string name;
};

// One set per thread, so no lock is needed. The reference must not be handed to another thread.
Buffers& buffers()
{
    thread_local Buffers b;
    return b;
}

// Text operators (contains, like) fall to the default and match no number.
bool compareNumbers(Operator op, qint64 value, qint64 target)
{
    switch (op) {
    case Operator::equal:
        return value == target;
    case Operator::greaterOrEqual:
        return value >= target;
    case Operator::lessOrEqual:
        return value <= target;
    default:
        return false;
    }
}

// The entry `name` of the open folder, opened for reading only when it is a regular file
// (checked on the descriptor: a FIFO put in its place since the walk met it can't block);
// -1 otherwise. *st is its status.
int openRegularAt(int dirFd, const char* name, struct stat* st)
{
    // O_NOFOLLOW makes the open fail on a symbolic link, so a link is never read as the file it
    // points to.
    const int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        ::close(fd);
        return -1;
    }
    // The caller now owns the descriptor: mimeNameOf hands it to a QFile, FileText::contains
    // closes it itself.
    return fd;
}

QString mimeNameOf(const SearchWalk::Entry& entry)
{
    static const QMimeDatabase db;
    if (entry.isDirectory())
        return QStringLiteral("inode/directory");
    // Judged by the name and, for a regular file, by its first bytes, read from the open
    // folder: the name may not be text, and a path decoded from it would name another file.
    const QString name = FileOps::displayName(QByteArray::fromRawData(entry.name.data(), qsizetype(entry.name.size())));
    struct stat st {
    };
    const int fd = entry.isRegularFile() ? openRegularAt(entry.dirFd, std::string(entry.name).c_str(), &st) : -1;
    // Links, special files and files that can't be opened are judged by the extension alone,
    // without touching the disk.
    if (fd < 0)
        return db.mimeTypeForFile(name, QMimeDatabase::MatchExtension).name();
    QFile file;
    // AutoCloseHandle passes the descriptor to the QFile, which closes it when the function
    // returns.
    file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    return db.mimeTypeForFileNameAndData(name, &file).name();
}
} // namespace

namespace FileText
{
// Tells whether the regular file `name` in the open folder contains the needle. Files that can't
// be opened, are empty, exceed maxSize or look binary give false. The file goes through a sliding
// window: search a window, drop what is settled, top it up, and repeat until the needle reports
// found or absent, or asks for the whole file.
bool contains(int dirFd, const char* name, const ByteFolding::Needle& needle)
{
    struct stat st {
    };
    const int fd = openRegularAt(dirFd, name, &st);
    if (fd < 0)
        return false;
    if (st.st_size < 1 || st.st_size > maxSize) {
        ::close(fd);
        return false;
    }
    // Read a piece at a time into one small buffer that stays in the processor's cache,
    // each piece searched as it arrives; the whole file is read at once only in the rare
    // case the window cannot decide.
    constexpr size_t piece = 128 * 1024;
    Buffers& b = buffers();
    const size_t size = size_t(st.st_size);
    // What must stay in front of the search position when the window slides; the window gets that
    // much room on top of a piece.
    const size_t context = needle.contextBytes();
    if (b.window.size() < piece + context)
        b.window.resize(piece + context);
    char* window = b.window.data();
    size_t read = 0; // bytes of the file read so far
    size_t available = 0; // bytes in the window
    bool ended = false;
    // Reads until `count` reaches `want`, which is the total wanted in the buffer and not the
    // number of bytes to add, so `into` must have room for `want` bytes. A short read just goes
    // round again; a read error ends the file like its real end.
    auto fill = [&](char* into, size_t& count, size_t want) {
        while (count < want && !ended) {
            const ssize_t n = ::read(fd, into + count, want - count);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ended = true; // cut short meanwhile: what was read is the file
            } else {
                count += size_t(n);
                read += size_t(n);
            }
        }
    };
    fill(window, available, std::min(size, piece));
    bool found = false;
    // A zero byte near the start marks the file as binary and it isn't searched. This also leaves
    // out UTF-16 files that begin with plain Latin text, where every second byte is zero.
    if (available > 0 && !std::memchr(window, 0, std::min<size_t>(available, binaryProbe))) {
        using Progress = ByteFolding::Needle::RawProgress;
        ByteFolding::Needle::RawSearch search;
        for (;;) {
            // The last argument says that no more bytes will come, so the needle has to settle a
            // candidate at the window's end instead of waiting for the rest of it.
            const auto progress = needle.searchBytes(search, window, available, ended || read >= size);
            if (progress == Progress::found || progress == Progress::absent) {
                found = progress == Progress::found;
                break;
            }
            if (progress == Progress::needAll) {
                // The whole file, from its first byte, in the large buffer.
                if (b.raw.size() < size)
                    b.raw.resize(size);
                size_t whole = 0;
                while (whole < size) {
                    // pread takes its own offset: the fills have already moved the descriptor's
                    // position past the start.
                    const ssize_t n = ::pread(fd, b.raw.data() + whole, size - whole, off_t(whole));
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n <= 0)
                        break;
                    whole += size_t(n);
                }
                // Only `whole` bytes count: the file may have shrunk since fstat, and `raw` may be
                // longer from an earlier file.
                found = needle.foundInBytes(b.raw.data(), whole);
                break;
            }
            // Slide: keep what the next look needs before `next`, then read on.
            const size_t keepFrom = search.next > context ? search.next - context : 0;
            if (keepFrom > 0) {
                std::memmove(window, window + keepFrom, available - keepFrom);
                available -= keepFrom;
                search.next -= keepFrom;
                // The window's first byte is no longer the file's first byte.
                search.atStart = false;
            }
            if (available >= piece) {
                // A candidate far from the end still waits for bytes: a window cannot hold it.
                b.window.resize(b.window.size() + piece);
                // The resize may have moved the buffer, so the pointer is taken again.
                window = b.window.data();
            }
            // Bounded by the room in the window and by `size - read`, so a file that grows during
            // the search is read only up to the size it had when opened.
            fill(window, available, std::min(b.window.size(), available + std::min(piece, size - read)));
        }
    }
    ::close(fd);
    return found;
}
} // namespace FileText

// One step of the predicate. A compound node uses `kind` and `children`; a comparison uses the
// other fields, of which its attribute and operator pick the ones that matter.
struct SearchMatcher::Node {
    SearchPredicate::Kind kind = SearchPredicate::Kind::andAll;
    Attribute attribute = Attribute::name;
    Operator op = Operator::equal;
    bool fold = false;
    std::string value; // folded when `fold`, else UTF-8
    ByteFolding::Needle needle;
    // The text as given, never folded: the type identifier for contentTypeTree.
    QString text;
    qint64 number = 0;
    qint64 dateMs = 0;
    // Used only by build() to order siblings; it has no effect on the result.
    int cost = 0;
    std::vector<Node> children;

    // `candidate` must already be folded when `fold` is set, since `value` is.
    bool textMatches(std::string_view candidate) const
    {
        switch (op) {
        case Operator::equal:
            return candidate == value;
        case Operator::contains:
            return needle.foundIn(candidate);
        case Operator::like:
            return ByteFolding::wildcardMatch(candidate, value);
        default:
            return false;
        }
    }

    bool stringMatches(const QString& s) const
    {
        if (fold)
            return textMatches(ByteFolding::fold(s));
        const QByteArray utf8 = s.toUtf8();
        return textMatches(std::string_view(utf8.constData(), size_t(utf8.size())));
    }

    // An AND without children matches everything, an OR without children nothing.
    bool matches(const SearchWalk::Entry& entry) const
    {
        switch (kind) {
        case SearchPredicate::Kind::andAll:
            for (const Node& c : children) {
                if (!c.matches(entry))
                    return false;
            }
            return true;
        case SearchPredicate::Kind::orAny:
            for (const Node& c : children) {
                if (c.matches(entry))
                    return true;
            }
            return false;
        case SearchPredicate::Kind::negation:
            // Only the first child is negated; a negation without one is true.
            return children.empty() || !children.front().matches(entry);
        case SearchPredicate::Kind::comparison:
            break;
        }
        switch (attribute) {
        case Attribute::name: {
            if (!fold)
                return textMatches(entry.name);
            std::string& folded = buffers().name;
            folded.clear();
            ByteFolding::foldBytes(entry.name.data(), entry.name.size(), folded);
            return textMatches(folded);
        }
        case Attribute::tags: {
            const std::string path = entry.path();
            // One matching tag is enough. Under a negation, "not tagged red" therefore means that
            // no tag is red, which includes entries without tags.
            for (const FileTag& tag : TagStore::readNative(path.c_str())) {
                if (stringMatches(tag.name))
                    return true;
            }
            return false;
        }
        case Attribute::contentTypeTree:
            return op == Operator::equal && SearchMatcher::conforms(mimeNameOf(entry), entry.isDirectory(), text);
        case Attribute::textContent:
            return op == Operator::contains && entry.isRegularFile()
                && FileText::contains(entry.dirFd, entry.name.data(), needle);
        case Attribute::modified: {
            const struct stat* st = entry.status();
            if (!st)
                return false;
            // Milliseconds, to compare with dateMs; the finer part is cut off, so 5 s and 1999999
            // ns give 5001.
            const qint64 ms = qint64(st->st_mtim.tv_sec) * 1000 + st->st_mtim.tv_nsec / 1000000;
            return compareNumbers(op, ms, dateMs);
        }
        case Attribute::size: {
            // Folders match no size comparison, not even "at most"; a negated one does match them.
            if (entry.isDirectory())
                return false;
            const struct stat* st = entry.status();
            return st && compareNumbers(op, qint64(st->st_size), number);
        }
        }
        return false;
    }
};

namespace
{
// Ranks attributes by the work a test takes, from a name already in hand to reading a file's
// content. Only the order of the numbers matters.
int costOf(Attribute attribute)
{
    switch (attribute) {
    case Attribute::name:
        return 1;
    case Attribute::modified:
    case Attribute::size:
        return 2;
    case Attribute::tags:
        return 3;
    case Attribute::contentTypeTree:
        return 4;
    case Attribute::textContent:
        return 5;
    }
    return 5;
}

// Turns a predicate into its node, children first, so that their costs are known when they are
// sorted. Everything that depends only on the predicate, such as folding and the needle, is done
// here once instead of for each entry.
SearchMatcher::Node build(const SearchPredicate& p)
{
    SearchMatcher::Node n;
    n.kind = p.kind;
    if (p.isCompound()) {
        for (const SearchPredicate& c : p.children)
            n.children.push_back(build(c));
        // AND and OR give the same answer in any order: the cheap tests decide first.
        if (p.kind != SearchPredicate::Kind::negation) {
            // An AND of content (5), name (1) and size (2) is tested as name, size, content, so a
            // file is opened only if the first two hold. Negation is left unsorted because its
            // first child is the one that counts.
            std::stable_sort(n.children.begin(), n.children.end(),
                [](const SearchMatcher::Node& a, const SearchMatcher::Node& b) { return a.cost < b.cost; });
        }
        // A group costs as much as its dearest child: an OR of name (1) and tags (3) ranks as 3
        // among its own siblings.
        for (const auto& c : n.children)
            n.cost = std::max(n.cost, c.cost);
        return n;
    }
    n.attribute = p.attribute;
    n.op = p.op;
    n.fold = p.ignoreCaseAndDiacritics;
    n.text = p.text;
    n.number = p.number;
    // An invalid date becomes 0, the start of 1970.
    n.dateMs = p.date.isValid() ? p.date.toMSecsSinceEpoch() : 0;
    n.cost = costOf(p.attribute);
    if (n.attribute == Attribute::textContent) {
        // Text is always compared folded, as the content scan does.
        n.value = ByteFolding::fold(p.text);
    } else {
        n.value = n.fold ? ByteFolding::fold(p.text) : p.text.toStdString();
    }
    n.needle = ByteFolding::Needle(n.value);
    return n;
}

// inherits() is also true for the type itself, so the list covers the named types and everything
// derived from them.
bool inheritsAny(const QMimeType& type, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        if (type.inherits(QString::fromLatin1(name)))
            return true;
    }
    return false;
}
} // namespace

SearchMatcher::SearchMatcher(const SearchPredicate& predicate)
    : m_root(std::make_unique<Node>(build(predicate)))
{
}

// Defined here because destroying the unique_ptr needs the complete Node.
SearchMatcher::~SearchMatcher() = default;

bool SearchMatcher::matches(const SearchWalk::Entry& entry) const
{
    return m_root->matches(entry);
}

// Tells whether a MIME type belongs to the kind named by `typeIdentifier`. Folders conform to
// public.folder and to nothing else.
bool SearchMatcher::conforms(const QString& mimeName, bool isDirectory, const QString& typeIdentifier)
{
    if (typeIdentifier == QLatin1String("public.folder"))
        return isDirectory;
    if (isDirectory)
        return false;
    static const QMimeDatabase db;
    const QMimeType type = db.mimeTypeForName(mimeName);
    // True if the type or one of its ancestors is in the family, so a type named outside "text/"
    // still counts as text when it descends from a "text/" type.
    auto family = [&](const QString& prefix) {
        if (mimeName.startsWith(prefix))
            return true;
        const QStringList parents = type.allAncestors();
        return std::any_of(parents.begin(), parents.end(), [&](const QString& p) { return p.startsWith(prefix); });
    };
    if (typeIdentifier == QLatin1String("public.image"))
        return family(QStringLiteral("image/"));
    if (typeIdentifier == QLatin1String("public.movie"))
        return family(QStringLiteral("video/"));
    if (typeIdentifier == QLatin1String("public.audio"))
        return family(QStringLiteral("audio/"));
    if (typeIdentifier == QLatin1String("com.adobe.pdf"))
        return type.isValid() && type.inherits(QStringLiteral("application/pdf"));
    if (typeIdentifier == QLatin1String("public.text"))
        return family(QStringLiteral("text/")) || (type.isValid() && type.inherits(QStringLiteral("text/plain")));
    if (typeIdentifier == QLatin1String("public.archive")) {
        // Formats derived from a listed type count too, such as documents packed as zip files.
        return type.isValid()
            && inheritsAny(type,
                { "application/zip", "application/x-tar", "application/gzip", "application/x-bzip2", "application/x-xz",
                    "application/zstd", "application/x-7z-compressed", "application/vnd.rar", "application/x-rar",
                    "application/x-compressed-tar", "application/x-bzip-compressed-tar", "application/x-xz-compressed-tar",
                    "application/x-zstd-compressed-tar", "application/x-cpio", "application/x-archive", "application/x-lzma",
                    "application/x-lzip" });
    }
    if (typeIdentifier == QLatin1String("com.apple.application")) {
        return type.isValid()
            && inheritsAny(type,
                { "application/x-desktop", "application/x-executable", "application/x-pie-executable",
                    "application/vnd.appimage" });
    }
    // Any other identifier is taken as a MIME type name, matched by that type and those derived
    // from it.
    return type.isValid() && type.inherits(typeIdentifier);
}
