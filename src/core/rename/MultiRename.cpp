#include "MultiRename.h"

#include "MultiRenameError.h"
#include "core/base/AppLocale.h"
#include "core/base/DatePattern.h"
#include "core/base/FileNaming.h"
#include "platform/FileOps.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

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

// Upper-cases the first letter of every word (words are separated by white space) and
// lower-cases every other character: "l'isola" gives "L'isola", "2nd" gives "2Nd".
QString titleCased(const QString& s)
{
    QString out;
    out.reserve(s.size());
    bool wordStart = true;
    for (qsizetype i = 0; i < s.size();) {
        const char32_t cp = s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()
            ? QChar::surrogateToUcs4(s.at(i), s.at(i + 1))
            : char32_t(s.at(i).unicode());
        const qsizetype units = cp > 0xFFFF ? 2 : 1;
        const QString unit = s.mid(i, units);
        if (QChar::isSpace(cp)) {
            wordStart = true;
            out += unit;
        } else if (wordStart && QChar::isLetter(cp)) {
            wordStart = false;
            out += unit.toUpper();
        } else {
            out += unit.toLower();
        }
        i += units;
    }
    return out;
}

QString sentenceCased(const QString& s)
{
    if (s.isEmpty())
        return s;
    const QList<qsizetype> cuts = boundaries(s);
    return s.left(cuts.at(1)).toUpper() + s.mid(cuts.at(1)).toLower();
}

