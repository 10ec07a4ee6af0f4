#include "FileDiffEngine.h"

#include "core/base/ByteCountFormatter.h"
#include "platform/FileOps.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
QString tr(const char* text)
{
    return QCoreApplication::translate("FileDiffEngine", text);
}

bool cancelled(const std::atomic<bool>* cancel)
{
    return cancel && cancel->load(std::memory_order_relaxed);
}

// An open descriptor that is closed on every way out.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Opens a regular file for reading (never a FIFO or a device); -EINVAL for anything else.
int openRegular(const QByteArray& path, struct stat* st)
{
    int fd = -1;
    if (const int error = FileOps::openRegularFile(path, &fd))
        return error == FileOps::notRegularFile || error == EISDIR ? -EINVAL : -error;
    if (::fstat(fd, st) != 0) {
        const int error = errno;
        ::close(fd);
        return -error;
    }
    return fd;
}

// Reads until `size` bytes are there, the file ends, or a read fails (-1). `left` is
// what the file's size says is left to read: a read that falls short exactly there is
// taken for the end, without one more read to hear it (a small file then costs one
// read, not two). A file whose size says otherwise (/proc) is read to its real end.
qint64 readFull(int fd, char* buffer, qint64 size, qint64 left = -1)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size_t(size - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += n;
        if (done == left && done < size)
            break;
    }
    return done;
}

