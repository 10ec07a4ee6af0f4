#include "ArchiveTool.h"

#include "ArchiveEntries.h"
#include "ArchiveFailure.h"
#include "ArchiveListing.h"
#include "ArchiveMessages.h"
#include "core/base/ArchiveCache.h"
#include "core/base/ByteCountFormatter.h"
#include "core/base/FileNaming.h"
#include "core/remote/RemoteScheme.h"
#include "core/transfers/JobControl.h"
#include "platform/FileOps.h"
#include "platform/OwnTemporary.h"
#include "platform/ProcessRunner.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryFile>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
QString tr(const char* text)
{
    return QCoreApplication::translate("ArchiveTool", text);
}

std::mutex g_limitLock; // guards the two below
ArchiveTool::ExpansionLimit g_limit;
QString g_bsdtar;

// Bytes the process has handed to write() so far (the kernel's count); -1 when unknown.
// The count of a process holds those of the children it has reaped, theirs included.
qint64 writtenBytes(qint64 pid)
{
    QFile io(QStringLiteral("/proc/%1/io").arg(pid));
    if (pid <= 0 || !io.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = io.readAll();
    const qsizetype at = text.indexOf("wchar:");
    if (at < 0)
        return -1;
    const qsizetype end = text.indexOf('\n', at);
    bool ok = false;
    const qint64 value = text.mid(at + 6, end < 0 ? -1 : end - at - 6).trimmed().toLongLong(&ok);
    return ok ? value : -1;
}

// What execve() would be asked to carry: every argument and environment string with its
// terminating zero and its pointer.
bool fitsOneArgumentVector(const QString& tool, const QStringList& arguments)
{
    const long limit = ::sysconf(_SC_ARG_MAX);
    if (limit <= 0)
        return true;
    constexpr qint64 kMaxOneString = 32 * 4096; // MAX_ARG_STRLEN
    qint64 total = 0;
    auto add = [&total](const QString& s) {
        const qint64 bytes = s.toUtf8().size() + 1;
        total += bytes + qint64(sizeof(char*));
        return bytes <= kMaxOneString;
    };
    bool each = add(tool);
    for (const QString& argument : arguments)
        each = add(argument) && each;
    for (const QString& variable : QProcessEnvironment::systemEnvironment().toStringList())
        add(variable);
    add(QStringLiteral("LC_ALL=C.UTF-8"));
    // Room for the few words the kernel and the loader keep on the same stack.
    return each && total + 4096 <= limit;
}

QString itemPath(const QUrl& url)
{
    // The bytes of a name that is not UTF-8 are kept (FileOps::pathText); a tool refuses
    // such a path with its own message.
    return QDir::cleanPath(FileOps::localPath(url));
}

// Nothing is written into a browsed archive's temporary copy, where it would be lost.
void requireLasting(const QString& folder)
{
    if (ArchiveCache::holds(folder))
        throw ArchiveFailure(ArchiveCache::refusalText());
}

void requireLocal(const QUrl& url)
{
    if (!ArchiveTool::isLocal(url)) {
        throw ArchiveFailure(tr("«%1» si trova su un server: gli archivi si creano e si estraggono solo con file locali.")
                                 .arg(url.fileName().isEmpty() ? url.path() : url.fileName()));
    }
}

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

[[noreturn]] void throwFileError(int error)
{
    throw AppError(FileOps::errorText(error));
}

// Moves `from` into `folder` under a free form of `name`, numbering again when the name
// is taken between the choice and the move. Returns the path it went to.
QByteArray moveToFreeName(const QByteArray& from, const QByteArray& name, const QByteArray& folder)
{
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QByteArray to = FileOps::joinedPath(folder, FileNaming::unique(name, folder));
        const int error = ArchiveTool::moveIntoPlace(from, to);
        if (error == 0)
            return to;
        if (error != EEXIST)
            throwFileError(error);
    }
    throwFileError(EEXIST);
}

// Makes a new folder under a free form of `name` in `folder`; returns its path.
QByteArray makeFreeFolder(const QByteArray& name, const QByteArray& folder)
{
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QByteArray path = FileOps::joinedPath(folder, FileNaming::unique(name, folder));
        if (::mkdir(path.constData(), 0777) == 0)
            return path;
        if (errno != EEXIST)
            throwFileError(errno);
    }
    throwFileError(EEXIST);
}

