#include "FileDiffEngine.h"

#include "core/base/ByteCountFormatter.h"
#include "platform/FileOps.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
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

// Opens a regular file for reading. O_NONBLOCK keeps a FIFO from blocking the open; the
// type test then refuses it (and devices) before a single byte is read.
int openRegular(const QByteArray& path, struct stat* st)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -errno;
    if (::fstat(fd, st) != 0) {
        const int error = errno;
        ::close(fd);
        return -error;
    }
    if (!S_ISREG(st->st_mode)) {
        ::close(fd);
        return -EINVAL;
    }
    return fd;
}

// Reads until `size` bytes are there, the file ends, or a read fails (-1).
qint64 readFull(int fd, char* buffer, qint64 size)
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
    }
    return done;
}

bool isSeparator(char16_t c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Canonically equivalent lines must compare equal; text below U+0300 is already in its
// composed form, so most lines skip the costly normalisation.
QString canonical(const QString& line)
{
    for (QChar c : line)
        if (c.unicode() >= 0x300)
            return line.normalized(QString::NormalizationForm_C);
    return line;
}

// Shortest edit script of a[0..n) against b[0..m) by the greedy forward search, with
// the search's trace kept for the way back. Gives up (false) past `maxD` edits or when
// cancelled. Marks removed positions of `a` in `removed` and inserted ones of `b` in
// `inserted`, both offset by the given bases.
bool myers(const int* a, int n, const int* b, int m, std::vector<char>& removed, const int* aIndex, std::vector<char>& inserted,
    const int* bIndex, int maxD, const std::atomic<bool>* cancel)
{
    const int max = std::min(n + m, maxD);
    const int offset = max + 1;
    std::vector<int> v(size_t(2 * max + 3), 0);
    std::vector<std::vector<int>> trace;
    int found = -1;
    for (int d = 0; d <= max && found < 0; ++d) {
        if ((d & 63) == 0 && cancelled(cancel))
            return false;
        for (int k = -d; k <= d; k += 2) {
            int x;
            if (k == -d || (k != d && v[size_t(offset + k - 1)] < v[size_t(offset + k + 1)]))
                x = v[size_t(offset + k + 1)];
            else
                x = v[size_t(offset + k - 1)] + 1;
            int y = x - k;
            while (x < n && y < m && a[x] == b[y]) {
                ++x;
                ++y;
            }
            v[size_t(offset + k)] = x;
            if (x >= n && y >= m) {
                found = d;
                break;
            }
        }
        trace.emplace_back(v.begin() + (offset - d), v.begin() + (offset + d + 1));
    }
    if (found < 0)
        return false;
    int x = n;
    int y = m;
    for (int d = found; d > 0; --d) {
        const std::vector<int>& prev = trace[size_t(d - 1)]; // k from -(d-1)
        auto at = [&prev, d](int k) { return prev[size_t(k + d - 1)]; };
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

    // a[aBegin, aEnd) against b[bBegin, bEnd): lines of one side that never occur in
    // the other are edits in every script, so they leave the search first; this keeps
    // the shortest script and makes unrelated files cheap.
    bool shortest(int aBegin, int aEnd, int bBegin, int bEnd, int maxD)
    {
        while (aBegin < aEnd && bBegin < bEnd && a[size_t(aBegin)] == b[size_t(bBegin)]) {
            ++aBegin;
            ++bBegin;
        }
        while (aBegin < aEnd && bBegin < bEnd && a[size_t(aEnd - 1)] == b[size_t(bEnd - 1)]) {
            --aEnd;
            --bEnd;
        }
        ++stamp;
        for (int j = bBegin; j < bEnd; ++j)
            markB[size_t(b[size_t(j)])] = stamp;
        for (int i = aBegin; i < aEnd; ++i)
            markA[size_t(a[size_t(i)])] = stamp;
        auto inB = [this](int id) { return markB[size_t(id)] == stamp; };
        auto inA = [this](int id) { return markA[size_t(id)] == stamp; };
        std::vector<int> fa, fai, fb, fbi;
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
        if (!myers(fa.data(), int(fa.size()), fb.data(), int(fb.size()), removed, fai.data(), inserted, fbi.data(), maxD, cancel))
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

    // Past the budget: anchor on the lines that occur once on each side, in an order
    // both sides share (the longest increasing run), and search each stretch between
    // anchors with a small budget, replacing a stretch whole when even that fails.
    void anchored(int aBegin, int aEnd, int bBegin, int bEnd)
    {
        approximate = true;
        QHash<int, int> countA, countB, posB;
        for (int i = aBegin; i < aEnd; ++i)
            ++countA[a[size_t(i)]];
        for (int j = bBegin; j < bEnd; ++j) {
            ++countB[b[size_t(j)]];
            posB[b[size_t(j)]] = j;
        }
        std::vector<std::pair<int, int>> pairs;
        for (int i = aBegin; i < aEnd; ++i) {
            const int id = a[size_t(i)];
            if (countA.value(id) == 1 && countB.value(id) == 1)
                pairs.emplace_back(i, posB.value(id));
        }
        // Longest increasing subsequence of the b positions (patience sorting).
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
        std::vector<std::pair<int, int>> anchors;
        for (int p = tailIndex.empty() ? -1 : tailIndex.back(); p >= 0; p = previous[size_t(p)])
            anchors.push_back(pairs[size_t(p)]);
        std::reverse(anchors.begin(), anchors.end());
        anchors.emplace_back(aEnd, bEnd);
        int i = aBegin;
        int j = bBegin;
        for (const auto& [ai, bj] : anchors) {
            if (cancelled(cancel))
                return;
            if (!shortest(i, ai, j, bj, maxEditsInGap))
                replaceAll(i, ai, j, bj);
            i = ai + 1;
            j = bj + 1;
        }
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

QStringList FileDiffEngine::lines(const QUrl& url)
{
    if (!url.isLocalFile())
        throw DiffLoadError::unreadable(tr("non è un file locale."));
    struct stat st {
    };
    Fd file;
    file.fd = openRegular(QFile::encodeName(url.toLocalFile()), &st);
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
    data.squeeze();
    const qsizetype probe = std::min<qsizetype>(data.size(), binaryProbe);
    if (std::memchr(data.constData(), 0, size_t(probe)))
        throw DiffLoadError::binary();
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(data);
    if (utf8.hasError())
        text = QString::fromLatin1(data);
    return split(text);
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
    FileDiffResult result;
    const int n = int(oldLines.size());
    const int m = int(newLines.size());
    // Each distinct key becomes a number, so the search compares integers. An open
    // table of key numbers, found by hash, spares a node per line.
    QList<QString> keys;
    keys.reserve(n + m);
    std::vector<size_t> hashes;
    hashes.reserve(size_t(n + m));
    size_t capacity = 16;
    while (capacity < size_t(2 * (n + m)))
        capacity *= 2;
    std::vector<int> table(capacity, -1);
    auto keyOf = [&](const QString& line) {
        QString key = canonical(ignoreWhitespace ? normalized(line) : line);
        const size_t hash = qHash(key);
        size_t at = hash & (capacity - 1);
        while (table[at] >= 0) {
            const int id = table[at];
            if (hashes[size_t(id)] == hash && keys[id] == key)
                return id;
            at = (at + 1) & (capacity - 1);
        }
        const int id = int(keys.size());
        table[at] = id;
        hashes.push_back(hash);
        keys.append(std::move(key));
        return id;
    };
    std::vector<int> a(static_cast<size_t>(n));
    std::vector<int> b(static_cast<size_t>(m));
    for (int i = 0; i < n; ++i)
        a[size_t(i)] = keyOf(oldLines[i]);
    for (int j = 0; j < m; ++j)
        b[size_t(j)] = keyOf(newLines[j]);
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
    Aligner aligner { a, b, removed, inserted, cancel, std::vector<unsigned>(keys.size(), 0),
        std::vector<unsigned>(keys.size(), 0) };
    if (!aligner.shortest(p, n - s, p, m - s, maxEdits)) {
        if (cancelled(cancel)) {
            result.cancelled = true;
            return result;
        }
        std::fill(removed.begin(), removed.end(), 0);
        std::fill(inserted.begin(), inserted.end(), 0);
        aligner.anchored(p, n - s, p, m - s);
    }
    if (cancelled(cancel)) {
        result.cancelled = true;
        return result;
    }
    result.approximate = aligner.approximate;

    result.rows.reserve(std::max(n, m));
    int i = 0;
    int j = 0;
    std::vector<int> runOld, runNew;
    while (i < n || j < m) {
        const bool inR = i < n && removed[size_t(i)];
        const bool inI = j < m && inserted[size_t(j)];
        if (inR || inI) {
            runOld.clear();
            runNew.clear();
            while (i < n && removed[size_t(i)])
                runOld.push_back(i++);
            while (j < m && inserted[size_t(j)])
                runNew.push_back(j++);
            const size_t longer = std::max(runOld.size(), runNew.size());
            for (size_t k = 0; k < longer; ++k) {
                DiffRow row;
                row.id = int(result.rows.size());
                if (k < runOld.size()) {
                    row.leftNumber = runOld[k] + 1;
                    row.left = oldLines[runOld[k]];
                }
                if (k < runNew.size()) {
                    row.rightNumber = runNew[k] + 1;
                    row.right = newLines[runNew[k]];
                }
                if (k < runOld.size() && k < runNew.size()) {
                    row.kind = DiffRowKind::changed;
                    ++result.changed;
                } else if (k < runOld.size()) {
                    row.kind = DiffRowKind::removed;
                    ++result.removed;
                } else {
                    row.kind = DiffRowKind::added;
                    ++result.added;
                }
                result.rows.append(std::move(row));
            }
            continue;
        }
        DiffRow row;
        row.id = int(result.rows.size());
        row.leftNumber = i + 1;
        row.left = oldLines[i];
        row.rightNumber = j + 1;
        row.right = newLines[j];
        result.rows.append(std::move(row));
        ++i;
        ++j;
    }
    return result;
}

QList<DiffRow> FileDiffEngine::collapse(const QList<DiffRow>& rows, int context)
{
    const qsizetype n = rows.size();
    if (n == 0)
        return {};
    std::vector<char> keep(size_t(n), 0);
    for (qsizetype i = 0; i < n; ++i) {
        if (rows[i].kind == DiffRowKind::unchanged)
            continue;
        const qsizetype from = std::max<qsizetype>(0, i - context);
        const qsizetype to = std::min<qsizetype>(i + context, n - 1);
        for (qsizetype k = from; k <= to; ++k)
            keep[size_t(k)] = 1;
    }
    QList<DiffRow> out;
    for (qsizetype i = 0; i < n;) {
        if (keep[size_t(i)]) {
            out.append(rows[i++]);
            continue;
        }
        qsizetype e = i;
        while (e < n && !keep[size_t(e)])
            ++e;
        DiffRow gap;
        gap.id = rows[i].id;
        gap.kind = DiffRowKind::gap;
        gap.gapCount = int(e - i);
        out.append(gap);
        i = e;
    }
    return out;
}

QList<int> FileDiffEngine::hunkStarts(const QList<DiffRow>& rows)
{
    QList<int> starts;
    bool inHunk = false;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const DiffRowKind kind = rows[i].kind;
        const bool change = kind == DiffRowKind::changed || kind == DiffRowKind::removed || kind == DiffRowKind::added;
        if (change && !inHunk)
            starts.append(int(i));
        inHunk = change;
    }
    return starts;
}

bool FileDiffEngine::sameContent(const QString& a, const QString& b, const std::atomic<bool>* cancel)
{
    return sameContentAt(QFile::encodeName(a), QFile::encodeName(b), cancel);
}

bool FileDiffEngine::sameContentAt(const QByteArray& a, const QByteArray& b, const std::atomic<bool>* cancel)
{
    struct stat sa {
    }, sb {};
    Fd fa, fb;
    fa.fd = openRegular(a, &sa);
    if (fa.fd < 0)
        return false;
    fb.fd = openRegular(b, &sb);
    if (fb.fd < 0)
        return false;
    constexpr qint64 chunk = 1'048'576;
    std::vector<char> bufA(chunk), bufB(chunk);
    while (!cancelled(cancel)) {
        const qint64 na = readFull(fa.fd, bufA.data(), chunk);
        const qint64 nb = readFull(fb.fd, bufB.data(), chunk);
        // A failed read is never taken for the end of a file: two unreadable files
        // would otherwise look identical.
        if (na < 0 || nb < 0 || na != nb)
            return false;
        if (na == 0)
            return true;
        if (std::memcmp(bufA.data(), bufB.data(), size_t(na)) != 0)
            return false;
    }
    return false;
}

bool FileDiffEngine::sameContent(const QUrl& a, const QUrl& b, const std::atomic<bool>* cancel)
{
    if (!a.isLocalFile() || !b.isLocalFile())
        return false;
    return sameContent(a.toLocalFile(), b.toLocalFile(), cancel);
}

int FileDiffEngine::editCount(const FileDiffResult& result)
{
    return result.added + result.removed + 2 * result.changed;
}