bool isSeparator(char16_t c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Canonically equivalent lines must compare equal.
QString canonical(const QString& line)
{
    for (QChar c : line)
        if (c.unicode() >= 0x300)
            return line.normalized(QString::NormalizationForm_C);
    return line;
}

// Each distinct comparison key becomes a dense number, so the search compares integers.
// Lines are compared where they lie, by the hashes made when they were cut; only a key
// that differs from its line (whitespace folded, accents composed) is written out, into
// one arena. The numbers come from an open table probed linearly; each probe is fetched
// from memory well before it is needed (the table is far bigger than the processor's
// caches, and waiting for it was most of the work).
class KeyTable
{
public:
    KeyTable(const DiffText& oldText, const DiffText& newText, bool ignoreWhitespace)
        : m_texts { &oldText, &newText }
        , m_oldCount(size_t(oldText.size()))
    {
        const size_t lines = m_oldCount + size_t(newText.size());
        if (ignoreWhitespace || !oldText.composable().empty() || !newText.composable().empty())
            writeKeys(ignoreWhitespace);
        size_t capacity = 16;
        while (capacity < lines + lines / 4)
            capacity *= 2;
        m_mask = capacity - 1;
        m_table.assign(capacity, Slot {});
    }

    // The numbers of all lines, old ones first.
    int assign(std::vector<int>& a, std::vector<int>& b)
    {
        constexpr size_t ahead = 16;
        const size_t lines = m_oldCount + b.size();
        for (size_t g = 0; g < lines; ++g) {
            if (g + ahead < lines)
                __builtin_prefetch(&m_table[size_t(hashOf(g + ahead)) & m_mask]);
            const int id = idOf(g);
            if (g < m_oldCount)
                a[g] = id;
            else
                b[g - m_oldCount] = id;
        }
        return int(m_first.size());
    }

private:
    struct Slot {
        std::uint32_t tag = 0;
        int id = -1;
    };
    // A key written out: where it lies in the arena.
    struct Written {
        std::uint64_t hash;
        size_t offset;
        size_t length;
    };

    std::uint64_t hashOf(size_t g) const
    {
        if (!m_written.empty())
            return m_written[g].hash;
        return g < m_oldCount ? m_texts[0]->hash(int(g)) : m_texts[1]->hash(int(g - m_oldCount));
    }
    QByteArrayView keyOf(size_t g) const
    {
        if (!m_written.empty())
            return QByteArrayView(m_arena.data() + m_written[g].offset, qsizetype(m_written[g].length));
        return g < m_oldCount ? m_texts[0]->bytes(int(g)) : m_texts[1]->bytes(int(g - m_oldCount));
    }

    int idOf(size_t g)
    {
        const std::uint64_t hash = hashOf(g);
        const std::uint32_t tag = std::uint32_t(hash >> 32);
        size_t at = size_t(hash) & m_mask;
        while (m_table[at].id >= 0) {
            const Slot slot = m_table[at];
            if (slot.tag == tag) {
                const size_t first = m_first[size_t(slot.id)];
                if (hashOf(first) == hash && keyOf(first) == keyOf(g))
                    return slot.id;
            }
            at = (at + 1) & m_mask;
        }
        const int id = int(m_first.size());
        m_table[at] = Slot { tag, id };
        m_first.push_back(g);
        return id;
    }

    // The comparison form of every line, when some differ from their bytes. A line that
    // needs no change is copied as it is, so all keys lie in one place.
    void writeKeys(bool ignoreWhitespace)
    {
        const size_t lines = m_oldCount + size_t(m_texts[1]->size());
        m_written.resize(lines);
        size_t composable[2] = { 0, 0 };
        for (size_t g = 0; g < lines; ++g) {
            const int side = g < m_oldCount ? 0 : 1;
            const int line = int(side == 0 ? g : g - m_oldCount);
            const DiffText& text = *m_texts[side];
            const QByteArrayView bytes = text.bytes(line);
            const std::vector<int>& marked = text.composable();
            const bool composes = composable[side] < marked.size() && marked[composable[side]] == line;
            if (composes)
                ++composable[side];
            const size_t offset = m_arena.size();
            if (composes || (ignoreWhitespace && !isAscii(bytes))) {
                const QString text = QString::fromUtf8(bytes);
                const QByteArray key = canonical(ignoreWhitespace ? FileDiffEngine::normalized(text) : text).toUtf8();
                m_arena.append(key.constData(), size_t(key.size()));
            } else if (ignoreWhitespace) {
                // QChar::isSpace on ASCII: tab to carriage return, and the space.
                bool pendingSpace = false;
                for (const char c : bytes) {
                    if (c == ' ' || (c >= '\t' && c <= '\r')) {
                        pendingSpace = m_arena.size() > offset;
                        continue;
                    }
                    if (pendingSpace)
                        m_arena.push_back(' ');
                    pendingSpace = false;
                    m_arena.push_back(c);
                }
            } else {
                m_arena.append(bytes.data(), size_t(bytes.size()));
            }
            const size_t length = m_arena.size() - offset;
            m_written[g] = Written { DiffText::hashOf(m_arena.data() + offset, length), offset, length };
        }
    }

    static bool isAscii(QByteArrayView bytes)
    {
        return std::none_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) >= 0x80; });
    }

    const DiffText* m_texts[2];
    size_t m_oldCount;
    size_t m_mask = 0;
    std::vector<Slot> m_table;
    std::vector<size_t> m_first; // the first line of each number
    std::vector<Written> m_written;
    std::string m_arena;
};