// The names at the top of a folder, hidden ones included; an unreadable folder is empty.
QList<QByteArray> topLevel(const QByteArray& folder)
{
    QList<QByteArray> names;
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return names;
    while (dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// The space the entries under `folder` take (never following links), counted until it
// passes `stopAbove`.
qint64 treeBytes(int parent, const char* name, qint64 stopAbove)
{
    struct stat st {
    };
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    qint64 total = qint64(st.st_blocks) * 512;
    if (!S_ISDIR(st.st_mode))
        return total;
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return total;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return total;
    }
    while (dirent* entry = ::readdir(dir)) {
        if (total > stopAbove)
            break;
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            total += treeBytes(::dirfd(dir), entry->d_name, stopAbove - total);
    }
    ::closedir(dir);
    return total;
}

QString expansionText(const ArchiveTool::Guard& guard)
{
    return tr("L'archivio «%1» si espande oltre %2: l'estrazione è stata interrotta.")
        .arg(guard.archiveName, ByteCountFormatter::file(guard.maxWrittenBytes));
}

// A failure in the tool's own words, which the operation that ran it says in Italian.
class ToolWords final : public ArchiveFailure
{
public:
    using ArchiveFailure::ArchiveFailure;
};

// How one run of a tool ended.
struct Outcome {
    enum class End { finished, failed, crashed, cancelled, stopped, overBound, absolutePath, encrypted };
    End end = End::finished;
    QString text; // failed: the tool's error text, or the generic one with the exit status; crashed: crashText()
    // finished: a bound above what the tool and every program it waited for wrote (what the
    // rest of this process wrote meanwhile counts in it); -1 when unknown.
    qint64 writtenAtMost = -1;
};

// The part of a line of bsdtar's error output that is what an entry met. An extraction
// that lists its entries (-vv) prints each as "x " and the long listing, then after the
// path what the entry met: ": " and an error. A name in the archive may hold any words,
// so there only what follows the path's first `separator` counts, and only to be shown.
QByteArray toolWords(const QByteArray& line, const ArchiveEntries* entries, const QByteArray& separator)
{
    if (!entries || !line.startsWith("x "))
        return line;
    const std::optional<qsizetype> path = ArchiveEntries::pathStart(line.mid(2));
    const qsizetype at = path ? line.indexOf(separator, 2 + *path) : -1;
    return at < 0 ? QByteArray() : line.mid(at + separator.size());
}

// What runs `tool` with its error output line-buffered, by coreutils' stdbuf where it is
// there. bsdtar writes to its unbuffered error output a few bytes at a time: listing an
// entry (-vv) would take some nine writes; line-buffered, it takes one or two. bsdtar
// still flushes each entry's line before it extracts the entry, so an entry is known
// before it is written.
std::pair<QString, QStringList> lineBuffered(const QString& tool, const QStringList& arguments)
{
    static const QString stdbuf = QStringLiteral("/usr/bin/stdbuf");
    if (::access(FileOps::pathBytes(stdbuf).constData(), X_OK) != 0)
        return { tool, arguments };
    return { stdbuf, QStringList { QStringLiteral("-eL"), tool } + arguments };
}

// The name of the tool a run starts, also through stdbuf.
QString toolName(const QString& program, const QStringList& arguments)
{
    return QFileInfo(program).fileName() == QLatin1String("stdbuf") ? arguments.value(1) : program;
}

// Runs a tool as ArchiveTool::run does; `entries`, when given, takes the entries that an
// extraction with -vv --numeric-owner lists on its error output.
Outcome runTool(const QString& tool, const QStringList& arguments, const QString& cwd, JobControl& control,
    const ArchiveTool::Guard& guard, ArchiveEntries* entries = nullptr)
{
    if (!fitsOneArgumentVector(tool, arguments)) {
        throw ArchiveFailure(tr("Troppi elementi per un solo comando (%1): comprimi la cartella che li contiene, "
                                "oppure meno elementi alla volta.")
                                 .arg(arguments.size()));
    }
    // ProcessRunner calls back on this thread, while run() waits.
    QByteArray errorOutput; // the tool's error output, as keepErrorOutput() bounds it
    QByteArray pendingLine; // the start of a line not yet ended
    qint64 pid = 0;
    bool overBound = false;
    bool absolutePath = false;
    bool encrypted = false; // the tool said so: believed only when the run fails

    ProcessRunner::Options options;
    options.program = tool;
    options.arguments = arguments;
    options.workingDirectory = cwd;
    options.timeoutMs = 0;
    options.forbidSpecialFiles = guard.forbidSpecialFiles;
    // A bounded run looks more often: a fast tool writes a lot in 100 ms.
    options.pollIntervalMs = guard.maxWrittenBytes > 0 ? 20 : 100;
    options.maxCapturedBytes = 0; // the output is kept here
    // An entry's line comes in pieces: read what has come at each look.
    options.errorOutputAtPolls = entries != nullptr;
    options.onStarted = [&pid](qint64 started) { pid = started; };
    auto keep = [&errorOutput](const QByteArray& text) { ArchiveTool::keepErrorOutput(&errorOutput, text); };
    // One whole line: an entry, or the tool's words. Of an entry, the failure text keeps
    // the path and what it met, as the tool says it without -vv.
    static const QByteArray kError = QByteArrayLiteral(": ");
    auto takeLine = [&](const QByteArray& line) {
        if (entries && line.startsWith("x ")) {
            const QByteArray entry = line.mid(2);
            entries->take(entry);
            if (!toolWords(line, entries, kError).isEmpty())
                keep(entry.mid(ArchiveEntries::pathStart(entry).value_or(0)) + '\n');
        } else if (entries) {
            keep(line + '\n');
        }
        if (guard.refuseAbsolutePaths && ArchiveTool::isAbsolutePathNotice(line))
            absolutePath = true;
        if (guard.refuseEncrypted && ArchiveTool::saysEncrypted(line))
            encrypted = true;
    };
    // zip says what went wrong on its standard output: without a listing, both streams
    // make the text.
    if (!entries)
        options.onStandardOutput = keep;
    options.onStandardError = [&](const QByteArray& chunk) {
        // Without a listing the text is the output as it came; the lines are only heard.
        if (!entries)
            keep(chunk);
        pendingLine.append(chunk);
        qsizetype start = 0;
        for (qsizetype end = pendingLine.indexOf('\n'); end >= 0; end = pendingLine.indexOf('\n', start)) {
            takeLine(pendingLine.mid(start, end - start));
            start = end + 1;
        }
        pendingLine.remove(0, start);
        // A line past any listing's length is words alone.
        if (pendingLine.size() > 64 * 1024) {
            takeLine(pendingLine);
            pendingLine.clear();
        }
    };
    options.isCancelled = [&]() {
        if (guard.maxWrittenBytes > 0 && writtenBytes(pid) > guard.maxWrittenBytes)
            overBound = true;
        return control.cancelled() || overBound || absolutePath || (guard.stopWhen && guard.stopWhen());
    };
    // The kernel adds a child's writes to this process's count when the child is reaped,
    // which run() does before it returns: the growth of the count over the run (with what
    // the rest of this process wrote meanwhile) bounds what the tool wrote in all.
    const qint64 ownBefore = writtenBytes(::getpid());
    const ProcessResult result = ProcessRunner::run(options);
    const qint64 ownAfter = writtenBytes(::getpid());
    if (!result.started)
        throw AppError(result.errorText);
    if (!pendingLine.isEmpty())
        takeLine(pendingLine);
    if (absolutePath)
        return { Outcome::End::absolutePath, {} };
    if (result.cancelled && overBound)
        return { Outcome::End::overBound, {} };
    if (result.cancelled)
        return { control.cancelled() ? Outcome::End::cancelled : Outcome::End::stopped, {} };
    // The tool's words end with the last entry it listed before the crash: they say nothing.
    if (result.crashed)
        return { Outcome::End::crashed, ArchiveTool::crashText(toolName(tool, arguments)) };
    if (result.exitCode == 0)
        return { Outcome::End::finished, {}, ownBefore >= 0 && ownAfter >= ownBefore ? ownAfter - ownBefore : -1 };
    if (encrypted)
        return { Outcome::End::encrypted, {} };
    const QString text = QString::fromUtf8(errorOutput).trimmed();
    return { Outcome::End::failed, text.isEmpty() ? tr("Il comando è terminato con errore %1.").arg(result.exitCode) : text };
}

// Throws what an outcome other than `finished` means.
[[noreturn]] void throwFor(const Outcome& outcome, const ArchiveTool::Guard& guard)
{
    switch (outcome.end) {
    case Outcome::End::encrypted:
        throw ArchiveFailure(ArchiveMessages::encrypted(guard.archiveName));
    case Outcome::End::absolutePath:
        throw ArchiveFailure(tr("L'archivio contiene percorsi assoluti: l'estrazione è stata interrotta per non scrivere "
                                "fuori dalla cartella di destinazione."));
    case Outcome::End::overBound:
        throw ArchiveFailure(expansionText(guard));
    case Outcome::End::cancelled:
    case Outcome::End::stopped:
        throw CancelledError();
    case Outcome::End::failed:
        throw ToolWords(outcome.text);
    case Outcome::End::crashed:
    case Outcome::End::finished:
        break;
    }
    throw ArchiveFailure(outcome.text);
}
} // namespace