QString cased(const QString& s, RenameRule::CaseMode mode)
{
    switch (mode) {
    case RenameRule::CaseMode::lower:
        return s.toLower();
    case RenameRule::CaseMode::upper:
        return s.toUpper();
    case RenameRule::CaseMode::title:
        return titleCased(s);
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

QString regexReplaced(const QString& part, const QRegularExpression& re, const QString& tpl)
{
    QRegularExpressionMatchIterator it = re.globalMatch(part);
    if (!it.hasNext())
        return part;
    const int groups = re.captureCount();
    QString out;
    qsizetype last = 0;
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(part).mid(last, m.capturedStart() - last);
        out += expandTemplate(tpl, m, groups);
        last = m.capturedEnd();
    }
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
    const QDateTime& now)
{
    const RenameRule& rule = *compiled.rule;
    switch (rule.kind) {
    case RenameRule::Kind::replace: {
        if (rule.find.isEmpty() || compiled.invalid)
            return;
        if (compiled.regex) {
            onTargets(rule.target, name, ext,
                [&](const QString& part) { return regexReplaced(part, *compiled.regex, rule.replacement); });
        } else {
            const Qt::CaseSensitivity cs = rule.caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
            onTargets(rule.target, name, ext,
                [&](const QString& part) { return QString(part).replace(rule.find, rule.replacement, cs); });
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

bool hasNonAscii(const QString& s)
{
    for (const QChar c : s) {
        if (c.unicode() >= 0x80)
            return true;
    }
    return false;
}

// Equal under Unicode canonical equivalence ("é" precomposed or not).
bool sameText(const QString& a, const QString& b)
{
    if (a == b)
        return true;
    if (!hasNonAscii(a) && !hasNonAscii(b))
        return false;
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

// A name in a folder (by its number within one preview).
struct NameKey {
    int folder = -1;
    QString name;
    bool operator==(const NameKey&) const = default;
};

size_t qHash(const NameKey& key, size_t seed = 0)
{
    return qHashMulti(seed, key.folder, key.name);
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
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return Identity { st.st_dev, st.st_ino };
}

// The names a folder holds, as the file system spells them (hidden ones too).
QStringList namesIn(const QString& folder)
{
    QStringList names;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return names;
    while (const dirent* e = ::readdir(dir)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        names.append(QFile::decodeName(n));
    }
    ::closedir(dir);
    return names;
}

// A volume that ignores letter case finds an item under a name that differs from its own
// only in case, and one reached through FUSE (exFAT, SMB shares through GVfs) may give it
// another inode number for each spelling. The name is then free for the batch when the
// folder holds it under no spelling but those of batch members, which move away first;
// any other holder, or one whose spelling can't be matched, keeps it taken.
bool heldOnlyByMembers(const QStringList& names, int folder, const QString& name, const QSet<NameKey>& currentExact)
{
    const QString lower = name.toLower();
    bool held = false;
    for (const QString& n : names) {
        if (n == name)
            return false;
        if (n.toLower() != lower)
            continue;
        if (!currentExact.contains({ folder, n }))
            return false;
        held = true;
    }
    return held;
}

// Which names a folder may hold, read once per preview: a name that none of them matches
// is free without asking the file system (a lookup per name in a folder of 100,000 items
// took most of a keystroke). The folder's names are kept lower-cased, so a volume that
// ignores letter case is asked about every name it could match. Names outside ASCII and
// names holding "~" (a FAT short name can stand for a long one) are always asked about,
// and so is every name of a folder that cannot be listed or holds only a few candidates.
class FolderNames
{
public:
    static constexpr int listFrom = 64;

    void expect(const QString& folder) { ++m_candidates[folder]; }

    bool mayHold(const QString& folder, const QString& name)
    {
        QByteArray key;
        key.reserve(name.size());
        for (const QChar c : name) {
            const char16_t u = c.unicode();
            if (u >= 0x80 || u == u'~')
                return true;
            key.append(char(u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : u));
        }
        auto it = m_names.find(folder);
        if (it == m_names.end()) {
            std::optional<QSet<QByteArray>> names;
            if (m_candidates.value(folder) >= listFrom)
                names = read(folder);
            it = m_names.insert(folder, std::move(names));
        }
        return !it->has_value() || (*it)->contains(key);
    }

private:
    static std::optional<QSet<QByteArray>> read(const QString& folder)
    {
        DIR* dir = ::opendir(QFile::encodeName(folder).constData());
        if (!dir)
            return std::nullopt;
        QSet<QByteArray> names;
        errno = 0;
        while (const dirent* e = ::readdir(dir)) {
            QByteArray name(e->d_name);
            bool ascii = true;
            for (char& c : name) {
                ascii = ascii && uchar(c) < 0x80;
                if (c >= 'A' && c <= 'Z')
                    c = char(c + ('a' - 'A'));
            }
            if (!ascii) {
                // Folded as a volume that ignores case might fold them ("K", the Kelvin
                // sign, is a "k" to it).
                const QString decoded = QFile::decodeName(e->d_name);
                names.insert(decoded.toLower().toUtf8());
                names.insert(decoded.toCaseFolded().toUtf8());
            }
            names.insert(name);
            errno = 0;
        }
        const bool failed = errno != 0;
        ::closedir(dir);
        if (failed)
            return std::nullopt;
        return names;
    }

    QHash<QString, int> m_candidates;
    QHash<QString, std::optional<QSet<QByteArray>>> m_names;
};

QString moveMessage(const QString& from, const QString& to, int error)
{
    return tr("impossibile rinominare «%1» in «%2»: %3")
        .arg(from.section(QLatin1Char('/'), -1), to.section(QLatin1Char('/'), -1), FileOps::errorText(error));
}

// Moves without replacing. Some volumes know neither RENAME_NOREPLACE nor hard links
// (exFAT and FAT through FUSE answer EINVAL, then EPERM): there the name is looked up
// just before a plain rename, the only way left on them. The window is short, and the
// batch's own targets are random hidden names or names the preview found free.
int moveNoReplace(const QString& from, const QString& to)
{
    const int error = FileOps::renameNoReplace(from, to);
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP && error != EPERM)
        return error;
    const QByteArray target = QFile::encodeName(to);
    struct stat st {
    };
    if (::lstat(target.constData(), &st) == 0)
        return EEXIST;
    if (errno != ENOENT)
        return errno;
    return ::rename(QFile::encodeName(from).constData(), target.constData()) == 0 ? 0 : errno;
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
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    name = path.section(QLatin1Char('/'), -1);
    folder = parentPath(path);
}

QString MultiRenameError::leftBehindText() const
{
    QStringList parts;
    for (const Stray& s : m_leftBehind)
        parts.append(QCoreApplication::translate("MultiRename", "«%1» (prima «%2»)")
                         .arg(s.path, s.formerPath.section(QLatin1Char('/'), -1)));
    return parts.join(QStringLiteral(", "));
}

QList<RenameSource> MultiRename::sources(const QList<QUrl>& urls)
{
    QList<RenameSource> list;
    list.reserve(urls.size());
    for (const QUrl& url : urls) {
        RenameSource source(url);
        struct statx sx {
        };
        if (url.isLocalFile()
            && ::statx(AT_FDCWD, QFile::encodeName(url.toLocalFile()).constData(), AT_SYMLINK_NOFOLLOW,
                   STATX_TYPE | STATX_MTIME | STATX_BTIME | STATX_SIZE, &sx)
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

MultiRename::Preview MultiRename::preview(
    const QList<RenameSource>& sources, const QList<RenameRule>& rules, const QDateTime& now)
{
    Preview out;
    // Each regular expression is compiled once for the whole list.
    std::vector<CompiledRule> compiled;
    for (const RenameRule& rule : rules) {
        if (!rule.enabled)
            continue;
        CompiledRule c { &rule, std::nullopt, false };
        if (rule.kind == RenameRule::Kind::replace && rule.useRegex && !rule.find.isEmpty()) {
            QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
            if (!rule.caseSensitive)
                options |= QRegularExpression::CaseInsensitiveOption;
            QRegularExpression re(rule.find, options);
            if (re.isValid()) {
                re.optimize();
                c.regex = std::move(re);
            } else {
                c.invalid = true;
                out.invalidRules.insert(rule.id);
            }
        }
        compiled.push_back(std::move(c));
    }

    out.results.reserve(sources.size());
    for (qsizetype i = 0; i < sources.size(); ++i) {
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
        for (const CompiledRule& c : compiled)
            apply(c, name, ext, source, i, now);
        QString newName = ext.isEmpty() ? name : name + QLatin1Char('.') + ext;
        const bool unchanged = sameText(newName, source.name);
        out.results.append(
            RenameResult { source, std::move(newName), unchanged ? RenameStatus::unchanged() : RenameStatus::ok() });
    }

    // Names are compared ignoring letter case, as a volume that ignores it would. A key
    // pairs a number per folder with the name, so no key is built by joining strings.
    QHash<QString, int> folderIds;
    const QString* lastFolder = nullptr;
    int lastId = -1;
    auto folderId = [&](const QString& folder) {
        if (!lastFolder || *lastFolder != folder) {
            auto it = folderIds.constFind(folder);
            if (it == folderIds.constEnd())
                it = folderIds.insert(folder, int(folderIds.size()));
            lastFolder = &folder;
            lastId = *it;
        }
        return lastId;
    };
    QHash<NameKey, qsizetype> currentKeys; // key of a current name → the last source holding it
    QSet<NameKey> currentExact; // folder and exact current name
    QHash<NameKey, int> counts;
    currentKeys.reserve(sources.size());
    currentExact.reserve(sources.size());
    counts.reserve(sources.size());
    std::vector<int> folders(size_t(sources.size()));
    for (qsizetype i = 0; i < sources.size(); ++i) {
        const RenameSource& s = sources.at(i);
        folders[size_t(i)] = folderId(s.folder);
        currentKeys.insert({ folders[size_t(i)], s.name.toLower() }, i);
        currentExact.insert({ folders[size_t(i)], s.name });
    }
    FolderNames folderNames;
    std::vector<NameKey> keys(size_t(out.results.size()));
    for (qsizetype i = 0; i < out.results.size(); ++i) {
        const RenameResult& r = out.results.at(i);
        keys[size_t(i)] = { folders[size_t(i)], r.newName.toLower() };
        ++counts[keys[size_t(i)]];
        if (r.status.kind == RenameStatus::Kind::ok)
            folderNames.expect(r.source.folder);
    }

    QHash<QString, QStringList> listings; // folder → its names, read only when needed
    for (qsizetype i = 0; i < out.results.size(); ++i) {
        RenameResult& r = out.results[i];
        if (r.status.kind != RenameStatus::Kind::ok)
            continue;
        const QString& n = r.newName;
        if (n.isEmpty()) {
            r.status = RenameStatus::invalid(tr("Nome vuoto"));
        } else if (n.contains(QLatin1Char('/'))) {
            r.status = RenameStatus::invalid(tr("Contiene «/»"));
        } else if (n.contains(QChar(0)) || n == QLatin1String(".") || n == QLatin1String("..")) {
            r.status = RenameStatus::invalid(tr("Nome non valido"));
        } else if (tooLongInUtf8(n)) {
            r.status = RenameStatus::invalid(tr("Nome troppo lungo"));
        } else {
            const NameKey& key = keys[size_t(i)];
            if (counts.value(key) >= 2) {
                r.status = RenameStatus::conflict(tr("Nome duplicato nella lista"));
            } else if (!currentExact.contains({ key.folder, n })) {
                // A name held exactly by an item of this batch is freed by the batch.
                // Otherwise whatever stands there must be an item of the batch itself,
                // found under another letter case on a volume that ignores it.
                if (!folderNames.mayHold(r.source.folder, n))
                    continue;
                if (const auto found = identityOf(childPath(r.source.folder, n))) {
                    const auto member = currentKeys.constFind(key);
                    bool isMember = member != currentKeys.constEnd()
                        && identityOf(childPath(sources.at(*member).folder, sources.at(*member).name)) == found;
                    if (!isMember && member != currentKeys.constEnd()) {
                        auto listed = listings.constFind(r.source.folder);
                        if (listed == listings.constEnd())
                            listed = listings.insert(r.source.folder, namesIn(r.source.folder));
                        isMember = heldOnlyByMembers(*listed, key.folder, n, currentExact);
                    }
                    if (!isMember)
                        r.status = RenameStatus::conflict(tr("Esiste già un file con questo nome"));
                }
            }
        }
    }
    return out;
}

QString MultiRename::temporaryPrefix()
{
    return QStringLiteral(".brivel-rename-");
}

void MultiRename::perform(const QList<RenamePair>& pairs, const std::function<void(const QString&, const QString&)>& afterMove)
{
    QList<Staged> staged;
    staged.reserve(pairs.size());
    auto fail = [&staged](const QString& message) {
        QList<MultiRenameError::Stray> strays = rollback(staged);
        strays += stillRenamed(staged);
        throw MultiRenameError(message, strays);
    };
    for (const RenamePair& pair : pairs) {
        if (!pair.from.isLocalFile() || !pair.to.isLocalFile())
            fail(tr("«%1» non è un file locale.")
                     .arg(pair.from.isLocalFile() ? pair.to.toDisplayString() : pair.from.toDisplayString()));
        const QString from = pair.from.toLocalFile();
        const QString temporary
            = childPath(parentPath(from), temporaryPrefix() + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
        if (const int error = moveNoReplace(from, temporary))
            fail(moveMessage(from, pair.to.toLocalFile(), error));
        staged.append({ temporary, from, pair.to.toLocalFile() });
        if (afterMove)
            afterMove(from, temporary);
    }
    for (const Staged& s : std::as_const(staged)) {
        if (const int error = moveNoReplace(s.temporary, s.to))
            fail(moveMessage(s.from, s.to, error));
        if (afterMove)
            afterMove(s.temporary, s.to);
    }
}
