#include "ArchiveListing.h"

#include "ArchiveTool.h"
#include "platform/ProcessRunner.h"

#include <QCoreApplication>
#include <QStringList>

namespace
{
QString tr(const char* text)
{
    return QCoreApplication::translate("ArchiveListing", text);
}
} // namespace

ArchiveListing::ArchiveListing(const QString& archivePath, qint64 boundBytes, const std::function<bool()>& isCancelled)
    : m_entries(boundBytes)
{
    // ProcessRunner calls back on this thread, while run() waits.
    QByteArray pending; // the start of a line not yet ended
    QByteArray errorOutput;
    ProcessRunner::Options options;
    options.program = ArchiveTool::bsdtarPath();
    // Owners as numbers: a name from the archive could hold blanks and shift the columns.
    options.arguments = QStringList { QStringLiteral("-t"), QStringLiteral("-v"), QStringLiteral("--numeric-owner"),
        QStringLiteral("-f"), archivePath }
        + ArchiveTool::readInLargeBlocks() + ArchiveTool::neverAskForPassphrase();
    options.timeoutMs = 0;
    options.pollIntervalMs = 50;
    options.maxCapturedBytes = 0; // read line by line here
    options.onStandardOutput = [this, &pending](const QByteArray& chunk) {
        pending.append(chunk);
        qsizetype start = 0;
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n', start)) {
            m_entries.take(pending.mid(start, end - start));
            start = end + 1;
        }
        pending.remove(0, start);
    };
    // The entries go to the standard output: the error output holds the tool's words and
    // the names of the entries they are about.
    options.onStandardError = [&errorOutput](const QByteArray& chunk) { ArchiveTool::keepErrorOutput(&errorOutput, chunk); };
    options.isCancelled = [this, &isCancelled] { return m_entries.overBound() || (isCancelled && isCancelled()); };
    const ProcessResult result = ProcessRunner::run(options);
    if (!pending.isEmpty())
        m_entries.take(pending);
    m_succeeded = result.succeeded();
    m_crashed = result.crashed;
    if (!result.started)
        m_errorText = result.errorText;
    else if (result.crashed)
        m_errorText = ArchiveTool::crashText(options.program);
    else if (!m_succeeded)
        m_errorText = QString::fromUtf8(errorOutput).trimmed();
    m_encrypted = false;
    if (result.started && !result.crashed && !result.cancelled && result.exitCode != 0) {
        for (const QByteArray& line : errorOutput.split('\n'))
            m_encrypted = m_encrypted || ArchiveTool::saysEncrypted(line);
    }
    if (!m_succeeded && m_errorText.isEmpty())
        m_errorText = tr("Il comando è terminato con errore %1.").arg(result.exitCode);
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

QString ArchiveListing::describe(const QList<Special>& specials)
{
    QStringList names;
    for (const Special& special : specials) {
        QByteArray path = special.path;
        while (path.startsWith("./"))
            path.remove(0, 2);
        names.append(QStringLiteral("«%1»").arg(QString::fromUtf8(path)));
    }
    return names.join(QStringLiteral(", "));
}