const QStringList& ArchiveTool::archiveSuffixes()
{
    static const QStringList suffixes { QStringLiteral(".zip"), QStringLiteral(".tar"), QStringLiteral(".tar.gz"),
        QStringLiteral(".tgz"), QStringLiteral(".tar.bz2"), QStringLiteral(".tbz2"), QStringLiteral(".tbz"),
        QStringLiteral(".tar.xz"), QStringLiteral(".txz"), QStringLiteral(".7z"), QStringLiteral(".rar") };
    return suffixes;
}

QString ArchiveTool::zipPath()
{
    return QStringLiteral("/usr/bin/zip");
}

QString ArchiveTool::bsdtarPath()
{
    std::lock_guard<std::mutex> lock(g_limitLock);
    return g_bsdtar.isEmpty() ? QStringLiteral("/usr/bin/bsdtar") : g_bsdtar;
}

void ArchiveTool::setBsdtarPath(const QString& path)
{
    std::lock_guard<std::mutex> lock(g_limitLock);
    g_bsdtar = path;
}

const QStringList& ArchiveTool::readInLargeBlocks()
{
    // 512 KiB: a 1 GiB zip is read in some 1,400 reads instead of 10,700, and unpacked in
    // fewer and larger writes. -b only sets how an archive is read (and how one is written,
    // which these arguments never serve).
    static const QStringList arguments { QStringLiteral("-b"), QStringLiteral("1024") };
    return arguments;
}