// Shortest edit script of a[0..n) against b[0..m) by the greedy forward search, with
// the search's trace kept for the way back: pass d's furthest points, on its diagonals
// -d, -d+2 … d, at d(d+1)/2 in one block.
// Gives up (false) past `maxD` edits or when cancelled. Marks removed positions of `a` in
// `removed` and inserted ones of `b` in `inserted`, both offset by the given bases. Adds
// the steps it took to `work`.
bool myers(const int* a, int n, const int* b, int m, std::vector<char>& removed, const int* aIndex, std::vector<char>& inserted,
    const int* bIndex, int maxD, const std::atomic<bool>* cancel, std::uint64_t& work)
{
    const int max = std::min(n + m, maxD);
    const int offset = max + 1;
    std::vector<int> v(size_t(2 * max + 3), 0);
    // Room for the whole trace from the start: growing it would copy it again and again,
    // and only the part written is ever touched.
    std::vector<int> trace;
    trace.reserve(size_t(max + 1) * size_t(max + 2) / 2);
    int found = -1;
    for (int d = 0; d <= max && found < 0; ++d) {
        if ((d & 63) == 0 && cancelled(cancel))
            return false;
        work += std::uint64_t(d) + 1;
        for (int k = -d; k <= d; k += 2) {
            int x;
            if (k == -d || (k != d && v[size_t(offset + k - 1)] < v[size_t(offset + k + 1)]))
                x = v[size_t(offset + k + 1)];
            else
                x = v[size_t(offset + k - 1)] + 1;
            int y = x - k;
            const int from = x;
            while (x < n && y < m && a[x] == b[y]) {
                ++x;
                ++y;
            }
            work += std::uint64_t(x - from);
            v[size_t(offset + k)] = x;
            if (x >= n && y >= m) {
                found = d;
                break;
            }
        }
        for (int k = -d; k <= d; k += 2)
            trace.push_back(v[size_t(offset + k)]);
    }
    if (found < 0)
        return false;
    int x = n;
    int y = m;
    for (int d = found; d > 0; --d) {
        const int* prev = trace.data() + size_t(d - 1) * size_t(d) / 2; // pass d-1, k from -(d-1) by 2
        auto at = [prev, d](int k) { return prev[size_t((k + d - 1) / 2)]; };
        const int k = x - y;
        const bool down = k == -d || (k != d && at(k - 1) < at(k + 1));
        const int prevK = down ? k + 1 : k - 1;
        const int prevX = at(prevK);
        const int prevY = prevX - prevK;
        if (down)
            inserted[size_t(bIndex[prevY])] = 1;
        else
            removed[size_t(aIndex[prevX])] = 1;
        x = prevX;
        y = prevY;
    }
    return true;
}

// The budget of one shortest-edit search: enough for the usual edits of big files, and
// a bound on the trace it keeps (about d² integers).
constexpr int maxEdits = 4000;
constexpr int maxEditsInGap = 600;
// The steps the fallback may take, per line of both files and at least.
constexpr std::uint64_t fallbackWorkPerLine = 400;
constexpr std::uint64_t fallbackWorkMinimum = 20'000'000;

struct Aligner {
    const std::vector<int>& a;
    const std::vector<int>& b;
    std::vector<char>& removed;
    std::vector<char>& inserted;
    const std::atomic<bool>* cancel;
    // Which keys occur in the stretch being searched, one stamp per search, so no
    // table is cleared between the many small searches of the fallback.
    std::vector<unsigned> markA;
    std::vector<unsigned> markB;
    unsigned stamp = 0;
    bool approximate = false;
    // Steps taken by the searches, and how many the fallback may take in all before it
    // replaces what is left whole: its time stays near linear in the size of the files.
    std::uint64_t work = 0;
    std::uint64_t budget = 0;

    // Leaves out the equal lines at both ends of a[aBegin, aEnd) and b[bBegin, bEnd).
    void trimEqualEnds(int& aBegin, int& aEnd, int& bBegin, int& bEnd) const
    {
        while (aBegin < aEnd && bBegin < bEnd && a[size_t(aBegin)] == b[size_t(bBegin)]) {
            ++aBegin;
            ++bBegin;
        }
        while (aBegin < aEnd && bBegin < bEnd && a[size_t(aEnd - 1)] == b[size_t(bEnd - 1)]) {
            --aEnd;
            --bEnd;
        }
    }

