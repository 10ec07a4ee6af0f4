#include "ArchiveMessages.h"

#include "platform/FileOps.h"

#include <QCoreApplication>
#include <QSet>
#include <QStringList>

#include <cerrno>
#include <optional>

namespace
{
QString tr(const char* text)
{
    return QCoreApplication::translate("ArchiveMessages", text);
}

enum class Kind { climbsOut, throughLink, absolute, unknownFormat, truncated, damaged, password, system };

// One line of the tool's that is known: what it says, the entry it names (empty: none),
// and for a system error its number.
struct Known {
    Kind kind;
    QString entry;
    int error = 0;
};

// Lines that are the tool's own, about no entry.
const char* const kToolPrefixes[] = { "bsdtar: ", "zip error: ", "zip I/O error: ", "zip warning: ", "zip: " };

// Lines that say nothing of their own: the sum of the lines before them.
bool isNoise(const QString& line)
{
    return line.isEmpty() || line.endsWith(QLatin1String("Error exit delayed from previous errors."));
}

// A line that is the tool's own, about no entry.
bool isAboutNoEntry(const QString& line)
{
    for (const char* prefix : kToolPrefixes) {
        if (line.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

// What an entry meets, after its path and ": ", in bsdtar's words.
struct Phrase {
    const char* words;
    Kind kind;
};
// clang-format off
// Checked in this order, each as close to the line's end as it stands: the words follow
// the path, and the few that name a path come first.
const Phrase kPathPhrases[] = {
    { "Path contains '..'", Kind::climbsOut },
    { "Cannot extract through symlink", Kind::throughLink },
    { "Path is absolute", Kind::absolute },
};
const Phrase kArchivePhrases[] = {
    { "Unrecognized archive format", Kind::unknownFormat },
    { "Passphrase required", Kind::password },
    { "Incorrect passphrase", Kind::password },
    { "ncryption is not supported", Kind::password },
    { "ncrypted file is unsupported", Kind::password },
    { "is encrypted, but", Kind::password }, // "The file content is encrypted, but currently not supported"
    { "Truncated tar archive", Kind::truncated },
    { "Truncated ZIP file", Kind::truncated },
    { "Truncated 7-Zip file", Kind::truncated },
    { "Truncated RAR file", Kind::truncated },
    { "Truncated input file", Kind::truncated },
    { "gzip input", Kind::truncated }, // "truncated gzip input"
    { "bzip2 input", Kind::truncated },
    { "Premature end of", Kind::truncated },
    { "Damaged tar archive", Kind::damaged },
    { "Damaged 7-Zip archive", Kind::damaged },
    { "bad CRC", Kind::damaged },
    { "CRC error", Kind::damaged },
    { "decompression failed", Kind::damaged },
    { "library error", Kind::damaged },
    { "Bad RAR", Kind::damaged },
    { "Invalid central directory", Kind::damaged },
    { "corrupted", Kind::damaged },
};
// The system's texts in the C locale the tools run in.
const struct {
    int code;
    const char* text;
} kSystemErrors[] = {
    { ENOSPC, "No space left on device" },
    { EDQUOT, "Disk quota exceeded" },
    { EACCES, "Permission denied" },
    { EPERM, "Operation not permitted" },
    { EROFS, "Read-only file system" },
    { ENAMETOOLONG, "File name too long" },
    { EIO, "Input/output error" },
};
// clang-format on

std::optional<Known> known(const QString& line)
{
    const bool aboutNoEntry = isAboutNoEntry(line);
    // An entry's line is its path, ": " and the tool's words: the path ends at the last
    // ": " before the words (a name may hold ": " itself).
    auto entryBefore = [&](qsizetype wordsAt) {
        if (aboutNoEntry || wordsAt < 2)
            return QString();
        const qsizetype end = line.lastIndexOf(QLatin1String(": "), wordsAt - 2);
        return end <= 0 ? QString() : line.left(end);
    };
    auto byPhrase = [&](const auto& phrases) -> std::optional<Known> {
        for (const Phrase& phrase : phrases) {
            const qsizetype at = line.lastIndexOf(QLatin1String(phrase.words), -1, Qt::CaseInsensitive);
            if (at >= 0)
                return Known { phrase.kind, entryBefore(at) };
        }
        return std::nullopt;
    };
    if (const auto found = byPhrase(kPathPhrases))
        return found;
    for (const auto& system : kSystemErrors) {
        if (line.endsWith(QLatin1String(system.text))) {
            // "x: Can't create 'x': …": the path is what comes before the tool's first words.
            const qsizetype end = aboutNoEntry ? -1 : line.indexOf(QLatin1String(": "));
            return Known { Kind::system, end > 0 ? line.left(end) : QString(), system.code };
        }
    }
    if (line == QLatin1String("bsdtar: (null)")) // what bsdtar says of a 7-Zip archive cut short
        return Known { Kind::damaged, {} };
    return byPhrase(kArchivePhrases);
}

// An entry as a message names it: "«a»", or "«a» (collegamento a «b»)" for a hard link.
QString shownEntry(QString entry)
{
    // An archive made from a folder's items often names them "./a.txt".
    while (entry.startsWith(QLatin1String("./")) && entry.size() > 2)
        entry.remove(0, 2);
    static const QString separator = QStringLiteral(" link to ");
    const qsizetype at = entry.indexOf(separator);
    if (at <= 0)
        return QStringLiteral("«%1»").arg(entry);
    return tr("«%1» (collegamento a «%2»)").arg(entry.left(at), entry.mid(at + separator.size()));
}

QString sentence(const Known& k, const QString& archiveName, bool extracting)
{
    const QString entry = k.entry.isEmpty() ? QString() : shownEntry(k.entry);
    switch (k.kind) {
    case Kind::climbsOut:
        return entry.isEmpty()
            ? tr("Una voce porterebbe fuori dalla cartella di destinazione: il suo percorso contiene «..».")
            : tr("La voce %1 porterebbe fuori dalla cartella di destinazione: il suo percorso contiene «..».").arg(entry);
    case Kind::throughLink:
        return entry.isEmpty() ? tr("Una voce passerebbe attraverso un collegamento simbolico dell'archivio, fuori dalla "
                                    "cartella di destinazione.")
                               : tr("La voce %1 passerebbe attraverso un collegamento simbolico dell'archivio, fuori dalla "
                                    "cartella di destinazione.")
                                     .arg(entry);
    case Kind::absolute:
        return entry.isEmpty() ? tr("Una voce ha un percorso assoluto, fuori dalla cartella di destinazione.")
                               : tr("La voce %1 ha un percorso assoluto, fuori dalla cartella di destinazione.").arg(entry);
    case Kind::unknownFormat:
        return tr("«%1» non è un archivio di un formato conosciuto, oppure è danneggiato.").arg(archiveName);
    case Kind::truncated:
        return entry.isEmpty()
            ? tr("L'archivio «%1» è incompleto: finisce prima del previsto.").arg(archiveName)
            : tr("L'archivio «%1» è incompleto: finisce prima del previsto, alla voce %2.").arg(archiveName, entry);
    case Kind::damaged:
        return entry.isEmpty() ? tr("L'archivio «%1» è danneggiato.").arg(archiveName)
                               : tr("L'archivio «%1» è danneggiato: la voce %2 non si può leggere.").arg(archiveName, entry);
    case Kind::password:
        return ArchiveMessages::encrypted(archiveName);
    case Kind::system:
        if (!extracting)
            return tr("Impossibile creare l'archivio «%1»: %2").arg(archiveName, FileOps::errorText(k.error));
        return entry.isEmpty() ? tr("Impossibile estrarre «%1»: %2").arg(archiveName, FileOps::errorText(k.error))
                               : tr("Impossibile estrarre %1 da «%2»: %3").arg(entry, archiveName, FileOps::errorText(k.error));
    }
    return {};
}

// The known lines as sentences (each once), then what they add up to; with a line about
// an entry that is not known, `failed` and those lines in the tool's own words (the
// tool's own lines add nothing to known ones: they sum them up). Several go one a line:
// every entry the tool named is read with what it met.
QString said(const QString& toolText, const QString& archiveName, bool extracting, const QString& failed)
{
    QStringList sentences;
    QSet<QString> seen;
    QStringList unknown;
    QStringList unknownEntries;
    bool unsafe = false;
    for (const QString& raw : toolText.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (isNoise(line))
            continue;
        const std::optional<Known> k = known(line);
        if (!k) {
            unknown.append(line);
            if (!isAboutNoEntry(line))
                unknownEntries.append(line);
            continue;
        }
        unsafe = unsafe || k->kind == Kind::climbsOut || k->kind == Kind::throughLink || k->kind == Kind::absolute;
        const QString text = sentence(*k, archiveName, extracting);
        if (!seen.contains(text)) {
            seen.insert(text);
            sentences.append(text);
        }
    }
    if (sentences.isEmpty())
        return failed + (unknown.isEmpty() ? toolText.trimmed() : unknown.join(QLatin1Char('\n')));
    if (!unknownEntries.isEmpty())
        sentences.append(failed + unknownEntries.join(QLatin1Char('\n')));
    const QLatin1Char between(sentences.size() == 1 ? ' ' : '\n');
    if (unsafe)
        sentences.append(tr("Per sicurezza non è stato estratto nulla."));
    return sentences.join(between);
}
} // namespace

QString ArchiveMessages::extraction(const QString& toolText, const QString& archiveName)
{
    return said(toolText, archiveName, true, tr("L'estrazione di «%1» non è riuscita. Messaggio di bsdtar: ").arg(archiveName));
}

QString ArchiveMessages::compression(const QString& toolText, const QString& archiveName, const QString& tool)
{
    return said(toolText, archiveName, false,
        tr("La creazione dell'archivio «%1» non è riuscita. Messaggio di %2: ").arg(archiveName, tool));
}

QString ArchiveMessages::encrypted(const QString& archiveName)
{
    return tr("L'archivio «%1» è protetto da una password: Brivel non può aprire archivi protetti da password.").arg(archiveName);
}