bool ArchiveTool::isLocal(const QUrl& url)
{
    return url.isLocalFile() && !RemoteScheme::isRemote(url) && !url.toLocalFile().isEmpty();
}

ArchiveTool::ExpansionLimit ArchiveTool::expansionLimit()
{
    std::lock_guard<std::mutex> lock(g_limitLock);
    return g_limit;
}

void ArchiveTool::setExpansionLimit(const ExpansionLimit& limit)
{
    std::lock_guard<std::mutex> lock(g_limitLock);
    g_limit = limit;
}

qint64 ArchiveTool::expansionBound(qint64 archiveSize)
{
    const ExpansionLimit limit = expansionLimit();
    const qint64 size = qMax<qint64>(archiveSize, 0);
    const qint64 scaled = size > std::numeric_limits<qint64>::max() / qMax<qint64>(limit.ratio, 1)
        ? std::numeric_limits<qint64>::max()
        : size * limit.ratio;
    return qMax(limit.floor, scaled);
}

void ArchiveTool::run(
    const QString& tool, const QStringList& arguments, const QString& cwd, JobControl& control, const Guard& guard)
{
    const Outcome outcome = runTool(tool, arguments, cwd, control, guard);
    if (outcome.end != Outcome::End::finished)
        throwFor(outcome, guard);
}

const QStringList& ArchiveTool::neverAskForPassphrase()
{
    static const QStringList arguments { QStringLiteral("--passphrase"), newUuid() };
    return arguments;
}

bool ArchiveTool::speaksOfEncryption(const QByteArray& errorOutput)
{
    // What bsdtar's readers say of encrypted entries, and of a passphrase that opens none.
    static const char* const phrases[] = { "Incorrect passphrase", "Passphrase required", "ncryption is not supported",
        "ncrypted file is unsupported", "header is encrypted" };
    return std::any_of(
        std::begin(phrases), std::end(phrases), [&errorOutput](const char* phrase) { return errorOutput.contains(phrase); });
}

bool ArchiveTool::saysEncrypted(const QByteArray& line)
{
    // What the tool says of the archive as a whole starts with its name; what it says of
    // an entry starts with the entry's listing ("x ") or path, which a name could make
    // read like anything. A zip's entries are judged by its headers instead.
    return line.startsWith("bsdtar: ") && speaksOfEncryption(line);
}

bool ArchiveTool::isAbsolutePathNotice(const QByteArray& line)
{
    // A line of its own, "bsdtar: Removing leading '/' from member names": an entry's line
    // starts with its listing ("x ") or its path and ends with what the entry met, and a
    // name can't break a line (the tool prints a line break in a name as "\n").
    static const QByteArray start = QByteArrayLiteral("bsdtar: Removing leading '");
    static const QByteArray end = QByteArrayLiteral("' from member names");
    return line.startsWith(start) && line.endsWith(end) && line.size() > start.size() + end.size();
}