    // a[aBegin, aEnd) against b[bBegin, bEnd): lines of one side that never occur in
    // the other are edits in every script, so they leave the search first; this keeps
    // the shortest script and makes unrelated files cheap.
    bool shortest(int aBegin, int aEnd, int bBegin, int bEnd, int maxD)
    {
        trimEqualEnds(aBegin, aEnd, bBegin, bEnd);
        ++stamp;
        for (int j = bBegin; j < bEnd; ++j)
            markB[size_t(b[size_t(j)])] = stamp;
        for (int i = aBegin; i < aEnd; ++i)
            markA[size_t(a[size_t(i)])] = stamp;
        auto inB = [this](int id) { return markB[size_t(id)] == stamp; };
        auto inA = [this](int id) { return markA[size_t(id)] == stamp; };
        std::vector<int> fa, fai, fb, fbi;
        fa.reserve(size_t(aEnd - aBegin));
        fai.reserve(size_t(aEnd - aBegin));
        fb.reserve(size_t(bEnd - bBegin));
        fbi.reserve(size_t(bEnd - bBegin));
        for (int i = aBegin; i < aEnd; ++i) {
            if (inB(a[size_t(i)])) {
                fa.push_back(a[size_t(i)]);
                fai.push_back(i);
            }
        }
        for (int j = bBegin; j < bEnd; ++j) {
            if (inA(b[size_t(j)])) {
                fb.push_back(b[size_t(j)]);
                fbi.push_back(j);
            }
        }
        // The search marks nothing unless it succeeds.
        if (!myers(fa.data(), int(fa.size()), fb.data(), int(fb.size()), removed, fai.data(), inserted, fbi.data(), maxD, cancel,
                work))
            return false;
        for (int i = aBegin; i < aEnd; ++i)
            if (!inB(a[size_t(i)]))
                removed[size_t(i)] = 1;
        for (int j = bBegin; j < bEnd; ++j)
            if (!inA(b[size_t(j)]))
                inserted[size_t(j)] = 1;
        return true;
    }

    void replaceAll(int aBegin, int aEnd, int bBegin, int bEnd)
    {
        for (int i = aBegin; i < aEnd; ++i)
            removed[size_t(i)] = 1;
        for (int j = bBegin; j < bEnd; ++j)
            inserted[size_t(j)] = 1;
    }

    // Past the budget: anchor on runs of lines that occur only once on each side and in
    // the same order on both, and align each stretch between two anchors on its own,
    // exactly when it is small enough, else again by its own anchors. A run is a single
    // line where the text has unique lines; where it has few distinct lines (a table of
    // repeated values), runs of 2, 4, 8… lines are unique where single lines are not.
    // Each round splits a stretch into disjoint smaller ones, so the work stays near
    // linear whatever the number of edits.
    void anchored(int aBegin, int aEnd, int bBegin, int bEnd, int depth = 0)
    {
        approximate = true;
        trimEqualEnds(aBegin, aEnd, bBegin, bEnd);
        if (aBegin == aEnd || bBegin == bEnd || cancelled(cancel) || work > budget) {
            replaceAll(aBegin, aEnd, bBegin, bEnd);
            return;
        }
        if (depth > 0 && shortest(aBegin, aEnd, bBegin, bEnd, maxEditsInGap))
            return;
        const std::vector<Run> runs = depth < maxDepth ? anchorRuns(aBegin, aEnd, bBegin, bEnd) : std::vector<Run> {};
        if (runs.empty()) {
            replaceAll(aBegin, aEnd, bBegin, bEnd);
            return;
        }
        int i = aBegin;
        int j = bBegin;
        for (const Run& run : runs) {
            if (run.i > i || run.j > j)
                anchored(i, run.i, j, run.j, depth + 1);
            i = run.i + run.length;
            j = run.j + run.length;
        }
        if (i < aEnd || j < bEnd)
            anchored(i, aEnd, j, bEnd, depth + 1);
    }

    // Lines matched as they are, in both sides' order.
    struct Run {
        int i;
        int j;
        int length;
    };
    static constexpr int maxDepth = 24;
    static constexpr int maxWindow = 32;

