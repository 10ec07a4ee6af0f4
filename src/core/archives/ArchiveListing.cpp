#include "ArchiveListing.h"

#include "ArchiveTool.h"
#include "platform/ProcessRunner.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstring>
#include <limits>

namespace
{
QString tr(const char* text)
{
    return QCoreApplication::translate("ArchiveListing", text);
}

// A path as bsdtar prints it back into its bytes: "\\", "\n" and the other C escapes,
// and "\ooo" for each byte that is no printable character.
QByteArray unescaped(const QByteArray& shown)
{
    QByteArray bytes;
    bytes.reserve(shown.size());
    auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const char c = shown.at(i);
        if (c != '\\' || i + 1 >= shown.size()) {
            bytes.append(c);
            continue;
        }
        const char next = shown.at(i + 1);
        const char* const letters = "abfnrtv\\";
        const char values[] = { '\a', '\b', '\f', '\n', '\r', '\t', '\v', '\\' };
        if (const char* found = std::strchr(letters, next); found && next != '\0') {
            bytes.append(values[found - letters]);
            ++i;
        } else if (i + 3 < shown.size() && isOctal(next) && isOctal(shown.at(i + 2)) && isOctal(shown.at(i + 3))) {
            bytes.append(char(((next - '0') << 6) | ((shown.at(i + 2) - '0') << 3) | (shown.at(i + 3) - '0')));
            i += 3;
        } else {
            bytes.append(c);
        }
    }
    return bytes;
}
} // namespace

ArchiveListing::ArchiveListing(const QString& archivePath, qint64 boundBytes, std::function<bool()> isCancelled)
    : m_bound(boundBytes)
{
    m_thread = std::thread([this, archivePath, isCancelled = std::move(isCancelled)] {
        ProcessRunner::Options options;
        options.program = ArchiveTool::bsdtarPath();
        // Owners as numbers: a name from the archive could hold blanks and shift the columns.
        options.arguments = { QStringLiteral("-t"), QStringLiteral("-v"), QStringLiteral("--numeric-owner"), QStringLiteral("-f"),
            archivePath };
        options.timeoutMs = 0;
        options.pollIntervalMs = 50;
        options.maxCapturedBytes = 0; // read line by line here
        options.onStandardOutput = [this](const QByteArray& chunk) {
            m_pending.append(chunk);
            qsizetype start = 0;
            for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n', start)) {
                take(m_pending.mid(start, end - start));
                start = end + 1;
            }
            m_pending.remove(0, start);
        };
        options.onStandardError = [this](const QByteArray& chunk) {
            m_errorTail.append(chunk);
            if (ArchiveTool::speaksOfEncryption(m_errorTail))
                m_passphrase.store(true);
            if (m_errorTail.size() > 2000)
                m_errorTail.remove(0, m_errorTail.size() - 2000);
        };
        options.isCancelled = [this, &isCancelled] {
            return m_stop.load() || m_overBound.load() || m_passphrase.load() || (isCancelled && isCancelled());
        };
        const ProcessResult result = ProcessRunner::run(options);
        if (!m_pending.isEmpty())
            take(m_pending);
        m_pending.clear();
        m_succeeded = result.succeeded();
        if (!result.started)
            m_errorText = result.errorText;
        else if (!m_succeeded)
            m_errorText = QString::fromUtf8(m_errorTail).trimmed();
        if (!m_succeeded && m_errorText.isEmpty())
            m_errorText = tr("Il comando è terminato con errore %1.").arg(result.exitCode);
    });
}

ArchiveListing::~ArchiveListing()
{
    stop();
    wait();
}

void ArchiveListing::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}

QList<ArchiveListing::Special> ArchiveListing::specials() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_specials;
}

// One line of `bsdtar -tv --numeric-owner`: the mode (its first letter the type), links,
// owner, group, size ("major,minor" for a device), the date in three parts, one blank and
// the path; a hard link adds " link to " and its target.
void ArchiveListing::take(const QByteArray& line)
{
    if (line.isEmpty())
        return;
    qsizetype at = 0;
    QByteArray size;
    for (int field = 0; field < 8; ++field) {
        while (at < line.size() && line.at(at) == ' ')
            ++at;
        const qsizetype start = at;
        while (at < line.size() && line.at(at) != ' ')
            ++at;
        if (field == 4)
            size = line.mid(start, at - start);
    }
    if (at + 1 >= line.size())
        return;
    const QByteArray shown = line.mid(at + 1);
    const char type = line.at(0);
    if (type == '-') {
        bool ok = false;
        const qint64 bytes = size.toLongLong(&ok);
        if (ok && bytes > 0) {
            m_declared = bytes > std::numeric_limits<qint64>::max() - m_declared ? std::numeric_limits<qint64>::max()
                                                                                 : m_declared + bytes;
            if (m_declared > m_bound)
                m_overBound.store(true);
        }
        return;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    if (type == 'b' || type == 'c' || type == 'p' || type == 's') {
        m_specials.append({ unescaped(shown), type });
        m_shownSpecials.insert(shown);
        m_sawSpecial.store(true);
    } else if (type == 'h' && !m_shownSpecials.isEmpty()) {
        // A hard link to a special entry, which came before it: the target is one of those
        // already seen, so each " link to " is tried as the separator.
        static const QByteArray separator = QByteArrayLiteral(" link to ");
        for (qsizetype p = shown.indexOf(separator); p > 0; p = shown.indexOf(separator, p + 1)) {
            if (m_shownSpecials.contains(shown.mid(p + separator.size()))) {
                m_specials.append({ unescaped(shown.left(p)), type });
                break;
            }
        }
    }
}

QByteArray ArchiveListing::exclusionPatterns(const QList<Special>& specials)
{
    // A line break can't stand in a pattern file: a class that admits that one byte alone
    // (every other byte value is excluded by the ranges) stands in for it.
    static const char newlineClass[] = "[!\x01-\x09\x0b-\x7f\x80-\xff]";
    static const char returnClass[] = "[!\x01-\x0c\x0e-\x7f\x80-\xff]";
    static const QByteArray newline(newlineClass, sizeof newlineClass - 1);
    static const QByteArray carriageReturn(returnClass, sizeof returnClass - 1);
    QByteArray patterns;
    for (const Special& special : specials) {
        patterns.append('^');
        for (const char c : special.path) {
            switch (c) {
            case '\n':
                patterns.append(newline);
                break;
            case '\r':
                patterns.append(carriageReturn);
                break;
            case '\\':
            case '*':
            case '?':
            case '[':
            case ']':
            case '$':
            case '^':
                patterns.append('\\').append(c);
                break;
            default:
                patterns.append(c);
            }
        }
        patterns.append("$\n");
    }
    return patterns;
}

QString ArchiveListing::describe(const QList<Special>& specials, int shown)
{
    QStringList names;
    for (const Special& special : specials) {
        if (names.size() == shown)
            break;
        QByteArray path = special.path;
        while (path.startsWith("./"))
            path.remove(0, 2);
        names.append(QStringLiteral("«%1»").arg(QString::fromUtf8(path)));
    }
    QString text = names.join(QStringLiteral(", "));
    if (specials.size() > names.size())
        text += tr(" e altri %1").arg(specials.size() - names.size());
    return text;
}
