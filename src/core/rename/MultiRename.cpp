#include "MultiRename.h"

#include "MultiRenameError.h"
#include "RenameText.h"
#include "core/base/AppLocale.h"
#include "core/base/ArchiveCache.h"
#include "core/base/DatePattern.h"
#include "core/base/FileNaming.h"
#include "platform/ClaimJournal.h"
#include "platform/FileOps.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace
{
QString tr(const char* text)
{
    return QCoreApplication::translate("MultiRename", text);
}

QString parentPath(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QString childPath(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// --- Characters as people count them (extended grapheme clusters) -------------------

// Text in which every UTF-16 unit is a character of its own: nothing below the
// combining marks joins its neighbours, except a CR LF pair.
bool unitsAreCharacters(const QString& s)
{
    for (const QChar c : s) {
        if (c.unicode() >= 0x300 || c == QLatin1Char('\r'))
            return false;
    }
    return true;
}

// The offsets where characters begin, and the end.
QList<qsizetype> boundaries(const QString& s)
{
    QList<qsizetype> cuts;
    if (unitsAreCharacters(s)) {
        cuts.reserve(s.size() + 1);
        for (qsizetype i = 0; i <= s.size(); ++i)
            cuts.append(i);
        return cuts;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    cuts.append(0);
    while (finder.toNextBoundary() != -1)
        cuts.append(finder.position());
    if (cuts.last() != s.size())
        cuts.append(s.size());
    return cuts;
}

// The offset of the character at `index`, which is clamped to 0…count.
qsizetype offsetOfCharacter(const QString& s, qint64 index)
{
    if (index <= 0)
        return 0;
    if (unitsAreCharacters(s))
        return qsizetype(std::min<qint64>(index, s.size()));
    const QList<qsizetype> cuts = boundaries(s);
    return cuts.at(qsizetype(std::min<qint64>(index, cuts.size() - 1)));
}

QString insertedAt(const QString& s, qint64 index, const QString& text)
{
    QString out = s;
    out.insert(offsetOfCharacter(s, index), text);
    return out;
}

QString withoutEnds(const QString& s, qint64 first, qint64 last)
{
    const QList<qsizetype> cuts = boundaries(s);
    const qint64 count = cuts.size() - 1;
    first = std::max<qint64>(first, 0);
    last = std::max<qint64>(last, 0);
    if (first + last >= count || first >= count)
        return QString();
    const qsizetype from = cuts.at(qsizetype(first));
    const qsizetype to = cuts.at(qsizetype(count - last));
    return s.mid(from, to - from);
}

// --- Letter case ----------------------------------------------------------------------

// The first character in title case, as the start of a word ("ǆ" gives "ǅ", "ß" gives
// "Ss"), the rest lower-cased.
QString sentenceCased(const QString& s)
{
    if (s.isEmpty())
        return s;
    const QList<qsizetype> cuts = boundaries(s);
    const qsizetype units = s.at(0).isHighSurrogate() && s.size() > 1 && s.at(1).isLowSurrogate() ? 2 : 1;
    const char32_t first = units == 2 ? QChar::surrogateToUcs4(s.at(0), s.at(1)) : char32_t(s.at(0).unicode());
    return RenameText::titleCase(first) + s.mid(units, cuts.at(1) - units) + s.mid(cuts.at(1)).toLower();
}

QString cased(const QString& s, RenameRule::CaseMode mode)
{
    switch (mode) {
    case RenameRule::CaseMode::lower:
        return s.toLower();
    case RenameRule::CaseMode::upper:
        return s.toUpper();
    case RenameRule::CaseMode::title:
        return RenameText::titleCased(s);
    case RenameRule::CaseMode::sentence:
        return sentenceCased(s);
    }
    return s;
}

// --- Regular expressions --------------------------------------------------------------

// The replacement template of a match: "$n" stands for group n, taking as many digits as
// still name an existing group; "\" makes the next character literal; a "$" before no
// digit stays a "$". A group that took no part in the match gives nothing.
QString expandTemplate(const QString& tpl, const QRegularExpressionMatch& match, int groups)
{
    QString out;
    for (qsizetype i = 0; i < tpl.size(); ++i) {
        const QChar c = tpl.at(i);
        if (c == QLatin1Char('\\') && i + 1 < tpl.size()) {
            out += tpl.at(++i);
            continue;
        }
        if (c == QLatin1Char('$') && i + 1 < tpl.size() && tpl.at(i + 1).isDigit() && tpl.at(i + 1).unicode() < 128) {
            int group = tpl.at(++i).digitValue();
            while (i + 1 < tpl.size() && tpl.at(i + 1).unicode() < 128 && tpl.at(i + 1).isDigit()) {
                const int longer = group * 10 + tpl.at(i + 1).digitValue();
                if (longer > groups)
                    break;
                group = longer;
                ++i;
            }
            if (group <= groups)
                out += match.captured(group);
            continue;
        }
        out += c;
    }
    return out;
}

// The work on one name: how long it may take before the preview gives up on the name,
// and whether the whole preview is no longer wanted.
struct NameWork {
    std::chrono::steady_clock::time_point deadline;
    const std::atomic_bool* cancelled = nullptr;
    bool gaveUp = false;

    bool overBudget() const
    {
        return (cancelled && cancelled->load(std::memory_order_relaxed)) || std::chrono::steady_clock::now() >= deadline;
    }
};

// Every match replaced by the template. The engine gives up on a name when one match
// takes more steps than the expression's limit allows (it then reports no match at all,
// which must not pass for "nothing to replace"), or when the name's time is up between
// matches: either way `work.gaveUp` is set and the part stays as it was.
QString regexReplaced(const QString& part, const QRegularExpression& re, const QString& tpl, NameWork& work);

// The engine takes valid Unicode only: the bytes of a name that is not UTF-8 (each a lone
// surrogate, FileOps::pathText) go through it as private-use characters, which come back
// as those bytes. A name that holds such characters itself is left as it is.
QString bytesReplaced(const QString& part, const QRegularExpression& re, const QString& tpl, NameWork& work)
{
    constexpr char16_t standIn = 0xf700; // the byte b as U+F700 + b
    auto isStandIn = [](QChar c) { return c.unicode() >= standIn + 0x80 && c.unicode() <= standIn + 0xff; };
    if (std::any_of(part.cbegin(), part.cend(), isStandIn) || std::any_of(tpl.cbegin(), tpl.cend(), isStandIn))
        return part;
    QString valid = FileOps::displayPath(part);
    for (qsizetype i = 0; i < part.size(); ++i) {
        if (valid.at(i) != part.at(i))
            valid[i] = QChar(char16_t(standIn + (part.at(i).unicode() - FileOps::escapeBase)));
    }
    if (!QStringView(valid).isValidUtf16())
        return part;
    QString out = regexReplaced(valid, re, tpl, work);
    for (QChar& c : out) {
        if (isStandIn(c))
            c = QChar(char16_t(FileOps::escapeBase + (c.unicode() - standIn)));
    }
    return out;
}

QString regexReplaced(const QString& part, const QRegularExpression& re, const QString& tpl, NameWork& work)
{
    // Text that is not valid Unicode is refused by the validation; the engine would only
    // report it as a failed match.
    if (!QStringView(part).isValidUtf16())
        return bytesReplaced(part, re, tpl, work);
    QRegularExpressionMatchIterator it = re.globalMatch(part);
    const int groups = re.captureCount();
    QString out;
    qsizetype last = 0;
    bool any = false;
    bool emptyAtEnd = false;
    while (it.hasNext()) {
        if (work.overBudget()) {
            work.gaveUp = true;
            return part;
        }
        const QRegularExpressionMatch m = it.next();
        out += QStringView(part).mid(last, m.capturedStart() - last);
        out += expandTemplate(tpl, m, groups);
        last = m.capturedEnd();
        any = true;
        emptyAtEnd = m.capturedLength() == 0 && last == part.size();
    }
    // An iterator that ended on an invalid match ended on the engine's error, unless the
    // last match was an empty one at the very end: the search past it is invalid too.
    if (!it.isValid() && !emptyAtEnd) {
        work.gaveUp = true;
        return part;
    }
    if (!any)
        return part;
    out += QStringView(part).mid(last);
    return out;
}

// --- Rules ----------------------------------------------------------------------------

struct CompiledRule {
    const RenameRule* rule;
    std::optional<QRegularExpression> regex; // a replace rule's valid expression
    bool invalid = false;
};

// Acts on the stem, the extension or both, each on its own.
template <typename F> void onTargets(RenameRule::Target target, QString& name, QString& ext, F&& change)
{
    if (target == RenameRule::Target::name || target == RenameRule::Target::both)
        name = change(name);
    if (target == RenameRule::Target::fileExtension || target == RenameRule::Target::both)
        ext = change(ext);
}

// Counter and date texts: before or after the stem with the separator (none when the
// stem is empty), or at a character position without it.
void place(const RenameRule& rule, QString& name, const QString& text)
{
    switch (rule.position) {
    case RenameRule::Position::prefix:
        name = name.isEmpty() ? text : text + rule.separator + name;
        break;
    case RenameRule::Position::suffix:
        name = name.isEmpty() ? text : name + rule.separator + text;
        break;
    case RenameRule::Position::index:
        name = insertedAt(name, rule.index, text);
        break;
    }
}

QString counterText(const RenameRule& rule, qsizetype position)
{
    // Computed wide, so a step or start near the limits writes its true value.
    const __int128 value = __int128(rule.start) + __int128(position) * __int128(rule.step);
    const bool negative = value < 0;
    unsigned __int128 magnitude = negative ? (unsigned __int128)(-value) : (unsigned __int128)value;
    QString digits;
    do {
        digits.prepend(QLatin1Char(char('0' + int(magnitude % 10))));
        magnitude /= 10;
    } while (magnitude != 0);
    // The width counts the minus sign, as printf's "%0Nd" does; a name is never longer
    // than 255 bytes, so wider is never needed.
    const qint64 width = std::clamp<qint64>(rule.digits, 1, 256) - (negative ? 1 : 0);
    if (digits.size() < width)
        digits.prepend(QString(qsizetype(width - digits.size()), QLatin1Char('0')));
    return negative ? QLatin1Char('-') + digits : digits;
}

void apply(const CompiledRule& compiled, QString& name, QString& ext, const RenameSource& source, qsizetype position,
    const QDateTime& now, NameWork& work)
{
    const RenameRule& rule = *compiled.rule;
    switch (rule.kind) {
    case RenameRule::Kind::replace: {
        if (rule.find.isEmpty() || compiled.invalid)
            return;
        if (compiled.regex) {
            onTargets(rule.target, name, ext,
                [&](const QString& part) { return regexReplaced(part, *compiled.regex, rule.replacement, work); });
        } else {
            const Qt::CaseSensitivity cs = rule.caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
            onTargets(rule.target, name, ext,
                [&](const QString& part) { return RenameText::replaced(part, rule.find, rule.replacement, cs); });
        }
        return;
    }
    case RenameRule::Kind::insert:
        if (rule.position == RenameRule::Position::prefix)
            name = rule.text + name;
        else if (rule.position == RenameRule::Position::suffix)
            name += rule.text;
        else
            name = insertedAt(name, rule.index, rule.text);
        return;
    case RenameRule::Kind::counter:
        place(rule, name, counterText(rule, position));
        return;
    case RenameRule::Kind::date: {
        const std::optional<QDateTime> date = rule.dateSource == RenameRule::DateSource::modified ? source.modified
            : rule.dateSource == RenameRule::DateSource::created                                  ? source.created
                                                                                                  : std::optional(now);
        if (!date || !date->isValid())
            return;
        place(rule, name, DatePattern::format(date->toLocalTime(), rule.dateFormat, AppLocale::current()));
        return;
    }
    case RenameRule::Kind::caseChange:
        onTargets(rule.target, name, ext, [&](const QString& part) { return cased(part, rule.caseMode); });
        return;
    case RenameRule::Kind::remove:
        onTargets(
            rule.target, name, ext, [&](const QString& part) { return withoutEnds(part, rule.removeFirst, rule.removeLast); });
        return;
    case RenameRule::Kind::changeExtension: {
        if (source.isDirectory) {
            ext.clear();
            return;
        }
        qsizetype from = 0;
        qsizetype to = rule.newExtension.size();
        auto trimmed = [](QChar c) { return c == QLatin1Char('.') || c == QLatin1Char(' '); };
        while (from < to && trimmed(rule.newExtension.at(from)))
            ++from;
        while (to > from && trimmed(rule.newExtension.at(to - 1)))
            --to;
        ext = rule.newExtension.mid(from, to - from);
        return;
    }
    }
}

// Whether a name takes 256 bytes or more in UTF-8, as QString::toUtf8 writes it (a lone
// surrogate becomes "?"), without writing it.
bool tooLongInUtf8(const QString& s)
{
    // Three bytes at most per UTF-16 unit.
    if (s.size() * 3 < 256)
        return false;
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t u = s.at(i).unicode();
        if (u < 0x80) {
            bytes += 1;
        } else if (u < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(u) && i + 1 < s.size() && QChar::isLowSurrogate(s.at(i + 1).unicode())) {
            bytes += 4;
            ++i;
        } else {
            bytes += QChar::isSurrogate(u) ? 1 : 3;
        }
    }
    return bytes >= 256;
}

struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const Identity&) const = default;
};

std::optional<Identity> identityOf(const QString& path)
{
    struct stat st {
    };
    if (::lstat(FileOps::pathBytes(path).constData(), &st) != 0)
        return std::nullopt;
    return Identity { st.st_dev, st.st_ino };
}

// The names a folder holds, as the file system spells them (hidden ones too).
QStringList namesIn(const QString& folder)
{
    QStringList names;
    DIR* dir = ::opendir(FileOps::pathBytes(folder).constData());
    if (!dir)
        return names;
    while (const dirent* e = ::readdir(dir)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        names.append(FileOps::pathText(QByteArray(n)));
    }
    ::closedir(dir);
    return names;
}

// A volume that ignores letter case finds an item under a name that differs from its own
// only in case, and one reached through FUSE (exFAT, SMB shares through GVfs) may give it
// another inode number for each spelling. The name is then free for the batch when the
// folder holds it under no spelling but those of batch members, which move away first;
// any other holder, or one whose spelling can't be matched, keeps it taken.
bool heldOnlyByMembers(const QStringList& names, const QString& name, const std::function<bool(const QString&)>& isMember)
{
    const QString lower = name.toLower();
    bool held = false;
    for (const QString& n : names) {
        if (n == name)
            return false;
        if (n.toLower() != lower)
            continue;
        if (!isMember(n))
            return false;
        held = true;
    }
    return held;
}

// Which names a folder may hold, read once per preview: a name that none of them matches
// is free without asking the file system (a lookup per name in a folder of 100,000 items
// took most of a keystroke). The folder's names are kept as hashes of their lower-cased
// bytes, so a volume that ignores letter case is asked about every name it could match,
// and a hash that merely collides costs one lookup more. Names outside ASCII and names
// holding "~" (a FAT short name can stand for a long one) are always asked about, and so
// is every name of a folder that cannot be listed or holds only a few candidates.
class FolderNames
{
public:
    static constexpr int listFrom = 64;

    // Reads the folders (by their numbers in `folders`) that hold many of the items;
    // meant for a thread of its own while the new names are made.
    void read(const QList<RenameSource>& sources, const std::vector<int>& folders)
    {
        std::vector<int> count;
        for (size_t i = 0; i < folders.size(); ++i) {
            if (size_t(folders[i]) >= count.size())
                count.resize(size_t(folders[i]) + 1, 0);
            if (++count[size_t(folders[i])] == listFrom)
                m_listed.emplace(folders[i], read(sources.at(qsizetype(i)).folder));
        }
    }

    // Safe from several threads once read.
    bool mayHold(int folder, const QString& name) const
    {
        std::uint64_t hash = seed;
        for (const QChar c : name) {
            const char16_t u = c.unicode();
            if (u >= 0x80 || u == u'~')
                return true;
            hash = step(hash, uchar(u));
        }
        const auto it = m_listed.find(folder);
        return it == m_listed.end() || !it->second.readable || it->second.contains(hash);
    }

private:
    static constexpr std::uint64_t seed = 0xCBF29CE484222325ULL;
    // FNV-1a of the bytes, ASCII letters lower-cased.
    static std::uint64_t step(std::uint64_t hash, uchar c)
    {
        if (c >= 'A' && c <= 'Z')
            c = uchar(c + ('a' - 'A'));
        return (hash ^ c) * 0x100000001B3ULL;
    }
    static std::uint64_t hashOf(const char* bytes)
    {
        std::uint64_t hash = seed;
        for (; *bytes; ++bytes)
            hash = step(hash, uchar(*bytes));
        return hash;
    }

    struct Listed {
        bool readable = false;
        std::vector<std::uint64_t> hashes; // an open table; 0 is a free slot
        size_t mask = 0;

        void insert(std::uint64_t hash)
        {
            hash |= 1;
            for (size_t at = hash & mask; hashes[at] != hash; at = (at + 1) & mask) {
                if (hashes[at] == 0) {
                    hashes[at] = hash;
                    return;
                }
            }
        }
        bool contains(std::uint64_t hash) const
        {
            hash |= 1;
            for (size_t at = hash & mask; hashes[at] != 0; at = (at + 1) & mask) {
                if (hashes[at] == hash)
                    return true;
            }
            return false;
        }
    };

    static Listed read(const QString& folder)
    {
        Listed listed;
        DIR* dir = ::opendir(FileOps::pathBytes(folder).constData());
        if (!dir)
            return listed;
        std::vector<std::uint64_t> hashes;
        errno = 0;
        while (const dirent* e = ::readdir(dir)) {
            bool ascii = true;
            for (const char* c = e->d_name; *c && ascii; ++c)
                ascii = uchar(*c) < 0x80;
            hashes.push_back(hashOf(e->d_name));
            if (!ascii) {
                // Folded as a volume that ignores case might fold them ("K", the Kelvin
                // sign, is a "k" to it).
                const QString decoded = QFile::decodeName(e->d_name);
                hashes.push_back(hashOf(decoded.toLower().toUtf8().constData()));
                hashes.push_back(hashOf(decoded.toCaseFolded().toUtf8().constData()));
            }
            errno = 0;
        }
        const bool failed = errno != 0;
        ::closedir(dir);
        if (failed)
            return listed;
        size_t capacity = 16;
        while (capacity < 2 * hashes.size())
            capacity *= 2;
        listed.hashes.assign(capacity, 0);
        listed.mask = capacity - 1;
        for (const std::uint64_t hash : hashes)
            listed.insert(hash);
        listed.readable = true;
        return listed;
    }

    std::unordered_map<int, Listed> m_listed;
};

// Name keys of one preview (a folder's number and a name) in an open table. The hashes
// are made beforehand, on several threads, so filling the table is a probe and a compare
// per name; an entry stands for its key by the position of a name that has it.
class KeyTable
{
public:
    explicit KeyTable(size_t expected)
    {
        size_t capacity = 16;
        while (capacity < 2 * expected)
            capacity *= 2;
        m_slots.assign(capacity, -1);
        m_mask = capacity - 1;
        m_entries.reserve(expected);
    }

    // The entry of the key whose hash is `hash`, or -1; `same(ref)` tells whether the name
    // at `ref` has the key looked for.
    template <typename Same> int find(std::uint64_t hash, Same same) const
    {
        for (size_t at = size_t(hash) & m_mask; m_slots[at] >= 0; at = (at + 1) & m_mask) {
            const Entry& e = m_entries[size_t(m_slots[at])];
            if (e.hash == hash && same(e.ref))
                return m_slots[at];
        }
        return -1;
    }
    // The entry of the key, made (standing for it by `ref`, with the value 0) when new.
    template <typename Same> int insert(std::uint64_t hash, int ref, Same same)
    {
        size_t at = size_t(hash) & m_mask;
        for (; m_slots[at] >= 0; at = (at + 1) & m_mask) {
            const Entry& e = m_entries[size_t(m_slots[at])];
            if (e.hash == hash && same(e.ref))
                return m_slots[at];
        }
        m_slots[at] = int(m_entries.size());
        m_entries.push_back({ hash, ref, 0 });
        return m_slots[at];
    }
    int& value(int entry) { return m_entries[size_t(entry)].value; }
    int value(int entry) const { return m_entries[size_t(entry)].value; }

private:
    struct Entry {
        std::uint64_t hash;
        int ref;
        int value;
    };
    std::vector<int> m_slots;
    std::vector<Entry> m_entries;
    size_t m_mask = 0;
};

std::uint64_t keyHash(int folder, const QString& name)
{
    std::uint64_t h = (std::uint64_t(qHash(name)) + std::uint64_t(folder + 1) * 0x9E3779B97F4A7C15ULL) * 0xC2B2AE3D27D4EB4FULL;
    return h ^ (h >> 31);
}

// Runs `work(begin, end)` over 0…n in a few slices at once when n is large.
template <typename Work> void inSlices(qsizetype n, const Work& work)
{
    const qsizetype threads = n < 4096 ? 1 : qsizetype(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    const qsizetype slice = (n + threads - 1) / std::max<qsizetype>(threads, 1);
    std::vector<std::thread> others;
    for (qsizetype t = 1; t < threads; ++t)
        others.emplace_back([&work, t, slice, n] { work(std::min(n, t * slice), std::min(n, (t + 1) * slice)); });
    work(0, std::min(n, slice));
    for (std::thread& t : others)
        t.join();
}

// `at` is where the item is now: when it is still there, a name the volume refuses is
// said so, rather than the volume's own answer ("not found", "invalid").
QString moveMessage(const QString& from, const QString& to, int error, const QString& at)
{
    QString reason = FileOps::refusedNameText(error, FileOps::pathBytes(to));
    if (reason.isEmpty() || !FileOps::entryExists(at))
        reason = FileOps::errorText(error);
    return tr("impossibile rinominare «%1» in «%2»: %3")
        .arg(FileOps::displayPath(from.section(QLatin1Char('/'), -1)), FileOps::displayPath(to.section(QLatin1Char('/'), -1)),
            reason);
}

// The folder the last items lay in, kept open: names are then looked up from it. AT_FDCWD
// (full paths) for an item without a folder or in a folder that cannot be opened.
class FolderHandle
{
public:
    FolderHandle() = default;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    ~FolderHandle()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int open(const QString& folder)
    {
        if (folder != m_folder || m_fd == -2) {
            if (m_fd >= 0)
                ::close(m_fd);
            m_folder = folder;
            m_fd = folder.isEmpty() ? -1
                                    : ::open(FileOps::pathBytes(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_PATH);
        }
        return m_fd >= 0 ? m_fd : AT_FDCWD;
    }

private:
    QString m_folder;
    int m_fd = -2;
};

// Moves without replacing, on every volume: FileOps::renameNoReplace claims the name
// itself where RENAME_NOREPLACE and hard links are refused (exFAT and NTFS through FUSE).
int moveNoReplace(const QString& from, const QString& to)
{
    return FileOps::renameNoReplace(from, to);
}

struct Staged {
    QString temporary;
    QString from;
    QString to;
};

// Puts every staged item back at its old name: first the items already at their new
// names go back to their temporary names (last first), so that names exchanged within the
// batch are free again; then every temporary name goes back to the old one. A move that
// fails does not stop the others; what could not be put back is returned.
QList<MultiRenameError::Stray> rollback(const QList<Staged>& staged)
{
    for (qsizetype i = staged.size() - 1; i >= 0; --i) {
        const Staged& s = staged.at(i);
        if (!FileOps::entryExists(s.temporary) && FileOps::entryExists(s.to))
            moveNoReplace(s.to, s.temporary);
    }
    QList<MultiRenameError::Stray> strays;
    for (qsizetype i = staged.size() - 1; i >= 0; --i) {
        const Staged& s = staged.at(i);
        if (!FileOps::entryExists(s.temporary))
            continue;
        if (moveNoReplace(s.temporary, s.from) != 0)
            strays.prepend({ s.temporary, s.from });
    }
    return strays;
}

// The items that stand at their new names although their temporary name is gone and
// their old name is free: the first pass could not move them back.
QList<MultiRenameError::Stray> stillRenamed(const QList<Staged>& staged)
{
    QList<MultiRenameError::Stray> strays;
    for (const Staged& s : staged) {
        if (!FileOps::entryExists(s.temporary) && !FileOps::entryExists(s.from) && FileOps::entryExists(s.to))
            strays.append({ s.to, s.from });
    }
    return strays;
}
} // namespace

RenameSource::RenameSource(const QUrl& u, bool dir, std::optional<QDateTime> mod, std::optional<QDateTime> cre, qint64 sz)
    : url(u)
    , isDirectory(dir)
    , modified(std::move(mod))
    , created(std::move(cre))
    , size(sz)
{
    // A local name keeps its bytes (FileOps::pathText): the batch writes what it read.
    const QString path = url.isLocalFile() ? FileOps::localPath(url) : url.path();
    name = path.section(QLatin1Char('/'), -1);
    folder = parentPath(path);
}

QString MultiRenameError::leftBehindText() const
{
    QStringList parts;
    for (const Stray& s : m_leftBehind)
        parts.append(QCoreApplication::translate("MultiRename", "«%1» (prima «%2»)")
                         .arg(FileOps::displayPath(s.path), FileOps::displayPath(s.formerPath.section(QLatin1Char('/'), -1))));
    return parts.join(QStringLiteral(", "));
}

QList<RenameSource> MultiRename::sources(const QList<QUrl>& urls)
{
    QList<RenameSource> list;
    list.reserve(urls.size());
    // Items are looked up from their folder, opened once for all its items: walking the
    // whole path again for each item cost more than the lookup itself.
    FolderHandle folder;
    for (const QUrl& url : urls) {
        RenameSource source(url);
        struct statx sx {
        };
        const int at = url.isLocalFile() ? folder.open(source.folder) : -1;
        const QByteArray path = at == AT_FDCWD ? FileOps::nativePath(url) : FileOps::pathBytes(source.name);
        if (url.isLocalFile()
            && ::statx(at, path.constData(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MTIME | STATX_BTIME | STATX_SIZE, &sx)
                == 0) {
            source.isDirectory = S_ISDIR(sx.stx_mode);
            auto time = [](const struct statx_timestamp& t) {
                return QDateTime::fromMSecsSinceEpoch(qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000);
            };
            if (sx.stx_mask & STATX_MTIME)
                source.modified = time(sx.stx_mtime);
            if (sx.stx_mask & STATX_BTIME)
                source.created = time(sx.stx_btime);
            if (sx.stx_mask & STATX_SIZE)
                source.size = qint64(sx.stx_size);
        }
        list.append(source);
    }
    return list;
}

namespace
{
// The enabled rules, each regular expression compiled; the ids of those that do not
// compile go into `invalid` when given.
std::vector<CompiledRule> compile(const QList<RenameRule>& rules, QSet<QUuid>* invalid)
{
    std::vector<CompiledRule> compiled;
    for (const RenameRule& rule : rules) {
        if (!rule.enabled)
            continue;
        CompiledRule c { &rule, std::nullopt, false };
        if (rule.kind == RenameRule::Kind::replace && rule.useRegex && !rule.find.isEmpty()) {
            QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
            if (!rule.caseSensitive)
                options |= QRegularExpression::CaseInsensitiveOption;
            // The engine's own step limit, lowered for names (at most 255 bytes): an
            // expression that backtracks without end gives up in milliseconds, and the
            // name is reported, where the default limit took tens of milliseconds a name.
            QRegularExpression re(QStringLiteral("(*LIMIT_MATCH=1000000)") + rule.find, options);
            if (re.isValid()) {
                re.optimize();
                c.regex = std::move(re);
            } else {
                c.invalid = true;
                if (invalid)
                    invalid->insert(rule.id);
            }
        }
        compiled.push_back(std::move(c));
    }
    return compiled;
}
} // namespace

MultiRename::Preview MultiRename::preview(
    const QList<RenameSource>& sources, const QList<RenameRule>& rules, const QDateTime& now, const PreviewControl& control)
{
    auto cancelled = [&control] { return control.cancelled && control.cancelled->load(std::memory_order_relaxed); };
    Preview out;
    // Each regular expression is compiled once for the whole list (once per slice).
    const std::vector<CompiledRule> compiled = compile(rules, &out.invalidRules);
    const qsizetype n = sources.size();

    // Names are compared ignoring letter case, as a volume that ignores it would. A key
    // pairs a number per folder with the name, so no key is built by joining strings.
    std::vector<int> folders(static_cast<size_t>(n));
    {
        QHash<QString, int> folderIds;
        const QString* last = nullptr;
        int lastId = -1;
        for (qsizetype i = 0; i < n; ++i) {
            const QString& folder = sources.at(i).folder;
            if (!last || *last != folder) {
                auto it = folderIds.constFind(folder);
                if (it == folderIds.constEnd())
                    it = folderIds.insert(folder, int(folderIds.size()));
                last = &folder;
                lastId = *it;
            }
            folders[size_t(i)] = lastId;
        }
    }

    // The folders of many items are read meanwhile for the existence check.
    FolderNames folderNames;
    std::thread reader([&] { folderNames.read(sources, folders); });

    // The new names and every key's hash, on a few threads: each item on its own.
    out.results.resize(n);
    RenameResult* results = out.results.data();
    std::vector<QString> lowerCurrent(static_cast<size_t>(n)), lowerNew(static_cast<size_t>(n));
    struct Hashes {
        std::uint64_t lowerCurrent, exactCurrent, lowerNew, exactNew;
    };
    std::vector<Hashes> hashes(static_cast<size_t>(n));
    inSlices(n, [&](qsizetype begin, qsizetype end) {
        const std::vector<CompiledRule> own = begin == 0 ? std::vector<CompiledRule>() : compile(rules, nullptr);
        const std::vector<CompiledRule>& mine = begin == 0 ? compiled : own;
        const bool timed = std::any_of(mine.cbegin(), mine.cend(), [](const CompiledRule& c) { return c.regex.has_value(); });
        for (qsizetype i = begin; i < end; ++i) {
            const RenameSource& source = sources.at(i);
            QString name;
            QString ext;
            if (source.isDirectory) {
                name = source.name;
            } else {
                const FileNaming::NameParts parts = FileNaming::split(source.name);
                name = parts.base;
                ext = parts.extension;
            }
            if (cancelled())
                return;
            // Only regular expressions take time worth watching.
            NameWork work { timed ? std::chrono::steady_clock::now() + control.budgetPerName
                                  : std::chrono::steady_clock::time_point::max(),
                control.cancelled };
            for (const CompiledRule& c : mine) {
                apply(c, name, ext, source, i, now, work);
                if (work.gaveUp)
                    break;
            }
            // A name the engine gave up on keeps its name and blocks the batch.
            QString newName = work.gaveUp ? source.name : ext.isEmpty() ? name : name + QLatin1Char('.') + ext;
            // Two spellings of one text are two names on Linux: a rule that changes only
            // the spelling (a decomposed "é" made precomposed) changes the name.
            const bool unchanged = !work.gaveUp && newName == source.name;
            const int folder = folders[size_t(i)];
            lowerCurrent[size_t(i)] = source.name.toLower();
            lowerNew[size_t(i)] = newName.toLower();
            hashes[size_t(i)] = { keyHash(folder, lowerCurrent[size_t(i)]), keyHash(folder, source.name),
                keyHash(folder, lowerNew[size_t(i)]), keyHash(folder, newName) };
            results[i] = RenameResult { source, std::move(newName),
                work.gaveUp     ? RenameStatus::invalid(tr("espressione troppo complessa"))
                    : unchanged ? RenameStatus::unchanged()
                                : RenameStatus::ok() };
        }
    });
    if (cancelled()) {
        reader.join();
        return out;
    }

    KeyTable currentKeys(static_cast<size_t>(n)); // key of a current name → the last source holding it
    KeyTable currentExact(static_cast<size_t>(n)); // folder and exact current name
    KeyTable counts(static_cast<size_t>(n)); // key of a new name → how many results have it
    std::vector<int> countOf(static_cast<size_t>(n));
    // The three tables are filled side by side, each by one thread.
    std::thread exact([&] {
        for (qsizetype i = 0; i < n; ++i) {
            const int folder = folders[size_t(i)];
            currentExact.insert(hashes[size_t(i)].exactCurrent, int(i),
                [&](int r) { return folders[size_t(r)] == folder && sources.at(r).name == sources.at(i).name; });
        }
    });
    std::thread current([&] {
        for (qsizetype i = 0; i < n; ++i) {
            const int folder = folders[size_t(i)];
            const int key = currentKeys.insert(hashes[size_t(i)].lowerCurrent, int(i),
                [&](int r) { return folders[size_t(r)] == folder && lowerCurrent[size_t(r)] == lowerCurrent[size_t(i)]; });
            currentKeys.value(key) = int(i);
        }
    });
    for (qsizetype i = 0; i < n; ++i) {
        const int folder = folders[size_t(i)];
        countOf[size_t(i)] = counts.insert(hashes[size_t(i)].lowerNew, int(i),
            [&](int r) { return folders[size_t(r)] == folder && lowerNew[size_t(r)] == lowerNew[size_t(i)]; });
        ++counts.value(countOf[size_t(i)]);
    }
    exact.join();
    current.join();
    auto heldExactly = [&](int folder, const QString& name) {
        return currentExact.find(keyHash(folder, name), [&](int r) {
            return folders[size_t(r)] == folder && sources.at(r).name == name;
        }) >= 0;
    };

    reader.join();
    // Each result is checked on its own, on a few threads (the tables are only read).
    inSlices(n, [&](qsizetype begin, qsizetype end) {
        QHash<QString, QStringList> listings; // folder → its names, read only when needed
        for (qsizetype i = begin; i < end; ++i) {
            RenameResult& r = results[i];
            if (r.status.kind != RenameStatus::Kind::ok)
                continue;
            const QString& name = r.newName;
            const int folder = folders[size_t(i)];
            if (name.isEmpty()) {
                r.status = RenameStatus::invalid(tr("Nome vuoto"));
            } else if (name.contains(QLatin1Char('/'))) {
                r.status = RenameStatus::invalid(tr("Contiene «/»"));
            } else if (name.contains(QChar(0)) || name == QLatin1String(".") || name == QLatin1String("..")) {
                r.status = RenameStatus::invalid(tr("Nome non valido"));
            } else if (!QStringView(FileOps::displayPath(name)).isValidUtf16()) {
                // A lone surrogate (from a damaged preset) has no UTF-8 form: the name
                // written would be another one. A byte the old name kept that is not
                // UTF-8 is written back as it was.
                r.status = RenameStatus::invalid(tr("Contiene caratteri non validi"));
            } else if (tooLongInUtf8(name)) {
                r.status = RenameStatus::invalid(tr("Nome troppo lungo"));
            } else if (counts.value(countOf[size_t(i)]) >= 2) {
                r.status = RenameStatus::conflict(tr("Nome duplicato nella lista"));
            } else if (!heldExactly(folder, name)) {
                // A name held exactly by an item of this batch is freed by the batch.
                // Otherwise whatever stands there must be an item of the batch itself,
                // found under another letter case on a volume that ignores it.
                if (!folderNames.mayHold(folder, name))
                    continue;
                if (const auto found = identityOf(childPath(r.source.folder, name))) {
                    const int key = currentKeys.find(hashes[size_t(i)].lowerNew,
                        [&](int s) { return folders[size_t(s)] == folder && lowerCurrent[size_t(s)] == lowerNew[size_t(i)]; });
                    const RenameSource* member = key >= 0 ? &sources.at(currentKeys.value(key)) : nullptr;
                    bool isMember = member && identityOf(childPath(member->folder, member->name)) == found;
                    if (!isMember && member) {
                        auto listed = listings.constFind(r.source.folder);
                        if (listed == listings.constEnd())
                            listed = listings.insert(r.source.folder, namesIn(r.source.folder));
                        isMember = heldOnlyByMembers(*listed, name, [&](const QString& n) { return heldExactly(folder, n); });
                    }
                    if (!isMember)
                        r.status = RenameStatus::conflict(tr("Esiste già un file con questo nome"));
                }
            }
        }
    });
    return out;
}

QString MultiRename::temporaryPrefix()
{
    return QStringLiteral(".brivel-rename-");
}

namespace
{
std::atomic<void (*)(const QString&)> g_beforeMoveHook { nullptr };

// The moves of one batch: each checked for a stop request before it is made, and counted.
struct Moves {
    const MultiRename::PerformControl& control;
    qsizetype total = 0;
    qsizetype done = 0;

    bool stopped() const { return control.cancelled && control.cancelled->load(std::memory_order_relaxed); }
    void made()
    {
        ++done;
        if (control.progress)
            control.progress(done, total);
    }
    // The item pair `i` must move, when the batch knows it; none for a batch that doesn't.
    const std::optional<RenamedItem>* expected(qsizetype i) const
    {
        return control.expected ? &control.expected->at(i) : nullptr;
    }
};

void beforeMove(const QString& path)
{
    if (auto* hook = g_beforeMoveHook.load(std::memory_order_relaxed))
        hook(path);
}

QString stoppedText()
{
    return tr("Rinomina interrotta: gli elementi già rinominati sono stati rimessi a posto.");
}

// What guardedMove did: `strayed` is an item that took the place of the one expected while
// it moved, and could not be put back.
enum class Guarded { moved, left, failed, strayed };

// Moves `from` to `to` without replacing, and only the item `expected` (when given) as it
// was: the item is held open while it is looked at and moved, so its inode can't go to
// another item meanwhile, and what was moved is compared with what is held. An item that
// is not the one expected, unchanged, stays; one that took its place while it moved is put
// back at once (Guarded::strayed, with `*error`, where it can't be).
Guarded guardedMove(const QString& from, const QString& to, const std::optional<RenamedItem>* expected, int* error)
{
    *error = 0;
    if (!expected) {
        beforeMove(from);
        *error = moveNoReplace(from, to);
        return *error ? Guarded::failed : Guarded::moved;
    }
    if (!*expected)
        return Guarded::left; // never known: no proof it is the item
    const QByteArray fromBytes = FileOps::pathBytes(from);
    const int held = ::open(fromBytes.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (held < 0) {
        *error = errno; // gone: the batch's own failure says so
        return Guarded::failed;
    }
    auto done = [held](Guarded result) {
        ::close(held);
        return result;
    };
    struct stat heldSt {
    };
    const std::optional<RenamedItem> now = RenamedItem::at(from);
    if (::fstat(held, &heldSt) != 0 || !now || !now->describes(heldSt) || !(*expected)->isUnchanged(*now))
        return done(Guarded::left);
    beforeMove(from);
    if ((*error = moveNoReplace(from, to)) != 0)
        return done(Guarded::failed);
    // Some volumes number an item after its name (exFAT through FUSE): the item held and
    // the one at the new name are asked about at the same moment, through the same name.
    struct stat moved {
    };
    if (::fstat(held, &heldSt) == 0 && ::lstat(FileOps::pathBytes(to).constData(), &moved) == 0 && moved.st_dev == heldSt.st_dev
        && moved.st_ino == heldSt.st_ino)
        return done(Guarded::moved);
    // Another item took the name in the instant before the move: it goes back.
    if ((*error = moveNoReplace(to, from)) != 0)
        return done(Guarded::strayed);
    return done(Guarded::left);
}

// Moves every pair straight to its new name when no new name is, even in another letter
// case, a current name of the batch: then no move can meet another item of the batch, and
// half the moves through temporary names are saved. True when the batch is done; false
// when it can't be done this way, or a move failed and everything was put back, so the
// batch runs again the long way, which gives the failure its usual form (or succeeds where
// the volume matched names that the keys here tell apart). Throws when something could not
// be put back, when the batch is stopped, and for a batch of known items (an undo), whose
// items put back have changed since they were known.
bool performDirectly(const QList<RenamePair>& pairs, const std::function<void(const QString&, const QString&)>& afterMove,
    Moves& moves, QList<qsizetype>* left)
{
    QSet<QString> sources;
    sources.reserve(pairs.size());
    for (const RenamePair& pair : pairs) {
        if (!pair.from.isLocalFile() || !pair.to.isLocalFile())
            return false;
        sources.insert(FileOps::localPath(pair.from).toLower());
    }
    QSet<QString> targets;
    targets.reserve(pairs.size());
    for (const RenamePair& pair : pairs) {
        const QString target = FileOps::localPath(pair.to).toLower();
        if (sources.contains(target) || targets.contains(target))
            return false;
        targets.insert(target);
    }
    moves.total = pairs.size();
    FolderHandle folder;
    // Puts back what was moved before pair `i`; what could not be is returned.
    auto putBack = [&](qsizetype i) {
        QList<MultiRenameError::Stray> strays;
        for (qsizetype k = i - 1; k >= 0; --k) {
            if (left->contains(k))
                continue;
            const QString movedTo = FileOps::localPath(pairs.at(k).to);
            const QString movedFrom = FileOps::localPath(pairs.at(k).from);
            if (moveNoReplace(movedTo, movedFrom) != 0)
                strays.prepend({ movedTo, movedFrom });
        }
        return strays;
    };
    for (qsizetype i = 0; i < pairs.size(); ++i) {
        const QString from = FileOps::localPath(pairs.at(i).from);
        const QString to = FileOps::localPath(pairs.at(i).to);
        if (moves.stopped())
            throw MultiRenameError(stoppedText(), putBack(i), true);
        int error = -1;
        if (const std::optional<RenamedItem>* expected = moves.expected(i)) {
            const Guarded result = guardedMove(from, to, expected, &error);
            if (result == Guarded::left) {
                left->append(i);
                continue;
            }
            if (result == Guarded::strayed) {
                QList<MultiRenameError::Stray> strays = putBack(i);
                strays.append({ to, from });
                throw MultiRenameError(moveMessage(to, from, error, to), strays);
            }
        } else {
            beforeMove(from);
            // Within one folder the names are moved from the folder, opened once.
            const qsizetype slash = from.lastIndexOf(QLatin1Char('/'));
            if (slash > 0 && to.size() > slash && QStringView(to).left(slash + 1) == QStringView(from).left(slash + 1)
                && to.indexOf(QLatin1Char('/'), slash + 1) < 0) {
                const int at = folder.open(from.left(slash));
                if (at != AT_FDCWD) {
                    error = ::syscall(SYS_renameat2, at, FileOps::pathBytes(from.mid(slash + 1)).constData(), at,
                                FileOps::pathBytes(to.mid(slash + 1)).constData(), RENAME_NOREPLACE)
                            == 0
                        ? 0
                        : errno;
                    // Any failure but a taken name is left to the full path's fallbacks.
                    if (error != 0 && error != EEXIST)
                        error = -1;
                }
            }
            if (error < 0)
                error = moveNoReplace(from, to);
        }
        if (error) {
            const QList<MultiRenameError::Stray> strays = putBack(i);
            if (!strays.isEmpty() || moves.control.expected)
                throw MultiRenameError(moveMessage(from, to, error, from), strays);
            return false;
        }
        moves.made();
        if (afterMove)
            afterMove(from, to);
    }
    return true;
}
} // namespace

void MultiRename::setBeforeMoveHook(void (*hook)(const QString& path))
{
    g_beforeMoveHook.store(hook, std::memory_order_relaxed);
}

QList<qsizetype> MultiRename::perform(const QList<RenamePair>& pairs,
    const std::function<void(const QString&, const QString&)>& afterMove, const PerformControl& control)
{
    // A browsed archive's entries are a temporary copy: nothing is named into it.
    for (const RenamePair& pair : pairs) {
        if (pair.to.isLocalFile() && ArchiveCache::holds(FileOps::localPath(pair.to)))
            throw MultiRenameError(ArchiveCache::refusalText(), {});
    }
    Q_ASSERT(!control.expected || control.expected->size() == pairs.size());
    Moves moves { control };
    QList<qsizetype> left;
    if (performDirectly(pairs, afterMove, moves, &left))
        return left;
    left.clear();
    moves.done = 0;
    moves.total = 2 * pairs.size();
    QList<Staged> staged;
    staged.reserve(pairs.size());
    auto fail = [&staged](const QString& message, bool stopped = false) {
        QList<MultiRenameError::Stray> strays = rollback(staged);
        strays += stillRenamed(staged);
        throw MultiRenameError(message, strays, stopped);
    };
    QList<Staged> planned;
    planned.reserve(pairs.size());
    for (const RenamePair& pair : pairs) {
        if (!pair.from.isLocalFile() || !pair.to.isLocalFile()) {
            // Named by its path, never by the address (user and all) a server's item has.
            const QUrl& other = pair.from.isLocalFile() ? pair.to : pair.from;
            fail(tr("«%1» non è un file locale.").arg(FileOps::displayPath(other.path(QUrl::FullyDecoded))));
        }
        const QString from = FileOps::localPath(pair.from);
        planned.append(
            { childPath(parentPath(from), temporaryPrefix() + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()), from,
                FileOps::localPath(pair.to) });
    }
    // The whole batch is written down before its first item leaves its name: a batch killed
    // in between leaves a record from which the next sweep puts every item still under a
    // hidden name back at its old name (at its new one when another item of the batch has
    // taken the old one), or names where it is.
    QList<ClaimJournal::Entry> entries;
    entries.reserve(planned.size());
    for (const Staged& s : std::as_const(planned)) {
        const QByteArray from = FileOps::pathBytes(s.from);
        entries.append({ FileOps::pathBytes(s.temporary), from, ClaimJournal::identityOf(from), FileOps::pathBytes(s.to) });
    }
    ClaimJournal::Record record;
    if (const int error = record.open(ClaimJournal::Kind::hidden, entries))
        fail(tr("Impossibile annotare la rinomina nel registro di Brivel: %1").arg(FileOps::errorText(error)));
    bool renumbered = false;
    for (qsizetype i = 0; i < planned.size(); ++i) {
        const Staged& s = planned.at(i);
        if (moves.stopped())
            fail(stoppedText(), true);
        int error = 0;
        const Guarded result = guardedMove(s.from, s.temporary, moves.expected(i), &error);
        if (result == Guarded::left) {
            left.append(i);
            moves.total -= 2;
            continue;
        }
        if (result == Guarded::strayed) {
            staged.append(s); // whatever stands under the temporary name goes back with the rest
            fail(moveMessage(s.temporary, s.from, error, s.temporary));
        }
        if (error)
            fail(moveMessage(s.from, s.to, error, s.from));
        staged.append(s);
        moves.made();
        // Some volumes number an item anew when it is renamed (sshfs links it on the server).
        const std::optional<ClaimJournal::Identity> moved = ClaimJournal::identityOf(entries.at(i).path);
        if (moved && entries.at(i).identity && moved->inode != entries.at(i).identity->inode) {
            entries[i].identity = moved;
            renumbered = true;
        }
        if (afterMove)
            afterMove(s.from, s.temporary);
    }
    if (renumbered)
        record.rewrite(ClaimJournal::Kind::hidden, entries);
    for (const Staged& s : std::as_const(staged)) {
        if (moves.stopped())
            fail(stoppedText(), true);
        if (const int error = moveNoReplace(s.temporary, s.to))
            fail(moveMessage(s.from, s.to, error, s.temporary));
        moves.made();
        if (afterMove)
            afterMove(s.temporary, s.to);
    }
    return left;
}