    // Of the window sizes tried, the one whose unique windows, chained in order, match the
    // most lines; its windows merged into runs that never overlap. Single lines first;
    // then the shortest windows that the stretch's number of distinct lines allows to be
    // unique, and twice that.
    std::vector<Run> anchorRuns(int aBegin, int aEnd, int bBegin, int bEnd)
    {
        ++stamp;
        double distinct = 0;
        for (int i = aBegin; i < aEnd; ++i)
            if (markA[size_t(a[size_t(i)])] != stamp) {
                markA[size_t(a[size_t(i)])] = stamp;
                ++distinct;
            }
        for (int j = bBegin; j < bEnd; ++j)
            if (markA[size_t(b[size_t(j)])] != stamp) {
                markA[size_t(b[size_t(j)])] = stamp;
                ++distinct;
            }
        const double windows = double(aEnd - aBegin + bEnd - bBegin);
        int shortestUnique = 1;
        for (double kinds = distinct; shortestUnique < maxWindow && kinds < 8 * windows; kinds *= kinds)
            shortestUnique *= 2;
        std::vector<int> sizes { 1 };
        if (shortestUnique > 1)
            sizes.push_back(shortestUnique);
        if (2 * shortestUnique <= maxWindow)
            sizes.push_back(2 * shortestUnique);
        std::vector<Run> best;
        long bestCovered = 0;
        for (const int k : sizes) {
            if (aEnd - aBegin < k || bEnd - bBegin < k || cancelled(cancel))
                break;
            std::vector<Run> runs = chainedWindows(aBegin, aEnd, bBegin, bEnd, k);
            long covered = 0;
            for (const Run& r : runs)
                covered += r.length;
            if (covered > bestCovered) {
                bestCovered = covered;
                best = std::move(runs);
            }
        }
        return best;
    }

    // The windows of `k` lines that occur once in a[aBegin, aEnd) and once in
    // b[bBegin, bEnd), holding the same lines; the longest chain of them in the same order
    // on both sides; merged into runs.
    std::vector<Run> chainedWindows(int aBegin, int aEnd, int bBegin, int bEnd, int k)
    {
        struct Window {
            std::uint64_t hash;
            int at;
            bool inB;
        };
        std::vector<Window> windows;
        windows.reserve(size_t(aEnd - aBegin + bEnd - bBegin));
        work += std::uint64_t(aEnd - aBegin + bEnd - bBegin) * std::uint64_t(k + 8);
        auto add = [&windows, k](const std::vector<int>& ids, int begin, int end, bool inB) {
            for (int p = begin; p + k <= end; ++p) {
                std::uint64_t h = 0x9E3779B97F4A7C15ull;
                for (int q = 0; q < k; ++q)
                    h = (h ^ std::uint64_t(unsigned(ids[size_t(p + q)]))) * 0x100000001B3ull + (h >> 29);
                windows.push_back({ h, p, inB });
            }
        };
        add(a, aBegin, aEnd, false);
        add(b, bBegin, bEnd, true);
        std::sort(windows.begin(), windows.end(),
            [](const Window& x, const Window& y) { return x.hash != y.hash ? x.hash < y.hash : x.inB < y.inB; });
        std::vector<std::pair<int, int>> pairs; // (position in a, position in b)
        for (size_t g = 0; g < windows.size();) {
            size_t e = g + 1;
            while (e < windows.size() && windows[e].hash == windows[g].hash)
                ++e;
            // Exactly one window from each side, holding the same lines (hashes may meet).
            if (e - g == 2 && !windows[g].inB && windows[g + 1].inB
                && std::equal(a.begin() + windows[g].at, a.begin() + windows[g].at + k, b.begin() + windows[g + 1].at))
                pairs.emplace_back(windows[g].at, windows[g + 1].at);
            g = e;
        }
        std::sort(pairs.begin(), pairs.end());
        // Longest chain increasing on both sides (patience sorting).
        std::vector<int> tails, tailIndex, previous(pairs.size(), -1);
        for (size_t p = 0; p < pairs.size(); ++p) {
            const int y = pairs[p].second;
            const auto it = std::lower_bound(tails.begin(), tails.end(), y);
            const size_t pos = size_t(it - tails.begin());
            if (it == tails.end()) {
                tails.push_back(y);
                tailIndex.push_back(int(p));
            } else {
                *it = y;
                tailIndex[pos] = int(p);
            }
            previous[p] = pos > 0 ? tailIndex[pos - 1] : -1;
        }
        std::vector<std::pair<int, int>> chain;
        for (int p = tailIndex.empty() ? -1 : tailIndex.back(); p >= 0; p = previous[size_t(p)])
            chain.push_back(pairs[size_t(p)]);
        std::reverse(chain.begin(), chain.end());
        // Overlapping windows on one diagonal make one run; a window that overlaps the
        // run before it on another diagonal keeps only its lines past that run.
        std::vector<Run> runs;
        int iEnd = aBegin;
        int jEnd = bBegin;
        for (const auto& [i, j] : chain) {
            if (!runs.empty() && i - j == runs.back().i - runs.back().j && i <= iEnd) {
                runs.back().length = std::max(runs.back().length, i + k - runs.back().i);
            } else {
                const int skip = std::max({ 0, iEnd - i, jEnd - j });
                if (skip >= k)
                    continue;
                runs.push_back({ i + skip, j + skip, k - skip });
            }
            iEnd = runs.back().i + runs.back().length;
            jEnd = runs.back().j + runs.back().length;
        }
        return runs;
    }
};
} // namespace