namespace
{
quint16 le16(const uchar* p)
{
    return quint16(p[0] | p[1] << 8);
}

quint32 le32(const uchar* p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

quint64 le64(const uchar* p)
{
    return quint64(le32(p)) | quint64(le32(p + 4)) << 32;
}

// Bit 0 of an entry's general-purpose flags: the entry is encrypted (traditional or AES).
constexpr quint16 kEncryptedFlag = 1;
constexpr qint64 kMaxCentralDirectory = qint64(256) << 20;

// The local headers from the start, as far as each gives the size of its data (one that
// leaves it to a descriptor after the data ends the walk).
bool localHeadersEncrypted(QFile& file)
{
    qint64 at = 0;
    for (int entries = 0; entries < 100000; ++entries) {
        uchar header[30];
        if (!file.seek(at) || file.read(reinterpret_cast<char*>(header), 30) != 30 || le32(header) != 0x04034b50)
            return false;
        const quint16 flags = le16(header + 6);
        if (flags & kEncryptedFlag)
            return true;
        if (flags & 8)
            return false;
        at += 30 + le16(header + 26) + le16(header + 28) + qint64(le32(header + 18));
    }
    return false;
}
} // namespace

bool ArchiveTool::zipHasEncryptedEntries(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The end of the central directory: its record and a comment of up to 64 KiB.
    const qint64 size = file.size();
    const qint64 tailStart = qMax<qint64>(0, size - (22 + 65535 + 20));
    if (!file.seek(tailStart))
        return false;
    const QByteArray tail = file.read(size - tailStart);
    qsizetype end = tail.size() - 22;
    for (; end >= 0; --end) {
        const auto* p = reinterpret_cast<const uchar*>(tail.constData()) + end;
        if (le32(p) == 0x06054b50 && end + 22 + le16(p + 20) == tail.size())
            break;
    }
    if (end < 0)
        return localHeadersEncrypted(file);
    const auto* record = reinterpret_cast<const uchar*>(tail.constData()) + end;
    quint64 count = le16(record + 10);
    quint64 length = le32(record + 12);
    quint64 offset = le32(record + 16);
    // Zip64: the record's fields are full and the real ones are in the zip64 record, found
    // through the locator right before.
    if ((count == 0xffff || length == 0xffffffffu || offset == 0xffffffffu) && end >= 20) {
        const auto* locator = record - 20;
        uchar zip64[56];
        if (le32(locator) == 0x07064b50 && file.seek(qint64(le64(locator + 8)))
            && file.read(reinterpret_cast<char*>(zip64), 56) == 56 && le32(zip64) == 0x06064b50) {
            count = le64(zip64 + 32);
            length = le64(zip64 + 40);
            offset = le64(zip64 + 48);
        }
    }
    if (length > quint64(qMin(size, kMaxCentralDirectory)))
        return localHeadersEncrypted(file);
    // Data before the archive (a self-extracting program) moves the directory by its size.
    const qint64 recordAt = tailStart + end;
    qint64 start = qint64(offset);
    uchar signature[4];
    if (!file.seek(start) || file.read(reinterpret_cast<char*>(signature), 4) != 4 || le32(signature) != 0x02014b50)
        start = recordAt - qint64(length);
    if (start < 0 || !file.seek(start))
        return localHeadersEncrypted(file);
    const QByteArray directory = file.read(qint64(length));
    const auto* p = reinterpret_cast<const uchar*>(directory.constData());
    qsizetype at = 0;
    for (quint64 i = 0; i < count && at + 46 <= directory.size(); ++i) {
        if (le32(p + at) != 0x02014b50)
            break;
        if (le16(p + at + 8) & kEncryptedFlag)
            return true;
        at += 46 + le16(p + at + 28) + le16(p + at + 30) + le16(p + at + 32);
    }
    return false;
}

void ArchiveTool::keepErrorOutput(QByteArray* kept, const QByteArray& text)
{
    // Enough for the words of every entry of any archive a person makes; only a tool gone
    // wild writes more.
    constexpr qsizetype kBound = qsizetype(1) << 20;
    kept->append(text);
    if (kept->size() <= kBound)
        return;
    // The oldest lines go, whole where a line ends before the newest.
    qsizetype cut = kept->size() - kBound;
    const qsizetype end = kept->indexOf('\n', cut - 1);
    if (end >= 0 && end + 1 < kept->size())
        cut = end + 1;
    kept->remove(0, cut);
}

QString ArchiveTool::crashText(const QString& tool)
{
    return tr("%1 si è interrotto in modo anomalo.").arg(QFileInfo(tool).fileName());
}

bool ArchiveTool::hasArchiveName(const QUrl& url)
{
    if (!isLocal(url))
        return false;
    const QString name = QFileInfo(itemPath(url)).fileName().toLower();
    return std::any_of(
        archiveSuffixes().cbegin(), archiveSuffixes().cend(), [&name](const QString& s) { return name.endsWith(s); });
}

bool ArchiveTool::isArchive(const QUrl& url)
{
    if (!hasArchiveName(url))
        return false;
    struct stat st {
    };
    if (::stat(FileOps::pathBytes(itemPath(url)).constData(), &st) != 0)
        return true;
    return !S_ISDIR(st.st_mode);
}

QString ArchiveTool::baseName(const QUrl& url)
{
    const QString name = QFileInfo(url.isLocalFile() ? itemPath(url) : url.path()).fileName();
    const QString lower = name.toLower();
    QStringList bySize = archiveSuffixes();
    std::stable_sort(bySize.begin(), bySize.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& suffix : bySize) {
        if (lower.endsWith(suffix))
            return name.left(name.size() - suffix.size());
    }
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

QUrl ArchiveTool::compress(const QList<QUrl>& items, ArchiveFormat format, JobControl& control)
{
    if (items.isEmpty())
        throw ArchiveFailure(tr("Nessun elemento da comprimere."));
    for (const QUrl& item : items)
        requireLocal(item);
    const QString folder = QFileInfo(itemPath(items.first())).absolutePath();
    for (const QUrl& item : items) {
        if (QFileInfo(itemPath(item)).absolutePath() != folder)
            throw ArchiveFailure(tr("Gli elementi sono in cartelle diverse."));
    }
    requireLasting(folder);
    const QString extension = ArchiveFormats::fileExtension(format);
    const QString base = items.size() == 1 ? QFileInfo(itemPath(items.first())).fileName() : tr("Archivio");
    const QByteArray finalName = FileOps::pathBytes(FileNaming::unique(base + QLatin1Char('.') + extension, folder));
    const QString temporary = QDir(folder).filePath(QStringLiteral(".brivel-") + newUuid() + QLatin1Char('.') + extension);

    // "./" before every name: a name starting with "-" or "@" is never read as an option
    // or as one of the tools' special operands.
    QStringList names;
    for (const QUrl& item : items)
        names.append(QStringLiteral("./") + QFileInfo(itemPath(item)).fileName());

    QString tool = bsdtarPath();
    QStringList arguments;
    QString cwd;
    switch (format) {
    case ArchiveFormat::zip:
        tool = zipPath();
        arguments << QStringLiteral("-r") << QStringLiteral("-y") << QStringLiteral("-q") << temporary << names
                  << QStringLiteral("-x") << QStringLiteral("*.DS_Store");
        cwd = folder;
        break;
    case ArchiveFormat::tarGz:
    case ArchiveFormat::tarBz2:
    case ArchiveFormat::tarXz:
        arguments << (format == ArchiveFormat::tarGz ? QStringLiteral("-czf")
                : format == ArchiveFormat::tarBz2    ? QStringLiteral("-cjf")
                                                     : QStringLiteral("-cJf"))
                  << temporary;
        arguments << QStringLiteral("--exclude") << QStringLiteral(".DS_Store") << QStringLiteral("-C") << folder << names;
        break;
    case ArchiveFormat::sevenZip:
        arguments << QStringLiteral("--format") << QStringLiteral("7zip") << QStringLiteral("-cf") << temporary
                  << QStringLiteral("--exclude") << QStringLiteral(".DS_Store") << QStringLiteral("-C") << folder << names;
        break;
    }

    // bsdtar writes into the file made here; zip puts its archive in place only when it is
    // complete.
    OwnTemporary cleanup(FileOps::pathBytes(temporary));
    if (format != ArchiveFormat::zip) {
        int fd = -1;
        if (const int error = cleanup.makeFile(0666, &fd))
            throwFileError(error);
        ::close(fd);
    }
    try {
        run(tool, arguments, cwd, control);
    } catch (const ToolWords& words) {
        throw ArchiveFailure(
            ArchiveMessages::compression(words.message(), FileOps::displayPath(finalName), QFileInfo(tool).fileName()));
    }
    if (!FileOps::entryExists(temporary))
        throw ArchiveFailure(tr("Lo strumento non ha scritto l'archivio."));
    if (format == ArchiveFormat::zip)
        cleanup.made();
    const QByteArray placed = moveToFreeName(FileOps::pathBytes(temporary), finalName, FileOps::pathBytes(folder));
    cleanup.release();
    return FileOps::localUrl(placed);
}

namespace
{
// ArchiveTool::extract, its tool's failures left in the tool's words (ToolWords).
void extractQuoting(const QUrl& archive, const QUrl& folder, JobControl& control)
{
    requireLocal(archive);
    // The tool would wait on a FIFO for a writer (and free one that waits for a reader),
    // or read a device: only a regular file is handed to it.
    if (const int error = FileOps::checkRegularFile(FileOps::pathBytes(itemPath(archive))))
        throw ArchiveFailure(tr("Impossibile aprire «%1»: %2").arg(archive.fileName(), FileOps::errorText(error)));
    requireLocal(folder);
    const QString archivePath = itemPath(archive);
    const QString target = itemPath(folder);
    // zip, tar in every compression, 7z and rar all go through bsdtar. It refuses ".."
    // and paths through symbolic links by itself; it only strips a leading "/", which
    // the guard turns into a failure. Owners, set-id bits, ACLs and attributes from the
    // archive are never restored, also when running as root, and the kernel refuses it
    // every device node and FIFO.
    ArchiveTool::Guard guard;
    guard.archiveName = FileOps::displayPath(QFileInfo(archivePath).fileName());
    struct stat archiveInfo {
    };
    guard.maxWrittenBytes = ArchiveTool::expansionBound(
        ::stat(FileOps::pathBytes(archivePath).constData(), &archiveInfo) == 0 ? archiveInfo.st_size : 0);
    guard.refuseAbsolutePaths = true;
    guard.refuseEncrypted = true;
    guard.forbidSpecialFiles = true;
    // A zip says in its headers which entries are encrypted: nothing is extracted from one
    // that holds any.
    if (ArchiveTool::zipHasEncryptedEntries(archivePath))
        throw ArchiveFailure(ArchiveMessages::encrypted(guard.archiveName));
    const QStringList arguments = QStringList { QStringLiteral("-x"), QStringLiteral("-f"), archivePath, QStringLiteral("-C"),
        target, QStringLiteral("--no-same-owner"), QStringLiteral("--no-same-permissions") }
        + ArchiveTool::readInLargeBlocks() + ArchiveTool::neverAskForPassphrase();

    // The extraction lists each entry as it goes (-vv; owners as numbers, so that no name
    // from the archive shifts the columns): the sizes the files declare count against the
    // bound, and a special entry stops it. So an archive without such entries is read
    // once; one with them is listed whole, then extracted again without them.
    ArchiveEntries entries(guard.maxWrittenBytes);
    ArchiveTool::Guard first = guard;
    first.stopWhen = [&entries] { return entries.sawSpecial() || entries.overBound(); };
    const auto [program, listed] = lineBuffered(
        ArchiveTool::bsdtarPath(), arguments + QStringList { QStringLiteral("-vv"), QStringLiteral("--numeric-owner") });
    const Outcome outcome = runTool(program, listed, QString(), control, first, &entries);
    if (outcome.end != Outcome::End::finished && outcome.end != Outcome::End::failed && outcome.end != Outcome::End::stopped
        && outcome.end != Outcome::End::crashed)
        throwFor(outcome, guard);
    if (entries.overBound())
        throw ArchiveFailure(expansionText(guard));
    const QByteArray targetBytes = FileOps::pathBytes(target);
    auto emptyTarget = [&targetBytes] {
        for (const QByteArray& name : topLevel(targetBytes))
            FileOps::removeTree(targetBytes + '/' + name);
    };
    // Some entries (a time the tool can't print, billions of years away) crash the tool's
    // listing, not its extraction: then it extracts again, unlisted. The kernel still
    // refuses it every device node and FIFO, and what it writes still counts against the
    // bound, measured as it goes and on the disk at the end.
    auto extractUnlisted = [&] {
        emptyTarget();
        ArchiveTool::run(ArchiveTool::bsdtarPath(), arguments, QString(), control, guard);
        if (treeBytes(AT_FDCWD, targetBytes.constData(), guard.maxWrittenBytes) > guard.maxWrittenBytes)
            throw ArchiveFailure(expansionText(guard));
    };
    if (outcome.end == Outcome::End::crashed)
        return extractUnlisted();
    if (entries.sawSpecial()) {
        emptyTarget();
        const ArchiveListing listing(archivePath, guard.maxWrittenBytes, [&control] { return control.cancelled(); });
        if (control.cancelled())
            throw CancelledError();
        if (listing.crashed())
            return extractUnlisted();
        if (listing.saysEncrypted())
            throw ArchiveFailure(ArchiveMessages::encrypted(guard.archiveName));
        if (listing.overBound())
            throw ArchiveFailure(expansionText(guard));
        if (!listing.succeeded())
            throw ToolWords(listing.errorText());
        const QList<ArchiveListing::Special> specials = listing.specials();
        QTemporaryFile exclusions(QDir::tempPath() + QStringLiteral("/brivel-esclusi-XXXXXX"));
        const QByteArray patterns = ArchiveListing::exclusionPatterns(specials);
        if (!exclusions.open() || exclusions.write(patterns) != patterns.size() || !exclusions.flush())
            throw AppError(FileOps::errorText(exclusions));
        ArchiveTool::run(ArchiveTool::bsdtarPath(), arguments + QStringList { QStringLiteral("-X"), exclusions.fileName() },
            QString(), control, guard);
        if (!specials.isEmpty()) {
            control.addNotice(tr("Non estratti da «%1», perché dispositivi, FIFO o socket: %2.")
                                  .arg(guard.archiveName, ArchiveListing::describe(specials)));
        }
    } else if (outcome.end != Outcome::End::finished) {
        throwFor(outcome, guard);
    }
    // What a tool wrote between the last look at its counter and its end: within the bound
    // when all the tool wrote is known to be, else measured on disk.
    const bool knownWithin = !entries.sawSpecial() && outcome.end == Outcome::End::finished && outcome.writtenAtMost >= 0
        && outcome.writtenAtMost <= guard.maxWrittenBytes;
    if (!knownWithin && treeBytes(AT_FDCWD, targetBytes.constData(), guard.maxWrittenBytes) > guard.maxWrittenBytes)
        throw ArchiveFailure(expansionText(guard));
}
} // namespace

void ArchiveTool::extract(const QUrl& archive, const QUrl& folder, JobControl& control)
{
    try {
        extractQuoting(archive, folder, control);
    } catch (const ToolWords& words) {
        throw ArchiveFailure(
            ArchiveMessages::extraction(words.message(), FileOps::displayPath(QFileInfo(itemPath(archive)).fileName())));
    }
}

QUrl ArchiveTool::extractHere(const QUrl& archive, const std::optional<QUrl>& destination, JobControl& control)
{
    requireLocal(archive);
    if (destination)
        requireLocal(*destination);
    const QString target = destination ? itemPath(*destination) : QFileInfo(itemPath(archive)).absolutePath();
    requireLasting(target);
    const QByteArray targetBytes = FileOps::pathBytes(target);
    const QString temporary = QDir(target).filePath(QStringLiteral(".brivel-extract-") + newUuid());
    OwnTemporary cleanup(FileOps::pathBytes(temporary));
    if (const int error = cleanup.makeFolder(0700))
        throwFileError(error);

    extract(archive, FileOps::localUrl(FileOps::pathBytes(temporary)), control);

    const QByteArray temp = FileOps::pathBytes(temporary);
    removeTree(temporary + QStringLiteral("/__MACOSX"));
    QList<QByteArray> entries = topLevel(temp);
    entries.removeAll(QByteArrayLiteral(".DS_Store"));
    if (entries.size() == 1) {
        const QByteArray placed = moveToFreeName(temp + '/' + entries.first(), entries.first(), targetBytes);
        return FileOps::localUrl(placed); // the name's own bytes, text or not
    }
    // An archive named only by its suffix (".zip") has no name of its own to give.
    QString base = baseName(archive);
    if (base.isEmpty())
        base = tr("Archivio");
    const QByteArray folder = makeFreeFolder(FileOps::pathBytes(base), targetBytes);
    for (const QByteArray& entry : entries) {
        if (const int error = moveIntoPlace(temp + '/' + entry, folder + '/' + entry))
            throwFileError(error);
    }
    return FileOps::localUrl(folder);
}

void ArchiveTool::removeTree(const QString& path)
{
    if (!path.isEmpty())
        FileOps::removeTree(FileOps::pathBytes(path));
}

int ArchiveTool::moveIntoPlace(const QByteArray& from, const QByteArray& to)
{
    return FileOps::renameNoReplace(from, to);
}