DiffLoadError DiffLoadError::tooBig(qint64 size)
{
    return DiffLoadError(Kind::tooBig,
        tr("Il file è troppo grande per il confronto integrato (%1): usa uno strumento esterno.")
            .arg(ByteCountFormatter::file(size)),
        size);
}

DiffLoadError DiffLoadError::unreadable(const QString& description)
{
    return DiffLoadError(Kind::unreadable, tr("Impossibile leggere il file: %1").arg(description));
}

DiffLoadError DiffLoadError::binary()
{
    return DiffLoadError(Kind::binary, tr("Il file non è di testo."));
}

DiffText FileDiffEngine::load(const QUrl& url)
{
    if (!url.isLocalFile())
        throw DiffLoadError::unreadable(tr("non è un file locale."));
    struct stat st {
    };
    Fd file;
    file.fd = openRegular(FileOps::nativePath(url), &st);
    if (file.fd == -EINVAL)
        throw DiffLoadError::unreadable(tr("non è un file normale."));
    if (file.fd < 0)
        throw DiffLoadError::unreadable(FileOps::errorText(-file.fd));
    if (st.st_size > maxFileSize)
        throw DiffLoadError::tooBig(st.st_size);
    // A size of 0 may be a file whose size the system doesn't know (/proc): the read is
    // bounded by the limit all the same, one byte past it telling that it is too big.
    // Room for the size the file claims and one byte more, to see whether it grew; a
    // file that did gets room up to the limit.
    QByteArray data(st.st_size > 0 ? st.st_size + 1 : maxFileSize + 1, Qt::Uninitialized);
    qint64 read = readFull(file.fd, data.data(), data.size());
    if (read == data.size() && read <= maxFileSize) {
        const qint64 first = read;
        data.resize(maxFileSize + 1);
        const qint64 more = readFull(file.fd, data.data() + first, data.size() - first);
        read = more < 0 ? -1 : first + more;
    }
    if (read < 0)
        throw DiffLoadError::unreadable(FileOps::errorText(errno));
    if (read > maxFileSize)
        throw DiffLoadError::tooBig(std::max<qint64>(st.st_size, read));
    data.truncate(read);
    if (data.capacity() - data.size() > 65536)
        data.squeeze();
    const qsizetype probe = std::min<qsizetype>(data.size(), binaryProbe);
    if (std::memchr(data.constData(), 0, size_t(probe)))
        throw DiffLoadError::binary();
    return DiffText::fromUtf8(std::move(data));
}

QStringList FileDiffEngine::lines(const QUrl& url)
{
    return load(url).toStringList();
}

QStringList FileDiffEngine::split(const QString& text)
{
    QStringList result;
    const char16_t* s = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype n = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (!isSeparator(s[i]))
            continue;
        result.append(text.mid(start, i - start));
        if (s[i] == u'\r' && i + 1 < n && s[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    result.append(text.mid(start));
    if (result.last().isEmpty())
        result.removeLast();
    return result;
}

QString FileDiffEngine::normalized(const QString& line)
{
    QString out;
    out.reserve(line.size());
    bool pendingSpace = false;
    for (QChar c : line) {
        if (c.isSpace()) {
            pendingSpace = !out.isEmpty();
            continue;
        }
        if (pendingSpace)
            out.append(QLatin1Char(' '));
        pendingSpace = false;
        out.append(c);
    }
    return out;
}

FileDiffResult FileDiffEngine::diff(
    const QStringList& oldLines, const QStringList& newLines, bool ignoreWhitespace, const std::atomic<bool>* cancel)
{
    return diff(DiffText::fromLines(oldLines), DiffText::fromLines(newLines), ignoreWhitespace, cancel);
}

FileDiffResult FileDiffEngine::diff(
    const DiffText& oldText, const DiffText& newText, bool ignoreWhitespace, const std::atomic<bool>* cancel)
{
    FileDiffResult result;
    const int n = oldText.size();
    const int m = newText.size();
    std::vector<int> a(static_cast<size_t>(n));
    std::vector<int> b(static_cast<size_t>(m));
    const int keyCount = KeyTable(oldText, newText, ignoreWhitespace).assign(a, b);
    if (cancelled(cancel)) {
        result.cancelled = true;
        return result;
    }
    int p = 0;
    while (p < n && p < m && a[size_t(p)] == b[size_t(p)])
        ++p;
    int s = 0;
    while (s < std::min(n, m) - p && a[size_t(n - 1 - s)] == b[size_t(m - 1 - s)])
        ++s;
    std::vector<char> removed(size_t(n), 0), inserted(size_t(m), 0);
    Aligner aligner { a, b, removed, inserted, cancel, std::vector<unsigned>(size_t(keyCount), 0),
        std::vector<unsigned>(size_t(keyCount), 0) };
    if (!aligner.shortest(p, n - s, p, m - s, maxEdits)) {
        if (cancelled(cancel)) {
            result.cancelled = true;
            return result;
        }
        std::fill(removed.begin(), removed.end(), 0);
        std::fill(inserted.begin(), inserted.end(), 0);
        aligner.budget = aligner.work + fallbackWorkPerLine * std::uint64_t(n + m) + fallbackWorkMinimum;
        aligner.anchored(p, n - s, p, m - s);
    }
    if (cancelled(cancel)) {
        result.cancelled = true;
        return result;
    }
    result.approximate = aligner.approximate;

    DiffRows& rows = result.rows = DiffRows(oldText, newText);
    rows.reserve(std::max(n, m));
    int i = 0;
    int j = 0;
    while (i < n || j < m) {
        const bool inR = i < n && removed[size_t(i)];
        const bool inI = j < m && inserted[size_t(j)];
        if (!inR && !inI) {
            rows.append({ int(rows.size()), i++, j++, DiffRowKind::unchanged, 0 });
            continue;
        }
        // A removed run and the inserted run after it: paired rows first, then the
        // surplus of the longer run.
        int oldEnd = i;
        while (oldEnd < n && removed[size_t(oldEnd)])
            ++oldEnd;
        int newEnd = j;
        while (newEnd < m && inserted[size_t(newEnd)])
            ++newEnd;
        while (i < oldEnd || j < newEnd) {
            DiffRows::Slot row { int(rows.size()), -1, -1, DiffRowKind::changed, 0 };
            if (i < oldEnd)
                row.left = i++;
            if (j < newEnd)
                row.right = j++;
            if (row.left >= 0 && row.right >= 0) {
                ++result.changed;
            } else if (row.left >= 0) {
                row.kind = DiffRowKind::removed;
                ++result.removed;
            } else {
                row.kind = DiffRowKind::added;
                ++result.added;
            }
            rows.append(row);
        }
    }
    return result;
}

DiffRows FileDiffEngine::collapse(const DiffRows& rows, int context)
{
    const qsizetype n = rows.size();
    DiffRows out = rows.emptyCopy();
    if (n == 0)
        return out;
    std::vector<char> keep(size_t(n), 0);
    for (qsizetype i = 0; i < n; ++i) {
        if (rows.kind(i) == DiffRowKind::unchanged)
            continue;
        const qsizetype from = std::max<qsizetype>(0, i - context);
        const qsizetype to = std::min<qsizetype>(i + context, n - 1);
        for (qsizetype k = from; k <= to; ++k)
            keep[size_t(k)] = 1;
    }
    for (qsizetype i = 0; i < n;) {
        if (keep[size_t(i)]) {
            out.append(rows.slot(i++));
            continue;
        }
        qsizetype e = i;
        while (e < n && !keep[size_t(e)])
            ++e;
        out.append({ rows.slot(i).id, -1, -1, DiffRowKind::gap, int(e - i) });
        i = e;
    }
    return out;
}

QList<int> FileDiffEngine::hunkStarts(const DiffRows& rows)
{
    QList<int> starts;
    bool inHunk = false;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const DiffRowKind kind = rows.kind(i);
        const bool change = kind == DiffRowKind::changed || kind == DiffRowKind::removed || kind == DiffRowKind::added;
        if (change && !inHunk)
            starts.append(int(i));
        inHunk = change;
    }
    return starts;
}

bool FileDiffEngine::sameContent(const QString& a, const QString& b, const std::atomic<bool>* cancel)
{
    return sameContentAt(FileOps::pathBytes(a), FileOps::pathBytes(b), cancel);
}

bool FileDiffEngine::sameContentAt(const QByteArray& a, const QByteArray& b, const std::atomic<bool>* cancel)
{
    return compareContentAt(a, b, cancel) == ContentMatch::same;
}

FileDiffEngine::ContentMatch FileDiffEngine::compareContentAt(
    const QByteArray& a, const QByteArray& b, const std::atomic<bool>* cancel, int* error)
{
    auto failed = [error](int code) {
        if (error)
            *error = code;
        return ContentMatch::failed;
    };
    struct stat sa {
    }, sb {};
    Fd fa, fb;
    fa.fd = openRegular(a, &sa);
    if (fa.fd < 0)
        return failed(-fa.fd);
    fb.fd = openRegular(b, &sb);
    if (fb.fd < 0)
        return failed(-fb.fd);
    // One pair of buffers per thread, made once: a comparison of many small files must
    // not pay for clearing two chunks each time.
    constexpr qint64 chunk = 1'048'576;
    thread_local const std::unique_ptr<char[]> bufA(new char[chunk]);
    thread_local const std::unique_ptr<char[]> bufB(new char[chunk]);
    qint64 leftA = sa.st_size;
    qint64 leftB = sb.st_size;
    while (!cancelled(cancel)) {
        const qint64 na = readFull(fa.fd, bufA.get(), chunk, leftA);
        if (na < 0)
            return failed(errno);
        const qint64 nb = readFull(fb.fd, bufB.get(), chunk, leftB);
        // A failed read is never taken for the end of a file: two unreadable files
        // would otherwise look identical.
        if (nb < 0)
            return failed(errno);
        if (na != nb)
            return ContentMatch::different;
        if (na == 0)
            return ContentMatch::same;
        if (std::memcmp(bufA.get(), bufB.get(), size_t(na)) != 0)
            return ContentMatch::different;
        if (na < chunk)
            return ContentMatch::same; // a short read is the end of both files
        leftA -= na;
        leftB -= nb;
    }
    return ContentMatch::different;
}

bool FileDiffEngine::sameContent(const QUrl& a, const QUrl& b, const std::atomic<bool>* cancel)
{
    if (!a.isLocalFile() || !b.isLocalFile())
        return false;
    return sameContentAt(FileOps::nativePath(a), FileOps::nativePath(b), cancel);
}

int FileDiffEngine::editCount(const FileDiffResult& result)
{
    return result.added + result.removed + 2 * result.changed;
}
